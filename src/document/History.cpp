#include "document/History.h"

#include <utility>

namespace quillo {

void History::record(Snapshot before) {
    undo_.push_back(std::move(before));
    if (undo_.size() > std::size_t(capacity)) {
        undo_.erase(undo_.begin());
    }
    redo_.clear();
}

std::optional<Snapshot> History::undo(Snapshot now) {
    if (undo_.empty()) {
        return std::nullopt;
    }
    Snapshot s = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(std::move(now));
    return s;
}

std::optional<Snapshot> History::redo(Snapshot now) {
    if (redo_.empty()) {
        return std::nullopt;
    }
    Snapshot s = std::move(redo_.back());
    redo_.pop_back();
    // Never past capacity: every redo entry was made by an undo.
    undo_.push_back(std::move(now));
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
    undo_ = std::move(undoAtCheckpoint_);
    redo_ = std::move(redoAtCheckpoint_);
    commit();
}

void History::commit() {
    undoAtCheckpoint_.clear();
    redoAtCheckpoint_.clear();
}

} // namespace quillo
