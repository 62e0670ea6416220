#include "PhotoEraser.h"

#include "Commands.h"
#include "document/ImageFile.h"
#include "engine/EngineCall.h"
#include "engine/Lama.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "provisioning/ModelText.h"

#include <QFile>
#include <QImage>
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

Expected<PhotoEraser::Input> PhotoEraser::read(const QString& imagePath, const QString& maskPath) {
    Expected<PixelImage> loaded = ImageFile::read(imagePath);
    if (!loaded) {
        return failure(loaded.error());
    }
    Input input{std::move(loaded).value(), {}};
    const PixelImage& image = input.image;

    // Only a regular file: reading a named pipe or a device would wait for input forever.
    const QImage maskImage = ImageFile::canOpen(maskPath)
                                 ? QImage(maskPath).convertToFormat(QImage::Format_Grayscale8)
                                 : QImage();
    if (maskImage.isNull()) {
        return failure(Cli::tr("Couldn't read the mask as an image."));
    }
    if (maskImage.width() != image.width() || maskImage.height() != image.height()) {
        return failure(Cli::tr("The mask is %1 but the image is %2.")
                           .arg(sizeText(maskImage.width(), maskImage.height()),
                                sizeText(image.width(), image.height())));
    }
    input.mask.resize(std::size_t(image.width() * image.height()));
    for (int y = 0; y < maskImage.height(); ++y) {
        std::memcpy(input.mask.data() + std::size_t(y) * maskImage.width(),
                    maskImage.constScanLine(y), std::size_t(maskImage.width()));
    }
    return input;
}

Expected<PixelImage> PhotoEraser::erase(const Input& input, Inpainter::Timing& timing) const {
    Expected<PixelImage> result =
        engineCall([&] { return Inpainter::run(input.image, input.mask, *model_, timing); });
    if (!result) {
        return failure(Cli::tr("Erasing failed: %1").arg(result.error()));
    }
    return result;
}

} // namespace quillo::cli
