// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the main window around a generated photo with a painted mask and saves a picture of
// the window: quillo-screenshot [--empty] OUTPUT.png (--empty: the window as it opens)
#include "editor/QuilloModel.h"
#include "shell/MainWindow.h"
#include "support/TestImages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

// A small landscape: sky, sun, hills, a lake and a signpost that the mask covers.
QImage makePhoto() {
    // A new QImage holds undefined pixels, and the sky, drawn first, fills the whole area. The
    // rest is painted from back to front, so the order of these blocks decides what covers what.
    QImage img(1500, 1000, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 620);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(240, 200, 160));
    p.fillRect(img.rect(), sky);
    QRadialGradient sun(1120, 260, 130);
    sun.setColorAt(0, QColor(255, 245, 200));
    sun.setColorAt(0.45, QColor(255, 225, 140));
    // The last stop is fully transparent and carries on beyond the radius, so filling the whole
    // picture with this gradient changes just the area round the sun.
    sun.setColorAt(1, QColor(255, 225, 140, 0));
    p.fillRect(img.rect(), sun);

    QPainterPath far;
    far.moveTo(0, 560);
    far.cubicTo(300, 430, 520, 520, 760, 470);
    far.cubicTo(1000, 420, 1250, 540, 1500, 480);
    // The two lines to the bottom corners turn the ridge into a closed area that reaches the lower
    // edge.
    far.lineTo(1500, 1000);
    far.lineTo(0, 1000);
    p.fillPath(far, QColor(92, 120, 140));

    QPainterPath near;
    near.moveTo(0, 680);
    near.cubicTo(400, 600, 800, 700, 1500, 620);
    near.lineTo(1500, 1000);
    near.lineTo(0, 1000);
    QLinearGradient grass(0, 600, 0, 1000);
    grass.setColorAt(0, QColor(110, 160, 70));
    grass.setColorAt(1, QColor(50, 100, 40));
    p.fillPath(near, grass);

    QLinearGradient lake(0, 780, 0, 1000);
    lake.setColorAt(0, QColor(120, 170, 210));
    lake.setColorAt(1, QColor(60, 110, 160));
    p.setBrush(lake);
    p.setPen(Qt::NoPen);
    // The ellipse reaches down to 800 + 260 = 1060, so the picture's edge at 1000 cuts it off.
    p.drawEllipse(QRectF(150, 800, 900, 260));

    // The signpost to erase.
    p.setBrush(QColor(90, 60, 40));
    p.drawRect(QRectF(705, 520, 22, 250));
    p.setBrush(QColor(214, 180, 120));
    // Drawn after the post, so the board covers the post's top from 520 to 570.
    p.drawRoundedRect(QRectF(640, 500, 150, 70), 8, 8);
    p.setPen(QPen(QColor(90, 60, 40), 5));
    p.drawLine(QPointF(662, 525), QPointF(768, 525));
    p.drawLine(QPointF(662, 545), QPointF(740, 545));
    p.end();
    return img;
}

// Runs the event loop for a fixed time, so that layout, painting and queued work can finish. There
// is no condition to wait for, and the short sleep keeps the loop from using a full processor
// core.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// Opens the photo and paints a stroke over the signpost, as a user would.
void paintPhoto(quillo::QuilloModel& model) {
    model.load(quillo::test::pngBytes(makePhoto()));
    if (!model.hasImage()) {
        std::fprintf(stderr, "the generated photo did not load\n");
        std::exit(1);
    }
    model.setBrushSize(70);
    if (model.beginStroke()) {
        // These are photo coordinates: up the post near x 715, then along the board's middle at y
        // 535, which is 500 + 70 / 2. The brush size of 70 equals the board's height.
        const QPointF path[] = {{715, 780}, {716, 640}, {660, 535}, {770, 535}, {716, 520}};
        // Five points make four segments, so the loop stops one short of the last point.
        for (std::size_t i = 0; i + 1 < std::size(path); ++i) {
            model.mask()->stroke(path[i], path[i + 1], model.brushSize(), model.feather());
        }
    }
    // Publishes the painted mask to every view, then repaints the canvas.
    model.setBrushSize(model.brushSize());
    model.fitToWindow();
}

} // namespace

int main(int argc, char** argv) {
    // The arguments are counted before QApplication is built, as its constructor takes argc by
    // reference and may remove options that Qt knows.
    const bool empty = argc == 3 && QByteArray(argv[1]) == "--empty";
    if (argc != 2 && !empty) {
        std::fprintf(stderr, "usage: quillo-screenshot [--empty] OUTPUT.png\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[argc - 1]);
    QApplication app(argc, argv);
    // A QSettings built without arguments finds its store through these names, so they are set
    // before the model and the window exist.
    QApplication::setOrganizationName(QStringLiteral("Quillo"));
    QApplication::setApplicationName(QStringLiteral("Quillo"));

    quillo::QuilloModel model;
    quillo::MainWindow window(model);
    window.resize(1100, 780);
    window.show();
    // The window gets its final size before the photo is fitted into it.
    settle(300);

    if (!empty) {
        paintPhoto(model);
    }
    settle(300);

    const QImage shot = window.grab().toImage();
    // The format is given outright, so the output is a PNG whatever its name ends in.
    if (shot.isNull() || !shot.save(output, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %d x %d\n", qPrintable(output), shot.width(), shot.height());
    return 0;
}
