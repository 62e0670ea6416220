// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/History.h"
#include "document/MaskStore.h"
#include "document/PhotoSource.h"
#include "editor/EraseJob.h"
#include "editor/FileDialogs.h"
#include "editor/OpenJob.h"
#include "image/Expected.h"
#include "image/ImageCodec.h"
#include "image/PixelImage.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillo {

class ModelManager;

// The one editor object of the window: the photo as loaded and as edited, the brush mask, the
// brush and view settings, the undo/redo history and the status shown to the user.
// Main thread only. Every observable property emits its NOTIFY signal, and then changed(), on
// every assignment, also when the value is the same.
class QuilloModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
    Q_PROPERTY(double brushSize READ brushSize WRITE setBrushSize NOTIFY brushSizeChanged)
    Q_PROPERTY(double feather READ feather WRITE setFeather NOTIFY featherChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(bool compare READ compare WRITE setCompare NOTIFY compareChanged)
    Q_PROPERTY(bool maskHasPaint READ maskHasPaint NOTIFY maskHasPaintChanged)
    Q_PROPERTY(bool edited READ edited NOTIFY editedChanged)
    Q_PROPERTY(qint64 passes READ passes NOTIFY passesChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool removing READ removing WRITE setRemoving NOTIFY removingChanged)
    Q_PROPERTY(bool hasUnsavedEdits READ hasUnsavedEdits NOTIFY hasUnsavedEditsChanged)
    Q_PROPERTY(bool isOpening READ isOpening NOTIFY isOpeningChanged)

public:
    using Snapshot = quillo::Snapshot;

    static constexpr int maxUndo = History::capacity;

    explicit QuilloModel(QObject* parent = nullptr);
    ~QuilloModel() override;

    // Observable state.
    bool hasImage() const { return hasImage_; }
    double brushSize() const { return brushSize_; }
    void setBrushSize(double value);
    double feather() const { return feather_; }
    void setFeather(double value);
    bool isBusy() const { return isBusy_; }
    double progress() const { return progress_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    bool compare() const { return compare_; }
    void setCompare(bool value);
    bool maskHasPaint() const { return maskHasPaint_; }
    bool edited() const { return edited_; }
    qint64 passes() const { return passes_; }
    const std::optional<QString>& message() const { return message_; }
    QString messageText() const { return message_.value_or(QString()); }
    // What the failing library said behind message(), when there is more to tell; set and
    // cleared together with the message.
    const QString& messageDetail() const { return messageDetail_; }
    // The brush removes paint instead of painting.
    bool removing() const { return removing_; }
    void setRemoving(bool value);
    // The shown pixels differ from those last written out by Save as PNG or Export (or, before
    // any, from the photo as opened): an erase or a revert that no file holds. Paint alone
    // does not count, and undoing back to the written pixels clears it.
    bool hasUnsavedEdits() const { return hasUnsavedEdits_; }

    // Plain state; whoever writes zoom, pan or compareSplit repaints the canvas itself.
    ModelManager* lama() const { return lama_; }
    const std::optional<PixelImage>& original() const { return original_; }
    const std::optional<PixelImage>& current() const { return current_; }
    const QImage& originalImage() const { return originalImage_; }
    const QImage& currentImage() const { return currentImage_; }
    MaskStore* mask() const { return mask_.get(); }
    double zoom() const { return zoom_; }
    void setZoom(double value) { zoom_ = value; }
    QPointF pan() const { return pan_; }
    void setPan(QPointF value) { pan_ = value; }
    double compareSplit() const { return compareSplit_; }
    void setCompareSplit(double value) { compareSplit_ = value; }
    void setRedraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }
    void setDialogs(FileDialogs* dialogs) { dialogs_ = dialogs; }
    // The photo's own size, upright; the working copy is smaller when it was reduced for
    // editing (longer than ImageCodec::maxSide).
    std::int64_t fullWidth() const { return fullWidth_; }
    std::int64_t fullHeight() const { return fullHeight_; }
    bool isReduced() const;
    // "Editing at 3072 × 2048; Export keeps 6000 × 4000" for a reduced photo, else empty.
    QString sizeNote() const;
    // The erases that made the current image, newest first.
    const EraseRecords& erases() const { return erases_; }
    // The file the photo was opened from; empty for dropped image data or no photo.
    const QString& sourcePath() const { return sourcePath_; }
    const ImageCodec::Metadata& sourceMetadata() const { return sourceMetadata_; }
    // Where the file dialogs start: the open photo's folder, or empty for their own default.
    QString dialogFolder() const;
    // The export's proposed file name: the photo's own name with " (edited)" added.
    QString proposedExportName() const;

    // Editing. A removing stroke is refused while nothing is painted; after it the canvas calls
    // syncMaskFlag(), since removing may leave no paint.
    bool beginStroke(MaskStore::Mode mode = MaskStore::Mode::paint);
    void syncMaskFlag();
    void undo();
    void redo();
    void clearMask();
    void revertToOriginal();
    void zoomIn();
    void zoomOut();
    void fitToWindow();

    // Whether to go on leaving the shown photo. Asks through the dialogs while it has unsaved
    // edits, or, when closing, while an erase runs (which closing ends); "Export…" goes on only
    // once the export is written. Opening another photo during an erase asks nothing, since
    // the editor ignores the load then.
    bool settleUnsavedEdits(FileDialogs::Leaving why);

    // Loading; each asks settleUnsavedEdits() first. load() decodes at once; open() decodes on a
    // background thread and installs the photo when the decode succeeds, a later open replacing
    // an earlier one.
    void openPanel();
    void load(const QString& path);
    void load(const QByteArray& data);
    void open(const QString& path);
    void open(const QByteArray& data);
    // A decode started by open() is running.
    bool isOpening() const { return isOpening_; }
    // Drops the running open: the photo that was open stays as it was.
    void cancelOpen();

    // Erasing: fills the masked area on a background worker.
    void erase();
    // Ends a running erase at once: image, mask and history stay as they were before it.
    void cancelErase();

    // Export.
    void savePNG();
    // Saves as JPEG, WebP, PNG or TIFF by the chosen name, keeping the photo's metadata.
    void exportImage();
    void copyToClipboard();

    // Test and tool access to the history sizes.
    int undoCount() const { return history_.undoCount(); }
    int redoCount() const { return history_.redoCount(); }

Q_SIGNALS:
    void hasImageChanged();
    void brushSizeChanged();
    void featherChanged();
    void isBusyChanged();
    void progressChanged();
    void canUndoChanged();
    void canRedoChanged();
    void compareChanged();
    void maskHasPaintChanged();
    void editedChanged();
    void passesChanged();
    void messageChanged();
    void removingChanged();
    void hasUnsavedEditsChanged();
    void isOpeningChanged();
    // A new photo was installed (by load() or open()).
    void photoOpened();
    // After any observable property was assigned.
    void changed();
    // Save as PNG or Export wrote the shown image to path.
    void written(const QString& path);
    // Copy put the shown image on the clipboard.
    void copied();

private:
    // Whether another photo may replace the shown one now: unsaved edits settled and no erase
    // running (during one, input that can't be an image is still reported).
    bool mayReplacePhoto(const QString& path);
    bool mayReplacePhoto(const QByteArray& data);
    template <typename T> void assign(T& member, T value, void (QuilloModel::*notify)());
    void refreshFlags();
    void pushUndo();
    void apply(const Snapshot& s);
    void install(ImageCodec::Decoded decoded, PhotoSource source);
    void finishErase(Expected<PixelImage> result);
    void loaded(Expected<ImageCodec::Decoded> result, PhotoSource source,
                std::optional<QString> path);
    void setIsOpening(bool v);
    void callRedraw();
    void markWritten(const QString& path);
    void refreshUnsaved();

    void setHasImage(bool v);
    void setIsBusy(bool v);
    void setProgress(double v);
    void setCanUndo(bool v);
    void setCanRedo(bool v);
    void setMaskHasPaint(bool v);
    void setEdited(bool v);
    void setPasses(qint64 v);
    void setMessage(std::optional<QString> v, QString detail = {});

    bool hasImage_ = false;
    double brushSize_ = 48;
    double feather_ = 0.35;
    bool isBusy_ = false;
    double progress_ = 0;
    bool canUndo_ = false;
    bool canRedo_ = false;
    bool compare_ = false;
    bool maskHasPaint_ = false;
    bool edited_ = false;
    qint64 passes_ = 0;
    std::optional<QString> message_;
    QString messageDetail_;
    bool removing_ = false;
    bool hasUnsavedEdits_ = false;
    bool isOpening_ = false;

    ModelManager* lama_ = nullptr;
    std::optional<PixelImage> original_;
    std::optional<PixelImage> current_;
    QImage originalImage_;
    QImage currentImage_;
    std::unique_ptr<MaskStore> mask_;
    QString sourcePath_;
    ImageCodec::Metadata sourceMetadata_;
    // The pixels a file holds: the photo as opened, then what was last saved or exported.
    std::optional<PixelImage> written_;
    quint64 writes_ = 0;
    // Set while openPanel() loads the chosen file, whose leaving was settled before the dialog.
    bool leavingSettled_ = false;
    PhotoSource photoSource_;
    std::int64_t fullWidth_ = 0;
    std::int64_t fullHeight_ = 0;
    EraseRecords erases_;
    double zoom_ = 1;
    QPointF pan_;
    double compareSplit_ = 0.5;
    std::function<void()> redraw_;
    FileDialogs* dialogs_ = nullptr;
    History history_;
    EraseJob eraseJob_;
    OpenJob openJob_;
};

} // namespace quillo
