// convert: the editor's loading and Save as PNG, without the window.
#include "Commands.h"
#include "document/ImageFile.h"
#include "image/ImageCodec.h"

#include <QFile>

namespace quillo::cli {

namespace {

// Standard input up to the cap and no further: an endless pipe must not fill the memory.
Expected<QByteArray> readStandardInput() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        return failure(ImageFile::readDataFailed());
    }
    QByteArray bytes;
    char chunk[1 << 16];
    for (;;) {
        const qint64 n = in.read(chunk, sizeof chunk);
        if (n < 0 || bytes.size() + n > ImageCodec::maxBytes) {
            return failure(ImageFile::readDataFailed());
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk, n);
    }
}

} // namespace

int convert(const QStringList& args) {
    if (args.size() != 2) {
        return fail("Usage: quillo-cli convert IN OUT.png (IN may be - for standard input)");
    }
    Expected<PixelImage> loaded = failure(ImageFile::readDataFailed());
    if (args[0] == "-") {
        if (const Expected<QByteArray> bytes = readStandardInput(); bytes) {
            loaded = ImageFile::read(bytes.value());
        }
    } else {
        loaded = ImageFile::read(args[0]);
    }
    if (!loaded) {
        return fail(loaded.error());
    }
    if (const Expected<void> saved = ImageFile::writePng(loaded.value(), args[1]); !saved) {
        return fail(saved.error());
    }
    return 0;
}

} // namespace quillo::cli
