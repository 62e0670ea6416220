// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestImages.h"

#include "support/TestFiles.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <mutex>
#include <optional>
#include <vips/vips8>

namespace quillo::test {

namespace {
// Makes images for tests and reads back what was saved in them. The pictures start as computed
// patterns or flat colours; toVips carries a QImage into libvips and toBuffer brings encoded bytes
// out. Forged sizes are patched into the headers of real PNG and JPEG data, and the metadata
// readers share header to open a file. libvips must be started before its first use, so its
// callers run ensureVips first. The two conversion helpers let vips::VError through, and the
// public encoders turn it into an empty array or false.
void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("quillo-tests"); });
}

vips::VImage toVips(const QImage& image) {
    // Four bytes a pixel leave no padding at the row ends, so the buffer is packed as libvips
    // expects. Callers that need three bands drop the alpha afterwards.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    auto img = vips::VImage::new_from_memory(const_cast<uchar*>(rgba.constBits()),
                                             size_t(rgba.sizeInBytes()), rgba.width(),
                                             rgba.height(), 4, VIPS_FORMAT_UCHAR);
    // The QImage dies with this function; the result must own its pixels.
    return img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}
// The suffix picks the format and may carry save options, as in ".jpg[Q=100]".
QByteArray toBuffer(const vips::VImage& image, const char* suffix) {
    void* buf = nullptr;
    size_t len = 0;
    image.write_to_buffer(suffix, &buf, &len);
    // Copies the bytes, since the buffer comes from GLib's allocator and must go back through
    // g_free.
    QByteArray out(static_cast<const char*>(buf), qsizetype(len));
    g_free(buf);
    return out;
}
} // namespace

// Each channel has its own step across and down, so a shift, a flip or a channel swap shows: (0,
// 0) is black, (1, 0) is (7, 13, 3) and (0, 1) is (3, 5, 11). Values wrap at 256, so red at (40,
// 0) is 280 - 256 = 24.
QImage patternImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGBX8888);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = uchar((x * 7 + y * 3) & 0xff);
            row[x * 4 + 1] = uchar((x * 13 + y * 5) & 0xff);
            row[x * 4 + 2] = uchar((x * 3 + y * 11) & 0xff);
            row[x * 4 + 3] = 255;
        }
    }
    return image;
}

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

PixelImage patternPixels(int width, int height) {
    const QImage image = patternImage(width, height);
    // Rows have no padding at four bytes a pixel, so this is exactly width * height * 4 bytes.
    PixelImage::Bytes bytes(image.constBits(), image.constBits() + image.sizeInBytes());
    return PixelImage(width, height, std::move(bytes));
}

bool writeJpeg(const QString& path, int width, int height, int orientation) {
    ensureVips();
    try {
        vips::VImage img =
            vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
                .new_from_image({90.0, 140.0, 200.0})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // A bright block in the top-left corner shows which way the picture was turned.
        img = img.copy_memory();
        // For 100 x 40 the block is 25 x 10; max keeps it at least a pixel each way in tiny
        // pictures. It draws in place, hence the copy in memory before it.
        img.draw_rect({255.0, 0.0, 0.0}, 0, 0, std::max(1, width / 4), std::max(1, height / 4),
                      vips::VImage::option()->set("fill", true));
        // The orientation is just a tag and the pixels stay as drawn; 0 writes no tag.
        if (orientation != 0) {
            img.set("orientation", orientation);
        }
        img.jpegsave(path.toLocal8Bit().constData(), vips::VImage::option()->set("Q", 90));
        return true;
    } catch (const vips::VError&) {
        return false;
    }
}

QByteArray encodeWithVips(const QImage& image, const QString& suffix) {
    ensureVips();
    try {
        return toBuffer(toVips(image), suffix.toLocal8Bit().constData());
    } catch (const vips::VError&) {
        return {};
    }
}

// The ink values are stored as they are, 0 to 255, and no profile is attached.
QByteArray cmykJpeg(int width, int height, int c, int m, int y, int k) {
    ensureVips();
    try {
        vips::VImage img =
            vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4))
                .new_from_image({double(c), double(m), double(y), double(k)})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
        return toBuffer(img, ".jpg");
    } catch (const vips::VError&) {
        return {};
    }
}

QImage noiseImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGBX8888);
    // The fixed seed gives the same noise on every run.
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width * 4; ++x) {
            // Unsigned overflow is the modulus of this generator. The top byte is used below
            // because the low bits of such a sequence repeat after few steps.
            state = state * 1664525u + 1013904223u;
            row[x] = x % 4 == 3 ? 255 : uchar(state >> 24);
        }
    }
    return image;
}

namespace {
// CRC-32 of PNG chunks, to forge a header.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        // The cast stops a negative char from spreading its sign over the upper bits.
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k) {
            // 0 - 1 in unsigned is all ones and 0 - 0 is zero, so the polynomial is applied just
            // when the lowest bit is set.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Overwrites size bytes that must already exist. With size 2, 0x0102 is stored as 01 then 02;
// higher bits are dropped.
void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = char((value >> (8 * (size - 1 - i))) & 0xff);
    }
}
} // namespace

QByteArray pngClaimingSize(quint32 width, quint32 height) {
    QByteArray png = pngBytes(patternImage(8, 8));
    // Signature (8), length (4), "IHDR" at 12, data at 16..28, CRC at 29.
    putBigEndian(png, 16, width, 4);
    putBigEndian(png, 20, height, 4);
    // The CRC covers the type and the data, 4 + 13 = 17 bytes, so it comes after both sizes are in
    // place. The pixel data stays that of an 8 x 8 picture.
    putBigEndian(png, 29, crc32(png.mid(12, 17)), 4);
    return png;
}

// Looks for a baseline frame marker first and a progressive one if there is none. It is a plain
// byte search for the first match, so earlier segments must not contain the same two bytes.
qsizetype jpegFrameHeader(const QByteArray& jpeg) {
    for (const char* marker : {"\xff\xc0", "\xff\xc2"}) {
        if (const qsizetype at = jpeg.indexOf(QByteArray(marker, 2)); at >= 0) {
            return at;
        }
    }
    return -1;
}

// Takes the data by value and patches its own copy; without a frame header the result is empty.
QByteArray jpegClaimingSize(QByteArray jpeg, quint16 width, quint16 height) {
    const qsizetype at = jpegFrameHeader(jpeg);
    if (at < 0) {
        return {};
    }
    // Marker (2), length (2), precision (1), then height and width.
    putBigEndian(jpeg, at + 5, height, 2);
    putBigEndian(jpeg, at + 7, width, 2);
    return jpeg;
}

QByteArray cmykJpegWithProfile(const QImage& image, const QByteArray& profile) {
    ensureVips();
    QTemporaryDir dir;
    const QString path = dir.filePath("cmyk.icc");
    // icc_transform takes a profile by file name, so the bytes go through a temporary folder that
    // is removed on return.
    if (profile.isEmpty() || !writeFile(path, profile)) {
        return {};
    }
    try {
        const vips::VImage rgb = toVips(image).extract_band(0, vips::VImage::option()->set("n", 3));
        const vips::VImage cmyk =
            rgb.icc_transform(path.toLocal8Bit().constData(),
                              vips::VImage::option()->set("intent", VIPS_INTENT_RELATIVE));
        return toBuffer(cmyk, ".jpg[Q=100]");
    } catch (const vips::VError&) {
        return {};
    }
}

QImage srgbByIccTransform(const QByteArray& bytes, bool embedded) {
    ensureVips();
    try {
        vips::VImage in =
            vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
        vips::VOption* options =
            vips::VImage::option()->set("intent", VIPS_INTENT_RELATIVE)->set("embedded", embedded);
        // Names libvips' built-in CMYK profile as the source in place of the embedded one.
        if (!embedded) {
            options->set("input_profile", "cmyk");
        }
        const vips::VImage out =
            in.icc_transform("srgb", options).cast(VIPS_FORMAT_UCHAR).copy_memory();
        QImage image(out.width(), out.height(), QImage::Format_RGB888);
        const auto* pixels = static_cast<const uchar*>(out.data());
        const size_t row = size_t(out.width()) * 3;
        for (int y = 0; y < out.height(); ++y) {
            // QImage pads RGB888 rows to four bytes and libvips doesn't: at width 5 a row is 16
            // bytes here and 15 there, so rows are copied one by one.
            std::memcpy(image.scanLine(y), pixels + size_t(y) * row, row);
        }
        return image;
    } catch (const vips::VError&) {
        return {};
    }
}

QByteArray twoPageTiff(const QImage& first, const QImage& second) {
    ensureVips();
    try {
        vips::VImage pages =
            toVips(first).join(toVips(second), VIPS_DIRECTION_VERTICAL).copy_memory();
        // Tells the TIFF saver where to cut the joined strip: two pictures 8 high make 16 rows and
        // two pages. Both pictures should have the same size.
        pages.set("page-height", first.height());
        return toBuffer(pages, ".tif");
    } catch (const vips::VError&) {
        return {};
    }
}

QByteArray cameraJpeg(const QImage& image, int orientation, const QString& xmpMarker) {
    ensureVips();
    try {
        vips::VImage img = toVips(image).extract_band(0, vips::VImage::option()->set("n", 3));
        img = img.copy();
        // libvips writes these fields into the EXIF it saves.
        img.set("exif-ifd0-Make", "QuilloCam");
        img.set("exif-ifd0-Model", "Test Model 7");
        img.set("exif-ifd2-DateTimeOriginal", "2021:05:06 07:08:09");
        img.set("orientation", orientation);
        // libvips keeps the pointer without copying when no free function is given, so the bytes
        // must outlive the save. Being static, the thumbnail is also made just once.
        static const QByteArray thumbnail =
            toBuffer(vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 3))
                         .cast(VIPS_FORMAT_UCHAR),
                     ".jpg");
        img.set("jpeg-thumbnail-data", nullptr, const_cast<char*>(thumbnail.constData()),
                size_t(thumbnail.size()));
        const QByteArray xmp =
            ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
             "xmlns:dc='http://purl.org/dc/elements/1.1/' "
             "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='" +
             QString::number(orientation) + "' dc:source='" + xmpMarker +
             "'/></rdf:RDF></x:xmpmeta>")
                .toUtf8();
        // Again kept by pointer: xmp has to live until toBuffer has finished. It repeats the
        // orientation set above, so a reader may meet it in both EXIF and XMP.
        img.set("xmp-data", nullptr, const_cast<char*>(xmp.constData()), size_t(xmp.size()));
        return toBuffer(img, ".jpg");
    } catch (const vips::VError&) {
        return {};
    }
}

namespace {
// Opening reads the header and metadata; pixels would be decoded on demand.
std::optional<vips::VImage> header(const QString& path) {
    ensureVips();
    try {
        return vips::VImage::new_from_file(QFile::encodeName(path).constData());
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}
} // namespace

QString metadataField(const QString& path, const char* name) {
    const auto image = header(path);
    if (!image || image->get_typeof(name) == 0) {
        return {};
    }
    char* text = nullptr;
    // The text is newly allocated for the caller, hence the g_free below.
    if (vips_image_get_as_string(image->get_image(), name, &text) != 0) {
        return {};
    }
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// Tells a missing field from one whose text is empty, which metadataField can't. An unreadable
// file gives false.
bool hasMetadataField(const QString& path, const char* name) {
    const auto image = header(path);
    return image && image->get_typeof(name) != 0;
}

QByteArray metadataBlob(const QString& path, const char* name) {
    const auto image = header(path);
    if (!image || image->get_typeof(name) == 0) {
        return {};
    }
    size_t length = 0;
    const void* data = image->get_blob(name, &length);
    // The blob belongs to the image, which goes away on return, so the bytes are copied.
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

} // namespace quillo::test
