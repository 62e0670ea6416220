// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"

#include <QSignalSpy>

using quillo::QuilloModel;
using namespace quillo::test;

namespace {
// Drives a QuilloModel through strokes, undo, redo, clearing, zooming and loading, and checks the
// history counts, the mask's bytes and the view settings that result. A stroke takes two calls in
// a fixed order: beginStroke on the model, which can refuse, then stroke on the mask itself. The
// model therefore keeps its own paint flag, maskHasPaint, beside the mask's hasPaint, and the two
// can differ until the flag is refreshed. Image pixels should stay shared through mask edits, so
// several tests compare storage or cache keys instead of colours.
void strokeAt(QuilloModel& m, double x) {
    ASSERT_TRUE(m.beginStroke());
    m.mask()->stroke({x, 10}, {x + 5, 10}, m.brushSize(), m.feather());
}
} // namespace

TEST(EditorHistory, StartsEmptyWithTheDefaults) {
    QuilloModel m;
    EXPECT_FALSE(m.hasImage());
    EXPECT_EQ(m.brushSize(), 48);
    EXPECT_DOUBLE_EQ(m.feather(), 0.35);
    EXPECT_EQ(m.zoom(), 1);
    EXPECT_EQ(m.compareSplit(), 0.5);
    // With no image there is nothing to paint on, so the stroke is refused and must leave no
    // history entry behind.
    EXPECT_FALSE(m.beginStroke());
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.message());
    EXPECT_NE(m.lama(), nullptr);
}

TEST(EditorHistory, KeepsTwentyStrokes) {
    QuilloModel m;
    loadPattern(m, 200, 40);
    // One stroke more than the history holds. The last starts at x = 160 and ends at 165, still
    // inside the 200 pixel picture, so all 21 leave paint.
    for (int i = 0; i < 21; ++i) {
        strokeAt(m, i * 8);
    }
    int undos = 0;
    while (m.canUndo()) {
        m.undo();
        ++undos;
    }
    EXPECT_EQ(undos, 20);
    // The first stroke could not be kept: it is still painted.
    EXPECT_TRUE(m.mask()->hasPaint());
    EXPECT_EQ(m.redoCount(), 20);
    m.redo();
    EXPECT_TRUE(m.canUndo());
}

TEST(EditorHistory, StrokeAfterUndoEmptiesRedo) {
    QuilloModel m;
    loadPattern(m, 100, 40);
    strokeAt(m, 10);
    strokeAt(m, 40);
    m.undo();
    EXPECT_TRUE(m.canRedo());
    strokeAt(m, 70);
    EXPECT_FALSE(m.canRedo());
    // Two strokes, one undo and one new stroke: 2, 1, then 2 again.
    EXPECT_EQ(m.undoCount(), 2);
}

TEST(EditorHistory, UndoingAStrokeRestoresTheMaskAndKeepsTheImage) {
    QuilloModel m;
    loadPattern(m, 100, 40);
    int redraws = 0;
    m.setRedraw([&] { ++redraws; });
    // QImage gives a new cache key when its pixels change or it is rebuilt, so an equal key later
    // means the same QImage was kept.
    const qint64 imageKey = m.currentImage().cacheKey();
    const std::uint8_t* pixels = m.current()->bytes();

    strokeAt(m, 10);
    // A copy of the bytes, so the undo below cannot alter what the redo is compared with.
    const std::vector<std::uint8_t> painted = *m.mask()->gray();
    m.undo();
    EXPECT_FALSE(m.mask()->hasPaint());
    EXPECT_FALSE(m.maskHasPaint());
    EXPECT_FALSE(m.edited());
    EXPECT_EQ(m.currentImage().cacheKey(), imageKey);
    EXPECT_EQ(m.current()->bytes(), pixels);
    // Only the undo asks for a redraw here; the stroke before it went straight into the mask.
    EXPECT_EQ(redraws, 1);

    m.redo();
    EXPECT_EQ(*m.mask()->gray(), painted);
    EXPECT_TRUE(m.maskHasPaint());
    EXPECT_EQ(m.currentImage().cacheKey(), imageKey);
}

TEST(EditorHistory, ClearAndRevertRecordNothingWhenThereIsNothingToDo) {
    QuilloModel m;
    loadPattern(m, 60, 30);
    m.clearMask();
    m.revertToOriginal();
    EXPECT_EQ(m.undoCount(), 0);

    strokeAt(m, 10);
    m.clearMask();
    // One entry for the stroke and one for the clear, which is why a single undo brings the paint
    // back.
    EXPECT_EQ(m.undoCount(), 2);
    EXPECT_FALSE(m.maskHasPaint());
    m.undo();
    EXPECT_TRUE(m.maskHasPaint());
}

TEST(EditorHistory, CompareModeRefusesStrokes) {
    QuilloModel m;
    loadPattern(m, 60, 30);
    m.setCompare(true);
    EXPECT_FALSE(m.beginStroke());
    EXPECT_EQ(m.undoCount(), 0);
}

TEST(EditorHistory, AStrokeThatMissesStillPublishesPaintUntilRefreshed) {
    QuilloModel m;
    loadPattern(m, 60, 30);
    ASSERT_TRUE(m.beginStroke());
    // Far outside the 60 x 30 picture even with its width of 10, so no mask byte changes. The
    // model's flag is already set by then, and the undo has to take it back too.
    m.mask()->stroke({-100, -100}, {-90, -100}, 10, 0.3);
    EXPECT_TRUE(m.maskHasPaint());
    EXPECT_FALSE(m.mask()->hasPaint());
    m.undo();
    EXPECT_FALSE(m.maskHasPaint());
}

TEST(EditorHistory, ZoomStepsStayWithinLimits) {
    QuilloModel m;
    for (int i = 0; i < 11; ++i) {
        m.zoomIn();
    }
    // 1.25 to the power 11 is about 11.64, well below the limit of 40, so no step was cut short.
    EXPECT_NEAR(m.zoom(), std::pow(1.25, 11), 1e-9);
    // From 40 a full step would give 50; the zoom has to stay at the limit. The same holds at the
    // lower end, 0.1.
    m.setZoom(40);
    m.zoomIn();
    EXPECT_EQ(m.zoom(), 40);
    m.setZoom(0.1);
    m.zoomOut();
    EXPECT_EQ(m.zoom(), 0.1);
    m.setPan({5, 6});
    m.fitToWindow();
    EXPECT_EQ(m.zoom(), 1);
    EXPECT_EQ(m.pan(), QPointF(0, 0));
}

TEST(EditorHistory, EveryAssignmentNotifies) {
    QuilloModel m;
    QSignalSpy brush(&m, &QuilloModel::brushSizeChanged);
    QSignalSpy any(&m, &QuilloModel::changed);
    // 48 is already the default, so neither call changes the value, yet each must emit both
    // signals.
    m.setBrushSize(48);
    m.setBrushSize(48);
    EXPECT_EQ(brush.count(), 2);
    EXPECT_EQ(any.count(), 2);
}

TEST(EditorHistory, ALoadStartsAFreshState) {
    QuilloModel m;
    loadPattern(m, 60, 30);
    strokeAt(m, 10);
    m.setCompare(true);
    m.setZoom(3);
    m.setPan({4, 4});
    m.setCompareSplit(0.9);
    // The second picture has another size, so a mask kept from the first would show up in the
    // width check below.
    loadPattern(m, 30, 20);
    EXPECT_EQ(m.current()->width(), 30);
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.compare());
    EXPECT_FALSE(m.maskHasPaint());
    EXPECT_EQ(m.zoom(), 1);
    EXPECT_EQ(m.pan(), QPointF(0, 0));
    EXPECT_EQ(m.compareSplit(), 0.5);
    EXPECT_EQ(m.mask()->width(), 30);
    EXPECT_EQ(m.passes(), 0);
}

// A removing stroke is one history entry like a painting stroke: undo brings the mask's bytes
// back exactly, redo takes them away again, and the image's pixels are never copied.
TEST(EditorHistory, RemovingStrokesUndoAndRedoExactly) {
    QuilloModel m;
    loadPattern(m, 120, 60);
    // Nothing painted: nothing to remove, and no entry.
    EXPECT_FALSE(m.beginStroke(quillo::MaskStore::Mode::remove));
    EXPECT_FALSE(m.canUndo());

    strokeAt(m, 20);
    strokeAt(m, 60);
    const std::vector<std::uint8_t> painted = *m.mask()->gray();
    const quillo::PixelImage image = *m.current();

    ASSERT_TRUE(m.beginStroke(quillo::MaskStore::Mode::remove));
    // 80 wide, it reaches 40 pixels to each side of its line, while the two strokes, drawn at the
    // default 48, reach only 24. It also runs past both their ends, so no paint is left.
    m.mask()->stroke({15, 10}, {90, 10}, 80, 0.2, quillo::MaskStore::Mode::remove);
    // The mask was changed directly, so the model's flag still says painted until it is synced.
    m.syncMaskFlag();
    EXPECT_FALSE(m.maskHasPaint());
    EXPECT_TRUE(m.current()->sharesStorageWith(image));

    m.undo();
    EXPECT_EQ(*m.mask()->gray(), painted);
    EXPECT_TRUE(m.maskHasPaint());
    EXPECT_TRUE(m.current()->sharesStorageWith(image));
    m.redo();
    EXPECT_FALSE(m.maskHasPaint());
    // Three entries to take back: the redone removal and the two painting strokes.
    m.undo();
    m.undo();
    m.undo();
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.maskHasPaint());
}
