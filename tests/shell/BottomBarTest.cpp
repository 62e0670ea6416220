// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/BottomBar.h"

#include "ShellFixture.h"
#include "support/TestImages.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace quillo {
namespace {

class BottomBarTest : public ::testing::Test {
protected:
    void SetUp() override { model.load(test::pngBytes(40, 30)); }
    QuilloModel model;
    BottomBar bar{model};
};

TEST_F(BottomBarTest, SlidersSetTheEditorAndShowTruncatedValues) {
    QSignalSpy brushChanges(&model, &QuilloModel::brushSizeChanged);
    bar.brushSlider()->setValue(2470);
    EXPECT_DOUBLE_EQ(model.brushSize(), 24.7);
    EXPECT_EQ(bar.brushValue()->text(), "24 px");
    // The editor's notice moves the slider back to where it is: no second assignment.
    EXPECT_EQ(brushChanges.count(), 1);

    QSignalSpy featherChanges(&model, &QuilloModel::featherChanged);
    bar.featherSlider()->setValue(290);
    EXPECT_DOUBLE_EQ(model.feather(), 0.29);
    EXPECT_EQ(bar.featherValue()->text(), "28%");
    EXPECT_EQ(featherChanges.count(), 1);
}

TEST_F(BottomBarTest, EditorValuesMoveTheSliders) {
    const struct {
        double brush;
        int position;
        const char* text;
    } brushes[] = {{400, 40000, "400 px"}, {2.9, 290, "2 px"}, {48, 4800, "48 px"}};
    for (const auto& c : brushes) {
        model.setBrushSize(c.brush);
        EXPECT_EQ(bar.brushSlider()->value(), c.position);
        EXPECT_EQ(bar.brushValue()->text(), c.text);
        // Moving the slider to the editor's value must not write a rounded value back.
        EXPECT_DOUBLE_EQ(model.brushSize(), c.brush);
    }
    model.setFeather(0.999);
    EXPECT_EQ(bar.featherSlider()->value(), 999);
    EXPECT_EQ(bar.featherValue()->text(), "99%");
    model.setFeather(0.12345);
    EXPECT_DOUBLE_EQ(model.feather(), 0.12345);
}

TEST_F(BottomBarTest, StatusShowsAMessageAsAnErrorOverThePassCount) {
    EXPECT_EQ(bar.status()->text(), "");
    model.load(QByteArrayLiteral("not an image"));
    EXPECT_EQ(bar.status()->text(), "Couldn't read that file as an image.");
    EXPECT_TRUE(bar.statusIsError());
    model.load(test::pngBytes(20, 20));
    EXPECT_EQ(bar.status()->text(), "");
    EXPECT_FALSE(bar.statusIsError());
}

// Narrower than its full row (a small screen, longer words), the bar compacts instead of
// pushing the window wider: every control stays inside it, Clear mask as an icon with its name
// in the tooltip, and the texts stay.
TEST_F(BottomBarTest, CompactsBelowItsFullWidthAndKeepsEveryControlInside) {
    const int full = bar.sizeHint().width();
    ASSERT_LT(bar.minimumSizeHint().width(), full);
    bar.show();

    bar.resize(bar.minimumSizeHint().width(), bar.sizeHint().height());
    test::drainEvents();
    EXPECT_TRUE(bar.isCompact());
    EXPECT_TRUE(bar.clearButton()->text().isEmpty());
    EXPECT_FALSE(bar.clearButton()->icon().isNull());
    EXPECT_EQ(bar.clearButton()->toolTip(), "Clear mask");
    EXPECT_EQ(bar.brushValue()->text(), "48 px");
    for (const QWidget* w : bar.findChildren<QWidget*>()) {
        if (w->isVisible() && w->parentWidget() == &bar) {
            EXPECT_TRUE(bar.rect().contains(w->geometry())) << w->metaObject()->className();
        }
    }

    bar.resize(full + 40, bar.sizeHint().height());
    test::drainEvents();
    EXPECT_FALSE(bar.isCompact());
    EXPECT_EQ(bar.clearButton()->text(), "Clear mask");
    EXPECT_TRUE(bar.clearButton()->toolTip().isEmpty());
}

TEST(BottomBarWithoutImage, ControlsWaitForAnImageWhileTextsStay) {
    QuilloModel model;
    BottomBar bar(model);
    EXPECT_FALSE(bar.brushSlider()->isEnabled());
    EXPECT_FALSE(bar.featherSlider()->isEnabled());
    EXPECT_FALSE(bar.clearButton()->isEnabled());
    EXPECT_EQ(bar.brushValue()->text(), "48 px");
    EXPECT_EQ(bar.featherValue()->text(), "35%");

    model.load(test::pngBytes(40, 30));
    EXPECT_TRUE(bar.brushSlider()->isEnabled());
    EXPECT_FALSE(bar.clearButton()->isEnabled());
    ASSERT_TRUE(test::paintStroke(model));
    EXPECT_TRUE(bar.clearButton()->isEnabled());
    bar.clearButton()->click();
    EXPECT_FALSE(model.maskHasPaint());
    EXPECT_FALSE(bar.clearButton()->isEnabled());
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

TEST(BottomBarSizeNote, AReducedPhotoIsSaidToBeOnceAndBriefly) {
    QuilloModel model;
    BottomBar bar{model};
    QTemporaryDir dir;
    ASSERT_TRUE(test::writeJpeg(dir.filePath("big.jpg"), 6000, 4000));
    model.load(dir.filePath("big.jpg"));
    EXPECT_EQ(bar.status()->text(),
              QString::fromUtf8("Editing at 3072 × 2048; Export keeps 6000 × 4000"));
    EXPECT_FALSE(bar.statusIsError());
    // Briefly: it goes by itself.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return bar.status()->text().isEmpty(); }, BottomBar::sizeNoteMs * 3));
    // A message is never hidden by it.
    model.load(dir.filePath("big.jpg"));
    model.load(QByteArrayLiteral("not an image"));
    EXPECT_EQ(bar.status()->text(), "Couldn't read that file as an image.");
    // A photo that is not reduced says nothing of its size.
    model.load(test::pngBytes(40, 30));
    EXPECT_EQ(bar.status()->text(), "");
}

} // namespace
} // namespace quillo
