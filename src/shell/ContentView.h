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
    static constexpr int minimumWidth = 860;
    static constexpr int minimumHeight = 560;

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
