// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliRunner.h"
#include "image/ImageCodec.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"
#include "support/TinyModels.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Result = quillo::test::CliResult;

Result cli(const QStringList& args) {
    return quillo::test::runCli(args);
}

// Each test gets a fresh temporary folder holding a photo, a mask of the same size and a small
// fill model. The tests run the command on these and judge it by its exit code, its error output
// and the files it leaves behind.
class EngineCommandsTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can count on
    // these three files being there.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Large enough for an unscaled model window, so the fill comes back exact.
        photo = quillo::test::patternImage(900, 850);
        ASSERT_TRUE(photo.save(path("photo.png")));
        QImage mask(900, 850, QImage::Format_Grayscale8);
        // A new QImage has undefined contents, so the black background has to be written before
        // the box. The white box covers x 400 to 439 and y 300 to 329, which is 1200 pixels.
        mask.fill(0);
        for (int y = 300; y < 330; ++y) {
            for (int x = 400; x < 440; ++x) {
                mask.scanLine(y)[x] = 255;
            }
        }
        ASSERT_TRUE(mask.save(path("mask.png")));
        // The three numbers are the fill colour per channel: 1, 0, 1 comes back as qRgb(255, 0,
        // 255) in the erase test below.
        quillo::test::saveFillModel(path("fill.pt").toStdString(), 1.0f, 0.0f, 1.0f);
    }
    // Only builds the name and doesn't look at the disk, so it serves for inputs and for outputs
    // that don't exist yet.
    QString path(const char* name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QImage photo;
};

TEST_F(EngineCommandsTest, CompileThenEraseWithTheCompiledModel) {
    // This has to succeed first: the second pass of the loop erases with the fill.ptc written
    // here.
    const Result compiled = cli({"compile", path("fill.pt"), path("fill.ptc")});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.lastErrorLine.toStdString();

    for (const char* model : {"fill.pt", "fill.ptc"}) {
        // Without this, the second pass could be comparing the result left by the first.
        QFile::remove(path("out.png"));
        const Result r = cli({"erase", path("photo.png"), path("mask.png"), path("out.png"),
                              "--model", path(model)});
        ASSERT_EQ(r.exitCode, 0) << model << ": " << r.lastErrorLine.toStdString();
        EXPECT_TRUE(r.out.contains("model ")) << r.out.toStdString();

        const QImage out = QImage(path("out.png")).convertToFormat(QImage::Format_RGBX8888);
        ASSERT_EQ(out.size(), photo.size());
        // Both images are brought to one format, so that pixel() compares like with like.
        const QImage in = photo.convertToFormat(QImage::Format_RGBX8888);
        for (int y = 0; y < 850; ++y) {
            for (int x = 0; x < 900; ++x) {
                // The same half-open bounds as the box drawn in SetUp. A box one pixel off in
                // either direction fails, as does a change anywhere outside it.
                const bool painted = x >= 400 && x < 440 && y >= 300 && y < 330;
                const QRgb expected = painted ? qRgb(255, 0, 255) : in.pixel(x, y);
                // Fatal, so that a wrong image reports its first bad pixel and not up to 765,000
                // of them.
                ASSERT_EQ(out.pixel(x, y), expected) << model << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(EngineCommandsTest, AFullDiskFailsTheEraseAndKeepsTheOldResult) {
    quillo::test::SmallDisk disk(256 << 10);
    // Where the small disk can't be mounted, the test is skipped and doesn't count as a failure.
    if (!disk.isMounted()) {
        GTEST_SKIP() << quillo::test::SmallDisk::skipNote;
    }
    // Small enough for Qt's write buffer, where the failure went unnoticed.
    QImage photo(40, 30, QImage::Format_RGB32);
    // This local photo hides the fixture's 900 x 850 one for the rest of the test.
    photo.fill(qRgb(90, 120, 150));
    ASSERT_TRUE(photo.save(path("small.png")));
    QImage mask(40, 30, QImage::Format_Grayscale8);
    mask.fill(0);
    // A single painted pixel, at (10, 10), so the mask isn't empty and there is something to
    // erase.
    mask.scanLine(10)[10] = 255;
    ASSERT_TRUE(mask.save(path("small-mask.png")));
    const QString existing = QDir(disk.path()).filePath("out.png");
    ASSERT_TRUE(quillo::test::writeFile(existing, "the old result"));
    // The old result goes in before the disk is filled, as there would be no room for it
    // afterwards. The photo, mask and model stay in the fixture's folder, so it is the saving that
    // meets the full disk.
    ASSERT_TRUE(quillo::test::fillDisk(disk.path()));
    const Result r = cli(
        {"erase", path("small.png"), path("small-mask.png"), existing, "--model", path("fill.pt")});
    EXPECT_NE(r.exitCode, 0);
    // The last line is the general message. The file and the system's reason are looked for
    // anywhere in the error output.
    EXPECT_EQ(r.lastErrorLine, "Saving failed.");
    EXPECT_TRUE(r.err.contains(existing + ": No space left on device")) << r.err.toStdString();
    // The exact old text shows that the failed save neither truncated nor replaced the file.
    EXPECT_EQ(quillo::test::readFile(existing), "the old result");
}

// The PNG mask gives the reference result. The same mask as TIFF and WebP must lead to an
// identical output file, and the SVG must be refused.
TEST_F(EngineCommandsTest, MasksAreReadByThePhotosRules) {
    // Masks were read by Qt: TIFF and WebP masks, which open as photos, were refused, and an
    // SVG mask, which no photo may be, was drawn.
    const QImage small = quillo::test::patternImage(64, 48);
    ASSERT_TRUE(small.save(path("small.png")));
    QImage mask(64, 48, QImage::Format_RGB32);
    mask.fill(Qt::black);
    for (int y = 10; y < 20; ++y) {
        for (int x = 30; x < 40; ++x) {
            mask.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    ASSERT_TRUE(mask.save(path("m.png")));
    for (const char* suffix : {".tif", ".webp[lossless]"}) {
        // Cuts the encoder option off the file name: ".webp[lossless]" gives "m.webp", while
        // ".tif" has no bracket and gives "m.tif". Lossless matters because lossy compression
        // could shift the mask's values and with them the result.
        const QString name = QString("m") + QString(suffix).section('[', 0, 0);
        ASSERT_TRUE(quillo::test::writeFile(path(name.toLatin1().constData()),
                                            quillo::test::encodeWithVips(mask, suffix)));
    }
    ASSERT_TRUE(quillo::test::writeFile(
        path("m.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">"
                       "<rect x=\"30\" y=\"10\" width=\"10\" height=\"10\" fill=\"#fff\"/></svg>"));

    const auto erase = [&](const char* mask, const char* out) {
        return cli({"erase", path("small.png"), path(mask), path(out), "--model", path("fill.pt")});
    };
    const Result png = erase("m.png", "from-png.png");
    ASSERT_EQ(png.exitCode, 0) << png.lastErrorLine.toStdString();
    for (const char* mask : {"m.tif", "m.webp"}) {
        // Both passes write to out.png. The exit code is asserted before the file is read, so a
        // failed second run isn't judged by the first run's output.
        const Result r = erase(mask, "out.png");
        ASSERT_EQ(r.exitCode, 0) << mask << ": " << r.lastErrorLine.toStdString();
        // Compares the encoded files byte for byte, which covers the size and format as well as
        // the pixels.
        EXPECT_EQ(quillo::test::readFile(path("out.png")),
                  quillo::test::readFile(path("from-png.png")))
            << mask;
    }
    // The SVG has the photo's size and draws the same 10 x 10 square as the other masks, so
    // neither its size nor its content gives a reason to refuse it.
    const Result svg = erase("m.svg", "svg.png");
    EXPECT_NE(svg.exitCode, 0);
    EXPECT_EQ(svg.lastErrorLine, "Couldn't read the mask as an image.");
    EXPECT_FALSE(QFile::exists(path("svg.png")));
}

TEST_F(EngineCommandsTest, Failures) {
    // A readable image of the wrong size, for the case where mask and photo disagree.
    QImage small(10, 10, QImage::Format_Grayscale8);
    small.fill(255);
    ASSERT_TRUE(small.save(path("small.png")));
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    // A real script module, but its forward takes the image alone, so it is the inputs that get it
    // refused and not the file format.
    quillo::test::saveScriptModule(path("one.pt").toStdString(),
                                   "def forward(self, image):\n    return image\n");
    // A zip that is no TorchScript file: an archive for model install to unpack.
    QFile zip(path("model.zip"));
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    // A hex escape takes in as many hex digits as follow it. The space after \x04 keeps the "a" of
    // "an" from becoming part of the number.
    zip.write("PK\x03\x04 an archive");
    zip.close();
    // A named pipe that nobody writes to: reading it would never end.
    ASSERT_EQ(mkfifo(path("pipe.png").toLocal8Bit().constData(), 0600), 0);

    struct Case {
        QStringList args;
        QString message;
    };
    // Each row differs from a working erase command in one argument, so its message can be traced
    // to that argument. The rows share the output name o.png.
    const Case cases[] = {
        {{"erase", path("notes.txt"), path("mask.png"), path("o.png"), "--model", path("fill.pt")},
         "Couldn't read that file as an image."},
        {{"erase", path("photo.png"), path("notes.txt"), path("o.png"), "--model", path("fill.pt")},
         "Couldn't read the mask as an image."},
        {{"erase", path("photo.png"), path("pipe.png"), path("o.png"), "--model", path("fill.pt")},
         "Couldn't read the mask as an image."},
        {{"erase", path("photo.png"), dir.path(), path("o.png"), "--model", path("fill.pt")},
         "Couldn't read the mask as an image."},
        {{"erase", path("photo.png"), path("small.png"), path("o.png"), "--model", path("fill.pt")},
         QString("The mask is 10\u00d710 but the image is 900\u00d7850.")},
        {{"erase", path("photo.png"), path("mask.png"), path("o.png"), "--model", path("one.pt")},
         "The model couldn't be loaded: Unexpected model inputs (need an image and a mask)."},
        {{"erase", path("photo.png"), path("mask.png"), path("o.png"), "--model",
          path("model.zip")},
         path("model.zip") +
             " is an archive, not a model file: install it with \"quillo-cli model "
             "install " +
             path("model.zip") +
             "\" and give --model the installed "
             "model, or give the model file it holds."},
        {{"erase", path("photo.png"), path("mask.png"), path("o.png")},
         "Usage: quillo-cli erase IMAGE MASK OUT.png --model FILE [--full-size]"},
    };
    for (const Case& c : cases) {
        const Result r = cli(c.args);
        // Not fatal, so one wrong row doesn't hide the rows after it.
        EXPECT_NE(r.exitCode, 0) << c.message.toStdString();
        EXPECT_EQ(r.lastErrorLine, c.message);
    }
    // One check is enough for the whole table, since the rows name the same output.
    EXPECT_FALSE(QFile::exists(path("o.png")));

    const Result bad = cli({"compile", path("notes.txt"), path("bad.ptc")});
    EXPECT_NE(bad.exitCode, 0);
    // Only the start is fixed here; the text after the colon is left open.
    EXPECT_TRUE(bad.lastErrorLine.startsWith("The file isn't a valid TorchScript model: "))
        << bad.lastErrorLine.toStdString();
    EXPECT_FALSE(QFile::exists(path("bad.ptc")));
    // Looks for leftovers of the failed compile, hidden files included. None of the names the test
    // creates itself contains "compile", so a match would come from the command.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("compile").size(), 0);

    // Renamed over, the pipe became the model.
    const Result overPipe = cli({"compile", path("fill.pt"), path("pipe.png")});
    EXPECT_NE(overPipe.exitCode, 0);
    EXPECT_EQ(overPipe.lastErrorLine, "Couldn't create " + path("pipe.png") + ".");
    struct stat info {};
    // stat looks at the pipe without opening it, so the check can't block the way a read would.
    ASSERT_EQ(::stat(path("pipe.png").toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

} // namespace

// --full-size: the mask and the result at the photo's own upright size, the photo's own pixels
// outside the painted area; alone and in a batch.
TEST(EngineCommandsFullSize, TheMaskAndTheResultAreAtThePhotosOwnSize) {
    QTemporaryDir dir;
    const auto path = [&](const QString& name) { return dir.filePath(name); };
    // The batch run takes folders, so the photo and its mask share the base name "camera" in two
    // folders. The single run uses the same two files.
    ASSERT_TRUE(QDir(dir.path()).mkpath("photos"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("masks"));
    // 6000 x 4000 stored, 4000 x 6000 upright; loaded for the model as 2048 x 3072.
    ASSERT_TRUE(quillo::test::writeJpeg(path("photos/camera.jpg"), 6000, 4000, 6));
    const QRect painted(1000, 2000, 400, 160);
    QImage mask(4000, 6000, QImage::Format_Grayscale8);
    mask.fill(0);
    // QRect::bottom() is the last row inside, here 2000 + 160 - 1 = 2159, hence the "<=".
    for (int y = painted.top(); y <= painted.bottom(); ++y) {
        // Grayscale8 has one byte per pixel, so the width in pixels is also the byte count.
        std::memset(mask.scanLine(y) + painted.left(), 255, std::size_t(painted.width()));
    }
    ASSERT_TRUE(mask.save(path("masks/camera.png")));
    quillo::test::saveFillModel(path("fill.pt").toStdString(), 1.0f, 0.0f, 1.0f);

    // The reference for the unpainted area: the photo decoded upright at its full size, with no
    // erase applied.
    const quillo::ImageCodec::Decoded upright =
        quillo::ImageCodec::decodeFile(path("photos/camera.jpg"), quillo::ImageCodec::fullSize);
    ASSERT_TRUE(upright.image);
    // A fatal assertion in here leaves only the lambda, so the test goes on after a wrong size.
    const auto check = [&](const QString& file) {
        const QImage out = QImage(file).convertToFormat(QImage::Format_RGBX8888);
        ASSERT_EQ(out.size(), QSize(4000, 6000)) << file.toStdString();
        // The reach of the mask's scaling down and of the fill's scaling up: 3 working pixels
        // each way, about 6 pixels here each.
        const QRect reach = painted.adjusted(-14, -14, 14, 14);
        // The scale is 6000 / 3072, about 1.95, so 3 working pixels are about 6 here. Two such
        // steps make 12, and the margin of 14 leaves 2 spare.
        std::int64_t changed = 0;
        for (int y = 0; y < 6000; ++y) {
            const uchar* a = out.constScanLine(y);
            const std::uint8_t* b = upright.image->bytes() + std::int64_t(y) * 4000 * 4;
            for (int x = 0; x < 4000; ++x) {
                // Compares red, green and blue and leaves out the fourth byte. Differences are
                // counted, so a bad image gives one failure rather than millions.
                if (std::memcmp(a + x * 4, b + x * 4, 3) != 0 && !reach.contains(x, y)) {
                    ++changed;
                }
            }
        }
        EXPECT_EQ(changed, 0) << file.toStdString();
        // The second point is (1020, 2020), 20 pixels in from both edges and so beyond the 12 or
        // so that the scaling reaches. Both points should show the plain fill, give or take 5 for
        // rounding.
        for (const QPoint p : {painted.center(), painted.topLeft() + QPoint(20, 20)}) {
            const QRgb px = out.pixel(p);
            EXPECT_GE(qRed(px), 250) << file.toStdString();
            EXPECT_LE(qGreen(px), 5) << file.toStdString();
            EXPECT_GE(qBlue(px), 250) << file.toStdString();
        }
    };

    const Result single = cli({"erase", path("photos/camera.jpg"), path("masks/camera.png"),
                               path("single.png"), "--model", path("fill.pt"), "--full-size"});
    ASSERT_EQ(single.exitCode, 0) << single.lastErrorLine.toStdString();
    check(path("single.png"));

    // The test doesn't create the out folder, so the command has to. The result carries the base
    // name of the photo with a .png suffix.
    const Result batch = cli({"erase", "--batch", path("photos"), path("masks"), path("out"),
                              "--model", path("fill.pt"), "--full-size"});
    ASSERT_EQ(batch.exitCode, 0) << batch.lastErrorLine.toStdString();
    check(path("out/camera.png"));

    // Without --full-size the mask must be at the loaded size.
    const Result loaded = cli({"erase", path("photos/camera.jpg"), path("masks/camera.png"),
                               path("small.png"), "--model", path("fill.pt")});
    // The same mask that passed with --full-size is refused here, since the photo is loaded at
    // 2048 x 3072.
    EXPECT_NE(loaded.exitCode, 0);
    EXPECT_EQ(loaded.lastErrorLine, QString::fromUtf8("The mask is 4000×6000 but the image is "
                                                      "2048×3072."));
}
