#include "image/ImageCodec.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vips/vips8>

namespace quillo {

namespace {

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("quillo");
        // Loaders libvips itself does not trust with hostile input (PDF, SVG, ImageMagick,
        // FITS, ...) stay off: a tiny file could take minutes and gigabytes on the main thread.
        vips_block_untrusted_set(TRUE);
        // The matrix loader counts as trusted but turns any text file that starts with two
        // numbers into a picture.
        vips_operation_block_set("VipsForeignLoadMatrix", TRUE);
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

// Any decoding error, including a truncated file, must fail rather than yield grey pixels. The
// GIF decoder reports a frame whose data cannot be decoded only as a warning, and would hand
// back a blank canvas.
const char* loaderOptions(const char* loader) {
    return std::strncmp(loader, "gifload", 7) == 0 ? "fail_on=warning" : "fail_on=truncated";
}

// Remembers a failure anywhere upstream of the final write. libvips 8.14's threadpool reads its
// error flag before the last workers have finished, so a tile that fails late (the end of a
// truncated file) can be dropped and the write reports success over black rows. This flag is
// set in the failing worker itself and read after the write has joined all its workers.
struct FailureWatch {
    std::atomic<bool> failed{false};
};

int watchGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    if (vips_region_prepare(in, &out->valid) != 0) {
        static_cast<FailureWatch*>(b)->failed = true;
        return -1;
    }
    return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// The same pixels as in, passed through watchGenerate.
vips::VImage watched(const vips::VImage& in, FailureWatch& watch) {
    VipsImage* source = in.get_image();
    VipsImage* out = vips_image_new();
    if (vips_image_pio_input(source) != 0 ||
        vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, source, nullptr) != 0 ||
        vips_image_generate(out, vips_start_one, watchGenerate, vips_stop_one, source, &watch) !=
            0) {
        g_object_unref(out);
        throw vips::VError();
    }
    // out keeps its input alive for as long as it lives.
    g_object_ref(source);
    vips_object_local(out, source);
    return vips::VImage(out);
}

// The loader libvips picks for the contents, or none when it is one of the blocked ones
// (libvips still names those, and would only refuse them when asked to load).
const char* findLoader(const vips::VSource& source) {
    const char* loader = vips_foreign_find_load_source(source.get_source());
    if (!loader) {
        return nullptr;
    }
    const GType type = vips_type_find("VipsOperation", loader);
    if (type == 0) {
        return nullptr;
    }
    auto* operationClass = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    const bool blocked = (operationClass->flags & VIPS_OPERATION_BLOCKED) != 0;
    g_type_class_unref(operationClass);
    return blocked ? nullptr : loader;
}

bool isJpegLoader(const char* loader) {
    return loader && std::strncmp(loader, "jpegload", 8) == 0;
}

// The block shrink the JPEG decoder can apply while decoding, chosen as libvips' thumbnailer
// does: leave at least a factor of two for the final, smoother reduction.
int jpegShrink(int longSide, int cap) {
    const double shrink = double(longSide) / cap;
    return shrink >= 16 ? 8 : shrink >= 8 ? 4 : shrink >= 4 ? 2 : 1;
}

// Two sources over the same bytes: the header is read from one, the pixels from the other,
// because a loader left positioned by the header read can hand back the wrong page.
ImageCodec::Decoded decodeSource(const vips::VSource& probe, const vips::VSource& source) {
    using Failure = ImageCodec::Failure;
    const char* loader = findLoader(probe);
    if (!loader) {
        return {std::nullopt, Failure::noSource};
    }
    // From here on the format is known: whatever goes wrong is a picture that cannot be decoded.
    vips::VImage header;
    try {
        header = vips::VImage::new_from_source(
            probe, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::undecodable};
    }
    const int w = header.width();
    const int h = header.height();
    if (w < 1 || h < 1 || std::int64_t(w) * h > ImageCodec::maxPixels) {
        return {std::nullopt, Failure::undecodable};
    }
    const ImageCodec::Metadata metadata{blob(header, VIPS_META_EXIF_NAME),
                                        blob(header, VIPS_META_XMP_NAME)};
    const int cap = std::min(std::max(w, h), ImageCodec::maxSide);
    try {
        // One decode: shrink-on-load to the cap, upright.
        vips::VOption* options =
            vips::VImage::option()->set("height", cap)->set("size", VIPS_SIZE_DOWN);
        const bool manyPages = header.get_typeof("n-pages") != 0 && header.get_int("n-pages") > 1;
        const bool cmyk = header.interpretation() == VIPS_INTERPRETATION_CMYK;
        bool converted = false;
        vips::VImage img;
        if (manyPages || cmyk) {
            // The thumbnailer takes a many-page file for a pyramid and picks another page; the
            // editor wants the first one. It also converts CMYK with its own maths rather than
            // the file's profile, so CMYK is converted here before the reduction.
            vips::VOption* load = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
            if (manyPages) {
                load->set("page", 0);
            }
            if (isJpegLoader(loader)) {
                load->set("shrink", jpegShrink(std::max(w, h), cap));
            }
            img = vips::VImage::new_from_source(source, loaderOptions(loader), load);
            if (cmyk) {
                img = img.icc_transform("srgb", vips::VImage::option()
                                                    ->set("embedded", true)
                                                    ->set("intent", VIPS_INTENT_RELATIVE));
                converted = true;
            }
            img = img.thumbnail_image(cap, options);
        } else {
            img = vips::VImage::thumbnail_source(
                source, cap, options->set("option_string", loaderOptions(loader)));
        }
        if (!converted && img.get_typeof(VIPS_META_ICC_NAME) != 0) {
            // An embedded profile (wide gamut, print, ...) is converted, not just kept.
            img = img.icc_transform(
                "srgb",
                vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE));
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
        FailureWatch watch;
        // A loader can also fail inside one of libvips' inner passes (a frame decoded whole into
        // memory once the pixels are first asked for), where that threadpool drops the error
        // beyond the watch's reach; its message is still recorded. Pictures are decoded one at
        // a time (on the main thread, or in quillo-cli), so a message recorded while the pixels
        // are computed is this decode's; a stray one from elsewhere could only make a decode
        // fail, never pass.
        vips_error_clear();
        watched(img, watch).write(target);
        if (watch.failed || vips_error_buffer()[0] != '\0') {
            return {std::nullopt, Failure::undecodable};
        }
        return {PixelImage(ow, oh, std::move(bytes)), Failure::none, metadata};
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::undecodable};
    }
}

// A read-only descriptor of a regular file, or -1. Opening does not wait for a FIFO's writer,
// and devices (/dev/zero), FIFOs and directories are refused: they never end or never start.
int openRegularFile(const QByteArray& name, struct stat* info) {
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

ImageCodec::Decoded ImageCodec::decodeFile(const QString& path) {
    ensureVips();
    const QByteArray name = QFile::encodeName(path);
    struct stat first {};
    struct stat second {};
    // Two descriptors, so that the header and the pixels are read at their own offsets; both
    // must be the same regular file. Sources, not file names: libvips would read "[...]" in a
    // name as options.
    const Descriptor probe(openRegularFile(name, &first));
    const Descriptor pixels(openRegularFile(name, &second));
    if (probe.get() < 0 || pixels.get() < 0 || first.st_dev != second.st_dev ||
        first.st_ino != second.st_ino) {
        return {std::nullopt, Failure::noSource};
    }
    try {
        // The sources hold duplicates of the descriptors.
        return decodeSource(vips::VSource::new_from_descriptor(probe.get()),
                            vips::VSource::new_from_descriptor(pixels.get()));
    } catch (const vips::VError&) {
        return {std::nullopt, Failure::noSource};
    }
}

ImageCodec::Decoded ImageCodec::decodeBytes(const QByteArray& bytes) {
    ensureVips();
    if (bytes.isEmpty() || bytes.size() > maxBytes) {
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
        return quillo::failure(
            QCoreApplication::translate("ImageCodec", "There is no image to export."));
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
    return quillo::failure(QCoreApplication::translate("ImageCodec", "Exporting failed."));
}

} // namespace quillo
