#pragma once

#include "editor/FileDialogs.h"

class QWidget;

namespace quillo {

// The editor's file questions answered with Qt's file dialogs, modal over the window.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}

    std::optional<QString> chooseImageToOpen() override;
    std::optional<QString> chooseSaveLocation(const QString& proposedName) override;

    // "Images (*.png *.jpg …)": the formats the photo decoder reads.
    static QString imageFilter();

private:
    QWidget* parent_;
};

} // namespace quillo
