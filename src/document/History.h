// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/EraseRecord.h"
#include "document/MaskStore.h"
#include "image/PixelImage.h"

#include <optional>
#include <vector>

namespace quillo {

// One history entry; shares storage with the image, mask bytes and erase records it was taken
// from.
struct Snapshot {
    PixelImage image;
    MaskBytes mask;
    // The erases that made image, for the result at the photo's own size.
    EraseRecords erases = {};
};

// The undo and redo stacks of one document. Recording keeps the newest capacity entries;
// a checkpoint lets a change that may still fail (an erase) leave no trace when it does.
class History {
public:
    static constexpr int capacity = 20;

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    int undoCount() const { return int(undo_.size()); }
    int redoCount() const { return int(redo_.size()); }

    // The state before a change: the oldest entry falls out past capacity, and redo empties.
    void record(Snapshot before);
    // The entry to go back to, keeping now for redo; nothing when there is none.
    std::optional<Snapshot> undo(Snapshot now);
    // The entry to go forward to, keeping now for undo; nothing when there is none.
    std::optional<Snapshot> redo(Snapshot now);
    void clear();

    // Remembers both stacks as they are now, before a change that may fail.
    void checkpoint();
    // The change failed: both stacks as they were at the checkpoint, with whatever recording
    // the change trimmed or emptied.
    void rollback();
    // The change succeeded: the checkpoint is forgotten.
    void commit();

private:
    // Takes the newest entry of from and keeps now on to in its place.
    static std::optional<Snapshot> step(std::vector<Snapshot>& from, std::vector<Snapshot>& to,
                                        Snapshot now);

    std::vector<Snapshot> undo_;
    std::vector<Snapshot> redo_;
    std::vector<Snapshot> undoAtCheckpoint_;
    std::vector<Snapshot> redoAtCheckpoint_;
};

} // namespace quillo
