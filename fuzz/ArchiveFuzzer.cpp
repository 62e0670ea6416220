// SPDX-License-Identifier: GPL-3.0-or-later
// A downloaded file, handled as the installation handles a zip: the bare-model test, the
// listing, the choice of the model entry and unpacking only that entry. Whatever the bytes,
// nothing may crash, nothing may be written outside the unpack folder, and what is unpacked
// is at most one file within the size cap.
#include "provisioning/ModelArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 maxModelBytes = 1 << 20;

QStringList everything(const QString& dir) {
    QStringList names;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot)) {
        names << info.fileName();
    }
    return names;
}

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir root(QDir::tempPath() + "/quillo-fuzz-XXXXXX");
    const QString input = root.filePath("download.pt");
    const QString out = root.filePath("out");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
            return 0;
        }
    }
    QDir().mkpath(out);

    quillo::ModelArchive::Limits limits;
    limits.maxModelBytes = maxModelBytes;
    limits.maxEntries = 4096;
    limits.diskReserve = 0;
    if (!quillo::ModelArchive::isBareModel(input, limits.maxEntries)) {
        const quillo::Expected<QString> model =
            quillo::ModelArchive::unpackModel(input, out, limits);
        if (model) {
            const QFileInfo info(*model);
            if (info.absolutePath() != QFileInfo(out).absoluteFilePath() || !info.isFile() ||
                info.isSymLink()) {
                broken("the model is not a plain file in the unpack folder");
            }
            if (info.size() > maxModelBytes) {
                broken("the model is larger than the cap");
            }
            if (!(model->endsWith(".pt") || model->endsWith(".ptc"))) {
                broken("the model's extension is neither pt nor ptc");
            }
        } else if (model.error().isEmpty()) {
            broken("a failure without a message");
        }
    }
    const QStringList unpacked = everything(out);
    if (unpacked.size() > 1) {
        broken("more than one file unpacked");
    }
    if (everything(root.path()) != QStringList({"download.pt", "out"})) {
        broken("something written beside the unpack folder");
    }
    QDir(out).removeRecursively();
    return 0;
}
