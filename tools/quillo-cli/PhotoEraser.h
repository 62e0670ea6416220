#pragma once

#include "engine/Inpainter.h"
#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillo {
class TorchModel;
}

namespace quillo::cli {

// The editor's Erase for files: a photo read as the editor opens it, a grey-scale mask of the
// same size, and a model loaded once for any number of photos.
class PhotoEraser {
public:
    struct Input {
        PixelImage image;
        std::vector<std::uint8_t> mask; // one byte per pixel, 128 or more erases
    };

    // Loads and binds the model as the editor's loader does, so a model that cannot erase is
    // refused before the first photo.
    static Expected<PhotoEraser> load(const QString& modelPath);

    // The photo through the editor's loading and the mask, which must match the loaded size.
    static Expected<Input> read(const QString& imagePath, const QString& maskPath);

    Expected<PixelImage> erase(const Input& input, Inpainter::Timing& timing) const;

private:
    explicit PhotoEraser(std::shared_ptr<const TorchModel> model) : model_(std::move(model)) {}
    std::shared_ptr<const TorchModel> model_;
};

} // namespace quillo::cli
