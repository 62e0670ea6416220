#pragma once

#include <QString>
#include <optional>

namespace quillo {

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
    // (JPEG, WebP, PNG or TIFF).
    virtual std::optional<QString> chooseExportLocation(const QString& folder,
                                                        const QString& proposedName) = 0;
};

} // namespace quillo
