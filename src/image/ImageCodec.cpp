#include "image/ImageCodec.h"

#include <QColorSpace>
#include <QFile>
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
        return {PixelImage(ow, oh, std::move(bytes)), Failure::none};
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
    if (image.width() < 1 || image.height() < 1 ||
        image.data().size() != size_t(image.width() * image.height() * 4)) {
        return std::nullopt;
    }
    try {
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
        void* buf = nullptr;
        size_t len = 0;
        img.write_to_buffer(".png", &buf, &len,
                            vips::VImage::option()->set("strip", false)->set("bitdepth", 8));
        QByteArray out(static_cast<const char*>(buf), qsizetype(len));
        g_free(buf);
        return out;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

} // namespace quillo
