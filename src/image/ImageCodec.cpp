#include "image/ImageCodec.h"

#include <QColorSpace>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <omp.h>
#include <type_traits>
#include <vips/vips8>

namespace quillo {

namespace {

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("quillo");
        // Errors are reported to the user as one sentence; libvips' own warnings are noise.
        g_log_set_handler(
            "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

QByteArray blob(const vips::VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) {
        return {};
    }
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

std::uint32_t readTiff(const QByteArray& b, qsizetype at, int bytes, bool little) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint32_t byte = std::uint8_t(b[at + i]);
        v |= little ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
    }
    return v;
}

// EXIF is a little TIFF file whose second directory describes the embedded thumbnail. Cutting
// the link to it drops the thumbnail; libvips' EXIF writer then leaves the orphaned bytes out.
// Anything that does not parse is passed on unchanged.
QByteArray withoutThumbnail(QByteArray exif) {
    const qsizetype base = exif.startsWith(QByteArrayLiteral("Exif\0\0")) ? 6 : 0;
    if (exif.size() < base + 8) {
        return exif;
    }
    const bool little = exif.mid(base, 2) == "II";
    if (!little && exif.mid(base, 2) != "MM") {
        return exif;
    }
    const qsizetype ifd0 = base + qsizetype(readTiff(exif, base + 4, 4, little));
    if (ifd0 < base + 8 || ifd0 + 2 > exif.size()) {
        return exif;
    }
    const qsizetype next = ifd0 + 2 + qsizetype(readTiff(exif, ifd0, 2, little)) * 12;
    if (next + 4 > exif.size()) {
        return exif;
    }
    for (int i = 0; i < 4; ++i) {
        exif[next + i] = 0;
    }
    return exif;
}

// XMP can say the orientation too (tiff:Orientation, as an attribute or an element); it is set
// to upright like the EXIF tag, keeping the packet's length.
QByteArray withUprightXmp(const QByteArray& xmp) {
    static const QRegularExpression orientation(
        QStringLiteral("(tiff:Orientation\\s*=\\s*[\"']|<tiff:Orientation>\\s*)([2-8])(?=\\D)"));
    if (!xmp.contains("tiff:Orientation")) {
        return xmp;
    }
    QString text = QString::fromUtf8(xmp);
    for (auto it = orientation.globalMatch(text); it.hasNext();) {
        text[it.next().capturedStart(2)] = QLatin1Char('1');
    }
    return text.toUtf8();
}

// The raster as a three-band sRGB image over its own bytes (which must outlive the result).
vips::VImage rgbView(const PixelImage& image) {
    vips::VImage img = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.bytes()),
                                                     image.data().size(), int(image.width()),
                                                     int(image.height()), 4, VIPS_FORMAT_UCHAR);
    img = img.extract_band(0, vips::VImage::option()->set("n", 3))
              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Tag the file as sRGB so that colour-managed viewers show what the editor showed.
    static const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    if (!icc.isEmpty()) {
        img.set("icc-profile-data", nullptr, const_cast<char*>(icc.constData()),
                size_t(icc.size()));
    }
    return img;
}

bool validRaster(const PixelImage& image) {
    return image.width() >= 1 && image.height() >= 1 &&
           image.data().size() == size_t(image.width() * image.height() * 4);
}

QByteArray toBuffer(const vips::VImage& img, const char* suffix, vips::VOption* options) {
    void* buf = nullptr;
    size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len, options);
    QByteArray out(static_cast<const char*>(buf), qsizetype(len));
    g_free(buf);
    return out;
}

// Any decoding error, including a truncated file, must fail rather than yield grey pixels.
constexpr const char* loaderOptions = "fail_on=truncated";

// Two sources over the same bytes: the header is read from one, the pixels from the other,
// because a loader left positioned by the header read can hand back the wrong page.
ImageCodec::Decoded decodeSource(const vips::VSource& probe, const vips::VSource& source) {
    using Failure = ImageCodec::Failure;
    vips::VImage header;
    try {
        if (!vips_foreign_find_load_source(probe.get_source())) {
            return {std::nullopt, Failure::noSource};
        }
        header = vips::VImage::new_from_source(
            probe, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::noProperties};
    }
    const int w = header.width();
    const int h = header.height();
    if (w < 1 || h < 1) {
        return {std::nullopt, Failure::noProperties};
    }
    const ImageCodec::Metadata metadata{blob(header, VIPS_META_EXIF_NAME),
                                        blob(header, VIPS_META_XMP_NAME)};
    const int cap = std::min(std::max(w, h), ImageCodec::maxSide);
    try {
        // One decode: shrink-on-load to the cap, upright, colour-managed to sRGB.
        vips::VOption* options =
            vips::VImage::option()->set("height", cap)->set("size", VIPS_SIZE_DOWN);
        if (header.get_typeof(VIPS_META_ICC_NAME) != 0) {
            // An embedded profile (wide gamut, print, ...) is converted, not just kept.
            options->set("export_profile", "srgb");
        }
        vips::VImage img;
        if (header.get_typeof("n-pages") != 0 && header.get_int("n-pages") > 1) {
            // The thumbnailer takes a many-page file for a pyramid and picks another page;
            // the editor wants the first one.
            img = vips::VImage::new_from_source(
                      source, loaderOptions,
                      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("page", 0))
                      .thumbnail_image(cap, options);
        } else {
            img = vips::VImage::thumbnail_source(source, cap,
                                                 options->set("option_string", loaderOptions));
        }
        if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR) {
            img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        if (img.has_alpha()) {
            img = img.flatten(
                vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        }
        if (img.bands() > 3) {
            img = img.extract_band(0, vips::VImage::option()->set("n", 3));
        }
        if (img.format() != VIPS_FORMAT_UCHAR) {
            img = img.cast(VIPS_FORMAT_UCHAR);
        }
        img = img.bandjoin_const({255.0});

        // Decoded straight into the raster's own bytes: no second full-size copy.
        const std::int64_t ow = img.width();
        const std::int64_t oh = img.height();
        PixelImage::Bytes bytes(std::size_t(ow * oh * 4));
        vips::VImage target = vips::VImage::new_from_memory(bytes.data(), bytes.size(), int(ow),
                                                            int(oh), 4, VIPS_FORMAT_UCHAR);
        img.write(target);
        return {PixelImage(ow, oh, std::move(bytes)), Failure::none, metadata};
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::undecodable};
    }
}

} // namespace

ImageCodec::Decoded ImageCodec::decodeFile(const QString& path) {
    ensureVips();
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            return {std::nullopt, Failure::noSource};
        }
    }
    try {
        // A source, not a file name: libvips would read "[...]" in a name as options.
        const QByteArray name = QFile::encodeName(path);
        return decodeSource(vips::VSource::new_from_file(name.constData()),
                            vips::VSource::new_from_file(name.constData()));
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::noSource};
    }
}

ImageCodec::Decoded ImageCodec::decodeBytes(const QByteArray& bytes) {
    ensureVips();
    if (bytes.isEmpty()) {
        return {std::nullopt, Failure::noSource};
    }
    try {
        // The source does not copy: bytes outlives it within this call.
        const size_t size = size_t(bytes.size());
        return decodeSource(vips::VSource::new_from_memory(bytes.constData(), size),
                            vips::VSource::new_from_memory(bytes.constData(), size));
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::noSource};
    }
}

std::optional<QByteArray> ImageCodec::encodePng(const PixelImage& image) {
    ensureVips();
    if (!validRaster(image)) {
        return std::nullopt;
    }
    try {
        return toBuffer(rgbView(image), ".png",
                        vips::VImage::option()->set("strip", false)->set("bitdepth", 8));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

Expected<QByteArray> ImageCodec::encode(const PixelImage& image, Format format,
                                        const Metadata& metadata, int quality) {
    ensureVips();
    if (!validRaster(image)) {
        return quillo::failure(QStringLiteral("There is no image to export."));
    }
    try {
        // A copy, so that the metadata set below belongs to this image alone.
        vips::VImage img = rgbView(image).copy();
        // The blobs are copied by libvips: the QByteArrays may go when this returns.
        const QByteArray exif = withoutThumbnail(metadata.exif);
        if (!exif.isEmpty()) {
            img.set(VIPS_META_EXIF_NAME, nullptr, const_cast<char*>(exif.constData()),
                    size_t(exif.size()));
            // libvips writes this into the EXIF orientation tag.
            img.set(VIPS_META_ORIENTATION, 1);
        }
        const QByteArray xmp = withUprightXmp(metadata.xmp);
        if (!xmp.isEmpty()) {
            img.set(VIPS_META_XMP_NAME, nullptr, const_cast<char*>(xmp.constData()),
                    size_t(xmp.size()));
        }
        vips::VOption* options = vips::VImage::option()->set("strip", false);
        switch (format) {
        case Format::jpeg:
            return toBuffer(img, ".jpg", options->set("Q", quality)->set("optimize_coding", true));
        case Format::webp:
            return toBuffer(img, ".webp", options->set("Q", quality));
        case Format::png:
            return toBuffer(img, ".png", options->set("bitdepth", 8));
        case Format::tiff:
            return toBuffer(img, ".tif",
                            options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
        }
    } catch (const vips::VError&) {
    }
    return quillo::failure(QStringLiteral("Exporting failed."));
}

} // namespace quillo
