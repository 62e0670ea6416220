#pragma once

#include <QString>
#include <optional>

namespace quillo {

// The two questions the editor asks the user about files. The application answers them with
// file dialogs; tests answer them directly.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // A local image file to open, or nothing when the user cancels.
    virtual std::optional<QString> chooseImageToOpen() = 0;
    // Where to write a PNG, proposing the given file name, or nothing when the user cancels.
    virtual std::optional<QString> chooseSaveLocation(const QString& proposedName) = 0;
};

} // namespace quillo
