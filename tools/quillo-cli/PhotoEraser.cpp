#include "PhotoEraser.h"

#include "document/ImageFile.h"
#include "engine/EngineCall.h"
#include "engine/Lama.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "image/Resampler.h"
#include "provisioning/ModelText.h"

#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstring>

namespace quillo::cli {

namespace {

QString sizeText(qint64 w, qint64 h) {
    return QString::number(w) + QChar(0x00d7) + QString::number(h);
}

} // namespace

Expected<PhotoEraser> PhotoEraser::load(const QString& modelPath) {
    Expected<std::shared_ptr<TorchModel>> model = engineCall([&] {
        std::shared_ptr<TorchModel> loaded =
            TorchModel::load(QFile::encodeName(modelPath).toStdString());
        LamaIO{*loaded};
        Lama::warmUp(*loaded);
        return loaded;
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
    input.fullWidth = std::max(loaded->fullWidth, input.image.width());
    input.fullHeight = std::max(loaded->fullHeight, input.image.height());
    const PixelImage& image = input.image;
    const qint64 maskWidth = fullSize ? input.fullWidth : image.width();
    const qint64 maskHeight = fullSize ? input.fullHeight : image.height();

    // Only a regular file: reading a named pipe or a device would wait for input forever.
    const QImage maskImage = ImageFile::canOpen(maskPath)
                                 ? QImage(maskPath).convertToFormat(QImage::Format_Grayscale8)
                                 : QImage();
    if (maskImage.isNull()) {
        return failure("Couldn't read the mask as an image.");
    }
    if (maskImage.width() != maskWidth || maskImage.height() != maskHeight) {
        return failure("The mask is " + sizeText(maskImage.width(), maskImage.height()) +
                       " but the image is " + sizeText(maskWidth, maskHeight) + ".");
    }
    input.mask.resize(std::size_t(maskWidth * maskHeight));
    for (int y = 0; y < maskImage.height(); ++y) {
        std::memcpy(input.mask.data() + std::size_t(y) * maskImage.width(),
                    maskImage.constScanLine(y), std::size_t(maskImage.width()));
    }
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
        return failure(QStringLiteral("Erasing failed: ") + result.error());
    }
    const PixelImage& image = input.image;
    if (!input.fullSize ||
        (input.fullWidth == image.width() && input.fullHeight == image.height())) {
        return result;
    }
    return input.source.decodeFullSize(
        FullSizeEdits(EraseRecord::after({}, image, *result, input.mask), image.width(),
                      image.height(), input.fullWidth, input.fullHeight));
}

} // namespace quillo::cli
