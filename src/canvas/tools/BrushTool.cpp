// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/tools/BrushTool.h"

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"

namespace quillo {

bool BrushTool::press(QPointF p, Qt::MouseButton button) {
    QuilloModel& model = view_.model();
    const auto g = view_.geometry();
    // Nothing is painted blind while the photo as opened is shown.
    if (!g || view_.showsOriginal()) {
        return false;
    }
    const MaskStore::Mode mode = button == Qt::RightButton || model.removing()
                                     ? MaskStore::Mode::remove
                                     : MaskStore::Mode::paint;
    if (!model.beginStroke(mode)) {
        return false;
    }
    MaskStore* mask = model.mask();
    if (!mask) {
        return false;
    }
    active_ = true;
    mode_ = mode;
    // The press itself leaves a dab, also outside the image: the mask clips dabs to the image.
    const QPointF ip = g->toImage(p);
    lastImagePoint_ = ip;
    view_.updateImageRect(mask->stroke(ip, ip, model.brushSize(), model.feather(), mode), *g);
    if (mode == MaskStore::Mode::remove) {
        model.syncMaskFlag();
    }
    return true;
}

void BrushTool::drag(QPointF p) {
    QuilloModel& model = view_.model();
    const auto g = view_.geometry();
    MaskStore* mask = model.mask();
    if (!active_ || !g || !lastImagePoint_ || !mask) {
        return;
    }
    // The brush settings of the moment, so a change mid-stroke shows at once.
    const QPointF ip = g->toImage(p);
    view_.updateImageRect(
        mask->stroke(*lastImagePoint_, ip, model.brushSize(), model.feather(), mode_), *g);
    lastImagePoint_ = ip;
    if (mode_ == MaskStore::Mode::remove) {
        model.syncMaskFlag();
    }
}

void BrushTool::finish() {
    if (!active_) {
        return;
    }
    // The stroke needs no closing step: its undo state was recorded at the press.
    active_ = false;
    lastImagePoint_.reset();
    if (mode_ == MaskStore::Mode::remove) {
        view_.model().syncMaskFlag();
    }
}

} // namespace quillo
