#include "PhotoEraser.h"

#include "Commands.h"
#include "document/ImageFile.h"
#include "engine/EngineCall.h"
#include "engine/TorchModel.h"
#include "image/ImageCodec.h"
#include "provisioning/ModelArchive.h"
#include "provisioning/ModelLoader.h"
#include "provisioning/ModelText.h"

#include <QFile>

namespace quillo::cli {

namespace {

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
        return ModelLoader::open(QFile::encodeName(modelPath).toStdString(),
                                 ModelLoader::Check::warmUp);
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

    // By the photo's rules: a regular file, the loaders trusted with hostile input, the same
    // pixel limit.
    ImageCodec::DecodedMask decoded = ImageCodec::decodeMaskFile(maskPath);
    if (!decoded.mask) {
        return failure(Cli::tr("Couldn't read the mask as an image."));
    }
    const ImageCodec::Mask& mask = *decoded.mask;
    if (mask.width != image.width() || mask.height != image.height()) {
        return failure(
            Cli::tr("The mask is %1 but the image is %2.")
                .arg(sizeText(mask.width, mask.height), sizeText(image.width(), image.height())));
    }
    input.mask = std::move(decoded.mask->values);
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
