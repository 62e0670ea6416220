// SPDX-License-Identifier: GPL-3.0-or-later
// convert: the editor's loading and Save as PNG, without the window.
#include "Commands.h"
#include "document/ImageFile.h"
#include "image/ImageCodec.h"

#include <QFile>
#include <algorithm>

namespace quillo::cli {

namespace {

// Standard input up to the cap and no further: an endless pipe must not fill the memory.
Expected<QByteArray> readStandardInput() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        return failure(ImageFile::readDataFailed());
    }
    // Straight into the array, a megabyte at a time and one byte past the cap at most: appending
    // from a small buffer peaked at twice the cap.
    QByteArray bytes;
    for (;;) {
        const qsizetype have = bytes.size();
        if (have > ImageCodec::maxBytes) {
            return failure(ImageFile::readDataFailed());
        }
        bytes.resize(std::min(ImageCodec::maxBytes + 1, have + (qsizetype(1) << 20)));
        const qint64 n = in.read(bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            return failure(ImageFile::readDataFailed());
        }
        bytes.resize(have + qsizetype(n));
        if (n == 0) {
            return bytes;
        }
    }
}

} // namespace

int convert(const QStringList& args) {
    if (args.size() != 2) {
        return fail(
            Cli::tr("Usage: quillo-cli convert IN OUT.png (IN may be - for standard input)"));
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
        return fail(saved.error(), saved.detail());
    }
    return 0;
}

} // namespace quillo::cli
