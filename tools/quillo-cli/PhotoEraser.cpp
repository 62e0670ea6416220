#include "PhotoEraser.h"

#include "editor/ImageFile.h"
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
    try {
        std::shared_ptr<TorchModel> model =
            TorchModel::load(QFile::encodeName(modelPath).toStdString());
        LamaIO{*model};
        return PhotoEraser(std::move(model));
    } catch (const std::exception& e) {
        return failure(ModelText::couldNotLoad(QString::fromUtf8(e.what())));
    }
}

Expected<PhotoEraser::Input> PhotoEraser::read(const QString& imagePath, const QString& maskPath) {
    ImageFile::ReadResult loaded = ImageFile::read(imagePath);
    if (const auto* message = std::get_if<QString>(&loaded)) {
        return failure(*message);
    }
    Input input{std::move(std::get<PixelImage>(loaded)), {}};
    const PixelImage& image = input.image;

    const QImage maskImage = QImage(maskPath).convertToFormat(QImage::Format_Grayscale8);
    if (maskImage.isNull()) {
        return failure("Couldn't read the mask as an image.");
    }
    if (maskImage.width() != image.width() || maskImage.height() != image.height()) {
        return failure("The mask is " + sizeText(maskImage.width(), maskImage.height()) +
                       " but the image is " + sizeText(image.width(), image.height()) + ".");
    }
    input.mask.resize(std::size_t(image.width() * image.height()));
    for (int y = 0; y < maskImage.height(); ++y) {
        std::memcpy(input.mask.data() + std::size_t(y) * maskImage.width(),
                    maskImage.constScanLine(y), std::size_t(maskImage.width()));
    }
    return input;
}

Expected<PixelImage> PhotoEraser::erase(const Input& input, Inpainter::Timing& timing) const {
    try {
        return Inpainter::run(input.image, input.mask, *model_, timing);
    } catch (const std::exception& e) {
        return failure(QStringLiteral("Erasing failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace quillo::cli
