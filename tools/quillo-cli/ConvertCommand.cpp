// convert: the editor's loading and Save as PNG, without the window.
#include "Commands.h"
#include "document/ImageFile.h"

#include <QFile>

namespace quillo::cli {

int convert(const QStringList& args) {
    if (args.size() != 2) {
        return fail("Usage: quillo-cli convert IN OUT.png (IN may be - for standard input)");
    }
    QFile in;
    if (args[0] == "-" && !in.open(stdin, QIODevice::ReadOnly)) {
        return fail(ImageFile::readDataFailed());
    }
    const Expected<PixelImage> loaded =
        args[0] == "-" ? ImageFile::read(in.readAll()) : ImageFile::read(args[0]);
    if (!loaded) {
        return fail(loaded.error());
    }
    if (const Expected<void> saved = ImageFile::writePng(loaded.value(), args[1]); !saved) {
        return fail(saved.error());
    }
    return 0;
}

} // namespace quillo::cli
