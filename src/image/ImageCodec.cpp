// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <limits>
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

// An EXIF rational as libvips shows it ("300000/1000 (300.000, Rational, ...)"), or 0.
double exifRational(const vips::VImage& header, const char* name) {
    if (header.get_typeof(name) == 0) {
        return 0;
    }
    const QList<QByteArray> parts =
        QByteArray(header.get_string(name)).split(' ').first().split('/');
    bool numeratorOk = false;
    bool denominatorOk = false;
    const double numerator = parts.value(0).toDouble(&numeratorOk);
    const double denominator = parts.value(1).toDouble(&denominatorOk);
    return numeratorOk && denominatorOk && denominator > 0 ? numerator / denominator : 0;
}

// The resolution the EXIF states in inches or centimetres (unit 2 or 3), in pixels per
// millimetre, or none.
std::optional<ImageCodec::Metadata::Resolution> exifResolution(const vips::VImage& header) {
    constexpr const char* unitField = "exif-ifd0-ResolutionUnit";
    if (header.get_typeof(unitField) == 0) {
        return std::nullopt;
    }
    const QByteArray unit = QByteArray(header.get_string(unitField)).split(' ').first();
    if (unit != "2" && unit != "3") {
        return std::nullopt;
    }
    const double perMillimetre = unit == "2" ? 1 / 25.4 : 1 / 10.0;
    const double x = exifRational(header, "exif-ifd0-XResolution") * perMillimetre;
    const double y = exifRational(header, "exif-ifd0-YResolution") * perMillimetre;
    if (!std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
        return std::nullopt;
    }
    return ImageCodec::Metadata::Resolution{x, y, unit == "2"};
}

// The resolution the header states, if any. libvips gives a file that states none one of its
// defaults: one pixel per millimetre (what it also wrote when told nothing: every PNG said
// 25.4 dpi), or 2834 pixels per metre (72 dpi) for a PNG without pHYs. Those count as none.
std::optional<ImageCodec::Metadata::Resolution> statedResolution(const vips::VImage& header) {
    const double x = header.xres();
    const double y = header.yres();
    const auto isDefault = [&](double value) {
        return std::abs(x - value) < 1e-9 && std::abs(y - value) < 1e-9;
    };
    std::optional<ImageCodec::Metadata::Resolution> stated;
    if (isDefault(1.0)) {
        // libvips 8.14's WebP and HEIF loaders leave the resolution in the EXIF alone.
        stated = exifResolution(header);
    } else if (std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0 && !isDefault(2.834)) {
        const bool cm = header.get_typeof(VIPS_META_RESOLUTION_UNIT) != 0 &&
                        std::strncmp(header.get_string(VIPS_META_RESOLUTION_UNIT), "cm", 2) == 0;
        stated = ImageCodec::Metadata::Resolution{x, y, !cm};
    }
    // Orientations 5 to 8 turn the picture a quarter: across becomes down.
    if (stated && header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
        header.get_int(VIPS_META_ORIENTATION) >= 5) {
        std::swap(stated->x, stated->y);
    }
    return stated;
}

// The PNG without its chunks of the given type (libvips always writes pHYs). Chunks are
// self-contained: the others' checksums stay valid. Anything that does not parse is passed on
// unchanged.
QByteArray withoutPngChunk(const QByteArray& png, const char* type) {
    static const QByteArray signature = QByteArray::fromHex("89504e470d0a1a0a");
    if (!png.startsWith(signature)) {
        return png;
    }
    QByteArray out = signature;
    for (qsizetype at = signature.size(); at < png.size();) {
        if (at + 12 > png.size()) {
            return png;
        }
        const qsizetype length = qsizetype(readTiff(png, at, 4, false));
        const qsizetype end = at + 12 + length;
        if (length < 0 || end > png.size()) {
            return png;
        }
        if (png.mid(at + 4, 4) != type) {
            out.append(png.constData() + at, end - at);
        }
        at = end;
    }
    return out;
}

void writeTiff(QByteArray& b, qsizetype at, std::uint32_t v, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
        b[at + i] = char((v >> shift) & 0xff);
    }
}

// The TIFF's first directory rewritten to state no resolution: unit 1 ("none") over a square
// pixel (1/1 both ways). Baseline TIFF requires the entries, and libvips writes them in
// centimetres from its default. Anything that does not parse is passed on unchanged.
QByteArray withoutTiffResolution(QByteArray tiff) {
    if (tiff.size() < 8) {
        return tiff;
    }
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM")) {
        return tiff;
    }
    const qsizetype ifd = qsizetype(readTiff(tiff, 4, 4, little));
    if (ifd < 8 || ifd + 2 > tiff.size()) {
        return tiff;
    }
    const qsizetype count = qsizetype(readTiff(tiff, ifd, 2, little));
    if (ifd + 2 + count * 12 > tiff.size()) {
        return tiff;
    }
    constexpr std::uint32_t xResolution = 282, yResolution = 283, resolutionUnit = 296;
    constexpr std::uint32_t shortType = 3, rationalType = 5;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype entry = ifd + 2 + i * 12;
        const std::uint32_t tag = readTiff(tiff, entry, 2, little);
        const std::uint32_t type = readTiff(tiff, entry + 2, 2, little);
        if (tag == resolutionUnit && type == shortType) {
            writeTiff(tiff, entry + 8, 1, 2, little);
        } else if ((tag == xResolution || tag == yResolution) && type == rationalType) {
            const qsizetype value = qsizetype(readTiff(tiff, entry + 8, 4, little));
            if (value >= 8 && value + 8 <= tiff.size()) {
                writeTiff(tiff, value, 1, 4, little);
                writeTiff(tiff, value + 4, 1, 4, little);
            }
        }
    }
    return tiff;
}

// Four bands as the raster holds them to three, tagged sRGB.
vips::VImage rgbOf(vips::VImage img) {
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

// The raster as a three-band sRGB image over its own bytes (which must outlive the result).
vips::VImage rgbView(const PixelImage& image) {
    return rgbOf(vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.bytes()),
                                               image.data().size(), int(image.width()),
                                               int(image.height()), 4, VIPS_FORMAT_UCHAR));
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
// A stop flag, when given, ends the write at the next strip as a failure.
struct FailureWatch {
    std::atomic<bool> failed{false};
    const std::atomic<bool>* stop = nullptr;
};

int watchGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    auto* watch = static_cast<FailureWatch*>(b);
    if ((watch->stop && *watch->stop) || vips_region_prepare(in, &out->valid) != 0) {
        watch->failed = true;
        return -1;
    }
    return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// The pixels of a four-band image passed through an edit on their way to the writer.
struct EditStage {
    FailureWatch watch;
    const ImageCodec::RowEdit* edit = nullptr;
};

int editGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    auto* stage = static_cast<EditStage*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in, &out->valid) != 0) {
        stage->watch.failed = true;
        return -1;
    }
    const std::size_t rowBytes = std::size_t(r.width) * 4;
    for (int y = r.top; y < r.top + r.height; ++y) {
        std::memcpy(VIPS_REGION_ADDR(out, r.left, y), VIPS_REGION_ADDR(in, r.left, y), rowBytes);
    }
    (*stage->edit)(r.left, r.top, r.width, r.height, VIPS_REGION_ADDR(out, r.left, r.top),
                   std::size_t(VIPS_REGION_LSKIP(out)));
    return 0;
}

// The same pixels as in, passed through generate with its argument.
vips::VImage staged(const vips::VImage& in, VipsGenerateFn generate, void* argument) {
    VipsImage* source = in.get_image();
    VipsImage* out = vips_image_new();
    if (vips_image_pio_input(source) != 0 ||
        vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, source, nullptr) != 0 ||
        vips_image_generate(out, vips_start_one, generate, vips_stop_one, source, argument) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    // out keeps its input alive for as long as it lives.
    g_object_ref(source);
    vips_object_local(out, source);
    return vips::VImage(out);
}

vips::VImage watched(const vips::VImage& in, FailureWatch& watch) {
    return staged(in, watchGenerate, &watch);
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

enum class Purpose { photo, mask };

// The picture as it is to be rendered, or why it cannot be: the steps every photo and mask
// goes through, so that both are read by the same rules.
struct Prepared {
    std::optional<vips::VImage> image;
    ImageCodec::Failure failure = ImageCodec::Failure::none;
    ImageCodec::Metadata metadata;
    // The picture's own size, upright, and what its header claims when that is too large.
    std::int64_t fullWidth = 0;
    std::int64_t fullHeight = 0;
    std::int64_t claimedPixels = 0;
};

// Two sources over the same bytes: the header is read from one, the pixels from the other,
// because a loader left positioned by the header read can hand back the wrong page.
// A photo becomes 8-bit sRGB with a fourth band of 255, capped at maxSide and flattened onto
// white; a mask one grey band at its own size, its transparent parts unpainted (black) and its
// values taken as they are, not colour-managed. longSide lowers a photo's cap (fullSize lifts
// it).
Prepared prepare(const vips::VSource& probe, const vips::VSource& source, Purpose purpose,
                 int longSide = ImageCodec::maxSide) {
    using Failure = ImageCodec::Failure;
    Prepared prepared;
    const auto failed = [&prepared](Failure failure) {
        prepared.failure = failure;
        return prepared;
    };
    const char* loader = findLoader(probe);
    if (!loader) {
        return failed(Failure::noSource);
    }
    // From here on the format is known: whatever goes wrong is a picture that cannot be decoded.
    vips::VImage header;
    try {
        header = vips::VImage::new_from_source(
            probe, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        return failed(Failure::undecodable);
    }
    const int w = header.width();
    const int h = header.height();
    if (w < 1 || h < 1) {
        return failed(Failure::undecodable);
    }
    if (std::int64_t(w) * h > ImageCodec::maxPixels) {
        prepared.claimedPixels = std::int64_t(w) * h;
        return failed(Failure::tooLarge);
    }
    const bool turned = header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
                        header.get_int(VIPS_META_ORIENTATION) >= 5 &&
                        header.get_int(VIPS_META_ORIENTATION) <= 8;
    prepared.fullWidth = turned ? h : w;
    prepared.fullHeight = turned ? w : h;
    const bool mask = purpose == Purpose::mask;
    if (!mask) {
        prepared.metadata = {blob(header, VIPS_META_EXIF_NAME), blob(header, VIPS_META_XMP_NAME),
                             statedResolution(header)};
    }
    const int cap = mask ? std::max(w, h) : std::min(std::max(w, h), longSide);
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
        if (mask) {
            if (img.has_alpha()) {
                img =
                    img.flatten(vips::VImage::option()->set("background", std::vector<double>{0}));
            }
            img = img.colourspace(VIPS_INTERPRETATION_B_W);
            if (img.bands() > 1) {
                img = img.extract_band(0);
            }
            if (img.format() != VIPS_FORMAT_UCHAR) {
                img = img.cast(VIPS_FORMAT_UCHAR);
            }
            prepared.image = img;
            return prepared;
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
        prepared.image = img.bandjoin_const({255.0});
        // Whatever turned the picture (an EXIF tag, HEIF's own rotation), the result is upright
        // and keeps the aspect ratio: the photo's own size turns with it.
        if ((prepared.image->width() > prepared.image->height()) !=
                (prepared.fullWidth > prepared.fullHeight) &&
            prepared.image->width() != prepared.image->height()) {
            std::swap(prepared.fullWidth, prepared.fullHeight);
        }
        return prepared;
    } catch (const vips::VError&) {
        return failed(Failure::undecodable);
    }
}

// A loader can also fail inside one of libvips' inner passes (a frame decoded whole into memory
// once the pixels are first asked for), where that threadpool drops the error beyond the
// watch's reach; its message is still recorded. Pictures are decoded one at a time (on the
// editor's opening thread, or in quillo-cli); the message buffer is the process's, so a stray
// message from a coding elsewhere at the same time can only make a decode fail, never pass.
bool loaderFailed(const FailureWatch& watch) {
    return watch.failed || vips_error_buffer()[0] != '\0';
}

// The prepared picture computed into bytes of its own (one per band and pixel), straight from
// the decoder: no second full-size copy. Empty when any part of it failed.
std::optional<std::vector<std::uint8_t>> render(const vips::VImage& img,
                                                const std::atomic<bool>* stop = nullptr) {
    try {
        std::vector<std::uint8_t> bytes(std::size_t(img.width()) * std::size_t(img.height()) *
                                        std::size_t(img.bands()));
        vips::VImage target = vips::VImage::new_from_memory(
            bytes.data(), bytes.size(), img.width(), img.height(), img.bands(), VIPS_FORMAT_UCHAR);
        FailureWatch watch;
        watch.stop = stop;
        vips_error_clear();
        watched(img, watch).write(target);
        if (loaderFailed(watch)) {
            return std::nullopt;
        }
        return bytes;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

ImageCodec::Decoded decodeSource(const vips::VSource& probe, const vips::VSource& source,
                                 int longSide, const std::atomic<bool>* stop) {
    Prepared prepared = prepare(probe, source, Purpose::photo, longSide);
    ImageCodec::Decoded decoded;
    decoded.failure = prepared.failure;
    decoded.claimedPixels = prepared.claimedPixels;
    if (!prepared.image) {
        return decoded;
    }
    const vips::VImage& img = *prepared.image;
    std::optional<std::vector<std::uint8_t>> bytes = render(img, stop);
    if (!bytes) {
        decoded.failure = ImageCodec::Failure::undecodable;
        return decoded;
    }
    decoded.image = PixelImage(img.width(), img.height(), std::move(*bytes));
    decoded.metadata = std::move(prepared.metadata);
    decoded.fullWidth = prepared.fullWidth;
    decoded.fullHeight = prepared.fullHeight;
    return decoded;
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

// use(probe, pixels) over two sources of the regular file at path, or otherwise when there is
// no such source.
template <typename Result, typename Use>
Result onFile(const QString& path, Result otherwise, Use use) {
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
        return otherwise;
    }
    try {
        // The sources hold duplicates of the descriptors.
        return use(vips::VSource::new_from_descriptor(probe.get()),
                   vips::VSource::new_from_descriptor(pixels.get()));
    } catch (const vips::VError&) {
        return otherwise;
    }
}

// The same over two sources of the bytes, which outlive them.
template <typename Result, typename Use>
Result onBytes(const QByteArray& bytes, Result otherwise, Use use) {
    ensureVips();
    if (bytes.isEmpty() || bytes.size() > ImageCodec::maxBytes) {
        return otherwise;
    }
    try {
        // The source does not copy: bytes outlives it within this call.
        const size_t size = size_t(bytes.size());
        return use(vips::VSource::new_from_memory(bytes.constData(), size),
                   vips::VSource::new_from_memory(bytes.constData(), size));
    } catch (const vips::VError&) {
        return otherwise;
    }
}

// decode(probe, pixels) over two sources of the regular file at path, or a Result that says
// there is no such source.
template <typename Result, typename Decode> Result fromFile(const QString& path, Decode decode) {
    Result none;
    none.failure = ImageCodec::Failure::noSource;
    return onFile(path, std::move(none), decode);
}

ImageCodec::Decoded noSource() {
    ImageCodec::Decoded d;
    d.failure = ImageCodec::Failure::noSource;
    return d;
}

Expected<QByteArray> encodeRgb(vips::VImage rgb, ImageCodec::Format format,
                               const ImageCodec::Metadata& metadata, int quality);

QString unreadableAgain() {
    return QCoreApplication::translate("ImageCodec", "Couldn't read the photo again.");
}

// The full-size decode through edit, encoded; nothing of it is held whole in memory.
Expected<QByteArray> encodeEditedSource(const vips::VSource& probe, const vips::VSource& source,
                                        const ImageCodec::RowEdit& edit, ImageCodec::Format format,
                                        const ImageCodec::Metadata& metadata, int quality) {
    Prepared prepared = prepare(probe, source, Purpose::photo, ImageCodec::fullSize);
    if (!prepared.image) {
        return quillo::failure(unreadableAgain());
    }
    EditStage stage;
    stage.edit = &edit;
    vips::VImage img = staged(*prepared.image, editGenerate, &stage);
    // Only the metadata given travels, as when a raster in memory is encoded.
    if (gchar** fields = vips_image_get_fields(img.get_image())) {
        for (gchar** f = fields; *f; ++f) {
            vips_image_remove(img.get_image(), *f);
        }
        g_strfreev(fields);
    }
    img = img.copy(vips::VImage::option()->set("xres", 1.0)->set("yres", 1.0));
    vips_error_clear();
    Expected<QByteArray> encoded = encodeRgb(rgbOf(img), format, metadata, quality);
    if (loaderFailed(stage.watch)) {
        return quillo::failure(unreadableAgain());
    }
    return encoded;
}

} // namespace

ImageCodec::Decoded ImageCodec::decodeFile(const QString& path, int longSide,
                                           const std::atomic<bool>* stop) {
    return onFile(path, noSource(), [&](const vips::VSource& probe, const vips::VSource& pixels) {
        return decodeSource(probe, pixels, longSide, stop);
    });
}

ImageCodec::DecodedMask ImageCodec::decodeMaskFile(const QString& path) {
    return fromFile<DecodedMask>(path, [](const vips::VSource& probe, const vips::VSource& pixels) {
        DecodedMask decoded;
        Prepared prepared = prepare(probe, pixels, Purpose::mask);
        std::optional<std::vector<std::uint8_t>> values;
        if (prepared.image) {
            values = render(*prepared.image);
        }
        if (!values) {
            decoded.failure = prepared.image ? Failure::undecodable : prepared.failure;
            return decoded;
        }
        decoded.mask = Mask{prepared.image->width(), prepared.image->height(), std::move(*values)};
        return decoded;
    });
}

ImageCodec::Decoded ImageCodec::decodeBytes(const QByteArray& bytes, int longSide,
                                            const std::atomic<bool>* stop) {
    return onBytes(bytes, noSource(), [&](const vips::VSource& probe, const vips::VSource& pixels) {
        return decodeSource(probe, pixels, longSide, stop);
    });
}

Expected<QByteArray> ImageCodec::encodeEditedFile(const QString& path, const RowEdit& edit,
                                                  Format format, const Metadata& metadata,
                                                  int quality) {
    return onFile(path, Expected<QByteArray>(failure(unreadableAgain())),
                  [&](const vips::VSource& probe, const vips::VSource& pixels) {
                      return encodeEditedSource(probe, pixels, edit, format, metadata, quality);
                  });
}

Expected<QByteArray> ImageCodec::encodeEditedBytes(const QByteArray& bytes, const RowEdit& edit,
                                                   Format format, const Metadata& metadata,
                                                   int quality) {
    return onBytes(bytes, Expected<QByteArray>(failure(unreadableAgain())),
                   [&](const vips::VSource& probe, const vips::VSource& pixels) {
                       return encodeEditedSource(probe, pixels, edit, format, metadata, quality);
                   });
}

std::optional<QByteArray> ImageCodec::encodePng(const PixelImage& image) {
    ensureVips();
    if (!validRaster(image)) {
        return std::nullopt;
    }
    try {
        return withoutPngChunk(
            toBuffer(rgbView(image), ".png",
                     vips::VImage::option()->set("strip", false)->set("bitdepth", 8)),
            "pHYs");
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
    return encodeRgb(rgbView(image), format, metadata, quality);
}

namespace {

Expected<QByteArray> encodeRgb(vips::VImage rgb, ImageCodec::Format format,
                               const ImageCodec::Metadata& metadata, int quality) {
    using Format = ImageCodec::Format;
    using Metadata = ImageCodec::Metadata;
    try {
        // A copy, so that the metadata set below belongs to this image alone.
        const std::optional<Metadata::Resolution>& resolution = metadata.resolution;
        vips::VImage img = resolution ? rgb.copy(vips::VImage::option()
                                                     ->set("xres", resolution->x)
                                                     ->set("yres", resolution->y))
                                      : rgb.copy();
        // What the EXIF and TIFF writers put in the resolution unit.
        img.set(VIPS_META_RESOLUTION_UNIT, !resolution ? "none" : resolution->inches ? "in" : "cm");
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
        case Format::png: {
            const QByteArray png = toBuffer(img, ".png", options->set("bitdepth", 8));
            return resolution ? png : withoutPngChunk(png, "pHYs");
        }
        case Format::tiff: {
            options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
            if (resolution) {
                options->set("resunit", resolution->inches ? VIPS_FOREIGN_TIFF_RESUNIT_INCH
                                                           : VIPS_FOREIGN_TIFF_RESUNIT_CM);
            }
            const QByteArray tiff = toBuffer(img, ".tif", options);
            return resolution ? tiff : withoutTiffResolution(tiff);
        }
        }
    } catch (const vips::VError& e) {
        // libvips' words, as detail.
        return quillo::failure(QCoreApplication::translate("ImageCodec", "Exporting failed."),
                               QString::fromUtf8(e.what()).trimmed());
    }
    return quillo::failure(QCoreApplication::translate("ImageCodec", "Exporting failed."));
}

} // namespace

} // namespace quillo
