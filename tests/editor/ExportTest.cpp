// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"
#include "document/ImageFile.h"
#include "image/ImageCodec.h"
#include "support/TestFiles.h"

#include <QClipboard>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

using quillo::QuilloModel;
using namespace quillo::test;

namespace {
// Members are destroyed in reverse order, so the model goes before the dialogs it points to and
// before the folder its files are in. Keep the model declared last.
class Export : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeDialogs dialogs;
    QuilloModel model;
    void SetUp() override { model.setDialogs(&dialogs); }
};
} // namespace

TEST_F(Export, SavesTheLoadedPixelsAsAnSrgbPng) {
    // Orientation 6 makes the 4000 x 3000 picture 3000 x 4000, and loading then limits the long
    // side to 3072: 3000 * 3072 / 4000 = 2304, the width expected below.
    ASSERT_TRUE(writeJpeg(dir.filePath("in.jpg"), 4000, 3000, 6));
    model.load(dir.filePath("in.jpg"));
    ASSERT_TRUE(model.hasImage());
    dialogs.toSave.push_back(dir.filePath("out.png"));
    model.savePNG();
    EXPECT_EQ(dialogs.lastProposedName, "Quillo.png");
    EXPECT_FALSE(model.message());

    QImageReader reader(dir.filePath("out.png"));
    EXPECT_EQ(reader.format(), "png");
    const QImage saved = reader.read();
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(2304, 3072));
    EXPECT_FALSE(saved.hasAlphaChannel());
    EXPECT_EQ(saved.colorSpace().primaries(), QColorSpace::Primaries::SRgb);
    const auto back = quillo::PixelImage::fromQImage(saved);
    ASSERT_TRUE(back);
    // PNG is lossless, so the file must match the editor's pixels exactly, with no tolerance.
    EXPECT_TRUE(back->samePixels(*model.current()));
}

TEST_F(Export, ProposesTheSameNameEveryTimeAndCancelWritesNothing) {
    loadPattern(model, 20, 10);
    // The queue of save answers is empty, so both questions are answered with a cancel.
    model.savePNG();
    model.savePNG();
    EXPECT_EQ(dialogs.saveQuestions, 2);
    EXPECT_EQ(dialogs.lastProposedName, "Quillo.png");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(Export, NothingToSaveWithoutAnImage) {
    model.savePNG();
    model.copyToClipboard();
    // The count stays at 0 because the save has to give up before it asks for a location, not
    // after.
    EXPECT_EQ(dialogs.saveQuestions, 0);
}

TEST_F(Export, UnwritableLocationSaysSoAndKeepsAnEarlierMessage) {
    loadPattern(model, 20, 10);
    dialogs.toSave.push_back(dir.filePath("no/such/folder/out.png"));
    model.savePNG();
    EXPECT_EQ(model.messageText(), "Couldn't create the PNG file.");

    // A later successful save leaves that message on screen.
    dialogs.toSave.push_back(dir.filePath("ok.png"));
    model.savePNG();
    EXPECT_TRUE(QFile::exists(dir.filePath("ok.png")));
    EXPECT_EQ(model.messageText(), "Couldn't create the PNG file.");
}

TEST_F(Export, CopyPutsOneImageOfThePixelSizeOnTheClipboard) {
    loadPattern(model, 100, 80);
    model.copyToClipboard();
    // The second picture differs in size from the first, so a clipboard still holding the earlier
    // copy fails the size check.
    loadPattern(model, 30, 20);
    model.copyToClipboard();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(30, 20));
    EXPECT_EQ(copied.devicePixelRatio(), 1.0);
    const auto back = quillo::PixelImage::fromQImage(copied);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->samePixels(*model.current()));
}

namespace {

// Smooth enough that lossy formats keep it close.
QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGBX8888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer steps keep the channels away from 0 and 255, where clipping could hide an
            // error. At 64 x 48 the last pixel has red 40 + 63 * 150 / 64 = 187 and green 60 + 47
            // * 120 / 48 = 177.
            image.setPixelColor(x, y, QColor(40 + x * 150 / width, 60 + y * 120 / height, 120));
        }
    }
    return image;
}

// Largest and mean difference of any channel between two images of the same size.
std::pair<int, double> difference(const quillo::PixelImage& a, const quillo::PixelImage& b) {
    int largest = 0;
    double sum = 0;
    // The loop runs over the bytes of a and indexes b with the same i, so callers must compare
    // width and height first. An empty image would make the mean a division by zero. The mean is
    // taken over all stored bytes, so a fourth byte that is equal in both images lowers it.
    for (std::size_t i = 0; i < a.data().size(); ++i) {
        const int d = std::abs(int(a.data()[i]) - int(b.data()[i]));
        largest = std::max(largest, d);
        sum += d;
    }
    return {largest, sum / double(a.data().size())};
}

} // namespace

TEST_F(Export, EachFormatRoundTripsWithThePhotosMetadataUprightAndTaggedSrgb) {
    const QString source = dir.filePath("IMG_0042.JPG");
    ASSERT_TRUE(writeFile(source, cameraJpeg(gradient(64, 48), 6, "quillo-xmp-marker")));
    model.load(source);
    ASSERT_TRUE(model.hasImage());
    // Orientation 6 turned the picture upright on load.
    ASSERT_EQ(model.current()->width(), 48);

    // A limit of 0 demands identical bytes from the lossless formats. The lossy ones get two
    // limits: the largest difference catches a single bad spot, while the mean catches a slight
    // shift of the whole picture.
    const struct {
        const char* name;
        int largest;    // per channel, over the whole image
        double mean;    // per channel
        bool keepsExif; // TIFF carries only the XMP
    } formats[] = {
        {"out.jpg", 24, 2.0, true},
        {"out.webp", 24, 2.0, true},
        {"out.png", 0, 0, true},
        {"out.tif", 0, 0, false},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const QString out = dir.filePath(f.name);
        dialogs.toSave.push_back(out);
        model.exportImage();
        ASSERT_FALSE(model.message()) << model.messageText().toStdString();

        const auto back = quillo::ImageFile::read(out);
        ASSERT_TRUE(back.ok());
        const quillo::PixelImage& pixels = back.value();
        // Checked with ASSERT because difference() relies on equal sizes. It also guards the
        // orientation: upright pixels still tagged 6 would be turned once more by a reader that
        // honours the tag and come back as 64 x 48.
        ASSERT_EQ(pixels.width(), 48);
        ASSERT_EQ(pixels.height(), 64);
        const auto [largest, mean] = difference(pixels, *model.current());
        EXPECT_LE(largest, f.largest);
        EXPECT_LE(mean, f.mean);

        if (f.keepsExif) {
            // libvips appends the type and length to an EXIF value's text, so only its start can
            // be compared. The space in "1 " below ends the number, so a value such as 10 would
            // not pass.
            EXPECT_TRUE(metadataField(out, "exif-ifd0-Make").startsWith("QuilloCam"));
            EXPECT_TRUE(metadataField(out, "exif-ifd0-Model").startsWith("Test Model 7"));
            EXPECT_TRUE(
                metadataField(out, "exif-ifd2-DateTimeOriginal").startsWith("2021:05:06 07:08:09"));
            EXPECT_TRUE(metadataField(out, "exif-ifd0-Orientation").startsWith("1 "));
            // The old thumbnail showed the picture before the edit.
            EXPECT_FALSE(hasMetadataField(out, "jpeg-thumbnail-data"));
        }
        // The orientation is stored in several places: this libvips field, the EXIF tag and the
        // XMP packet. Each must say 1, since a viewer may follow whichever it reads first.
        EXPECT_EQ(metadataField(out, "orientation"), "1");
        const QByteArray xmp = metadataBlob(out, "xmp-data");
        EXPECT_TRUE(xmp.contains("quillo-xmp-marker"));
        EXPECT_TRUE(xmp.contains("tiff:Orientation='1'")) << xmp.toStdString();

        const QColorSpace space =
            QColorSpace::fromIccProfile(metadataBlob(out, "icc-profile-data"));
        // Primaries alone would not be enough, because linear sRGB has the same ones and differs
        // only in its transfer function.
        EXPECT_EQ(space.primaries(), QColorSpace::Primaries::SRgb);
        EXPECT_EQ(space.transferFunction(), QColorSpace::TransferFunction::SRgb);
    }
}

TEST_F(Export, ProposesThePhotosOwnNameInItsFolder) {
    // Only the last suffix is split off, so "my.photo.webp" keeps its first dot, and a suffix that
    // is kept retains its spelling, as "TIFF" does.
    const struct {
        QString file;
        QString proposed;
    } cases[] = {
        {"holiday.jpeg", "holiday (edited).jpeg"},
        {"scan.TIFF", "scan (edited).TIFF"},
        {"my.photo.webp", "my.photo (edited).webp"},
        // A kind the export does not write becomes PNG.
        {"anim.gif", "anim (edited).png"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.file);
        // The encoder is picked by the lower-case suffix while the file keeps its own spelling, so
        // "scan.TIFF" holds data encoded for ".tiff".
        ASSERT_TRUE(writeFile(
            path, encodeWithVips(patternImage(12, 8), "." + QFileInfo(c.file).suffix().toLower())));
        model.load(path);
        ASSERT_TRUE(model.hasImage()) << c.file.toStdString();
        // With no queued answer this export is cancelled, but the fake dialog has already noted
        // the proposed name and folder. The open and save questions below work the same way, so
        // the photo stays loaded throughout and nothing is written.
        model.exportImage();
        EXPECT_EQ(dialogs.lastProposedName, c.proposed);
        EXPECT_EQ(dialogs.lastFolder, QFileInfo(dir.path()).absoluteFilePath());
        // Open and Save start there too.
        model.openPanel();
        EXPECT_EQ(dialogs.lastFolder, QFileInfo(dir.path()).absoluteFilePath());
        model.savePNG();
        EXPECT_EQ(dialogs.lastFolder, QFileInfo(dir.path()).absoluteFilePath());
        EXPECT_EQ(dialogs.lastProposedName, "Quillo.png");
    }
    // Dropped image data has no file: a name of our own, and the dialog's own folder.
    loadPattern(model, 12, 8);
    // The last photo came from a file in the temporary folder, so this also shows that loading
    // plain bytes forgets the earlier name and folder.
    model.exportImage();
    EXPECT_EQ(dialogs.lastProposedName, "Quillo (edited).png");
    EXPECT_EQ(dialogs.lastFolder, "");
}

TEST_F(Export, AFailedExportLeavesAnExistingFileUntouched) {
    const QByteArray old = "the file that was there";
    const QString existing = dir.filePath("keep.jpg");
    ASSERT_TRUE(writeFile(existing, old));
    // Wider than JPEG can hold: the encoder fails after the temporary file was made.
    const quillo::PixelImage wide = patternPixels(70000, 1);
    // The writer is called directly because loading through the editor shrinks large pictures, and
    // the width would no longer exceed JPEG's limit of 65535 pixels.
    const auto written = quillo::ImageFile::writeExport(wide, {}, existing);
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Exporting failed.");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    f.close();
    // Nothing else is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.jpg"});

    // Through the editor: a name the export cannot write, and a folder that is not there.
    loadPattern(model, 20, 10);
    // The file exists beforehand, so the refusal of its suffix must come before anything touches
    // the target. Its bytes are compared at the end, after both failed exports.
    const QString bmp = dir.filePath("old.bmp");
    ASSERT_TRUE(writeFile(bmp, old));
    dialogs.toSave.push_back(bmp);
    model.exportImage();
    EXPECT_EQ(model.messageText(), "Export as .jpg, .webp, .png or .tif.");
    dialogs.toSave.push_back(dir.filePath("no/such/folder/out.jpg"));
    model.exportImage();
    // A new failure replaces the message of the one before, whereas a successful save leaves an
    // old message standing.
    EXPECT_EQ(model.messageText(), "Couldn't create the file.");
    QFile b(bmp);
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), old);
}
