// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/History.h"

#include <gtest/gtest.h>
#include <memory>

namespace quillo {
namespace {

// A snapshot told apart by its one mask byte.
Snapshot entry(std::uint8_t id) {
    return {PixelImage(), std::make_shared<const std::vector<std::uint8_t>>(1, id)};
}

// An absent snapshot reads as 0, so a failed undo or redo can't be mistaken for an entry with a
// non-zero id.
std::uint8_t id(const std::optional<Snapshot>& s) {
    return s ? s->mask->front() : 0;
}

TEST(History, RecordingKeepsTheNewestEntriesAndEmptiesRedo) {
    History h;
    // One record more than fits, so exactly one entry, the oldest, has to give way. The ids stay
    // distinct only while capacity + 1 fits in a byte.
    for (int i = 1; i <= History::capacity + 1; ++i) {
        h.record(entry(std::uint8_t(i)));
    }
    EXPECT_EQ(h.undoCount(), History::capacity);
    EXPECT_EQ(id(h.undo(entry(100))), History::capacity + 1);
    EXPECT_TRUE(h.canRedo());
    h.record(entry(50));
    EXPECT_FALSE(h.canRedo());
    // Entry 1 fell out: undoing everything ends at entry 2.
    std::optional<Snapshot> last;
    while (h.canUndo()) {
        last = h.undo(entry(100));
    }
    EXPECT_EQ(id(last), 2);
    // The record of 50 refilled the slot the first undo had freed, so the loop undoes capacity
    // times and each undo adds one redo entry.
    EXPECT_EQ(h.redoCount(), History::capacity);
}

TEST(History, UndoAndRedoTradeTheEntryForTheStateGiven) {
    History h;
    EXPECT_FALSE(h.undo(entry(9)));
    EXPECT_FALSE(h.redo(entry(9)));
    h.record(entry(1));
    EXPECT_EQ(id(h.undo(entry(2))), 1);
    EXPECT_EQ(id(h.redo(entry(1))), 2);
    EXPECT_EQ(id(h.undo(entry(2))), 1);
    h.clear();
    EXPECT_FALSE(h.canUndo());
    EXPECT_FALSE(h.canRedo());
}

TEST(History, RollbackPutsBackWhatTheFailedChangeTrimmedAndEmptied) {
    History h;
    for (int i = 1; i <= History::capacity; ++i) {
        h.record(entry(std::uint8_t(i)));
    }
    // This undo leaves one free slot and 30 as the redo entry. Recording 40 then empties redo and
    // fills the slot, and recording 41 pushes out entry 1, so the rollback has both losses to
    // restore.
    h.undo(entry(30));
    h.checkpoint();
    h.record(entry(40));
    h.record(entry(41));
    h.rollback();
    EXPECT_EQ(h.undoCount(), History::capacity - 1);
    EXPECT_EQ(id(h.redo(entry(0))), 30);
    std::optional<Snapshot> last;
    while (h.canUndo()) {
        last = h.undo(entry(0));
    }
    EXPECT_EQ(id(last), 1);
}

TEST(History, CommitKeepsTheChange) {
    History h;
    h.record(entry(1));
    h.checkpoint();
    h.record(entry(2));
    h.commit();
    EXPECT_EQ(h.undoCount(), 2);
    EXPECT_EQ(id(h.undo(entry(3))), 2);
}

} // namespace
} // namespace quillo
