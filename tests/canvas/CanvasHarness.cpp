// SPDX-License-Identifier: GPL-3.0-or-later
#include "CanvasHarness.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace quillo::test {

// Builds Qt input events by hand and delivers them with sendEvent, so the widget's handlers have
// run by the time a helper returns and a test can check state at once. The mouse helpers share one
// sender, which derives the global position from the local one. The fixture's load has to come
// before geometry, which expects a photo to be there.
QImage solidImage(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

namespace {

// Here button is the one that changed and buttons are those held after the event: a press names
// its button in both, a move changes none, and a release leaves none held.
void sendMouse(QWidget& w, QEvent::Type type, QPointF p, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, p, w.mapToGlobal(p), button, buttons, modifiers);
    QApplication::sendEvent(&w, &event);
}

} // namespace

void press(QWidget& w, QPointF p, Qt::KeyboardModifiers modifiers, Qt::MouseButton button) {
    sendMouse(w, QEvent::MouseButtonPress, p, button, button, modifiers);
}

void move(QWidget& w, QPointF p, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, buttons, modifiers);
}

void release(QWidget& w, QPointF p, Qt::MouseButton button) {
    sendMouse(w, QEvent::MouseButtonRelease, p, button, Qt::NoButton, {});
}

bool key(QWidget& w, QEvent::Type type, int k, const QString& text, bool autoRepeat) {
    QKeyEvent event(type, k, Qt::NoModifier, text, autoRepeat);
    QApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

void wheel(QWidget& w, QPointF p, QPoint pixelDelta, QPoint angleDelta,
           Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(p, w.mapToGlobal(p), pixelDelta, angleDelta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

void gesture(QWidget& w, Qt::NativeGestureType type, QPointF p, double value) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, p, p,
                              w.mapToGlobal(p), value, QPointF());
    QApplication::sendEvent(&w, &event);
}

// A failed ASSERT returns from this function only, so the calling test goes on with the failure
// recorded.
void CanvasFixture::load(const QImage& image, QSize viewSize) {
    view.resize(viewSize);
    model.load(pngBytes(image));
    ASSERT_TRUE(model.hasImage());
    ASSERT_TRUE(model.current().has_value());
}

CanvasGeometry CanvasFixture::geometry() const {
    const auto g = view.geometry();
    // ASSERT can't be used in a function that returns a value, so a missing geometry is recorded
    // as a failure and an empty one returned.
    EXPECT_TRUE(g.has_value());
    return g.value_or(CanvasGeometry{});
}

QImage CanvasFixture::grab() {
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest difference in one channel, with alpha left out: (90, 90, 90) against (255, 0, 0)
// gives 165.
int colourDistance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

} // namespace quillo::test
