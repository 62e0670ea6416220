#include "editor/QuilloModel.h"

#include "editor/FileDialogs.h"
#include "editor/ImageFile.h"
#include "editor/Limits.h"
#include "engine/Inpainter.h"
#include "provisioning/ModelManager.h"
#include "provisioning/ModelText.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <exception>

namespace quillo {

namespace {
double clampZoom(double z) {
    return std::min(std::max(z, Limits::minZoom), Limits::maxZoom);
}
} // namespace

QuilloModel::QuilloModel(QObject* parent) : QObject(parent), lama_(new ModelManager(this)) {}

QuilloModel::~QuilloModel() = default;

// Observable setters: assign, then notify, on every assignment.

template <typename T> void QuilloModel::assign(T& member, T value, void (QuilloModel::*notify)()) {
    member = std::move(value);
    Q_EMIT(this->*notify)();
    Q_EMIT changed();
}

void QuilloModel::setHasImage(bool v) {
    assign(hasImage_, std::move(v), &QuilloModel::hasImageChanged);
}
void QuilloModel::setBrushSize(double v) {
    assign(brushSize_, std::move(v), &QuilloModel::brushSizeChanged);
}
void QuilloModel::setFeather(double v) {
    assign(feather_, std::move(v), &QuilloModel::featherChanged);
}
void QuilloModel::setIsBusy(bool v) {
    assign(isBusy_, std::move(v), &QuilloModel::isBusyChanged);
}
void QuilloModel::setProgress(double v) {
    assign(progress_, std::move(v), &QuilloModel::progressChanged);
}
void QuilloModel::setCanUndo(bool v) {
    assign(canUndo_, std::move(v), &QuilloModel::canUndoChanged);
}
void QuilloModel::setCanRedo(bool v) {
    assign(canRedo_, std::move(v), &QuilloModel::canRedoChanged);
}
void QuilloModel::setCompare(bool v) {
    assign(compare_, std::move(v), &QuilloModel::compareChanged);
}
void QuilloModel::setMaskHasPaint(bool v) {
    assign(maskHasPaint_, std::move(v), &QuilloModel::maskHasPaintChanged);
}
void QuilloModel::setEdited(bool v) {
    assign(edited_, std::move(v), &QuilloModel::editedChanged);
}
void QuilloModel::setPasses(qint64 v) {
    assign(passes_, std::move(v), &QuilloModel::passesChanged);
}
void QuilloModel::setMessage(std::optional<QString> v) {
    assign(message_, std::move(v), &QuilloModel::messageChanged);
}

void QuilloModel::callRedraw() {
    if (redraw_) {
        redraw_();
    }
}

// History

void QuilloModel::refreshFlags() {
    setCanUndo(!undoStack_.empty());
    setCanRedo(!redoStack_.empty());
    setMaskHasPaint(mask_ && mask_->hasPaint());
}

void QuilloModel::pushUndo() {
    if (!current_ || !mask_) {
        return;
    }
    undoStack_.push_back({*current_, mask_->gray()});
    if (undoStack_.size() > std::size_t(maxUndo)) {
        undoStack_.erase(undoStack_.begin());
    }
    redoStack_.clear();
    refreshFlags();
}

void QuilloModel::apply(const Snapshot& s) {
    const bool pixelsChange = !current_ || !current_->samePixels(s.image);
    current_ = s.image;
    if (pixelsChange) {
        // Only an erase or a revert changes pixels; strokes and clears keep the cached image.
        currentImage_ = s.image.toQImage();
    }
    if (mask_) {
        mask_->set(s.mask);
    }
    setEdited(!original_ || !original_->samePixels(s.image));
    refreshFlags();
    callRedraw();
}

void QuilloModel::undo() {
    if (isBusy_ || undoStack_.empty()) {
        return;
    }
    Snapshot s = std::move(undoStack_.back());
    undoStack_.pop_back();
    if (current_ && mask_) {
        redoStack_.push_back({*current_, mask_->gray()});
        apply(s);
    }
}

void QuilloModel::redo() {
    if (isBusy_ || redoStack_.empty()) {
        return;
    }
    Snapshot s = std::move(redoStack_.back());
    redoStack_.pop_back();
    if (current_ && mask_) {
        undoStack_.push_back({*current_, mask_->gray()});
        apply(s);
    }
}

bool QuilloModel::beginStroke() {
    if (!hasImage_ || isBusy_ || compare_) {
        return false;
    }
    pushUndo();
    setMaskHasPaint(true);
    return true;
}

void QuilloModel::clearMask() {
    if (isBusy_ || !mask_ || !mask_->hasPaint()) {
        return;
    }
    pushUndo();
    mask_->clear();
    refreshFlags();
    callRedraw();
}

void QuilloModel::revertToOriginal() {
    if (isBusy_ || !original_ || !edited_) {
        return;
    }
    pushUndo();
    current_ = original_;
    currentImage_ = originalImage_;
    if (mask_) {
        mask_->clear();
    }
    setEdited(false);
    refreshFlags();
    callRedraw();
}

void QuilloModel::zoomIn() {
    zoom_ = clampZoom(zoom_ * 1.25);
    callRedraw();
}

void QuilloModel::zoomOut() {
    zoom_ = clampZoom(zoom_ * 0.8);
    callRedraw();
}

void QuilloModel::fitToWindow() {
    zoom_ = 1;
    pan_ = QPointF(0, 0);
    callRedraw();
}

// Loading

void QuilloModel::openPanel() {
    if (!dialogs_) {
        return;
    }
    if (const auto path = dialogs_->chooseImageToOpen()) {
        load(*path);
    }
}

void QuilloModel::load(const QString& path) {
    if (isBusy_) {
        // An erase owns the image; only a file that cannot be opened at all is still reported.
        if (!ImageFile::canOpen(path)) {
            setMessage(ImageFile::readFileFailed());
        }
        return;
    }
    loaded(ImageFile::read(path));
}

void QuilloModel::load(const QByteArray& data) {
    if (isBusy_) {
        if (data.isEmpty()) {
            setMessage(ImageFile::readDataFailed());
        }
        return;
    }
    loaded(ImageFile::read(data));
}

void QuilloModel::loaded(ImageFile::ReadResult result) {
    if (auto* message = std::get_if<QString>(&result)) {
        setMessage(*message);
        return;
    }
    install(std::move(std::get<PixelImage>(result)));
}

void QuilloModel::install(PixelImage image) {
    original_ = image;
    current_ = std::move(image);
    originalImage_ = original_->toQImage();
    currentImage_ = originalImage_;
    mask_ = std::make_unique<MaskStore>(original_->width(), original_->height());
    undoStack_.clear();
    redoStack_.clear();
    zoom_ = 1;
    pan_ = QPointF(0, 0);
    compareSplit_ = 0.5;
    setHasImage(true);
    setCompare(false);
    setEdited(false);
    setPasses(0);
    setMessage(std::nullopt);
    refreshFlags();
    callRedraw();
}

// Erasing

void QuilloModel::erase() {
    if (isBusy_ || !current_ || !mask_ || !mask_->hasPaint()) {
        return;
    }
    const ModelManager::State& state = lama_->state();
    std::shared_ptr<const TorchModel> model = lama_->model();
    using Kind = ModelManager::State::Kind;
    if (!model || state.kind != Kind::ready) {
        switch (state.kind) {
        case Kind::loading:
            setMessage(ModelText::stillLoading());
            break;
        case Kind::failed:
            setMessage(state.message);
            break;
        default:
            setMessage(ModelText::downloadFirst());
            break;
        }
        return;
    }

    undoBeforeErase_ = undoStack_;
    redoBeforeErase_ = redoStack_;
    pushUndo();
    PixelImage image = *current_;
    std::vector<std::uint8_t> maskBytes = *mask_->gray();
    setIsBusy(true);
    setProgress(0);
    setMessage(std::nullopt);

    QPointer<QuilloModel> self(this);
    QThreadPool::globalInstance()->start(
        [self, image = std::move(image), maskBytes = std::move(maskBytes), model]() mutable {
            EraseResult result;
            try {
                result = Inpainter::run(image, maskBytes, *model);
            } catch (const std::exception& e) {
                result = QString::fromUtf8(e.what());
            } catch (...) {
                result = QStringLiteral("Unknown error.");
            }
            // The application object outlives every editor; the editor itself may be gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, result = std::move(result)]() mutable {
                    if (self) {
                        self->finishErase(std::move(result));
                    }
                },
                Qt::QueuedConnection);
        });
}

void QuilloModel::finishErase(EraseResult result) {
    if (auto* image = std::get_if<PixelImage>(&result)) {
        undoBeforeErase_.clear();
        redoBeforeErase_.clear();
        current_ = std::move(*image);
        currentImage_ = current_->toQImage();
        if (mask_) {
            mask_->clear();
        }
        setIsBusy(false);
        setProgress(1);
        setEdited(true);
        setPasses(passes_ + 1);
        refreshFlags();
        callRedraw();
        return;
    }
    setMessage("Erasing failed: " + std::get<QString>(result));
    setIsBusy(false);
    // A failed attempt leaves no trace in the history: not its own entry, nor what recording it
    // trimmed or emptied.
    undoStack_ = std::move(undoBeforeErase_);
    redoStack_ = std::move(redoBeforeErase_);
    undoBeforeErase_.clear();
    redoBeforeErase_.clear();
    refreshFlags();
}

// Export

void QuilloModel::savePNG() {
    if (currentImage_.isNull() || !current_ || !dialogs_) {
        return;
    }
    const auto path = dialogs_->chooseSaveLocation(QStringLiteral("Quillo.png"));
    if (!path || path->isEmpty()) {
        return;
    }
    if (auto failure = ImageFile::writePng(*current_, *path)) {
        setMessage(*failure);
    }
}

void QuilloModel::copyToClipboard() {
    if (currentImage_.isNull()) {
        return;
    }
    QImage image = currentImage_.copy();
    image.setDevicePixelRatio(1.0);
    QGuiApplication::clipboard()->setImage(image);
}

} // namespace quillo
