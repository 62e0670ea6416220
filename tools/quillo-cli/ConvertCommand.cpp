// convert: the editor's loading and Save as PNG, without the window.
#include "Commands.h"
#include "document/ImageFile.h"
#include "image/ImageCodec.h"

#include <QFile>

namespace quillo::cli {

int convert(const QStringList& args) {
    if (args.size() != 2) {
        return fail("Usage: quillo-cli convert IN OUT.png (IN may be - for standard input)");
    }
    ImageFile::ReadResult loaded;
    if (args[0] == "-") {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            return fail(ImageFile::readDataFailed());
        }
        // Read up to the cap and no further: an endless pipe must not fill the memory.
        QByteArray bytes;
        char chunk[1 << 16];
        for (;;) {
            const qint64 n = in.read(chunk, sizeof chunk);
            if (n < 0 || bytes.size() + n > ImageCodec::maxBytes) {
                return fail(ImageFile::readDataFailed());
            }
            if (n == 0) {
                break;
            }
            bytes.append(chunk, n);
        }
        loaded = ImageFile::read(bytes);
    } else {
        loaded = ImageFile::read(args[0]);
    }
    if (auto* message = std::get_if<QString>(&loaded)) {
        return fail(*message);
    }
    if (auto failure = ImageFile::writePng(std::get<PixelImage>(loaded), args[1])) {
        return fail(*failure);
    }
    return 0;
}

} // namespace quillo::cli
