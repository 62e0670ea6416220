// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"
#include "support/TestImages.h"

#include <QByteArray>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QPointF>
#include <gtest/gtest.h>

namespace quillo::test {

QImage solidImage(int width, int height, QColor colour);

void press(QWidget& w, QPointF p, Qt::KeyboardModifiers modifiers = {},
           Qt::MouseButton button = Qt::LeftButton);
// A move with the given buttons held (none for a hover).
void move(QWidget& w, QPointF p, Qt::MouseButtons buttons = Qt::LeftButton,
          Qt::KeyboardModifiers modifiers = {});
void release(QWidget& w, QPointF p, Qt::MouseButton button = Qt::LeftButton);
// Returns whether the event was accepted by the time delivery ended.
bool key(QWidget& w, QEvent::Type type, int key, const QString& text = {}, bool autoRepeat = false);
void wheel(QWidget& w, QPointF p, QPoint pixelDelta, QPoint angleDelta,
           Qt::KeyboardModifiers modifiers = {});
void gesture(QWidget& w, Qt::NativeGestureType type, QPointF p, double value);

// An editor and its canvas, the canvas sized as a top-level window.
class CanvasFixture : public ::testing::Test {
protected:
    // Loads the image through the editor's byte loader and sizes the view.
    void load(const QImage& image, QSize viewSize);
    CanvasGeometry geometry() const;
    QImage grab();

    QuilloModel model;
    CanvasView view{model};
};

// Channel distance between two colours.
int colourDistance(QColor a, QColor b);

} // namespace quillo::test
