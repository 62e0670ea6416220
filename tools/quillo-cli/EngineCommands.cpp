// SPDX-License-Identifier: GPL-3.0-or-later
// erase and compile: the engine's road from the command line, the same as the editor takes.
#include "Commands.h"
#include "Interruption.h"
#include "PhotoEraser.h"
#include "document/ImageFile.h"
#include "engine/TorchModel.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextStream>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace quillo::cli {

int erase(const QStringList& args) {
    QStringList positional;
    QString modelPath;
    bool fullSize = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size()) {
            modelPath = args[++i];
        } else if (args[i] == "--full-size") {
            fullSize = true;
        } else {
            positional << args[i];
        }
    }
    if (positional.size() != 3 || modelPath.isEmpty()) {
        return fail(
            Cli::tr("Usage: quillo-cli erase IMAGE MASK OUT.png --model FILE [--full-size]"));
    }
    // The inputs first: a wrong file is reported without waiting for the model.
    const Expected<PhotoEraser::Input> input =
        PhotoEraser::read(positional[0], positional[1], fullSize);
    if (!input) {
        return fail(input.error());
    }
    const Expected<PhotoEraser> eraser = PhotoEraser::load(modelPath);
    if (!eraser) {
        return fail(eraser.error());
    }
    const QByteArray note = Cli::tr(stoppingNote).toLocal8Bit();
    Interruption stop(note.constData());
    Inpainter::Timing timing;
    const Expected<PixelImage> result = eraser->erase(*input, timing);
    // First: a Ctrl+C from the terminal may also have ended what the erase ran on.
    if (stop.received()) {
        return stop.exitCode();
    }
    if (!result) {
        return fail(result.error());
    }
    const Expected<void> saved =
        stop.whileWriting([&] { return ImageFile::writePng(*result, positional[2]); });
    if (!saved) {
        return fail(saved.error(), saved.detail());
    }
    QTextStream(stdout) << Cli::tr("model %1 s, everything else %2 s")
                               .arg(timing.modelSeconds, 0, 'f', 3)
                               .arg(timing.totalSeconds - timing.modelSeconds, 0, 'f', 3)
                        << Qt::endl;
    return 0;
}

int compile(const QStringList& args) {
    if (args.size() != 2) {
        return fail(Cli::tr("Usage: quillo-cli compile IN.pt OUT.ptc"));
    }
    const QString outPath = QFileInfo(args[1]).absoluteFilePath();
    if (const QString refused = ImageFile::refusedTarget(outPath); !refused.isEmpty()) {
        return fail(Cli::tr("Couldn't create %1.").arg(args[1]), refused);
    }
    // Compiled beside the destination and renamed over it, so a failure leaves no half file.
    QTemporaryFile staging(QFileInfo(outPath).absolutePath() + "/.quillo-compile-XXXXXX.ptc");
    if (!staging.open()) {
        return fail(Cli::tr("Couldn't create %1.").arg(args[1]));
    }
    staging.close();
    try {
        TorchModel::compile(QFile::encodeName(args[0]).toStdString(),
                            QFile::encodeName(staging.fileName()).toStdString());
    } catch (const std::exception& e) {
        return fail(Cli::tr("The file isn't a valid TorchScript model: %1")
                        .arg(QString::fromUtf8(e.what())));
    }
    // The engine wrote the file; it must all be on the disk before it replaces another.
    const int fd = ::open(QFile::encodeName(staging.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int syncError = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced) {
        return fail(Cli::tr("Couldn't create %1.").arg(args[1]),
                    outPath + ": " + QString::fromLocal8Bit(std::strerror(syncError)));
    }
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(staging.fileName()).toStdString(),
                            QFile::encodeName(outPath).toStdString(), error);
    if (error) {
        return fail(Cli::tr("Couldn't create %1.").arg(args[1]));
    }
    staging.setAutoRemove(false);
    return 0;
}

} // namespace quillo::cli
