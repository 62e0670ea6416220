// erase and compile: the engine's road from the command line, the same as the editor takes.
#include "Commands.h"
#include "document/ImageFile.h"
#include "engine/EngineCall.h"
#include "engine/Inpainter.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "provisioning/ModelText.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>
#include <QTextStream>
#include <cstring>
#include <filesystem>

namespace quillo::cli {

namespace {

const QString times = QStringLiteral("\u00d7");

QString sizeText(qint64 w, qint64 h) {
    return QString::number(w) + times + QString::number(h);
}

} // namespace

int erase(const QStringList& args) {
    QStringList positional;
    QString modelPath;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size()) {
            modelPath = args[++i];
        } else {
            positional << args[i];
        }
    }
    if (positional.size() != 3 || modelPath.isEmpty()) {
        return fail("Usage: quillo-cli erase IMAGE MASK OUT.png --model FILE");
    }
    const QString& imagePath = positional[0];
    const QString& maskPath = positional[1];
    const QString& outPath = positional[2];

    const Expected<PixelImage> loaded = ImageFile::read(imagePath);
    if (!loaded) {
        return fail(loaded.error());
    }
    const PixelImage& image = loaded.value();

    const QImage maskImage = QImage(maskPath).convertToFormat(QImage::Format_Grayscale8);
    if (maskImage.isNull()) {
        return fail("Couldn't read the mask as an image.");
    }
    if (maskImage.width() != image.width() || maskImage.height() != image.height()) {
        return fail("The mask is " + sizeText(maskImage.width(), maskImage.height()) +
                    " but the image is " + sizeText(image.width(), image.height()) + ".");
    }
    std::vector<std::uint8_t> mask(std::size_t(image.width() * image.height()));
    for (int y = 0; y < maskImage.height(); ++y) {
        std::memcpy(mask.data() + std::size_t(y) * maskImage.width(), maskImage.constScanLine(y),
                    std::size_t(maskImage.width()));
    }

    const Expected<std::shared_ptr<TorchModel>> model = engineCall([&] {
        std::shared_ptr<TorchModel> loadedModel =
            TorchModel::load(QFile::encodeName(modelPath).toStdString());
        // The editor's loader refuses a model it cannot bind before any erase.
        LamaIO{*loadedModel};
        return loadedModel;
    });
    if (!model) {
        return fail(ModelText::couldNotLoad(model.error()));
    }

    Inpainter::Timing timing;
    const Expected<PixelImage> result =
        engineCall([&] { return Inpainter::run(image, mask, **model, timing); });
    if (!result) {
        return fail(QStringLiteral("Erasing failed: ") + result.error());
    }
    if (const Expected<void> saved = ImageFile::writePng(result.value(), outPath); !saved) {
        return fail(saved.error());
    }
    QTextStream(stdout) << QString("model %1 s, everything else %2 s")
                               .arg(timing.modelSeconds, 0, 'f', 3)
                               .arg(timing.totalSeconds - timing.modelSeconds, 0, 'f', 3)
                        << Qt::endl;
    return 0;
}

int compile(const QStringList& args) {
    if (args.size() != 2) {
        return fail("Usage: quillo-cli compile IN.pt OUT.ptc");
    }
    const QString outPath = QFileInfo(args[1]).absoluteFilePath();
    // Compiled beside the destination and renamed over it, so a failure leaves no half file.
    QTemporaryFile staging(QFileInfo(outPath).absolutePath() + "/.quillo-compile-XXXXXX.ptc");
    if (!staging.open()) {
        return fail("Couldn't create " + args[1] + ".");
    }
    staging.close();
    const Expected<void> compiled = engineCall([&] {
        TorchModel::compile(QFile::encodeName(args[0]).toStdString(),
                            QFile::encodeName(staging.fileName()).toStdString());
    });
    if (!compiled) {
        return fail(QStringLiteral("The file isn't a valid TorchScript model: ") +
                    compiled.error());
    }
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(staging.fileName()).toStdString(),
                            QFile::encodeName(outPath).toStdString(), error);
    if (error) {
        return fail("Couldn't create " + args[1] + ".");
    }
    staging.setAutoRemove(false);
    return 0;
}

} // namespace quillo::cli
