// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/QuilloModel.h"

#include "document/ImageFile.h"
#include "editor/FileDialogs.h"
#include "editor/Limits.h"
#include "provisioning/ModelManager.h"
#include "provisioning/ModelText.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <algorithm>

namespace quillo {

namespace {
// Values beyond the range land on its nearest end: 43.75 becomes 40 and 0.05 becomes 0.1.
double clampZoom(double z) {
    return std::min(std::max(z, Limits::minZoom), Limits::maxZoom);
}
} // namespace

QuilloModel::QuilloModel(QObject* parent) : QObject(parent), lama_(new ModelManager(this)) {}

// The two jobs are declared last and so destroyed first, while the other members still exist.
// OpenJob's destructor waits for its thread. The model manager, a child object, goes only
// afterwards, in the QObject base.
QuilloModel::~QuilloModel() = default;

// Observable setters: assign, then notify, on every assignment.

template <typename T> void QuilloModel::assign(T& member, T value, void (QuilloModel::*notify)()) {
    // The member holds its new value before either signal goes out, so a slot that reads the
    // property back sees it.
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
void QuilloModel::setMessage(std::optional<QString> v, QString detail) {
    // Stored before the notification, so a slot on messageChanged reads the detail that belongs to
    // the new message. Without a message any detail passed in is dropped.
    messageDetail_ = v ? std::move(detail) : QString();
    assign(message_, std::move(v), &QuilloModel::messageChanged);
}
void QuilloModel::setRemoving(bool v) {
    assign(removing_, std::move(v), &QuilloModel::removingChanged);
}
void QuilloModel::setIsOpening(bool v) {
    assign(isOpening_, std::move(v), &QuilloModel::isOpeningChanged);
}

void QuilloModel::refreshUnsaved() {
    // Identical storage answers without reading pixels; only a change of pixels calls this.
    assign(hasUnsavedEdits_, current_ && written_ && !current_->samePixels(*written_),
           &QuilloModel::hasUnsavedEditsChanged);
}

// Call this only after a write has succeeded. It makes the shown pixels the new reference for
// unsaved edits, and the raised count is how settleUnsavedEdits() learns that an export went
// through.
void QuilloModel::markWritten(const QString& path) {
    written_ = current_;
    ++writes_;
    refreshUnsaved();
    Q_EMIT written(path);
}

void QuilloModel::callRedraw() {
    if (redraw_) {
        redraw_();
    }
}

// History

void QuilloModel::refreshFlags() {
    // The flags are copies of what the history and the mask say, so this has to follow each change
    // to either; the properties do not update by themselves.
    setCanUndo(history_.canUndo());
    setCanRedo(history_.canRedo());
    setMaskHasPaint(mask_ && mask_->hasPaint());
}

// Records the image, mask and erase records as they are now, so callers must call it before they
// change anything. Without an image and mask it does nothing.
void QuilloModel::pushUndo() {
    if (!current_ || !mask_) {
        return;
    }
    history_.record({*current_, mask_->gray(), erases_});
    refreshFlags();
}

void QuilloModel::apply(const Snapshot& s) {
    // Compared before current_ is overwritten; afterwards the two would always match and the
    // cached QImage would never be rebuilt.
    const bool pixelsChange = !current_ || !current_->samePixels(s.image);
    current_ = s.image;
    erases_ = s.erases;
    if (pixelsChange) {
        // Only an erase or a revert changes pixels; strokes and clears keep the cached image.
        currentImage_ = s.image.toQImage();
    }
    if (mask_) {
        mask_->set(s.mask);
    }
    // Worked out from the pixels and not from the history position, so stepping back to the opened
    // photo clears the flag, and stepping forward to an erase sets it again.
    setEdited(!original_ || !original_->samePixels(s.image));
    if (pixelsChange) {
        refreshUnsaved();
    }
    refreshFlags();
    callRedraw();
}

void QuilloModel::undo() {
    // Entries exist only while an image and its mask do.
    if (isBusy_ || !current_ || !mask_) {
        return;
    }
    // The present state goes along with the request. An empty answer means there is no step to
    // take, and nothing changes or repaints.
    if (const std::optional<Snapshot> s = history_.undo({*current_, mask_->gray(), erases_})) {
        apply(*s);
    }
}

void QuilloModel::redo() {
    if (isBusy_ || !current_ || !mask_) {
        return;
    }
    if (const std::optional<Snapshot> s = history_.redo({*current_, mask_->gray(), erases_})) {
        apply(*s);
    }
}

// Returns whether the canvas may go on with the stroke. The undo entry is taken here, before the
// first dab, so one stroke is one undo step however many dabs it has.
bool QuilloModel::beginStroke(MaskStore::Mode mode) {
    if (!hasImage_ || isBusy_ || compare_) {
        return false;
    }
    if (mode == MaskStore::Mode::remove) {
        // Nothing to remove: no history entry for a stroke that cannot change anything.
        if (!mask_ || !mask_->hasPaint()) {
            return false;
        }
        pushUndo();
        return true;
    }
    pushUndo();
    // Set ahead of the first dab: the mask may still be empty, and pushUndo() has just refreshed
    // the flag from it.
    setMaskHasPaint(true);
    return true;
}

// Compares first, unlike the plain setters, so no signal goes out when the mask's state and the
// flag already agree.
void QuilloModel::syncMaskFlag() {
    const bool paint = mask_ && mask_->hasPaint();
    if (paint != maskHasPaint_) {
        setMaskHasPaint(paint);
    }
}

void QuilloModel::clearMask() {
    if (isBusy_ || !mask_ || !mask_->hasPaint()) {
        return;
    }
    // Taken before the wipe, so undo brings the paint back. The guard above keeps an already empty
    // mask from adding an entry.
    pushUndo();
    mask_->clear();
    refreshFlags();
    callRedraw();
}

void QuilloModel::revertToOriginal() {
    if (isBusy_ || !original_ || !edited_) {
        return;
    }
    // Reverting is itself an undo step: the entry keeps the edited image, its erase records and
    // the mask, all of which are replaced below.
    pushUndo();
    current_ = original_;
    // The QImage made when the photo was installed is reused, so no pixels are converted here.
    currentImage_ = originalImage_;
    // The records describe how current_ came from the original. With the original back there are
    // none, and a full-size export must not replay old ones.
    erases_.reset();
    if (mask_) {
        mask_->clear();
    }
    setEdited(false);
    refreshUnsaved();
    refreshFlags();
    callRedraw();
}

void QuilloModel::zoomIn() {
    // The steps 1.25 and 0.8 are reciprocal, so one in and one out return to the start: 1 to 1.25
    // to 1. At a limit they do not: 35 is cut to 40 going in, and going out then gives 32.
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

bool QuilloModel::settleUnsavedEdits(FileDialogs::Leaving why) {
    using Answer = FileDialogs::UnsavedAnswer;
    const bool closing = why == FileDialogs::Leaving::close;
    // Three cases go on without a question: openPanel() has already asked, there is nobody to ask,
    // or another photo is being opened during an erase, which mayReplacePhoto() then refuses.
    if (leavingSettled_ || !dialogs_ || (!closing && isBusy_)) {
        return true;
    }
    // Only closing can get here with an erase running. It forces the question even when the shown
    // pixels are already written.
    const bool erasing = closing && isBusy_;
    if (!hasUnsavedEdits_ && !erasing) {
        return true;
    }
    switch (dialogs_->askAboutUnsavedEdits(why, erasing)) {
    case Answer::discard:
        return true;
    case Answer::exportFirst: {
        // A cancelled or failed export keeps the photo.
        const quint64 before = writes_;
        exportImage();
        // exportImage() returns nothing, so success is read from the write count: it moves only in
        // markWritten(), which a cancelled or failed export never reaches.
        return writes_ != before;
    }
    case Answer::cancel:
        break;
    }
    return false;
}

void QuilloModel::openPanel() {
    if (!dialogs_ || !settleUnsavedEdits(FileDialogs::Leaving::openAnother)) {
        return;
    }
    if (const auto path = dialogs_->chooseImageToOpen(dialogFolder())) {
        // open() would ask about the same edits again through mayReplacePhoto(). The flag silences
        // that, and the rollback restores it on leaving this block, which is enough because open()
        // does its check before it returns.
        const QScopedValueRollback<bool> settled(leavingSettled_, true);
        open(*path);
    }
}

bool QuilloModel::mayReplacePhoto(const QString& path) {
    if (!settleUnsavedEdits(FileDialogs::Leaving::openAnother)) {
        return false;
    }
    if (isBusy_) {
        // An erase owns the image; only a file that cannot be opened at all is still reported.
        if (!ImageFile::canOpen(path)) {
            setMessage(ImageFile::readFileFailed());
        }
        return false;
    }
    return true;
}

bool QuilloModel::mayReplacePhoto(const QByteArray& data) {
    if (!settleUnsavedEdits(FileDialogs::Leaving::openAnother)) {
        return false;
    }
    if (isBusy_) {
        // Bytes have no file to probe, so during an erase only empty data is reported; anything
        // else is ignored without a message.
        if (data.isEmpty()) {
            setMessage(ImageFile::readDataFailed());
        }
        return false;
    }
    return true;
}

void QuilloModel::load(const QString& path) {
    if (!mayReplacePhoto(path)) {
        return;
    }
    // A decode still running from open() would otherwise finish later and replace the photo loaded
    // here.
    cancelOpen();
    // Made in a statement of its own, since the arguments of one call have no fixed order and the
    // source must be taken before the decode reads the file.
    PhotoSource source = PhotoSource::file(path);
    loaded(ImageFile::decode(path), std::move(source), QFileInfo(path).absoluteFilePath());
}

void QuilloModel::load(const QByteArray& data) {
    if (!mayReplacePhoto(data)) {
        return;
    }
    cancelOpen();
    loaded(ImageFile::decode(data), PhotoSource::bytes(data), QString());
}

void QuilloModel::open(const QString& path) {
    if (!mayReplacePhoto(path)) {
        return;
    }
    // Stamped before the decode reads it, so that a change during the decode is noticed.
    PhotoSource source = PhotoSource::file(path);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Starting also stops an earlier open, whose callback then never runs. isOpening_ simply stays
    // true until this one ends.
    openJob_.start(path, [this, source = std::move(source),
                          absolute](Expected<ImageCodec::Decoded> result) mutable {
        // Cleared before the result is handled, on success and failure alike, so slots on
        // photoOpened or messageChanged no longer see an open in progress.
        setIsOpening(false);
        loaded(std::move(result), std::move(source), absolute);
    });
    // Not too late for a fast decode: the callback arrives through this thread's event loop, so it
    // cannot run before this function returns.
    setIsOpening(true);
}

void QuilloModel::open(const QByteArray& data) {
    if (!mayReplacePhoto(data)) {
        return;
    }
    openJob_.start(data, [this, data](Expected<ImageCodec::Decoded> result) {
        setIsOpening(false);
        loaded(std::move(result), PhotoSource::bytes(data), QString());
    });
    setIsOpening(true);
}

// The stopped job will not call back, so the flag has to be cleared here as well.
void QuilloModel::cancelOpen() {
    if (!isOpening_) {
        return;
    }
    openJob_.cancel();
    setIsOpening(false);
}

void QuilloModel::loaded(Expected<ImageCodec::Decoded> result, PhotoSource source,
                         std::optional<QString> path) {
    if (isBusy_) {
        // An erase owns the image (erase() waits for an open, so this is only a safeguard).
        return;
    }
    if (!result) {
        // Returning before anything is assigned keeps the photo that was open, with its path, mask
        // and history.
        setMessage(result.error());
        return;
    }
    sourcePath_ = path.value_or(QString());
    install(std::move(result).value(), std::move(source));
}

// Needs a decoded image to be present; loaded() calls it only with a successful result. The plain
// members are all replaced first and the signalling setters come after, so a slot never sees the
// new photo beside the old mask or history.
void QuilloModel::install(ImageCodec::Decoded decoded, PhotoSource source) {
    sourceMetadata_ = std::move(decoded.metadata);
    photoSource_ = std::move(source);
    original_ = std::move(*decoded.image);
    current_ = original_;
    // The full size is never below the working copy's. A photo of 6000 × 4000 decoded to 3072 ×
    // 2048 keeps 6000 × 4000, while a reported 0 would become the decoded size and count as not
    // reduced.
    fullWidth_ = std::max(decoded.fullWidth, original_->width());
    fullHeight_ = std::max(decoded.fullHeight, original_->height());
    erases_.reset();
    originalImage_ = original_->toQImage();
    currentImage_ = originalImage_;
    // A photo just opened counts as written, since its source already holds these pixels.
    written_ = original_;
    // A new mask for each photo, as its size has to match the working copy.
    mask_ = std::make_unique<MaskStore>(original_->width(), original_->height());
    history_.clear();
    zoom_ = 1;
    pan_ = QPointF(0, 0);
    compareSplit_ = 0.5;
    setHasImage(true);
    setCompare(false);
    setEdited(false);
    setPasses(0);
    setMessage(std::nullopt);
    refreshUnsaved();
    refreshFlags();
    callRedraw();
    // Sent last, when all state and flags describe the new photo.
    Q_EMIT photoOpened();
}

bool QuilloModel::isReduced() const {
    return current_ && (fullWidth_ != current_->width() || fullHeight_ != current_->height());
}

QString QuilloModel::sizeNote() const {
    if (!isReduced()) {
        return {};
    }
    const auto size = [](std::int64_t w, std::int64_t h) {
        return QString::number(w) + QStringLiteral(" \u00d7 ") + QString::number(h);
    };
    // Both sizes go in through one arg() call, which fills the two places in a single pass.
    return tr("Editing at %1; Export keeps %2")
        .arg(size(current_->width(), current_->height()), size(fullWidth_, fullHeight_));
}

// Erasing

void QuilloModel::erase() {
    // While a photo is opening the one on screen is about to go.
    if (isBusy_ || isOpening_ || !current_ || !mask_ || !mask_->hasPaint()) {
        return;
    }
    const ModelManager::State& state = lama_->state();
    // Holding a shared pointer, later handed to the job, keeps the model alive for the whole erase
    // even if the manager lets go of it.
    std::shared_ptr<const TorchModel> model = lama_->model();
    using Kind = ModelManager::State::Kind;
    if (!model || state.kind != Kind::ready) {
        switch (state.kind) {
        case Kind::loading:
            setMessage(ModelText::stillLoading());
            break;
        case Kind::failed:
            setMessage(state.message, state.detail);
            break;
        default:
            setMessage(ModelText::downloadFirst());
            break;
        }
        return;
    }

    // The checkpoint must come before the undo entry, so that a rollback after a failure or cancel
    // takes the entry away again.
    history_.checkpoint();
    pushUndo();
    // The worker gets its own copy of the mask bytes and does not read the live mask.
    std::vector<std::uint8_t> maskBytes = *mask_->gray();
    // From here until the erase ends, strokes, undo, redo, clearing, reverting and loading are
    // refused, which keeps the image and mask the same for finishErase().
    setIsBusy(true);
    setProgress(0);
    setMessage(std::nullopt);
    eraseJob_.start(*current_, std::move(maskBytes), std::move(model),
                    [this](Expected<PixelImage> result) { finishErase(std::move(result)); });
}

void QuilloModel::cancelErase() {
    if (!isBusy_ || !eraseJob_.isRunning()) {
        return;
    }
    // Only finishErase() replaces the image and clears the mask, so stopping the job before it
    // leaves both untouched; what remains is to unlock the editor and take back the history entry.
    eraseJob_.cancel();
    setIsBusy(false);
    history_.rollback();
    refreshFlags();
}

void QuilloModel::finishErase(Expected<PixelImage> result) {
    if (result.ok()) {
        // Success makes the entry taken in erase() permanent, so undo leads back to the image and
        // painted mask from before.
        history_.commit();
        if (mask_ && mask_->gray() && current_) {
            // The mask as painted is what the erase blended with: strokes wait while it runs.
            erases_ = EraseRecord::after(std::move(erases_), *current_, *result, *mask_->gray());
        }
        current_ = std::move(result).value();
        currentImage_ = current_->toQImage();
        if (mask_) {
            mask_->clear();
        }
        // Released only after the image and mask are in place, so a slot reacting to the end of
        // the erase finds the new result.
        setIsBusy(false);
        setProgress(1);
        setEdited(true);
        setPasses(passes_ + 1);
        refreshUnsaved();
        refreshFlags();
        callRedraw();
        return;
    }
    setMessage(tr("Erasing failed: %1").arg(result.error()));
    setIsBusy(false);
    // A failed attempt leaves no trace in the history: not its own entry, nor what recording it
    // trimmed or emptied.
    history_.rollback();
    // The rollback may have changed what can be undone or redone. The mask is kept, so the user
    // can try again without repainting.
    refreshFlags();
}

// Export

void QuilloModel::savePNG() {
    if (currentImage_.isNull() || !current_ || !dialogs_) {
        return;
    }
    const auto path = dialogs_->chooseSaveLocation(dialogFolder(), QStringLiteral("Quillo.png"));
    if (!path || path->isEmpty()) {
        return;
    }
    // Writes the working copy's pixels, also for a reduced photo; the full size is available only
    // through exportImage().
    if (const Expected<void> saved = ImageFile::writePng(*current_, *path); !saved) {
        setMessage(saved.error(), saved.detail());
        return;
    }
    markWritten(*path);
}

QString QuilloModel::dialogFolder() const {
    return sourcePath_.isEmpty() || !hasImage_ ? QString() : QFileInfo(sourcePath_).absolutePath();
}

QString QuilloModel::proposedExportName() const {
    if (sourcePath_.isEmpty()) {
        return tr("Quillo (edited).png");
    }
    const QFileInfo source(sourcePath_);
    // A kind the export cannot write (GIF, HEIC, ...) becomes PNG, which loses nothing.
    const QString suffix =
        ImageFile::exportFormat(sourcePath_) ? source.suffix() : QStringLiteral("png");
    // The name keeps inner dots: "a.b.heic" becomes "a.b (edited).png". Name and suffix go in
    // through one arg() call, so a "%2" within the photo's name is left as it is.
    return tr("%1 (edited).%2").arg(source.completeBaseName(), suffix);
}

void QuilloModel::exportImage() {
    if (currentImage_.isNull() || !current_ || !dialogs_) {
        return;
    }
    const ExportSizes sizes{QSize(int(fullWidth_), int(fullHeight_)),
                            QSize(int(current_->width()), int(current_->height()))};
    const auto choice = dialogs_->chooseExportLocation(dialogFolder(), proposedExportName(), sizes);
    if (!choice || choice->path.isEmpty()) {
        return;
    }
    // The erases are replayed on the photo's source only if its own size was chosen and differs
    // from the working copy's. For an unreduced photo current_ already has every pixel, so it is
    // written directly.
    const Expected<void> written =
        choice->fullSize && sizes.reduced() && !photoSource_.isEmpty()
            ? photoSource_.writeExport(FullSizeEdits(erases_, current_->width(), current_->height(),
                                                     fullWidth_, fullHeight_),
                                       sourceMetadata_, choice->path)
            : ImageFile::writeExport(*current_, sourceMetadata_, choice->path);
    if (!written) {
        setMessage(written.error(), written.detail());
        return;
    }
    // Either size counts as saving the shown edits, because the comparison is made on the working
    // copy.
    markWritten(choice->path);
}

void QuilloModel::copyToClipboard() {
    if (currentImage_.isNull()) {
        return;
    }
    // A separate copy, so that setting the pixel ratio to 1 does not touch the cached image the
    // canvas shows. Copying is not a write: unsaved edits stay unsaved.
    QImage image = currentImage_.copy();
    image.setDevicePixelRatio(1.0);
    QGuiApplication::clipboard()->setImage(image);
    Q_EMIT copied();
}

} // namespace quillo
