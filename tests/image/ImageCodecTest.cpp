// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImageCodec.h"

#include "support/CmykProfile.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace ImageCodec = quillo::ImageCodec;
using namespace quillo::test;
using Failure = ImageCodec::Failure;

namespace {

// Decodes the bytes both as a dropped blob and as a file; as a mask the file fails alike.
std::pair<Failure, Failure> failures(const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("input");
    EXPECT_TRUE(writeFile(path, bytes));
    const Failure file = ImageCodec::decodeFile(path).failure;
    EXPECT_EQ(ImageCodec::decodeMaskFile(path).failure, file) << "as a mask";
    return {ImageCodec::decodeBytes(bytes).failure, file};
}

QByteArray encoded(const QImage& image, const char* suffix) {
    const QByteArray bytes = encodeWithVips(image, suffix);
    EXPECT_FALSE(bytes.isEmpty()) << suffix;
    return bytes;
}

} // namespace

TEST(ImageCodecFormats, PhotoFormatsOpen) {
    const QImage image = patternImage(12, 8);
    for (const char* suffix : {".png", ".jpg", ".webp", ".tif", ".gif", ".heic", ".avif"}) {
        const ImageCodec::Decoded decoded = ImageCodec::decodeBytes(encoded(image, suffix));
        ASSERT_TRUE(decoded.image) << suffix;
        EXPECT_EQ(decoded.image->width(), 12) << suffix;
        EXPECT_EQ(decoded.image->height(), 8) << suffix;
    }
}

TEST(ImageCodecFormats, LoadersNotMeantForHostileInputAreNotUsed) {
    // Each of these opened before: the PDF rendered a 200000-point page for minutes, the SVG
    // blurred a huge canvas, the text became a 3 x 2 picture.
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"pdf with a huge page",
         "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200000 200000]>>endobj\n"
         "trailer<</Root 1 0 R>>\n%%EOF\n"},
        {"svg with a blur", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" "
                            "height=\"30000\"><filter id=\"b\"><feGaussianBlur "
                            "stdDeviation=\"900\"/></filter><rect width=\"30000\" "
                            "height=\"30000\" filter=\"url(#b)\"/></svg>"},
        {"three lines of text", "3 2\n1 2 3\n4 5 6\n"},
        {"csv", "1,2,3\n4,5,6\n"},
        {"ppm", "P3\n2 2\n255\n1 2 3 4 5 6 7 8 9 10 11 12\n"},
    };
    for (const Row& row : rows) {
        const auto [bytes, file] = failures(row.bytes);
        EXPECT_EQ(bytes, Failure::noSource) << row.name;
        EXPECT_EQ(file, Failure::noSource) << row.name;
    }
}

TEST(ImageCodecLimits, HeadersClaimingTooManyPixelsAreRefused) {
    const QByteArray jpeg = encoded(noiseImage(64, 64), ".jpg");
    struct Row {
        const char* name;
        QByteArray bytes;
        Failure failure;
    };
    const Row rows[] = {
        // 24 s and 741 MB before it failed.
        {"png 30000 x 30000", pngClaimingSize(30000, 30000), Failure::tooLarge},
        {"png one row past the limit", pngClaimingSize(20000, 10001), Failure::tooLarge},
        // Opened as a uniform grey picture once; libvips' own header check refuses it now.
        {"jpeg 65000 x 65000 over a few hundred bytes",
         jpegClaimingSize(jpeg, 65000, 65000).left(jpegFrameHeader(jpeg) + 400),
         Failure::undecodable},
    };
    static_assert(std::int64_t(20000) * 10001 > ImageCodec::maxPixels);
    for (const Row& row : rows) {
        ASSERT_FALSE(row.bytes.isEmpty()) << row.name;
        const auto [bytes, file] = failures(row.bytes);
        EXPECT_EQ(bytes, row.failure) << row.name;
        EXPECT_EQ(file, row.failure) << row.name;
    }
}

TEST(ImageCodecLimits, ACameraSizedJpegStillOpens) {
    // 11648 x 8736: a 100-megapixel medium-format sensor.
    QTemporaryDir dir;
    const QString path = dir.filePath("camera.jpg");
    ASSERT_TRUE(writeJpeg(path, 11648, 8736));
    const ImageCodec::Decoded decoded = ImageCodec::decodeFile(path);
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.image->width(), 3072);
    EXPECT_EQ(decoded.image->height(), 2304);
}

TEST(ImageCodecTruncation, PicturesCutShortFailEveryTime) {
    // The end of the data is where a late tile fails, which libvips' threadpool could drop
    // (about 1 decode in 8 came back as a picture with black rows), so most cuts are near it.
    // Many decodes of each cut, since the fault was a race.
    const QImage noise = noiseImage(1024, 768);
    const QByteArray png = pngBytes(noise);
    const QByteArray jpeg = encoded(noise, ".jpg");
    const QByteArray progressive = encoded(noise, ".jpg[interlace]");
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Row> rows;
    for (double keep : {0.5, 0.9, 0.97, 0.995}) {
        rows.push_back({"png", png.left(qsizetype(png.size() * keep))});
        rows.push_back({"jpeg", jpeg.left(qsizetype(jpeg.size() * keep))});
        rows.push_back(
            {"progressive jpeg", progressive.left(qsizetype(progressive.size() * keep))});
    }
    constexpr int runs = 25;
    for (const Row& row : rows) {
        int successes = 0;
        for (int i = 0; i < runs; ++i) {
            const ImageCodec::Decoded decoded = ImageCodec::decodeBytes(row.bytes);
            successes += decoded.image ? 1 : 0;
            EXPECT_EQ(decoded.failure, decoded.image ? Failure::none : Failure::undecodable);
        }
        EXPECT_EQ(successes, 0) << row.name << " cut to " << row.bytes.size() << " bytes";
        EXPECT_EQ(failures(row.bytes).second, Failure::undecodable) << row.name;
    }
}

// A 16 x 16 GIF whose only frame starts with an LZW code that is not defined yet: its blocks
// are well formed, its pixels cannot be decoded. It opened as a blank picture.
static QByteArray gifWithUndefinedCode() {
    // fromHex skips the spaces.
    return QByteArray("GIF89a") +
           QByteArray::fromHex("1000 1000 80 00 00"        // 16 x 16, a 2-colour table
                               "000000 ffffff"             // black, white
                               "2c 0000 0000 1000 1000 00" // the image, 16 x 16
                               // Code size 2; one block of the codes 4 (clear) and 7 (not yet
                               // defined), 3 bits each; the end.
                               "02 02 3c00 00 3b");
}

TEST(ImageCodecTruncation, RecognisedPicturesThatCannotBeDecodedFail) {
    // The format is known from the first bytes; the picture is not there or is not readable.
    const QByteArray jpeg = encoded(patternImage(40, 30), ".jpg");
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"jpeg cut before its frame header", jpeg.left(jpegFrameHeader(jpeg))},
        {"gif with an undefined code", gifWithUndefinedCode()},
    };
    for (const Row& row : rows) {
        ASSERT_GT(row.bytes.size(), 2) << row.name;
        const auto [bytes, file] = failures(row.bytes);
        EXPECT_EQ(bytes, Failure::undecodable) << row.name;
        EXPECT_EQ(file, Failure::undecodable) << row.name;
    }
}

TEST(ImageCodecColour, CmykIsConvertedThroughItsEmbeddedProfile) {
    // Blocks of saturated and everyday colours.
    const QColor colours[] = {QColor(220, 30, 30),   QColor(30, 180, 60),   QColor(40, 60, 200),
                              QColor(225, 180, 150), QColor(128, 128, 128), QColor(40, 30, 20)};
    QImage image(8 * int(std::size(colours)), 8, QImage::Format_RGB32);
    for (int i = 0; i < int(std::size(colours)); ++i) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                image.setPixelColor(i * 8 + x, y, colours[i]);
            }
        }
    }
    const QByteArray jpeg = cmykJpegWithProfile(image, plainInkCmykProfile());
    ASSERT_FALSE(jpeg.isEmpty());
    const QImage expected = srgbByIccTransform(jpeg, true);
    const QImage withoutProfile = srgbByIccTransform(jpeg, false);
    ASSERT_EQ(expected.size(), image.size());

    const ImageCodec::Decoded decoded = ImageCodec::decodeBytes(jpeg);
    ASSERT_TRUE(decoded.image);
    ASSERT_EQ(decoded.image->width(), image.width());
    int worst = 0;
    int worstWithoutProfile = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const std::uint8_t* p = decoded.image->bytes() + (y * image.width() + x) * 4;
            const QColor want = expected.pixelColor(x, y);
            const QColor other = withoutProfile.pixelColor(x, y);
            const int got[] = {p[0], p[1], p[2]};
            const int wanted[] = {want.red(), want.green(), want.blue()};
            const int others[] = {other.red(), other.green(), other.blue()};
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(got[c] - wanted[c]));
                worstWithoutProfile =
                    std::max(worstWithoutProfile, std::abs(others[c] - wanted[c]));
            }
        }
    }
    EXPECT_LE(worst, 2);
    // The fixture tells the embedded profile from the default one.
    EXPECT_GT(worstWithoutProfile, 10);
}

// Found by the image fuzzer: a WebP whose header reads but whose frame does not decode. libvips
// decodes the frame in an inner pass that dropped the failure now and then, so the picture
// came back black from the file and failed from the bytes, or the other way round.
TEST(ImageCodecTruncation, AWebpWhoseFrameCannotBeDecodedFailsEveryTime) {
    const QByteArray webp = QByteArray::fromHex(
        "524946460e02000057454250565038580a000000080000001700000f0000565038202e010000f006009d012a"
        "180010003e91389747a5a32221300800b0120969000e70334a799a6695e61ff4bfd37e003f917f3ddf2dfd80"
        "1e7acdd5e16170877d151671818800fd6b7d097d2e3cdbfead2570ae5a12bcfd3407450473e6256b39e62c10"
        "6fd8dc6411b973f264313e9866d7bda7ca3c914e68ebc2cd0e7ddb0dfccac1264f3a89fefede25c879b032af"
        "aa0bc39785692a9f12b43690819a039685790f1480a3943a45f124580bac0910110ad13cfa3c3dc0f424c9bd"
        "207f7ac3e98d100fb1743dbca99db692d9116b0769297fa0f1bd29fc48be608ea47beef1db9e6e1430780cac"
        "d7866f37b1665decb39f0123ef69c6daab852fdff99cbaaf78786ffb47fdf35e13ad733d7b70a7f95611ac40"
        "2c1971da3d43058e4b52b1b95b7e1876785477ba8d66738b6e5f103be200000045584946ba00000045786966"
        "000049492a000800000006001201030001000000010000001a01050001000000560000001b01050001000000"
        "5e00000028010300010000000200000013020300010000000100000069870400010000006600000000000000"
        "38630000e803000038630000e8030000060000900700040000003032313001910700040000000102030000a0"
        "0700040000003031303001a0030001000000ffff000002a00400010000001800000003a00400010000001000"
        "000000000000");
    ASSERT_EQ(webp.size(), 534);
    for (int i = 0; i < 10; ++i) {
        const auto [bytes, file] = failures(webp);
        EXPECT_EQ(bytes, Failure::undecodable);
        EXPECT_EQ(file, Failure::undecodable);
    }
}

namespace {
// White where painted (a block in the middle), black elsewhere; outside the block transparent
// white when transparent is set, which must still read as unpainted.
QImage maskPicture(int width, int height, bool transparent) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(transparent ? QColor(255, 255, 255, 0) : QColor(0, 0, 0));
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = width / 4; x < width * 3 / 4; ++x) {
            image.setPixelColor(x, y, Qt::white);
        }
    }
    return image;
}
} // namespace

TEST(ImageCodecMasks, MasksOpenInThePhotoFormatsAtTheirOwnSize) {
    // Wider than the photo cap: a mask is read at its own size, whatever it is compared with.
    const int w = 3100, h = 8;
    QTemporaryDir dir;
    for (const bool transparent : {false, true}) {
        const QImage picture = maskPicture(w, h, transparent);
        for (const char* suffix : {".png", ".tif", ".webp[lossless]", ".gif"}) {
            const std::string what = std::string(suffix) + (transparent ? " transparent" : "");
            const QString path = dir.filePath("mask");
            ASSERT_TRUE(writeFile(path, encoded(picture, suffix))) << what;
            const ImageCodec::DecodedMask decoded = ImageCodec::decodeMaskFile(path);
            ASSERT_TRUE(decoded.mask) << what;
            ASSERT_EQ(decoded.mask->width, w) << what;
            ASSERT_EQ(decoded.mask->height, h) << what;
            ASSERT_EQ(decoded.mask->values.size(), std::size_t(w * h)) << what;
            int wrong = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const bool painted = picture.pixelColor(x, y).alpha() == 255 &&
                                         picture.pixelColor(x, y).red() == 255;
                    wrong += decoded.mask->values[std::size_t(y * w + x)] != (painted ? 255 : 0);
                }
            }
            EXPECT_EQ(wrong, 0) << what;
        }
    }
}

TEST(ImageCodecMasks, AMaskIsTurnedUprightLikeAPhoto) {
    QTemporaryDir dir;
    const QString path = dir.filePath("turned.jpg");
    // Stored 40 x 20 with a bright corner block, to be shown a quarter turn clockwise.
    ASSERT_TRUE(writeJpeg(path, 40, 20, 6));
    const ImageCodec::DecodedMask decoded = ImageCodec::decodeMaskFile(path);
    const ImageCodec::Decoded photo = ImageCodec::decodeFile(path);
    ASSERT_TRUE(decoded.mask);
    ASSERT_TRUE(photo.image);
    EXPECT_EQ(decoded.mask->width, 20);
    EXPECT_EQ(decoded.mask->height, 40);
    EXPECT_EQ(decoded.mask->width, photo.image->width());
}

namespace {
// The chunk types of a PNG, in order.
QList<QByteArray> pngChunkTypes(const QByteArray& png) {
    QList<QByteArray> types;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = (quint32(quint8(png[at])) << 24) |
                               (quint32(quint8(png[at + 1])) << 16) |
                               (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3]));
        types << png.mid(at + 4, 4);
        at += 12 + qsizetype(length);
    }
    return types;
}
// The value of a SHORT entry of a little-endian TIFF's first directory, or -1.
int tiffShortEntry(const QByteArray& tiff, quint16 tag) {
    const auto read = [&](qsizetype at, int bytes) {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= quint32(quint8(tiff[at + i])) << (8 * i);
        }
        return v;
    };
    if (!tiff.startsWith("II") || tiff.size() < 8) {
        return -1;
    }
    const qsizetype ifd = read(4, 4);
    for (quint32 i = 0; ifd + 2 + (i + 1) * 12 <= tiff.size() && i < read(ifd, 2); ++i) {
        const qsizetype entry = ifd + 2 + i * 12;
        if (read(entry, 2) == tag && read(entry + 2, 2) == 3) {
            return int(read(entry + 8, 2));
        }
    }
    return -1;
}
} // namespace

TEST(ImageCodecResolution, SaveAsPngStatesNoResolution) {
    // Every PNG said 1000 pixels per metre, libvips' default: print programs sized a 640-pixel
    // picture at 25 inches.
    const quillo::PixelImage image = patternPixels(12, 8);
    const std::optional<QByteArray> png = ImageCodec::encodePng(image);
    ASSERT_TRUE(png);
    const QList<QByteArray> chunks = pngChunkTypes(*png);
    EXPECT_EQ(chunks.first(), "IHDR");
    EXPECT_EQ(chunks.last(), "IEND");
    EXPECT_TRUE(chunks.contains("iCCP"));
    EXPECT_FALSE(chunks.contains("pHYs"));
    const ImageCodec::Decoded decoded = ImageCodec::decodeBytes(*png);
    ASSERT_TRUE(decoded.image);
    EXPECT_TRUE(decoded.image->samePixels(image));
}

TEST(ImageCodecResolution, ExportKeepsThePhotosOwnResolutionOrStatesNone) {
    const QImage picture = patternImage(12, 8);
    const double perMillimetre = 300 / 25.4;
    const ImageCodec::Decoded stated = ImageCodec::decodeBytes(
        encoded(picture, ".tif[resunit=inch,xres=11.811024,yres=11.811024]"));
    ASSERT_TRUE(stated.image);
    ASSERT_TRUE(stated.metadata.resolution);
    EXPECT_NEAR(stated.metadata.resolution->x, perMillimetre, 1e-4);
    EXPECT_NEAR(stated.metadata.resolution->y, perMillimetre, 1e-4);
    EXPECT_TRUE(stated.metadata.resolution->inches);
    // libvips' own PNGs state its default, which stands for none.
    const ImageCodec::Decoded none = ImageCodec::decodeBytes(encoded(picture, ".png"));
    ASSERT_TRUE(none.image);
    EXPECT_FALSE(none.metadata.resolution);

    // How each format says it: PNG by a pHYs chunk or none; JPEG and WebP in the EXIF, whose
    // unit 1 means none; TIFF in entries of its own, whose unit 1 means none.
    using Format = ImageCodec::Format;
    const struct {
        Format format;
        const char* suffix;
    } rows[] = {{Format::png, ".png"},
                {Format::jpeg, ".jpg"},
                {Format::webp, ".webp"},
                {Format::tiff, ".tif"}};
    QTemporaryDir dir;
    for (const auto& row : rows) {
        const std::string what = row.suffix;
        const QString with = dir.filePath(QString("with") + row.suffix);
        const QString without = dir.filePath(QString("without") + row.suffix);
        const auto a = ImageCodec::encode(*stated.image, row.format, stated.metadata);
        const auto b = ImageCodec::encode(*none.image, row.format, none.metadata);
        ASSERT_TRUE(a.ok() && b.ok()) << what;
        ASSERT_TRUE(writeFile(with, *a));
        ASSERT_TRUE(writeFile(without, *b));
        if (row.format == Format::webp) {
            // libvips reads a WebP's resolution from nowhere but its EXIF.
            EXPECT_TRUE(metadataField(with, "exif-ifd0-XResolution").contains("(300.000,"));
        } else {
            EXPECT_NEAR(metadataField(with, "xres").toDouble(), perMillimetre, 1e-3) << what;
        }
        switch (row.format) {
        case Format::png:
            EXPECT_TRUE(pngChunkTypes(*a).contains("pHYs"));
            EXPECT_FALSE(pngChunkTypes(*b).contains("pHYs"));
            break;
        case Format::jpeg:
        case Format::webp:
            EXPECT_TRUE(metadataField(with, "exif-ifd0-ResolutionUnit").startsWith("2 ")) << what;
            EXPECT_TRUE(metadataField(without, "exif-ifd0-ResolutionUnit").startsWith("1 "))
                << what;
            break;
        case Format::tiff:
            EXPECT_EQ(metadataField(with, "resolution-unit"), "in");
            EXPECT_EQ(tiffShortEntry(*b, 296), 1); // ResolutionUnit: none
            break;
        }
        // Read back, each states the same again.
        const ImageCodec::Decoded again = ImageCodec::decodeBytes(*a);
        ASSERT_TRUE(again.image && again.metadata.resolution) << what;
        EXPECT_NEAR(again.metadata.resolution->x, perMillimetre, 1e-3) << what;
        EXPECT_NEAR(again.metadata.resolution->y, perMillimetre, 1e-3) << what;
        const ImageCodec::Decoded againWithout = ImageCodec::decodeBytes(*b);
        ASSERT_TRUE(againWithout.image) << what;
        EXPECT_FALSE(againWithout.metadata.resolution) << what;
    }
}

TEST(ImageCodecExport, AnEncoderThatFailsGivesLibvipsWordsAsDetail) {
    // Wider than JPEG can hold.
    const auto encoded = ImageCodec::encode(patternPixels(70000, 1), ImageCodec::Format::jpeg, {});
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error(), "Exporting failed.");
    EXPECT_TRUE(encoded.detail().contains("jpeg", Qt::CaseInsensitive))
        << encoded.detail().toStdString();
}

TEST(ImageCodecStop, AStopFlagEndsTheDecodeAndAFullSizeDecodeKeepsTheOwnSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    ASSERT_TRUE(writeJpeg(path, 4000, 3000, 6));
    std::atomic<bool> stop{true};
    const ImageCodec::Decoded stopped = ImageCodec::decodeFile(path, ImageCodec::maxSide, &stop);
    EXPECT_FALSE(stopped.image);
    EXPECT_EQ(stopped.failure, Failure::undecodable);

    stop = false;
    const ImageCodec::Decoded working = ImageCodec::decodeFile(path, ImageCodec::maxSide, &stop);
    ASSERT_TRUE(working.image);
    EXPECT_EQ(working.image->width(), 2304);
    EXPECT_EQ(working.fullWidth, 3000);
    EXPECT_EQ(working.fullHeight, 4000);
    const ImageCodec::Decoded full = ImageCodec::decodeFile(path, ImageCodec::fullSize);
    ASSERT_TRUE(full.image);
    EXPECT_EQ(full.image->width(), 3000);
    EXPECT_EQ(full.image->height(), 4000);
}
