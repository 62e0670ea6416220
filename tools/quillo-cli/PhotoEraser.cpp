// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhotoEraser.h"

#include "Commands.h"
#include "document/ImageFile.h"
#include "engine/EngineCall.h"
#include "engine/TorchModel.h"
#include "image/ImageCodec.h"
#include "image/Resampler.h"
#include "provisioning/ModelArchive.h"
#include "provisioning/ModelLoader.h"
#include "provisioning/ModelText.h"

#include <QFile>
#include <algorithm>

namespace quillo::cli {

namespace {

// Joins the two numbers with a multiplication sign: 4000 and 3000 give 4000×3000.
QString sizeText(qint64 w, qint64 h) {
    return QString::number(w) + QChar(0x00d7) + QString::number(h);
}

} // namespace

Expected<PhotoEraser> PhotoEraser::load(const QString& modelPath) {
    // libtorch's words for a zip it can't read mean nothing here; the installation unpacks it.
    if (ModelArchive::isArchive(modelPath)) {
        return failure(ModelText::archiveGivenAsModel(modelPath));
    }
    Expected<std::shared_ptr<TorchModel>> model = engineCall([&] {
        // encodeName() turns the path into the bytes the file system expects, so names outside
        // ASCII still open.
        return ModelLoader::open(QFile::encodeName(modelPath).toStdString(),
                                 ModelLoader::Check::warmUp);
    });
    if (!model) {
        return failure(ModelText::couldNotLoad(model.error()));
    }
    return PhotoEraser(std::move(model).value());
}

Expected<PhotoEraser::Input> PhotoEraser::read(const QString& imagePath, const QString& maskPath,
                                               bool fullSize) {
    Input input;
    input.fullSize = fullSize;
    input.source = PhotoSource::file(imagePath);
    Expected<ImageCodec::Decoded> loaded = ImageFile::decode(imagePath);
    if (!loaded) {
        return failure(loaded.error());
    }
    input.image = std::move(*loaded->image);
    // The full size is never below the loaded one. If the decoder gave 0 for an image 800 pixels
    // wide, this would be 800, and erase() would see equal sizes and skip the second decoding.
    input.fullWidth = std::max(loaded->fullWidth, input.image.width());
    input.fullHeight = std::max(loaded->fullHeight, input.image.height());
    const PixelImage& image = input.image;
    // A 6000×4000 photo loaded at 3072×2048 needs a 6000×4000 mask with fullSize and a 3072×2048
    // one without it.
    const qint64 maskWidth = fullSize ? input.fullWidth : image.width();
    const qint64 maskHeight = fullSize ? input.fullHeight : image.height();

    // By the photo's rules: a regular file, the loaders trusted with hostile input, the same
    // pixel limit.
    ImageCodec::DecodedMask decoded = ImageCodec::decodeMaskFile(maskPath);
    if (!decoded.mask) {
        return failure(Cli::tr("Couldn't read the mask as an image."));
    }
    const ImageCodec::Mask& mask = *decoded.mask;
    if (mask.width != maskWidth || mask.height != maskHeight) {
        return failure(
            Cli::tr("The mask is %1 but the image is %2.")
                .arg(sizeText(mask.width, mask.height), sizeText(maskWidth, maskHeight)));
    }
    // Empties the values that the reference mask still points to; from here on only input.mask
    // holds them.
    input.mask = std::move(decoded.mask->values);
    // Only a full-size read of a photo that was loaded smaller gets here, as the check above has
    // made the sizes equal otherwise. Afterwards the mask has one byte for each pixel of
    // input.image, which is what erase() hands to the model.
    if (maskWidth != image.width() || maskHeight != image.height()) {
        // The model works on the loaded copy, as in the editor.
        input.mask = Resampler::resample(input.mask.data(), int(maskWidth), int(maskHeight), 1,
                                         int(image.width()), int(image.height()));
    }
    return input;
}

Expected<PixelImage> PhotoEraser::erase(const Input& input, Inpainter::Timing& timing) const {
    Expected<PixelImage> result =
        engineCall([&] { return Inpainter::run(input.image, input.mask, *model_, timing); });
    if (!result) {
        return failure(Cli::tr("Erasing failed: %1").arg(result.error()));
    }
    const PixelImage& image = input.image;
    // Without a full-size request, or when the photo wasn't scaled down on loading, the model's
    // result already has the right size.
    if (!input.fullSize ||
        (input.fullWidth == image.width() && input.fullHeight == image.height())) {
        return result;
    }
    // Reads the photo a second time through input.source and applies the erase as a recorded edit,
    // scaled from the loaded size to the full one. The file must therefore still be in place,
    // unchanged, since read().
    return input.source.decodeFullSize(
        FullSizeEdits(EraseRecord::after({}, image, *result, input.mask), image.width(),
                      image.height(), input.fullWidth, input.fullHeight));
}

} // namespace quillo::cli
