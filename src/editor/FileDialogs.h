// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QString>
#include <optional>

namespace quillo {

// The sizes an export can write: the photo's own, and the working copy's (the same when the
// photo was not reduced for editing).
struct ExportSizes {
    QSize full;
    QSize editing;
    bool reduced() const { return editing != full; }
};

struct ExportChoice {
    QString path;
    bool fullSize = true;
};

// The questions the editor asks the user about files. The application answers them with file
// dialogs; tests answer them directly. folder is where the dialog starts; empty leaves that to
// the dialog.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // A local image file to open, or nothing when the user cancels.
    virtual std::optional<QString> chooseImageToOpen(const QString& folder) = 0;
    // Where to write a PNG, proposing the given file name, or nothing when the user cancels.
    virtual std::optional<QString> chooseSaveLocation(const QString& folder,
                                                      const QString& proposedName) = 0;
    // Where to export, proposing the given file name; the answer's extension names the format
    // (JPEG, WebP, PNG or TIFF). When the photo is edited at a reduced size, the answer also
    // says which size to write, the photo's own by default.
    virtual std::optional<ExportChoice> chooseExportLocation(const QString& folder,
                                                             const QString& proposedName,
                                                             const ExportSizes& sizes) = 0;

    // Why the shown photo is about to be left.
    enum class Leaving { close, openAnother };
    enum class UnsavedAnswer { exportFirst, discard, cancel };
    // Asked before the shown photo is left while it has edits no file holds, or while an erase
    // runs that closing would end. Without an answer of its own the photo is left.
    virtual UnsavedAnswer askAboutUnsavedEdits(Leaving why, bool eraseRunning) {
        (void)why;
        (void)eraseRunning;
        return UnsavedAnswer::discard;
    }
};

} // namespace quillo
