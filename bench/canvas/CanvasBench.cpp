// SPDX-License-Identifier: GPL-3.0-or-later
// What one stroke event and one repaint cost on the largest photo the editor keeps
// (3072 x 2304 and 3072 x 3072) in a 1040 x 840 canvas at fit, on the offscreen platform.
#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <cmath>
#include <map>
#include <memory>

namespace {

using quillo::CanvasView;
using quillo::QuilloModel;

QByteArray photoBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(40, 120, 200));
    gradient.setColorAt(1, QColor(230, 190, 60));
    p.fillRect(image.rect(), gradient);
    p.setPen(QPen(Qt::black, 5));
    for (int x = 0; x < width; x += 97) {
        p.drawLine(x, 0, x, height);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 90); // light compression: the encode is not what is measured
    return bytes;
}

// Counts the paints that reach the view, so that a run shows that every event was painted.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

void sendMouse(QWidget& w, QEvent::Type type, QPointF p, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, p, w.mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

struct Scene {
    QuilloModel model;
    CanvasView view{model};
    PaintCounter counter;

    explicit Scene(int height) {
        view.resize(1040, 840);
        model.load(photoBytes(3072, height));
        view.installEventFilter(&counter);
        view.show();
        QApplication::processEvents();
        // A painted mask across the photo, so that the tint is part of every repaint.
        sendMouse(view, QEvent::MouseButtonPress, {150, 200}, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 80; ++i) {
            sendMouse(view, QEvent::MouseMove, {150 + i * 9.0, 200 + 300 * std::sin(i * 0.15)},
                      Qt::NoButton, Qt::LeftButton);
        }
        sendMouse(view, QEvent::MouseButtonRelease, {870, 200}, Qt::LeftButton, Qt::NoButton);
        view.repaint();
    }
};

// Made on first use and destroyed before the application object.
std::map<int, std::unique_ptr<Scene>> scenes;

Scene& scene(int height) {
    auto& s = scenes[height];
    if (!s) {
        s = std::make_unique<Scene>(height);
    }
    return *s;
}

void BM_RepaintAtFit(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    for (auto _ : state) {
        s.view.repaint();
    }
}
BENCHMARK(BM_RepaintAtFit)->Arg(2304)->Arg(3072)->Unit(benchmark::kMillisecond);

// The painting alone, into an image, without the platform's flush of the window.
void BM_RenderAtFit(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    QImage target(s.view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        s.view.render(&target);
    }
}
BENCHMARK(BM_RenderAtFit)->Arg(2304)->Unit(benchmark::kMillisecond);

// One drag event of a stroke in progress: the new segment's dabs and the repaint they cause.
void dragEvents(benchmark::State& state, bool fullRepaint) {
    Scene& s = scene(int(state.range(0)));
    sendMouse(s.view, QEvent::MouseButtonPress, {300, 420}, Qt::LeftButton, Qt::LeftButton);
    s.view.repaint();
    const int before = s.counter.paints;
    int i = 0;
    for (auto _ : state) {
        // A loop of 10-point steps, about what a quick hand gives per event.
        const double a = (++i) * 0.02;
        const QPointF p(520 + 300 * std::cos(a), 420 + 250 * std::sin(a));
        sendMouse(s.view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        if (fullRepaint) {
            s.view.repaint();
        } else {
            // Deliver the pending update now: only the changed boxes are painted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        }
    }
    state.counters["paints/event"] =
        double(s.counter.paints - before) / double(std::max<int64_t>(1, state.iterations()));
    sendMouse(s.view, QEvent::MouseButtonRelease, {300, 420}, Qt::LeftButton, Qt::NoButton);
    s.view.repaint();
}

void BM_DragEventPartialRepaint(benchmark::State& state) {
    dragEvents(state, false);
}
void BM_DragEventFullRepaint(benchmark::State& state) {
    dragEvents(state, true);
}
BENCHMARK(BM_DragEventPartialRepaint)->Arg(2304)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragEventFullRepaint)->Arg(2304)->Arg(3072)->Unit(benchmark::kMillisecond);

// One Ctrl+wheel notch and its repaint: the display copy is rebuilt at the new scale.
void BM_ZoomStepRepaint(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        const QPoint notch(0, (i++ % 2) ? -120 : 120);
        QWheelEvent event(QPointF(520, 420), s.view.mapToGlobal(QPointF(520, 420)), QPoint(), notch,
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&s.view, &event);
        s.view.repaint();
    }
    s.model.fitToWindow();
}
BENCHMARK(BM_ZoomStepRepaint)->Arg(2304)->Arg(3072)->Unit(benchmark::kMillisecond);

// One pan step at fit: the display copy is reused.
void BM_PanStepRepaint(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        QWheelEvent event(QPointF(520, 420), s.view.mapToGlobal(QPointF(520, 420)),
                          QPoint(0, (i++ % 2) ? -12 : 12), QPoint(0, 1), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&s.view, &event);
        s.view.repaint();
    }
    s.model.fitToWindow();
}
BENCHMARK(BM_PanStepRepaint)->Arg(2304)->Arg(3072)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Keeps the editor from finding and loading an installed model in the user's data.
    QTemporaryDir home(QDir::tempPath() + "/quillo-bench-home-XXXXXX");
    for (const char* sub : {"data", "config", "cache"}) {
        QDir(home.path()).mkpath(sub);
    }
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quillo");
    QApplication::setApplicationName("Quillo");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scenes.clear();
    return 0;
}
