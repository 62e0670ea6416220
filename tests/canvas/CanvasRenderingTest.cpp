// SPDX-License-Identifier: GPL-3.0-or-later
#include "CanvasHarness.h"
#include "document/MaskStore.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace quillo::test {
namespace {

// Renders the canvas view off screen and checks single pixels of the result. Most tests load a
// photo into a 240 x 140 view, set zoom, pan, brush or compare mode on the model, send pointer
// events where needed, and then grab the view. Expected positions follow from the photo's
// rectangle: a 100 x 50 photo at zoom 1 fills (20, 20, 200, 100), so its scale is 2. Colours are
// compared with small tolerances because scaling and blending round.
const QColor grey(90, 90, 90);

QColor pixel(const QImage& image, QPointF p) {
    return image.pixelColor(p.toPoint());
}

// The photo's colour under the tint of a fully painted pixel.
QColor tinted(QColor photo) {
    // The tint's channels are added without being multiplied by its alpha, so they are taken as
    // premultiplied; only the photo's share is scaled, by (255 - a) / 255. The integer division
    // drops fractions, which the callers' tolerance of 2 absorbs.
    const MaskStore::Tint t = MaskStore::tint(255);
    auto over = [&](int tint, int base) { return tint + base * (255 - t.a) / 255; };
    return QColor(over(t.r, photo.red()), over(t.g, photo.green()), over(t.b, photo.blue()));
}

// Four quadrants of different colours, so that position and orientation both show.
QImage quadrants(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    // The four rectangles must cover the whole image, whose pixels start out uninitialised. Using
    // w - w / 2 for the second half leaves no gap at odd sizes: a width of 5 splits into 2 and 3.
    p.fillRect(0, 0, w / 2, h / 2, QColor(200, 30, 30));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 30));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(30, 30, 200));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(220, 220, 40));
    return image;
}

TEST(CanvasRendering, WithoutAnImageOnlyTheBackgroundShows) {
    QuilloModel model;
    CanvasView view(model);
    view.resize(120, 80);
    // Zoom and pan have nothing to act on without a photo and must not disturb the background.
    model.setZoom(3);
    model.setPan({10, 10});
    const QImage shot = view.grab().toImage();
    const QColor bg = view.palette().color(QPalette::Dark);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            ASSERT_EQ(shot.pixelColor(x, y).rgb(), bg.rgb()) << x << "," << y;
        }
    }
}

struct PhotoCase {
    const char* name;
    QSize photo;
    double zoom;
    QPointF pan;
};

class CanvasPhoto : public CanvasFixture, public ::testing::WithParamInterface<PhotoCase> {};

TEST_P(CanvasPhoto, DrawnInItsRectangleTheRightWayUp) {
    const PhotoCase& c = GetParam();
    const QImage photo = quadrants(c.photo.width(), c.photo.height());
    load(photo, {240, 140});
    model.setZoom(c.zoom);
    model.setPan(c.pan);
    const CanvasGeometry g = geometry();
    const QImage shot = grab();
    // The part of the photo's rectangle that lies in the view; zoomed or panned photos reach
    // beyond it.
    const QRectF visible = g.rect & QRectF(0, 0, 240, 140);
    // Away from the quadrant borders, where smoothing mixes colours.
    for (double fx : {0.1, 0.4, 0.6, 0.9}) {
        for (double fy : {0.1, 0.4, 0.6, 0.9}) {
            const QPointF ip(c.photo.width() * fx, c.photo.height() * fy);
            const QPointF vp = g.toView(ip);
            // Points that fall outside the view, or within a pixel of the visible edge, are
            // skipped, since the grab has no pure photo colour there.
            if (!visible.adjusted(1, 1, -1, -1).contains(vp)) {
                continue;
            }
            EXPECT_LE(colourDistance(pixel(shot, vp), photo.pixelColor(ip.toPoint())), 2)
                << fx << "," << fy;
        }
    }
    // The corner shows plain background only beyond the shadow's reach, taken as 19 points and
    // moved down by 2: 17 above and 21 below. For the rectangle (20, 20, 200, 100) the shadow's
    // area starts at (1, 3), so the corner is checked.
    if (!g.rect.adjusted(-19, -17, 19, 21).contains(QPointF(0, 0))) {
        EXPECT_EQ(shot.pixelColor(0, 0).rgb(), view.palette().color(QPalette::Dark).rgb());
    }
}

// At zoom 1 the 400 x 200 photo is drawn at scale 0.5, so zooms 0.7 and 1.9 give 0.35 and 0.95,
// both still shrinking. The 100 x 50 photo at zoom 3 reaches scale 6 and overflows the view.
INSTANTIATE_TEST_SUITE_P(Canvas, CanvasPhoto,
                         ::testing::Values(PhotoCase{"enlarged", {100, 50}, 1, {}},
                                           PhotoCase{"shrunk", {400, 200}, 1, {}},
                                           PhotoCase{"shrunkPanned", {400, 200}, 0.7, {-31, 17}},
                                           PhotoCase{"zoomedBeyondTheView", {100, 50}, 3, {40, 9}},
                                           PhotoCase{"slightlyShrunkZoomed", {400, 200}, 1.9, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanvasFixture, ShadowFallsAroundThePhotoAndLowerBelowIt) {
    load(solidImage(100, 50, grey), {240, 140}); // rectangle (20, 20, 200, 100)
    const QImage shot = grab();
    const int bg = view.palette().color(QPalette::Dark).value();
    // A positive result means darker than the background, in levels of the strongest channel.
    auto darkening = [&](int x, int y) { return bg - shot.pixelColor(x, y).value(); };
    EXPECT_GT(darkening(120, 121), 10);
    EXPECT_GT(darkening(15, 70), 2);
    // Pixel rows 121 and 18 have their centres 1.5 points outside the photo's bottom edge at 120
    // and its top edge at 20, so only the shadow's offset can make them differ.
    EXPECT_GT(darkening(120, 121), darkening(120, 18)); // offset (0, 2): more below than above
    EXPECT_EQ(darkening(120, 139), 0);
    EXPECT_EQ(darkening(1, 1), 0);
}

struct TintCase {
    const char* name;
    QSize photo;
};

class CanvasTint : public CanvasFixture, public ::testing::WithParamInterface<TintCase> {};

TEST_P(CanvasTint, ShowsOverPaintedPixelsOnly) {
    load(solidImage(GetParam().photo.width(), GetParam().photo.height(), grey), {240, 140});
    // A press and release without a move paints a single dab in the middle of the view. The pixel
    // (30, 30) is about 98 points away, still on the photo but outside the dab.
    press(view, {120, 70});
    release(view, {120, 70});
    QImage shot = grab();
    EXPECT_LE(colourDistance(pixel(shot, {120, 70}), tinted(grey)), 2);
    EXPECT_LE(colourDistance(pixel(shot, {30, 30}), grey), 1);

    // Clearing and undoing change the mask without pointer events, so each new grab also shows
    // that the view picks up the model's current mask.
    model.clearMask();
    shot = grab();
    EXPECT_LE(colourDistance(pixel(shot, {120, 70}), grey), 1);
    model.undo();
    shot = grab();
    EXPECT_LE(colourDistance(pixel(shot, {120, 70}), tinted(grey)), 2);
}

INSTANTIATE_TEST_SUITE_P(Canvas, CanvasTint,
                         ::testing::Values(TintCase{"enlarged", {100, 50}},
                                           TintCase{"shrunk", {400, 200}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanvasFixture, BrushOutlineRingsFollowThePointer) {
    load(solidImage(100, 50, grey), {240, 140}); // scale 2: brush 48 is a ring of radius 48
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    move(view, {120, 70}, Qt::NoButton);

    // Searches an area rather than one row, because a gap between dashes may fall on a given row.
    auto lightestIn = [](const QImage& shot, const QRect& area) {
        int lightest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                lightest = std::max(lightest, shot.pixelColor(x, y).value());
            }
        }
        return lightest;
    };
    // Scans row 70, which passes through the pointer, so rings are crossed at right angles. It
    // returns the lightest and the darkest value found.
    auto ring = [&](const QImage& shot, int from, int to) {
        int lightest = 0;
        int darkest = 255;
        for (int x = from; x <= to; ++x) {
            lightest = std::max(lightest, shot.pixelColor(x, 70).value());
            darkest = std::min(darkest, shot.pixelColor(x, 70).value());
        }
        return std::pair(lightest, darkest);
    };
    // The ring crosses the row at x = 120 + 48 = 168, and the scan allows 4 pixels on either side.
    // The photo's value is 90, so the limits 160 and 50 ask for both a light and a dark line.
    auto [light, dark] = ring(grab(), 164, 172);
    EXPECT_GT(light, 160);
    EXPECT_LT(dark, 50);
    // The dashed ring of the soft edge at 48 x 0.65 = 31.2 is light where it is drawn.
    EXPECT_GT(lightestIn(grab(), QRect(QPoint(148, 64), QPoint(154, 76))), 140);
    EXPECT_LE(colourDistance(pixel(grab(), {120, 70}), grey), 1);

    // The event is sent directly, as the real pointer is not involved. The scan from 146 to 172
    // then covers both the dashed ring near 151 and the outer one at 168, and must find bare
    // photo.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    std::tie(light, dark) = ring(grab(), 146, 172);
    EXPECT_EQ(light, grey.value());
    EXPECT_EQ(dark, grey.value());
}

TEST_F(CanvasFixture, RemovingBrushHasItsOwnOutline) {
    load(solidImage(100, 50, grey), {240, 140});
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    move(view, {120, 70}, Qt::NoButton);
    const QImage painting = grab();
    // The pointer stays where it was, so the two grabs differ only by the mode.
    model.setRemoving(true);
    const QImage removing = grab();
    // A minus sign in the middle, and the light ring broken into dashes.
    EXPECT_LE(colourDistance(pixel(painting, {120, 70}), grey), 1);
    EXPECT_GT(pixel(removing, {120, 70}).value(), 160);
    int changedOnRing = 0;
    // Samples the ring of radius 48 every 3 degrees, 120 points in all. Where dashes remain the
    // two grabs may agree, so just more than 10 points have to differ clearly.
    for (int a = 0; a < 360; a += 3) {
        const QPoint p(int(std::lround(120 + 48 * std::cos(a * M_PI / 180))),
                       int(std::lround(70 + 48 * std::sin(a * M_PI / 180))));
        changedOnRing += colourDistance(pixel(painting, p), pixel(removing, p)) > 40;
    }
    EXPECT_GT(changedOnRing, 10);
}

TEST_F(CanvasFixture, NarrowSoftEdgeHasNoDashedRing) {
    load(solidImage(100, 50, grey), {240, 140});
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    model.setBrushSize(20); // r = 20 points
    // The soft edge is 0.05 x 20 = 1 point wide, which puts its inner radius at 19, almost on the
    // outer ring.
    model.setFeather(0.05); // r - ri = 1
    move(view, {120, 70}, Qt::NoButton);
    const QImage shot = grab();
    // From beside the pointer to 4 pixels short of the ring at x = 140 the photo must be unmarked,
    // while the ring itself is still drawn.
    for (int x = 121; x <= 136; ++x) {
        EXPECT_LE(colourDistance(shot.pixelColor(x, 70), grey), 1) << x;
    }
    EXPECT_GT(shot.pixelColor(140, 70).value(), 160);
}

TEST_F(CanvasFixture, CompareShowsTheSplitLineHandleAndNoTint) {
    load(solidImage(100, 50, grey), {240, 140});
    // Painted before comparing starts, so that there is a tint at this spot for compare mode to
    // hide.
    press(view, {60, 70});
    release(view, {60, 70});
    model.setCompare(true); // split 0.5: x = 120
    const QImage shot = grab();
    EXPECT_LE(colourDistance(pixel(shot, {60, 70}), grey), 1);  // no tint, no outline
    EXPECT_LE(colourDistance(pixel(shot, {180, 70}), grey), 1); // current, unedited
    // Columns 119 and 120 meet at the split, x = 120, so the line covers a pixel on either side of
    // it. Row 30 is well above the handle, which is centred on row 70.
    EXPECT_EQ(shot.pixelColor(119, 30), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(120, 30), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(120, 81), QColor(Qt::white));      // the handle, below the arrows
    EXPECT_EQ(shot.pixelColor(130, 70), QColor(Qt::white));      // beside the right arrow
    EXPECT_LT(shot.pixelColor(112, 70).value(), 160);            // the left arrow's tip
    EXPECT_LT(shot.pixelColor(128, 70).value(), 160);            // the right arrow's tip
    EXPECT_LE(colourDistance(pixel(shot, {125, 100}), grey), 1); // past the handle
}

TEST_F(CanvasFixture, CompareHandleSitsAtTheEdgeForSplitZeroAndOne) {
    load(solidImage(100, 50, grey), {240, 140});
    model.setCompare(true);
    model.setCompareSplit(0);
    // Columns 20 and 219 are the first and last of the photo, which spans 20 to 220. At either
    // extreme the line must still show on the photo itself.
    EXPECT_EQ(grab().pixelColor(20, 30), QColor(Qt::white));
    model.setCompareSplit(1);
    EXPECT_EQ(grab().pixelColor(219, 30), QColor(Qt::white));
}

struct CaptionCase {
    const char* name;
    double zoom;
    QPointF pan;
    // Both points lie 4 in from the box's outer side and 6 below its top. In the fitted case the
    // box starts at (20 + 10, 20 + 10), which gives (34, 36), and the other ends at 220 - 10,
    // which gives x = 206.
    QPoint before; // a pixel in the left padding of the "Before" box
    QPoint after;  // a pixel in the right padding of the "After" box
};

class CanvasCaptions : public CanvasFixture, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CanvasCaptions, StayInsideTheView) {
    load(solidImage(100, 50, grey), {240, 140});
    model.setZoom(GetParam().zoom);
    model.setPan(GetParam().pan);
    // Puts the line at x = 20 + 0.9 x 200 = 200 in the first two cases, leaving 20 points of photo
    // to its right, where the second caption must show nevertheless. In the zoomed case the line
    // is at 360, outside the view.
    model.setCompareSplit(0.9);
    // The photo seen through a box that lets 45 % of it pass: 90 x 45 / 100 gives 40 in each
    // channel.
    const QColor boxOverGrey(grey.red() * 45 / 100, grey.green() * 45 / 100,
                             grey.blue() * 45 / 100);
    // Taken before comparing starts, to show that the dark box belongs to compare mode.
    const QImage plain = grab();
    model.setCompare(true);
    const QImage shot = grab();
    EXPECT_LE(colourDistance(shot.pixelColor(GetParam().before), boxOverGrey), 2);
    EXPECT_LE(colourDistance(shot.pixelColor(GetParam().after), boxOverGrey), 2);
    // The captions' text is white and sits beside the padding.
    int lightest = 0;
    // The glyphs' exact pixels depend on the font, so a strip of 26 x 9 pixels is searched for its
    // lightest one.
    for (int x = GetParam().before.x() + 4; x < GetParam().before.x() + 30; ++x) {
        for (int y = GetParam().before.y() - 4; y <= GetParam().before.y() + 4; ++y) {
            lightest = std::max(lightest, shot.pixelColor(x, y).value());
        }
    }
    EXPECT_GT(lightest, 200);
    EXPECT_LE(colourDistance(plain.pixelColor(GetParam().before), grey), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Canvas, CanvasCaptions,
    ::testing::Values(
        // Rectangle (20, 20, 200, 100): captions 10 points inside the photo's corners.
        CaptionCase{"fitted", 1, {}, {34, 36}, {206, 36}},
        // Panned up to (20, -70, 200, 100): the captions stay 10 points below the view's top.
        CaptionCase{"pannedAbove", 1, {0, -90}, {34, 16}, {206, 16}},
        // Zoomed to (-180, -80, 600, 300): held 10 points inside the view's edges.
        CaptionCase{"zoomedBeyond", 3, {}, {14, 16}, {226, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillo::test

namespace quillo::test {
namespace {

struct PartialCase {
    const char* name;
    QSize photo;
    double zoom;
    QPointF pan;
};

class CanvasPartialRepaint : public CanvasFixture,
                             public ::testing::WithParamInterface<PartialCase> {};

// A repaint of a small box (as a stroke asks for) must match the full paint there, or strokes
// would leave seams.
TEST_P(CanvasPartialRepaint, MatchesTheFullPaint) {
    const PartialCase& c = GetParam();
    load(quadrants(c.photo.width(), c.photo.height()), {240, 140});
    model.setZoom(c.zoom);
    model.setPan(c.pan);
    // The stroke runs from (60, 50) to (170, 95), and the three boxes below lie at its start,
    // along its middle and at its end, so each repaint includes tinted pixels.
    model.setBrushSize(30);
    press(view, {60, 50});
    move(view, {170, 95});
    release(view, {170, 95});

    const QImage full = grab();
    for (const QRect& box : {QRect(57, 43, 23, 17), QRect(101, 61, 9, 40), QRect(150, 88, 31, 5)}) {
        QImage part(view.size(), QImage::Format_RGB32);
        // Magenta is not among the photo's colours, so a pixel that the repaint leaves out differs
        // strongly from the full paint.
        part.fill(Qt::magenta);
        // The offset puts the box at its own place in the target; without it the region would be
        // drawn at (0, 0) and the coordinates below would not match those of the full grab.
        view.render(&part, box.topLeft(), QRegion(box));
        int worst = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                worst =
                    std::max(worst, colourDistance(part.pixelColor(x, y), full.pixelColor(x, y)));
            }
        }
        EXPECT_LE(worst, 1) << box.x() << "," << box.y();
    }
}

// The last case combines a fractional scale with a fractional pan, so photo pixels do not line up
// with view pixels and rounding that depends on the repainted box would show.
INSTANTIATE_TEST_SUITE_P(Canvas, CanvasPartialRepaint,
                         ::testing::Values(PartialCase{"enlarged", {100, 50}, 1, {}},
                                           PartialCase{"shrunk", {400, 200}, 1, {}},
                                           PartialCase{
                                               "zoomedFractional", {400, 200}, 2.3, {7.25, -3.5}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillo::test
