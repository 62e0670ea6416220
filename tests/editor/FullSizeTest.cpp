// SPDX-License-Identifier: GPL-3.0-or-later
// The result at the photo's own size: Export of a photo that is edited reduced.
#include "EditorFixture.h"
#include "engine/TorchModel.h"
#include "image/ImageCodec.h"
#include "support/InstalledModel.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace ImageCodec = quillo::ImageCodec;
using quillo::ModelManager;
using quillo::PixelImage;
using quillo::QuilloModel;
using namespace quillo::test;

namespace {

using Kind = ModelManager::State::Kind;

// Fills with green on a small painted area, fails on a larger one and works for minutes on
// most of the picture, so that one editor sees an erase succeed, fail and be cancelled.
const char* greenFailOrSlow = "def forward(self, image, mask):\n"
                              "    x = image\n"
                              "    s = mask.sum()\n"
                              "    if bool(s > 250000.0):\n"
                              "        for i in range(1000000000):\n"
                              "            x = x + 0.0\n"
                              "    if bool(s > 60000.0):\n"
                              "        return image[:, :, :2, :2]\n"
                              "    green = torch.tensor([0.0, 1.0, 0.0]).view(1, 3, 1, 1)\n"
                              "    return mask * green + (1.0 - mask) * x\n";

struct Stroke {
    QPointF from, to;
    double size;
    // The painted box in working pixels, feather included.
    QRectF box() const {
        return QRectF(from, to).normalized().adjusted(-size / 2, -size / 2, size / 2, size / 2);
    }
};

class FullSize : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        installScriptModel(greenFailOrSlow);
        // Stored 6000 x 4000 and turned a quarter by its EXIF orientation: 4000 x 6000 upright.
        ASSERT_TRUE(writeJpeg(photo(), 6000, 4000, 6));
        m = std::make_unique<QuilloModel>();
        m->setDialogs(&dialogs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m->lama()->state().kind == Kind::ready; }, 20000));
        m->load(photo());
        ASSERT_TRUE(m->hasImage());
        const ImageCodec::Decoded full = ImageCodec::decodeFile(photo(), ImageCodec::fullSize);
        ASSERT_TRUE(full.image);
        upright = *full.image;
    }
    void TearDown() override {
        m.reset();
        removeInstalledModel();
    }

    QString photo() const { return dir.filePath("camera.jpg"); }

    void paint(const Stroke& s) {
        ASSERT_TRUE(m->beginStroke());
        m->mask()->stroke(s.from, s.to, s.size, 0.35);
    }
    bool eraseNow() {
        m->erase();
        return QTest::qWaitFor([&] { return !m->isBusy(); }, 60000);
    }

    // The exported file's own bytes (Qt's reader: no colour conversion of its sRGB tag).
    PixelImage exported(const QString& name) {
        QFile::remove(dir.filePath(name));
        dialogs.toSave.push_back(dir.filePath(name));
        const QString message = m->messageText();
        m->exportImage();
        EXPECT_EQ(m->messageText(), message);
        return PixelImage::fromQImage(QImage(dir.filePath(name))).value_or(PixelImage());
    }

    // Pixels that differ from the upright photo outside the boxes (working pixels), each
    // grown by the reach of the blend: the kernel's 3 working pixels.
    std::int64_t changedOutside(const PixelImage& out, const std::vector<QRectF>& boxes) const {
        const double sx = double(out.width()) / double(m->current()->width());
        const double sy = double(out.height()) / double(m->current()->height());
        std::vector<QRect> reach;
        for (const QRectF& b : boxes) {
            const QRectF grown = b.adjusted(-3, -3, 3, 3);
            reach.push_back(
                QRectF(grown.left() * sx, grown.top() * sy, grown.width() * sx, grown.height() * sy)
                    .toAlignedRect());
        }
        std::int64_t changed = 0;
        for (std::int64_t y = 0; y < out.height(); ++y) {
            const std::uint8_t* a = out.bytes() + y * out.width() * 4;
            const std::uint8_t* b = upright.bytes() + y * out.width() * 4;
            for (std::int64_t x = 0; x < out.width(); ++x) {
                if (std::memcmp(a + x * 4, b + x * 4, 3) == 0) {
                    continue;
                }
                bool inside = false;
                for (const QRect& r : reach) {
                    inside = inside || r.contains(int(x), int(y));
                }
                changed += inside ? 0 : 1;
            }
        }
        return changed;
    }

    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<QuilloModel> m;
    PixelImage upright;
};

const Stroke kept{{400, 600}, {600, 640}, 60};
const Stroke undone{{1400, 2400}, {1500, 2500}, 60};

} // namespace

TEST_F(FullSize, ExportWritesThePhotoAtItsOwnSizeWithTheErasesOnScreen) {
    ASSERT_EQ(m->current()->width(), 2048);
    ASSERT_EQ(m->current()->height(), 3072);
    EXPECT_EQ(m->fullWidth(), 4000);
    EXPECT_EQ(m->fullHeight(), 6000);
    EXPECT_EQ(m->sizeNote(), QString::fromUtf8("Editing at 2048 × 3072; Export keeps 4000 × 6000"));

    paint(kept);
    ASSERT_TRUE(eraseNow());
    ASSERT_FALSE(m->message()) << m->messageText().toStdString();
    paint(undone);
    ASSERT_TRUE(eraseNow());
    ASSERT_EQ(m->passes(), 2);
    m->undo();
    m->clearMask();

    const PixelImage out = exported("full.png");
    EXPECT_EQ(dialogs.lastSizes.full, QSize(4000, 6000));
    EXPECT_EQ(dialogs.lastSizes.editing, QSize(2048, 3072));
    ASSERT_EQ(out.width(), 4000);
    ASSERT_EQ(out.height(), 6000);
    // The undone erase left nothing behind: everything but the kept one is the photo's own.
    EXPECT_EQ(changedOutside(out, {kept.box()}), 0);
    // On the stroke's line the working result, green, scaled up.
    const double s = 4000.0 / 2048.0;
    for (double t = 0; t <= 1.0; t += 0.25) {
        const QPointF p = kept.from + (kept.to - kept.from) * t;
        const std::uint8_t* work =
            m->current()->bytes() + (std::int64_t(p.y()) * 2048 + std::int64_t(p.x())) * 4;
        const std::uint8_t* full =
            out.bytes() + (std::int64_t(p.y() * s) * 4000 + std::int64_t(p.x() * s)) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(full[ch], work[ch], 4) << "at " << t << " channel " << ch;
        }
    }

    // The photo's own metadata goes along, its orientation now upright like the pixels.
    dialogs.toSave.push_back(dir.filePath("full.jpg"));
    m->exportImage();
    const QImage jpeg(dir.filePath("full.jpg"));
    EXPECT_EQ(jpeg.size(), QSize(4000, 6000));
    EXPECT_TRUE(metadataField(dir.filePath("full.jpg"), "exif-ifd0-Orientation").startsWith("1 "));

    // The editing size stays a choice.
    dialogs.exportFullSize = false;
    const PixelImage small = exported("small.png");
    EXPECT_EQ(small.width(), 2048);
    EXPECT_EQ(small.height(), 3072);
    EXPECT_TRUE(small.samePixels(*m->current()));

    // A revert is the photo itself again, bit for bit.
    dialogs.exportFullSize = true;
    m->revertToOriginal();
    EXPECT_TRUE(exported("reverted.png").samePixels(upright));
    // Undo and redo bring the erase back and take it away again.
    m->undo();
    EXPECT_EQ(changedOutside(exported("undo.png"), {kept.box()}), 0);
    EXPECT_FALSE(exported("undo.png").samePixels(upright));
    m->redo();
    EXPECT_TRUE(exported("redo.png").samePixels(upright));
}

TEST_F(FullSize, AFailedOrCancelledEraseLeavesTheFullSizeResultAsItWas) {
    paint(kept);
    ASSERT_TRUE(eraseNow());
    const quillo::EraseRecords records = m->erases();
    ASSERT_TRUE(records);
    const PixelImage before = exported("before.png");

    // Fails: a larger painted area.
    paint({{400, 1600}, {800, 1600}, 400});
    ASSERT_TRUE(eraseNow());
    ASSERT_TRUE(m->messageText().startsWith("Erasing failed: ")) << m->messageText().toStdString();
    EXPECT_EQ(m->erases(), records);
    EXPECT_TRUE(exported("failed.png").samePixels(before));

    // Runs on and on: most of the picture painted, then cancelled.
    for (double y : {400.0, 800.0, 1200.0, 1600.0, 2000.0}) {
        paint({{0, y}, {2048, y}, 400});
    }
    m->erase();
    ASSERT_TRUE(m->isBusy());
    m->cancelErase();
    EXPECT_FALSE(m->isBusy());
    EXPECT_EQ(m->erases(), records);
    EXPECT_TRUE(exported("cancelled.png").samePixels(before));
}

TEST(FullSizeSmallPhoto, APhotoNotReducedExportsItsWorkingCopy) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeJpeg(dir.filePath("small.jpg"), 3072, 1000));
    FakeDialogs dialogs;
    QuilloModel m;
    m.setDialogs(&dialogs);
    m.load(dir.filePath("small.jpg"));
    ASSERT_TRUE(m.hasImage());
    EXPECT_FALSE(m.isReduced());
    EXPECT_TRUE(m.sizeNote().isEmpty());
    dialogs.toSave.push_back(dir.filePath("out.png"));
    m.exportImage();
    EXPECT_FALSE(dialogs.lastSizes.reduced());
    const auto back = PixelImage::fromQImage(QImage(dir.filePath("out.png")));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->samePixels(*m.current()));
}

TEST(FullSizeChangedFile, AFileChangedOnDiskIsNotExportedAtFullSize) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(writeJpeg(photo, 4000, 3000));
    FakeDialogs dialogs;
    QuilloModel m;
    m.setDialogs(&dialogs);
    m.load(photo);
    ASSERT_TRUE(m.isReduced());
    // Another picture under the same name.
    ASSERT_TRUE(writeJpeg(photo + ".new", 4000, 3000, 3));
    ASSERT_TRUE(QFile::remove(photo));
    ASSERT_TRUE(QFile::rename(photo + ".new", photo));
    dialogs.toSave.push_back(dir.filePath("out.jpg"));
    m.exportImage();
    EXPECT_TRUE(m.messageText().startsWith("The photo's file changed since it was opened"))
        << m.messageText().toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out.jpg")));
    // The editing size still exports.
    dialogs.exportFullSize = false;
    dialogs.toSave.push_back(dir.filePath("out.jpg"));
    m.exportImage();
    EXPECT_TRUE(QFile::exists(dir.filePath("out.jpg")));
}

TEST(FullSizeDroppedBytes, DroppedImageDataExportsAtItsOwnSizeToo) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeJpeg(dir.filePath("photo.jpg"), 4000, 3000, 8));
    QFile file(dir.filePath("photo.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    FakeDialogs dialogs;
    QuilloModel m;
    m.setDialogs(&dialogs);
    m.load(file.readAll());
    ASSERT_TRUE(m.hasImage());
    EXPECT_EQ(m.sizeNote(), QString::fromUtf8("Editing at 2304 × 3072; Export keeps 3000 × 4000"));
    dialogs.toSave.push_back(dir.filePath("out.png"));
    m.exportImage();
    EXPECT_FALSE(m.message()) << m.messageText().toStdString();
    const auto out = PixelImage::fromQImage(QImage(dir.filePath("out.png")));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), 3000);
    const ImageCodec::Decoded full =
        ImageCodec::decodeFile(dir.filePath("photo.jpg"), ImageCodec::fullSize);
    ASSERT_TRUE(full.image);
    EXPECT_TRUE(out->samePixels(*full.image));
}
