// SPDX-License-Identifier: GPL-3.0-or-later
#include "CanvasHarness.h"
#include "document/MaskStore.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <cmath>
#include <memory>
#include <tuple>

namespace quillo::test {
namespace {

// A 100 x 50 photo in a 240 x 140 view: fit 2, image rectangle (20, 20, 200, 100), so view point
// (20 + 2x, 20 + 2y) is image point (x, y).
class CanvasInteraction : public CanvasFixture {
protected:
    // Runs before each test, on a new model and view, so strokes, pan and zoom never carry over
    // from one test to the next.
    void SetUp() override { load(solidImage(100, 50, QColor(90, 90, 90)), {240, 140}); }

    // Holds only at zoom 1 with no pan. After either has changed, go through geometry() to learn
    // which image point a view point hits.
    static QPointF viewPoint(double x, double y) { return {20 + 2 * x, 20 + 2 * y}; }

    // Returns a copy, so a saved mask stays as it was while later strokes change the model's.
    // Bytes run row by row, 100 to a row.
    std::vector<std::uint8_t> maskBytes() const { return *model.mask()->gray(); }
};

TEST_F(CanvasInteraction, PressOutsideTheImageBeginsAStrokeThatMarksOnlyPixelsInside) {
    press(view, viewPoint(-5, 25));
    EXPECT_TRUE(view.isPainting());
    EXPECT_TRUE(model.canUndo());
    EXPECT_TRUE(model.mask()->hasPaint());

    // The expected mask is painted straight into a second store, with image points instead of view
    // points. A press is a segment of no length, and 48 and 0.35 are the brush size and feather a
    // new model starts with.
    MaskStore reference(100, 50);
    reference.stroke({-5, 25}, {-5, 25}, 48, 0.35);
    EXPECT_EQ(maskBytes(), *reference.gray());
    // Column 0 is 5.5 pixels from the dab's centre: inside the hard core.
    EXPECT_EQ(maskBytes()[25 * 100 + 0], 255);
    // The centre of column 19 is 19.5 + 5 = 24.5 pixels away from the dab's centre, just past the
    // radius of 48 / 2 = 24.
    EXPECT_EQ(maskBytes()[25 * 100 + 19], 0);
}

TEST_F(CanvasInteraction, PressAwayFromTheImageStillRecordsAStrokeButMarksNothing) {
    model.setBrushSize(4);
    press(view, {2, 2}); // image point (-9, -9): the dab's box misses the image
    EXPECT_EQ(model.undoCount(), 1);
    // The two answers differ on purpose here: the recorded stroke counts as paint for the model,
    // although the store holds no marked pixel.
    EXPECT_TRUE(model.maskHasPaint());
    EXPECT_FALSE(model.mask()->hasPaint());
}

TEST_F(CanvasInteraction, DragPaintsEachSegmentFromTheLastPoint) {
    model.setBrushSize(10);
    press(view, viewPoint(10, 25));
    move(view, viewPoint(60, 25));
    move(view, viewPoint(60, 40));

    // The press leaves a dab and each move adds one segment from the previous point. The order
    // matters for a faithful copy, and the corner at (60, 25) belongs to two segments.
    MaskStore reference(100, 50);
    reference.stroke({10, 25}, {10, 25}, 10, 0.35);
    reference.stroke({10, 25}, {60, 25}, 10, 0.35);
    reference.stroke({60, 25}, {60, 40}, 10, 0.35);
    EXPECT_EQ(maskBytes(), *reference.gray());

    // After the release, moving paints nothing, and the stroke was one undo step.
    release(view, viewPoint(60, 40));
    EXPECT_FALSE(view.isPainting());
    move(view, viewPoint(90, 5));
    // A move that reports the left button held still paints nothing, because no press has begun a
    // stroke since the release.
    move(view, viewPoint(90, 5), Qt::LeftButton);
    EXPECT_EQ(maskBytes(), *reference.gray());
    EXPECT_EQ(model.undoCount(), 1);
}

TEST_F(CanvasInteraction, DragFollowsTheBrushSettingsOfTheMoment) {
    press(view, viewPoint(20, 25));
    // Both settings change in mid-stroke. The dab already painted keeps size 48 and feather 0.35,
    // while the next segment takes size 4 and feather 0.
    model.setBrushSize(4);
    model.setFeather(0);
    move(view, viewPoint(80, 25));

    MaskStore reference(100, 50);
    reference.stroke({20, 25}, {20, 25}, 48, 0.35);
    reference.stroke({20, 25}, {80, 25}, 4, 0);
    EXPECT_EQ(maskBytes(), *reference.gray());
}

// A press at viewX, in view points, and the share of the photo's width at which the divider should
// then stand.
struct DividerCase {
    double viewX;
    double split;
};

class CanvasDivider : public CanvasInteraction,
                      public ::testing::WithParamInterface<DividerCase> {};

// The split is the press's distance from the photo's left edge over its width on screen, (viewX -
// 20) / 200, held between 0 and 1. So 70 gives 50 / 200 = 0.25, while 5 would give -0.075 and ends
// at 0.
TEST_P(CanvasDivider, PressInCompareModeMovesTheDividerAndPaintsNothing) {
    model.setCompare(true);
    press(view, {GetParam().viewX, 70});
    EXPECT_DOUBLE_EQ(model.compareSplit(), GetParam().split);
    EXPECT_FALSE(view.isPainting());
    EXPECT_FALSE(model.mask()->hasPaint());
    EXPECT_EQ(model.undoCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Canvas, CanvasDivider,
                         ::testing::Values(DividerCase{70, 0.25}, DividerCase{120, 0.5},
                                           DividerCase{5, 0}, DividerCase{-50, 0},
                                           DividerCase{220, 1}, DividerCase{239, 1}));

TEST_F(CanvasInteraction, DragInCompareModeMovesTheDivider) {
    model.setCompare(true);
    press(view, {70, 70});
    move(view, {170, 30});
    EXPECT_DOUBLE_EQ(model.compareSplit(), 0.75);
    // The pointer has left the view altogether, yet the drag still counts and the split stops at
    // 1.
    move(view, {400, 30});
    EXPECT_DOUBLE_EQ(model.compareSplit(), 1);
    release(view, {400, 30});
    EXPECT_FALSE(model.mask()->hasPaint());
}

// The two ways to turn a left-button drag into a pan; each CanvasPanDrag test runs once with
// either.
enum class PanWith { alt, space };

class CanvasPanDrag : public CanvasInteraction, public ::testing::WithParamInterface<PanWith> {
protected:
    // Pans from one point to the other and checks the view's state on the way. Space has to go
    // down before the press, as the press decides what the drag will be, and it comes up only
    // after the button has been released.
    void dragBy(QPointF from, QPointF to, bool compare) {
        model.setCompare(compare);
        const bool alt = GetParam() == PanWith::alt;
        const Qt::KeyboardModifiers mods = alt ? Qt::AltModifier : Qt::NoModifier;
        if (!alt) {
            key(view, QEvent::KeyPress, Qt::Key_Space, " ");
            // A held key repeats, and the repeat must neither end the panning mode nor begin
            // something else.
            key(view, QEvent::KeyPress, Qt::Key_Space, " ", true);
        }
        press(view, from, mods);
        EXPECT_TRUE(view.isPanning());
        EXPECT_FALSE(view.outlineVisible());
        // Stopping halfway makes the drag two moves, so a pan that kept just the last move's delta
        // would come out at half the distance.
        move(view, (from + to) / 2, Qt::LeftButton, mods);
        move(view, to, Qt::LeftButton, mods);
        // The release carries no modifier, so a pan begun with Alt has to end even when Alt is no
        // longer reported.
        release(view, to);
        if (!alt) {
            key(view, QEvent::KeyRelease, Qt::Key_Space, " ");
        }
        EXPECT_FALSE(view.isPanning());
    }
};

TEST_P(CanvasPanDrag, PansWithoutPainting) {
    dragBy({100, 70}, {130, 50}, false);
    // The pan is counted in view points, not image pixels: (130 - 100, 50 - 70) = (30, -20), with
    // no division by the scale of 2.
    EXPECT_EQ(model.pan(), QPointF(30, -20));
    EXPECT_FALSE(model.mask()->hasPaint());
    EXPECT_EQ(model.undoCount(), 0);

    // Afterwards a plain press paints again.
    press(view, {100, 70});
    EXPECT_TRUE(model.mask()->hasPaint());
}

TEST_P(CanvasPanDrag, PansInCompareModeAndLeavesTheDivider) {
    dragBy({100, 70}, {90, 75}, true);
    EXPECT_EQ(model.pan(), QPointF(-10, 5));
    // The split is still at its starting value of 0.5; without Alt or Space, a press at x = 100
    // would have set it to 0.4.
    EXPECT_DOUBLE_EQ(model.compareSplit(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Canvas, CanvasPanDrag, ::testing::Values(PanWith::alt, PanWith::space),
                         [](const auto& info) {
                             return std::string(info.param == PanWith::alt ? "Alt" : "Space");
                         });

TEST_F(CanvasInteraction, SpaceReleasedElsewhereDoesNotKeepPanning) {
    key(view, QEvent::KeyPress, Qt::Key_Space, " ");
    // The release went to another window.
    QEvent away(QEvent::WindowDeactivate);
    QApplication::sendEvent(&view, &away);
    // If the view still took Space as held, this press would start a pan. Losing the window has to
    // clear the key, since its release won't arrive here.
    press(view, {100, 70});
    EXPECT_TRUE(view.isPainting());
}

// A gesture whose release never comes here: a shortcut opened a dialog while the button was
// held, another window took the mouse, or the release was lost on the way. The canvas ends the
// gesture, and the next drag is a stroke of its own from where it starts.
enum class Interruption { dialog, deactivation, focusOut, leave, moveWithoutButton, pressAgain };
// The gesture under way when the interruption comes: a left-button stroke or a pan with Alt.
enum class Held { stroke, altPan };

using LostMouseCase = std::tuple<Interruption, Held>;

class CanvasLostMouse : public CanvasInteraction,
                        public ::testing::WithParamInterface<LostMouseCase> {};

TEST_P(CanvasLostMouse, EndsTheGestureAndTheNextDragIsAFreshStroke) {
    // The window is really shown and active, so that the modal dialog has a window to block and
    // the events arrive as they would in use.
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    model.setBrushSize(10);
    const auto [interruption, held] = GetParam();
    const bool pan = held == Held::altPan;
    const Qt::KeyboardModifiers mods = pan ? Qt::AltModifier : Qt::NoModifier;
    press(view, viewPoint(10, 25), mods);
    move(view, viewPoint(20, 25), Qt::LeftButton, mods);
    ASSERT_TRUE(view.isPainting() || view.isPanning());
    // For the pan this is (20, 0): viewPoint(10, 25) is (40, 70) and viewPoint(20, 25) is (60,
    // 70). For the stroke it is still zero.
    const QPointF panAfterGesture = model.pan();

    switch (interruption) {
    case Interruption::dialog: {
        // The dialog is shown and hidden without exec, so no nested event loop runs. Its
        // appearance alone has to end the gesture.
        QDialog dialog(&view);
        dialog.setModal(true);
        dialog.show();
        dialog.hide();
        break;
    }
    case Interruption::deactivation: {
        QEvent away(QEvent::WindowDeactivate);
        QApplication::sendEvent(&view, &away);
        break;
    }
    case Interruption::focusOut: {
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&view, &out);
        break;
    }
    case Interruption::leave: {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&view, &leave);
        break;
    }
    case Interruption::moveWithoutButton:
        // No button is held in this move, which shows that the release was missed. The point lies
        // off the stroke's row, so a stroke wrongly carried on would show in the mask.
        move(view, viewPoint(40, 10), Qt::NoButton);
        break;
    case Interruption::pressAgain:
        break; // the next press is the only sign
    }
    // With pressAgain nothing has reached the view yet, so it can't know that the gesture is over;
    // the press below has to end it.
    if (interruption != Interruption::pressAgain) {
        EXPECT_FALSE(view.isPainting());
        EXPECT_FALSE(view.isPanning());
    }

    // A pan moved the photo: the view points of the next stroke are image points elsewhere.
    const QPointF from = geometry().toImage(viewPoint(60, 40));
    // Both points are taken after the interruption and before the press. With the pan of 20 the
    // photo's left edge is at 40, so this view x of 180 is image x (180 - 40) / 2 = 70 instead of
    // 80.
    const QPointF to = geometry().toImage(viewPoint(80, 40));
    press(view, viewPoint(60, 40));
    EXPECT_TRUE(view.isPainting());
    move(view, viewPoint(80, 40));
    release(view, viewPoint(80, 40));

    // What was painted before the interruption stays. No segment joins (20, 25) to the new start,
    // which is how a stroke that was continued by mistake would be caught.
    MaskStore reference(100, 50);
    if (!pan) {
        reference.stroke({10, 25}, {10, 25}, 10, 0.35);
        reference.stroke({10, 25}, {20, 25}, 10, 0.35);
    }
    reference.stroke(from, from, 10, 0.35);
    reference.stroke(from, to, 10, 0.35);
    EXPECT_EQ(maskBytes(), *reference.gray());
    // The second drag painted and did not move the photo, so nothing of the earlier pan was left
    // in force.
    EXPECT_EQ(model.pan(), panAfterGesture);
    EXPECT_EQ(model.undoCount(), pan ? 1 : 2);
    // Each stroke is its own undo step.
    model.undo();
    // One undo takes back just the second stroke: the interrupted stroke is still there, whereas
    // after a pan the mask is empty again.
    EXPECT_EQ(model.mask()->hasPaint(), !pan);
}

// The names are looked up by the enum's number, so they have to stay in the order in which
// Interruption declares its values, and a new value needs a name in the same place.
std::string lostMouseName(const ::testing::TestParamInfo<LostMouseCase>& info) {
    static const char* const names[] = {"Dialog", "Deactivation",      "FocusOut",
                                        "Leave",  "MoveWithoutButton", "PressAgain"};
    return std::string(names[int(std::get<0>(info.param))]) +
           (std::get<1>(info.param) == Held::stroke ? "Stroke" : "AltPan");
}

// Each of the six interruptions is combined with both gestures, which makes twelve tests.
INSTANTIATE_TEST_SUITE_P(
    Canvas, CanvasLostMouse,
    ::testing::Combine(::testing::Values(Interruption::dialog, Interruption::deactivation,
                                         Interruption::focusOut, Interruption::leave,
                                         Interruption::moveWithoutButton, Interruption::pressAgain),
                       ::testing::Values(Held::stroke, Held::altPan)),
    lostMouseName);

TEST_F(CanvasInteraction, MiddleButtonDragPansByTheMovesDelta) {
    press(view, {100, 70}, {}, Qt::MiddleButton);
    move(view, {110, 75}, Qt::MiddleButton);
    move(view, {107, 90}, Qt::MiddleButton);
    release(view, {107, 90}, Qt::MiddleButton);
    // Moves add up, also when they turn back: (10, 5) and then (-3, 15) give (7, 20). No modifier
    // is needed with this button.
    EXPECT_EQ(model.pan(), QPointF(7, 20));
    EXPECT_FALSE(model.mask()->hasPaint());
    EXPECT_FALSE(view.isPanning());

    // The right button removes paint; it does not pan.
    press(view, {100, 70}, {}, Qt::RightButton);
    move(view, {150, 70}, Qt::RightButton);
    release(view, {150, 70}, Qt::RightButton);
    EXPECT_EQ(model.pan(), QPointF(7, 20));
}

TEST_F(CanvasInteraction, PlainWheelPans) {
    wheel(view, {100, 70}, {5, -7}, {40, -56});
    // When the event brings pixel deltas they are used as they are, and the angle of (40, -56) is
    // ignored.
    EXPECT_EQ(model.pan(), QPointF(5, -7));
    // A mouse notch without pixel deltas: the desktop's lines per notch, 20 points each.
    model.setPan({});
    wheel(view, {100, 70}, {}, {0, 120});
    EXPECT_EQ(model.pan(), QPointF(0, 20.0 * QApplication::wheelScrollLines()));
    model.setPan({});
    // Shift turns a vertical notch into a sideways pan with the sign kept, so -120 moves the photo
    // left.
    wheel(view, {100, 70}, {}, {0, -120}, Qt::ShiftModifier);
    EXPECT_EQ(model.pan(), QPointF(-20.0 * QApplication::wheelScrollLines(), 0));
    EXPECT_DOUBLE_EQ(model.zoom(), 1);
}

// Checks that the image point that was under p before a zoom is still under it.
void expectFixedPoint(const CanvasGeometry& before, const CanvasGeometry& after, QPointF p) {
    // Comparing in image coordinates works without knowing the pan that the zoom has chosen.
    const QPointF a = before.toImage(p);
    const QPointF b = after.toImage(p);
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
}

TEST_F(CanvasInteraction, CtrlWheelZoomsAroundThePointer) {
    // The pan is not zero and the pointer is off centre, so zooming around the view's middle would
    // fail the check below.
    model.setPan({13, -4});
    const QPointF p(61, 47);
    auto before = geometry();
    wheel(view, p, {0, 10}, {0, 80}, Qt::ControlModifier);
    // The factor is exp(points / 100): 10 pixels give exp(0.1), about 1.105, and the angle of 80
    // plays no part.
    EXPECT_NEAR(model.zoom(), std::exp(0.1), 1e-12);
    expectFixedPoint(before, geometry(), p);

    // Without pixel deltas a notch counts as 15 points; backwards zooms out.
    model.setZoom(1);
    // Taken again because zoom and pan have changed since; the old geometry would be the wrong one
    // to compare with.
    before = geometry();
    wheel(view, p, {}, {0, -120}, Qt::ControlModifier);
    EXPECT_NEAR(model.zoom(), std::exp(-0.15), 1e-12);
    expectFixedPoint(before, geometry(), p);
}

TEST_F(CanvasInteraction, PinchZoomsAroundThePointer) {
    const QPointF p(200, 30);
    const auto before = geometry();
    gesture(view, Qt::ZoomNativeGesture, p, 0.5);
    // The gesture's value is added to 1 and multiplies the zoom: 1 * (1 + 0.5) = 1.5.
    EXPECT_DOUBLE_EQ(model.zoom(), 1.5);
    expectFixedPoint(before, geometry(), p);
}

// A zoom that already stands at one of its limits, and a pinch that would push it further the same
// way.
struct ClampCase {
    double zoom;
    double magnification;
};

class CanvasZoomClamp : public CanvasInteraction,
                        public ::testing::WithParamInterface<ClampCase> {};

// The comparisons are exact. At a limit the zoom doesn't change, so the pan must not pick up even
// a rounding error, or the photo would creep while the user keeps scrolling.
TEST_P(CanvasZoomClamp, AtTheLimitZoomAndPanStayExactly) {
    model.setZoom(GetParam().zoom);
    model.setPan({3.3, -4.1});
    gesture(view, Qt::ZoomNativeGesture, {77, 33}, GetParam().magnification);
    // The wheel turns the same way as the pinch, so both kinds of input are tried against the same
    // limit.
    wheel(view, {77, 33}, {0, GetParam().magnification > 0 ? 30 : -30}, {}, Qt::ControlModifier);
    EXPECT_EQ(model.zoom(), GetParam().zoom);
    EXPECT_EQ(model.pan(), QPointF(3.3, -4.1));
}

INSTANTIATE_TEST_SUITE_P(Canvas, CanvasZoomClamp,
                         ::testing::Values(ClampCase{40, 0.5}, ClampCase{0.1, -0.5}));

TEST_F(CanvasInteraction, ZoomStopsAtTheLimitsFromInside) {
    model.setZoom(30);
    // 30 * (1 + 1) would be 60 and stops at 40; further down, 0.15 * (1 - 0.9) would be 0.015 and
    // stops at 0.1.
    gesture(view, Qt::ZoomNativeGesture, {77, 33}, 1);
    EXPECT_DOUBLE_EQ(model.zoom(), 40);
    model.setZoom(0.15);
    gesture(view, Qt::ZoomNativeGesture, {77, 33}, -0.9);
    EXPECT_DOUBLE_EQ(model.zoom(), 0.1);
}

TEST_F(CanvasInteraction, SmartZoomTogglesBetweenFitAndCloser) {
    const QPointF p(150, 100);
    const auto before = geometry();
    gesture(view, Qt::SmartZoomNativeGesture, p, 1);
    EXPECT_DOUBLE_EQ(model.zoom(), 2.5);
    expectFixedPoint(before, geometry(), p);

    // From a closer view the gesture goes back to zoom 1 and also drops the pan, so the whole
    // photo is centred again.
    gesture(view, Qt::SmartZoomNativeGesture, p, 0);
    EXPECT_DOUBLE_EQ(model.zoom(), 1);
    EXPECT_EQ(model.pan(), QPointF(0, 0));

    // Just above 1 counts as fitted still.
    model.setZoom(1.005);
    gesture(view, Qt::SmartZoomNativeGesture, p, 1);
    // The zoom in starts from the current value and not from an exact 1, which gives 2.5125.
    EXPECT_DOUBLE_EQ(model.zoom(), 1.005 * 2.5);
}

TEST_F(CanvasInteraction, ZoomGesturesWithoutAnImageDoNothing) {
    // The fixture has already loaded a photo, so this test needs a model and a view of its own.
    QuilloModel empty;
    CanvasView blank(empty);
    blank.resize(240, 140);
    gesture(blank, Qt::ZoomNativeGesture, {50, 50}, 0.5);
    wheel(blank, {50, 50}, {0, 10}, {}, Qt::ControlModifier);
    gesture(blank, Qt::SmartZoomNativeGesture, {50, 50}, 1);
    // Zooming around a point needs a geometry, and without an image there is none, so the three
    // events leave the zoom at 1.
    EXPECT_DOUBLE_EQ(empty.zoom(), 1);
    press(blank, {50, 50});
    EXPECT_FALSE(blank.isPainting());
    // Plain numbers still change.
    wheel(blank, {50, 50}, {4, 6}, {});
    EXPECT_EQ(empty.pan(), QPointF(4, 6));
}

TEST_F(CanvasInteraction, BracketKeysChangeTheBrushWithinItsLimits) {
    EXPECT_TRUE(key(view, QEvent::KeyPress, Qt::Key_BracketRight, "]"));
    // One step divides by 0.85 to grow and multiplies by it to shrink, so a step each way cancels
    // out: 48 * 0.85 = 40.8 below.
    EXPECT_NEAR(model.brushSize(), 48 / 0.85, 1e-9);
    EXPECT_NEAR(model.brushSize(), 56.47, 0.005);
    // Far more presses than needed: 13 more already pass the upper limit of 400, and from 40.8 it
    // takes 19 to reach the lower limit of 2.
    for (int i = 0; i < 30; ++i) {
        key(view, QEvent::KeyPress, Qt::Key_BracketRight, "]");
    }
    EXPECT_DOUBLE_EQ(model.brushSize(), 400);

    model.setBrushSize(48);
    key(view, QEvent::KeyPress, Qt::Key_BracketLeft, "[");
    EXPECT_NEAR(model.brushSize(), 40.8, 1e-9);
    for (int i = 0; i < 40; ++i) {
        key(view, QEvent::KeyPress, Qt::Key_BracketLeft, "[");
    }
    EXPECT_DOUBLE_EQ(model.brushSize(), 2);
}

// Records the keys that reach it, as a window with menu shortcuts would see them.
class KeySink : public QWidget {
public:
    // Key codes in the order in which they arrived.
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST(CanvasKeys, OtherKeysGoOnToTheParent) {
    QuilloModel model;
    KeySink window;
    // The window owns the view as its child. The model is declared before the window and so is
    // destroyed after both, which matters because the view works on it.
    auto* view = new CanvasView(model, &window);
    key(*view, QEvent::KeyPress, Qt::Key_A, "a");
    key(*view, QEvent::KeyPress, Qt::Key_Return, "\r");
    key(*view, QEvent::KeyPress, Qt::Key_BracketRight, "]");
    // Qt passes a key event on to the parent when the widget ignores it. The bracket is missing
    // from the list because the view accepted it.
    EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_A, Qt::Key_Return}));
    // The brackets work without an image too.
    EXPECT_NEAR(model.brushSize(), 48 / 0.85, 1e-9);
}

TEST(CanvasCursor, FollowsImageAndCompareMode) {
    QuilloModel model;
    CanvasView view(model);
    // Without an image the view sets no cursor of its own and shows the one it inherits.
    EXPECT_FALSE(view.testAttribute(Qt::WA_SetCursor));
    model.load(pngBytes(solidImage(10, 10, Qt::gray)));
    // The shape changes as part of the call on the model; the view gets no mouse event in between.
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    model.setCompare(true);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeHorCursor);
    model.setCompare(false);
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
}

TEST(CanvasRedraw, TheHookOutlivesTheView) {
    QuilloModel model;
    model.load(pngBytes(solidImage(10, 10, Qt::gray)));
    auto view = std::make_unique<CanvasView>(model);
    QPointer<CanvasView> watch(view.get());
    view.reset();
    // Makes sure that the view is really destroyed, otherwise the calls below would prove nothing.
    ASSERT_TRUE(watch.isNull());
    // These run the installed redraw; it must see that the view is gone.
    model.zoomIn();
    model.fitToWindow();
    SUCCEED();
}

TEST_F(CanvasInteraction, OutlineFollowsThePointerAndLeavesWithIt) {
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

    move(view, {100, 70}, Qt::NoButton);
    ASSERT_TRUE(view.mousePoint());
    EXPECT_EQ(*view.mousePoint(), QPointF(100, 70));
    EXPECT_TRUE(view.outlineVisible());

    // A press with Alt starts a pan, which hides the outline; the release ends the pan and the
    // outline returns without a further move.
    press(view, {100, 70}, Qt::AltModifier);
    EXPECT_FALSE(view.outlineVisible());
    release(view, {100, 70});
    EXPECT_TRUE(view.outlineVisible());

    model.setCompare(true);
    EXPECT_FALSE(view.outlineVisible());
    model.setCompare(false);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.mousePoint());
    EXPECT_FALSE(view.outlineVisible());
}

TEST_F(CanvasInteraction, HoverInAnInactiveWindowLeavesTheOutline) {
    // Never shown, so never the active window.
    move(view, {100, 70}, Qt::NoButton);
    EXPECT_FALSE(view.mousePoint());
    // A press still places it.
    press(view, {100, 70});
    EXPECT_TRUE(view.mousePoint());
}

// The eraser: a right-button drag removes paint whatever the brush is set to, and so does a
// left drag while the brush is set to remove; both are one undo step like painting.
TEST_F(CanvasInteraction, RightDragAndTheRemovingBrushTakePaintAway) {
    model.setBrushSize(10);
    press(view, viewPoint(10, 25));
    move(view, viewPoint(90, 25));
    release(view, viewPoint(90, 25));
    // Both rounds of the loop start from this mask and return to it.
    const std::vector<std::uint8_t> painted = maskBytes();

    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right button" : "removing brush");
        // In the right-button round the brush is set to paint, so just the button can cause the
        // removal; in the other round just the setting can.
        model.setRemoving(!right);
        const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
        press(view, viewPoint(30, 25), {}, button);
        EXPECT_TRUE(view.isRemoving());
        move(view, viewPoint(60, 25), button);
        release(view, viewPoint(60, 25), button);
        EXPECT_FALSE(view.isPainting());

        MaskStore reference(100, 50);
        // The reference starts from the painted mask, as removing can only be seen on paint that
        // is already there.
        reference.set(std::make_shared<const std::vector<std::uint8_t>>(painted));
        reference.stroke({30, 25}, {30, 25}, 10, 0.35, MaskStore::Mode::remove);
        reference.stroke({30, 25}, {60, 25}, 10, 0.35, MaskStore::Mode::remove);
        EXPECT_EQ(maskBytes(), *reference.gray());
        // The band runs from x = 10 to 90 and the removal from 30 to 60, so paint is left at both
        // ends.
        EXPECT_TRUE(model.maskHasPaint());
        model.undo();
        EXPECT_EQ(maskBytes(), painted);
    }

    // Removing everything leaves nothing to erase.
    model.setRemoving(false);
    // A radius of 100 around the centre reaches well past the corners, which are about 56 pixels
    // away, so one dab clears the whole mask.
    model.setBrushSize(200);
    press(view, viewPoint(50, 25), {}, Qt::RightButton);
    release(view, viewPoint(50, 25), Qt::RightButton);
    EXPECT_FALSE(model.maskHasPaint());
    // With nothing painted a removing press records nothing.
    const int undo = model.undoCount();
    press(view, viewPoint(50, 25), {}, Qt::RightButton);
    release(view, viewPoint(50, 25), Qt::RightButton);
    EXPECT_EQ(model.undoCount(), undo);
}

} // namespace
} // namespace quillo::test
