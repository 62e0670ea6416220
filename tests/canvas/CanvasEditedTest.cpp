// SPDX-License-Identifier: GPL-3.0-or-later
// With a real (tiny) model installed, so that erasing produces an edited photo and a busy spell.
#include "CanvasHarness.h"
#include "document/MaskStore.h"
#include "provisioning/ModelManager.h"
#include "support/InstalledModel.h"

#include <QTest>

namespace quillo::test {
namespace {

const QColor grey(90, 90, 90);
const QColor red(255, 0, 0);

class CanvasEdited : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installFillModel(1.0f, 0.0f, 0.0f); }

    void SetUp() override {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model.lama()->state().kind == ModelManager::State::Kind::ready; }, 20000));
        view.resize(240, 140);
        model.load(pngBytes(solidImage(100, 50, grey)));
        ASSERT_TRUE(model.hasImage());
    }

    // Paints a band across the photo at image row 25 and starts the erase.
    void paintAndErase() {
        model.setBrushSize(20);
        press(view, {22, 70});
        move(view, {218, 70});
        release(view, {218, 70});
        model.erase();
        ASSERT_TRUE(model.isBusy());
    }

    void finishErase() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isBusy(); }, 20000));
        ASSERT_TRUE(model.edited());
    }

    QuilloModel model;
    CanvasView view{model};
};

TEST_F(CanvasEdited, PressWhileErasingPaintsNothingButTheOutlineFollows) {
    paintAndErase();
    const std::vector<std::uint8_t> before = *model.mask()->gray();
    const int undo = model.undoCount();
    // The result is handed over through the event loop, which nothing here runs.
    press(view, {120, 30});
    move(view, {150, 40});
    EXPECT_TRUE(model.isBusy());
    EXPECT_FALSE(view.isPainting());
    EXPECT_EQ(*model.mask()->gray(), before);
    EXPECT_EQ(model.undoCount(), undo);
    ASSERT_TRUE(view.mousePoint());
    EXPECT_EQ(*view.mousePoint(), QPointF(150, 40));
    release(view, {150, 40});
    finishErase();
}

TEST_F(CanvasEdited, CompareShowsTheOriginalLeftAndTheResultRightOfTheSplit) {
    paintAndErase();
    finishErase();
    EXPECT_LE(colourDistance(view.grab().toImage().pixelColor(60, 70), red), 2);

    model.setCompare(true);
    QImage shot = view.grab().toImage();
    EXPECT_LE(colourDistance(shot.pixelColor(60, 70), grey), 1);   // original
    EXPECT_LE(colourDistance(shot.pixelColor(180, 70), red), 2);   // edited
    EXPECT_LE(colourDistance(shot.pixelColor(180, 110), grey), 1); // outside the band
    EXPECT_EQ(shot.pixelColor(120, 30), QColor(Qt::white));

    model.setCompareSplit(0);
    shot = view.grab().toImage();
    EXPECT_LE(colourDistance(shot.pixelColor(60, 70), red), 2);
    model.setCompareSplit(1);
    shot = view.grab().toImage();
    EXPECT_LE(colourDistance(shot.pixelColor(180, 70), grey), 1);
}

TEST_F(CanvasEdited, HoldingBackslashShowsThePhotoAsOpened) {
    paintAndErase();
    finishErase();
    model.setBrushSize(10);
    press(view, {60, 110});
    release(view, {60, 110});
    ASSERT_TRUE(model.maskHasPaint());

    EXPECT_TRUE(key(view, QEvent::KeyPress, Qt::Key_Backslash, "\\"));
    EXPECT_TRUE(view.showsOriginal());
    QImage shot = view.grab().toImage();
    EXPECT_LE(colourDistance(shot.pixelColor(60, 70), grey), 1);
    // Nor the mask's tint: the photo exactly as it was opened.
    EXPECT_LE(colourDistance(shot.pixelColor(60, 110), grey), 1);
    // Auto-repeat while held changes nothing; the stroke waits for the release.
    key(view, QEvent::KeyPress, Qt::Key_Backslash, "\\", true);
    EXPECT_TRUE(view.showsOriginal());
    press(view, {150, 110});
    EXPECT_FALSE(view.isPainting());
    release(view, {150, 110});

    key(view, QEvent::KeyRelease, Qt::Key_Backslash, "\\");
    EXPECT_FALSE(view.showsOriginal());
    EXPECT_LE(colourDistance(view.grab().toImage().pixelColor(60, 70), red), 2);

    // In the split view the key leaves the split as it is.
    model.setCompare(true);
    key(view, QEvent::KeyPress, Qt::Key_Backslash, "\\");
    EXPECT_FALSE(view.showsOriginal());
    EXPECT_LE(colourDistance(view.grab().toImage().pixelColor(180, 70), red), 2);
}

} // namespace
} // namespace quillo::test
