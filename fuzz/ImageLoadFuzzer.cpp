// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for image loading: every input is decoded as dropped bytes and as a file,
// the two ways a picture reaches the editor and quillo-cli.
#include "image/ImageCodec.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// What every decode must give: a failure, or an image within the cap whose bytes match its size.
void check(const quillo::ImageCodec::Decoded& decoded) {
    if (!decoded.image) {
        if (decoded.failure == quillo::ImageCodec::Failure::none) {
            std::abort();
        }
        return;
    }
    const quillo::PixelImage& image = *decoded.image;
    if (image.width() < 1 || image.height() < 1 ||
        std::max(image.width(), image.height()) > quillo::ImageCodec::maxSide ||
        image.data().size() != std::size_t(image.width() * image.height() * 4)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath("input");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const quillo::ImageCodec::Decoded dropped = quillo::ImageCodec::decodeBytes(bytes);
    check(dropped);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::abort();
    }
    file.close();
    const quillo::ImageCodec::Decoded opened = quillo::ImageCodec::decodeFile(path);
    check(opened);
    // A picture must not open when dropped and fail when opened, or the other way round.
    if (dropped.failure != opened.failure) {
        std::abort();
    }
    return 0;
}
