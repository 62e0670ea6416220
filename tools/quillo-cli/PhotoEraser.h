// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/PhotoSource.h"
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
        // For a full-size erase: the photo's own size and where to read it again.
        bool fullSize = false;
        std::int64_t fullWidth = 0;
        std::int64_t fullHeight = 0;
        PhotoSource source;
    };

    // Loads and binds the model as the editor's loader does, so a model that cannot erase is
    // refused before the first photo.
    static Expected<PhotoEraser> load(const QString& modelPath);

    // The photo through the editor's loading and the mask, which must match the loaded size;
    // with fullSize, the mask is at the photo's own upright size and is scaled down to the
    // loaded one.
    static Expected<Input> read(const QString& imagePath, const QString& maskPath,
                                bool fullSize = false);

    // The erased image: at the loaded size, or at the photo's own size for a full-size input,
    // where every pixel outside the painted area is the photo's own.
    Expected<PixelImage> erase(const Input& input, Inpainter::Timing& timing) const;

private:
    explicit PhotoEraser(std::shared_ptr<const TorchModel> model) : model_(std::move(model)) {}
    std::shared_ptr<const TorchModel> model_;
};

} // namespace quillo::cli
