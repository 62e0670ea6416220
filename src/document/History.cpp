// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/History.h"

#include <utility>

namespace quillo {

// Moves whole-document snapshots between two stacks whose newest entry is at the back. Undo and
// redo are the same step with the stacks swapped, so they leave the total number of entries
// unchanged, while recording adds to undo and empties redo.
void History::record(Snapshot before) {
    undo_.push_back(std::move(before));
    if (undo_.size() > std::size_t(capacity)) {
        undo_.erase(undo_.begin());
    }
    redo_.clear();
}

std::optional<Snapshot> History::undo(Snapshot now) {
    return step(undo_, redo_, std::move(now));
}

std::optional<Snapshot> History::redo(Snapshot now) {
    // Never past capacity: every redo entry was made by an undo.
    return step(redo_, undo_, std::move(now));
}

std::optional<Snapshot> History::step(std::vector<Snapshot>& from, std::vector<Snapshot>& to,
                                      Snapshot now) {
    if (from.empty()) {
        return std::nullopt;
    }
    Snapshot s = std::move(from.back());
    from.pop_back();
    to.push_back(std::move(now));
    return s;
}

void History::clear() {
    undo_.clear();
    redo_.clear();
}

void History::checkpoint() {
    undoAtCheckpoint_ = undo_;
    redoAtCheckpoint_ = redo_;
}

void History::rollback() {
    // Both stacks are overwritten, so without a checkpoint since the last commit or rollback this
    // would leave the history empty.
    undo_ = std::move(undoAtCheckpoint_);
    redo_ = std::move(redoAtCheckpoint_);
    commit();
}

void History::commit() {
    undoAtCheckpoint_.clear();
    redoAtCheckpoint_.clear();
}

} // namespace quillo
