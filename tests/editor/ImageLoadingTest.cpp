// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"
#include "support/TestFiles.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using quillo::QuilloModel;
using namespace quillo::test;

namespace {

// Loads pictures from files and from bytes and checks the size, the colours and the message that
// come out, through both load(), whose result is there when it returns, and open(), which needs
// the event loop to run before its result arrives. Pictures are written into a temporary directory
// owned by the fixture, then read back from the model's working copy. The failure tests first give
// the model a photo and a stroke, because a load that fails must leave the image, mask and history
// as they were.
struct Rgb {
    int r, g, b;
};

// Reads four bytes per pixel from rows packed without padding. Each read also checks that the
// pixel is opaque, so the colour tests cover alpha as well. x and y are not range checked; the
// caller keeps them inside the image.
Rgb pixelAt(const QuilloModel& m, int x, int y) {
    const std::uint8_t* p = m.current()->bytes() + (std::size_t(y) * m.current()->width() + x) * 4;
    EXPECT_EQ(p[3], 255);
    return {p[0], p[1], p[2]};
}

// GoogleTest builds a new fixture for each test, so each gets its own directory, and QTemporaryDir
// removes it with the files at the end.
class ImageLoading : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(ImageLoading, LargeJpegIsCappedAtItsLongSide) {
    ASSERT_TRUE(writeJpeg(path("big.jpg"), 4000, 3000));
    QuilloModel m;
    m.load(path("big.jpg"));
    ASSERT_TRUE(m.hasImage());
    EXPECT_EQ(m.current()->width(), 3072);
    // The short side follows the same scale: 3000 * 3072 / 4000 = 2304.
    EXPECT_EQ(m.current()->height(), 2304);
    EXPECT_EQ(m.mask()->width(), 3072);
    // Until something is erased, the original and the working image are one buffer, not two
    // copies.
    EXPECT_TRUE(m.current()->sharesStorageWith(*m.original()));
}

TEST_F(ImageLoading, SmallerImagesKeepTheirSize) {
    // 3072 is exactly the cap and must not be scaled; 640 checks that small pictures are not
    // enlarged.
    for (QSize size : {QSize(3072, 1000), QSize(640, 480)}) {
        const QString p = path(QString("s%1.jpg").arg(size.width()));
        ASSERT_TRUE(writeJpeg(p, size.width(), size.height()));
        QuilloModel m;
        m.load(p);
        ASSERT_TRUE(m.hasImage());
        EXPECT_EQ(QSize(int(m.current()->width()), int(m.current()->height())), size);
    }
}

TEST_F(ImageLoading, OrientationIsApplied) {
    // Orientation 6: the stored picture is shown turned a quarter clockwise, so the red block in
    // the stored top-left corner ends up top-right.
    ASSERT_TRUE(writeJpeg(path("turned.jpg"), 4000, 3000, 6));
    QuilloModel m;
    m.load(path("turned.jpg"));
    ASSERT_TRUE(m.hasImage());
    // Upright the photo is 3000 x 4000, so the height is now the long side that is capped: 3000 *
    // 3072 / 4000 = 2304 wide.
    EXPECT_EQ(m.current()->width(), 2304);
    EXPECT_EQ(m.current()->height(), 3072);
    // Samples lie 50 pixels in from the corners, clear of the edge of the red block and its JPEG
    // blur.
    const Rgb topRight = pixelAt(m, 2304 - 50, 50);
    const Rgb topLeft = pixelAt(m, 50, 50);
    EXPECT_GT(topRight.r, 200);
    EXPECT_LT(topRight.g, 60);
    EXPECT_LT(topLeft.r, 150);
}

TEST_F(ImageLoading, TransparencyIsFlattenedOntoWhite) {
    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    // Black at alpha 128 over white leaves 255 - 128 = 127; the tolerance of 2 below allows for
    // rounding.
    argb.setPixelColor(1, 0, QColor(0, 0, 0, 128));
    QuilloModel m;
    m.load(pngBytes(argb));
    ASSERT_TRUE(m.hasImage());
    const Rgb clear = pixelAt(m, 0, 0);
    const Rgb half = pixelAt(m, 1, 0);
    EXPECT_EQ((std::vector<int>{clear.r, clear.g, clear.b}), (std::vector<int>{255, 255, 255}));
    EXPECT_NEAR(half.r, 127, 2);
    EXPECT_EQ(half.r, half.g);
}

TEST_F(ImageLoading, OtherColourSpacesComeOutAsSrgb) {
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(100);

    QImage p3(4, 4, QImage::Format_RGB32);
    p3.fill(QColor(200, 60, 40));
    // Only tags the image; the stored values stay 200, 60, 40. The loader has to use the tag to
    // arrive at the right colour.
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    // Qt's own conversion supplies the expected colour, independently of the loader.
    const QColor p3InSrgb = p3.colorSpace()
                                .transformationToColorSpace(QColorSpace(QColorSpace::SRgb))
                                .map(QColor(200, 60, 40));

    struct Row {
        const char* name;
        QByteArray bytes;
        Rgb expected;
        int tolerance;
    };
    // Grey has to spread to three equal channels exactly. The other rows get some room, for
    // rounding between two colour conversions and for JPEG loss.
    const Row rows[] = {
        {"grey", pngBytes(grey), {100, 100, 100}, 0},
        {"display p3", pngBytes(p3), {p3InSrgb.red(), p3InSrgb.green(), p3InSrgb.blue()}, 3},
        {"cmyk white", cmykJpeg(8, 8, 0, 0, 0, 0), {255, 255, 255}, 8},
    };
    for (const Row& row : rows) {
        QuilloModel m;
        m.load(row.bytes);
        ASSERT_TRUE(m.hasImage()) << row.name << ": " << m.messageText().toStdString();
        const Rgb px = pixelAt(m, 1, 1);
        EXPECT_NEAR(px.r, row.expected.r, row.tolerance) << row.name;
        EXPECT_NEAR(px.g, row.expected.g, row.tolerance) << row.name;
        EXPECT_NEAR(px.b, row.expected.b, row.tolerance) << row.name;
    }
    // A wide-gamut colour must actually have been converted.
    EXPECT_NE(p3InSrgb.red(), 200);

    QuilloModel cyan;
    // Full cyan ink and no other. The exact sRGB result depends on the conversion, so the bounds
    // only ask for little red and much blue.
    cyan.load(cmykJpeg(8, 8, 255, 0, 0, 0));
    ASSERT_TRUE(cyan.hasImage());
    const Rgb c = pixelAt(cyan, 1, 1);
    EXPECT_LT(c.r, 100);
    EXPECT_GT(c.b, 150);
}

TEST_F(ImageLoading, MultiPageFileGivesItsFirstPage) {
    QImage red(6, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(6, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const QByteArray tiff = twoPageTiff(red, blue);
    ASSERT_FALSE(tiff.isEmpty());
    ASSERT_TRUE(writeFile(path("pages.tif"), tiff));
    QuilloModel m;
    m.load(path("pages.tif"));
    ASSERT_TRUE(m.hasImage());
    // Pages stacked into one tall picture would give a height of 8.
    EXPECT_EQ(m.current()->height(), 4);
    EXPECT_EQ(pixelAt(m, 3, 3).r, 255);
    EXPECT_EQ(pixelAt(m, 3, 3).b, 0);
}

TEST_F(ImageLoading, FailuresKeepThePreviousImageAndHistory) {
    ASSERT_TRUE(writeJpeg(path("good.jpg"), 300, 200));
    QFile good(path("good.jpg"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray jpeg = good.readAll();
    ASSERT_TRUE(writeFile(path("notes.txt"), "just some words\n"));
    ASSERT_TRUE(writeFile(path("empty.png"), ""));
    // The first half keeps the header, so the file is recognised as a JPEG and the failure comes
    // later, while decoding.
    ASSERT_TRUE(writeFile(path("half.jpg"), jpeg.left(jpeg.size() / 2)));
    // 100000 x 100000 is 10000 megapixels and 20000 x 12000 is 240, the numbers quoted in the
    // messages below. The size is refused from what the header claims.
    ASSERT_TRUE(writeFile(path("huge.png"), pngClaimingSize(100000, 100000)));
    ASSERT_TRUE(writeFile(path("large.png"), pngClaimingSize(20000, 12000)));
    // Its format is known from the first bytes, but the picture never starts.
    ASSERT_TRUE(writeFile(path("no-frame.jpg"), jpeg.left(jpegFrameHeader(jpeg))));
    // Opening a FIFO for reading waits for a writer; reading a device never ends.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.jpg")).constData(), 0600), 0);
    // A directory with an image's name: the extension alone must not make it readable.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.jpg"));

    const QString readFile = "Couldn't read that file as an image.";
    const QString decode = "Couldn't decode that image.";
    struct Row {
        QString file;
        QString message;
    };
    const Row rows[] = {
        {"notes.txt", readFile},
        {"empty.png", readFile},
        {"missing.jpg", readFile},
        {"pipe.jpg", readFile},
        {"folder.jpg", readFile},
        {"/dev/zero", readFile},
        {"half.jpg", decode},
        {"no-frame.jpg", decode},
        // Too large is not damaged.
        {"large.png", "This photo is too large to open (240 megapixels; Quillo opens up to 200)."},
        {"huge.png", "This photo is too large to open (10000 megapixels; Quillo opens up to 200)."},
    };
    // A new model for each row, so that no message or history entry carries over from the row
    // before.
    for (const Row& row : rows) {
        QuilloModel m;
        m.load(path("good.jpg"));
        ASSERT_TRUE(m.hasImage());
        ASSERT_TRUE(m.beginStroke());
        m.mask()->stroke({10, 10}, {50, 10}, 20, 0.3);
        // Kept to compare storage with afterwards: equal pixels would not be enough, the failed
        // load must not have replaced the image at all.
        const quillo::PixelImage before = *m.current();

        // QTemporaryDir::filePath does not accept absolute names, so /dev/zero is passed as it is.
        m.load(row.file.startsWith('/') ? row.file : path(row.file));
        EXPECT_EQ(m.messageText(), row.message) << row.file.toStdString();
        EXPECT_TRUE(m.current()->sharesStorageWith(before));
        EXPECT_TRUE(m.canUndo());
        EXPECT_TRUE(m.mask()->hasPaint());
    }
}

TEST_F(ImageLoading, DroppedBytesThatAreNoImage) {
    QuilloModel m;
    // Bytes that make a source but are no picture read like a file that is none; only bytes
    // that make no source at all have their own words.
    m.load(QByteArray("<html>not a picture</html>"));
    EXPECT_EQ(m.messageText(), "Couldn't read that file as an image.");
    m.load(QByteArray());
    EXPECT_EQ(m.messageText(), "Couldn't read that image.");
    // A recognised format that cannot be decoded says so, dropped as well as opened.
    const QByteArray jpeg = encodeWithVips(patternImage(40, 30), ".jpg");
    m.load(jpeg.left(jpegFrameHeader(jpeg)));
    EXPECT_EQ(m.messageText(), "Couldn't decode that image.");
    EXPECT_FALSE(m.hasImage());
}

TEST_F(ImageLoading, OpenPanelLoadsTheChosenFileAndCancelDoesNothing) {
    ASSERT_TRUE(writeJpeg(path("pick.jpg"), 120, 80));
    FakeDialogs dialogs;
    QuilloModel m;
    m.setDialogs(&dialogs);
    // No file is queued in the fake dialogs yet, which stands for a cancelled panel.
    m.openPanel();
    EXPECT_FALSE(m.hasImage());
    dialogs.toOpen.push_back(path("pick.jpg"));
    m.openPanel();
    // The chosen file is opened in the background, so the image is not there yet when openPanel
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasImage(); }, 20000));
    EXPECT_EQ(m.current()->width(), 120);
}

TEST_F(ImageLoading, FileNamesAreNotParsedForOptions) {
    // libvips reads a bracketed suffix on a file name as loader options. Taken that way, this name
    // would ask for a quarter of the size, 50 pixels wide instead of 200.
    ASSERT_TRUE(writeJpeg(path("photo[shrink=4].jpg"), 200, 100));
    QuilloModel m;
    m.load(path("photo[shrink=4].jpg"));
    ASSERT_TRUE(m.hasImage());
    EXPECT_EQ(m.current()->width(), 200);
}

namespace {

// Runs the event loop until the open has ended, or gives false after 30 seconds. An open that
// failed has ended too, so callers still check the image or the message.
bool waitOpened(QuilloModel& m) {
    return QTest::qWaitFor([&] { return !m.isOpening(); }, 30000);
}

} // namespace

// open() decodes on a background thread; only a decode that succeeds changes the editor.
TEST_F(ImageLoading, ASecondOpenReplacesTheFirstAndOnlyItIsInstalled) {
    // Large enough to be still decoding when the second open arrives.
    ASSERT_TRUE(writeJpeg(path("big.jpg"), 8000, 6000));
    ASSERT_TRUE(writeJpeg(path("small.jpg"), 300, 200));
    QuilloModel m;
    int installed = 0;
    QObject::connect(&m, &QuilloModel::photoOpened, [&] { ++installed; });
    m.open(path("big.jpg"));
    EXPECT_TRUE(m.isOpening());
    // The open has only started; a result cannot be installed before the event loop runs.
    EXPECT_FALSE(m.hasImage());
    m.open(path("small.jpg"));
    ASSERT_TRUE(waitOpened(m));
    ASSERT_TRUE(m.hasImage());
    EXPECT_EQ(m.current()->width(), 300);
    EXPECT_EQ(m.sourcePath(), QFileInfo(path("small.jpg")).absoluteFilePath());
    // One signal for two opens: the replaced decode must not be announced, even if it ran to its
    // end.
    EXPECT_EQ(installed, 1);

    // Dropped bytes go the same way.
    QFile big(path("big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::ReadOnly));
    m.open(big.readAll());
    ASSERT_TRUE(waitOpened(m));
    EXPECT_EQ(m.current()->width(), 3072);
    // Bytes have no file behind them, so the path of the photo opened before must be cleared.
    EXPECT_TRUE(m.sourcePath().isEmpty());
    EXPECT_EQ(installed, 2);
}

TEST_F(ImageLoading, ACancelledOrFailedOpenLeavesThePhotoThatWasOpen) {
    ASSERT_TRUE(writeJpeg(path("big.jpg"), 8000, 6000));
    ASSERT_TRUE(writeFile(path("notes.txt"), "just some words\n"));
    QuilloModel m;
    loadPattern(m, 120, 80);
    ASSERT_TRUE(m.beginStroke());
    m.mask()->stroke({10, 10}, {50, 10}, 20, 0.3);
    const quillo::PixelImage before = *m.current();
    int installed = 0;
    // Connected after the pattern is loaded, so only the opens below could raise the count.
    QObject::connect(&m, &QuilloModel::photoOpened, [&] { ++installed; });

    m.open(path("big.jpg"));
    ASSERT_TRUE(m.isOpening());
    // While a photo opens the one on screen is about to go: no erase starts on it.
    m.erase();
    EXPECT_FALSE(m.message()); // not even the model's state is looked at
    // Ends the opening state at once, without waiting for the decode on the other thread to stop.
    m.cancelOpen();
    EXPECT_FALSE(m.isOpening());
    // A failing open after it: decodes run one at a time, so once this one has answered, the
    // cancelled one has ended too.
    m.open(path("notes.txt"));
    ASSERT_TRUE(waitOpened(m));
    EXPECT_EQ(m.messageText(), "Couldn't read that file as an image.");
    // Neither the cancelled decode nor the failed one was installed, and the checks below find the
    // earlier photo with its stroke and history entry.
    EXPECT_EQ(installed, 0);
    EXPECT_TRUE(m.current()->sharesStorageWith(before));
    EXPECT_TRUE(m.canUndo());
    EXPECT_TRUE(m.mask()->hasPaint());
}
