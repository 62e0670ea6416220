// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/FileDialogs.h"

#include <QCoreApplication>
#include <QStringList>

class QWidget;

namespace quillo {

// The editor's file questions answered with Qt's file dialogs, modal over the window.
class QtFileDialogs : public FileDialogs {
    Q_DECLARE_TR_FUNCTIONS(QtFileDialogs)

public:
    explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}

    std::optional<QString> chooseImageToOpen(const QString& folder) override;
    std::optional<QString> chooseSaveLocation(const QString& folder,
                                              const QString& proposedName) override;
    std::optional<ExportChoice> chooseExportLocation(const QString& folder,
                                                     const QString& proposedName,
                                                     const ExportSizes& sizes) override;
    // "Full size, 6000 × 4000" and "Editing size, 3072 × 2048": the export's size choice.
    static QString fullSizeText(QSize size);
    static QString editingSizeText(QSize size);
    // A modal question with Export…, Discard and Cancel; Escape cancels.
    UnsavedAnswer askAboutUnsavedEdits(Leaving why, bool eraseRunning) override;

    // "Images (*.png *.jpg …)": the formats the photo decoder opens; the ones it refuses
    // (BMP, JPEG XL, JPEG 2000, PNM, SVG, EXR, HDR, …) are not offered.
    static QString imageFilter();
    // One filter per export format, JPEG first.
    static QStringList exportFilters();
    // The name as confirmed in the export dialog: one without an export extension gets the
    // chosen filter's.
    static QString withExportSuffix(const QString& path, const QString& filter);

private:
    QWidget* parent_;
};

} // namespace quillo
