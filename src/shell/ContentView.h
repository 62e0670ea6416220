// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace quillo {

class BottomBar;
class ModelBanner;
class QuilloModel;
class WorkArea;

// The whole content of the window, top to bottom: the model banner, the work area, a divider
// and the bottom bar. It keeps no editing state; every part reads or calls the editor.
class ContentView : public QWidget {
    Q_OBJECT

public:
    // Small enough that the whole window, with its menu bar and toolbar, fits a 1280 x 720
    // screen at 1x and a 1600 x 1000 screen at 2x (800 x 500 points) with a title bar and a
    // panel; the toolbar and the bottom bar make room for themselves below their full width.
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 340;

    ContentView(QuilloModel& model, QWidget* parent = nullptr);

    ModelBanner* banner() const { return banner_; }
    WorkArea* workArea() const { return workArea_; }
    BottomBar* bottomBar() const { return bottomBar_; }

private:
    ModelBanner* banner_;
    WorkArea* workArea_;
    BottomBar* bottomBar_;
};

} // namespace quillo
