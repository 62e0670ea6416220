// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <c10/core/Allocator.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quillo {

// libtorch's CPU allocator for the engine. A prediction allocates and frees tensors of tens to
// hundreds of megabytes over and over, of many sizes; from malloc each is a fresh mapping whose
// every page faults and is zeroed on first write (860,000 faults in one 800 x 800 prediction,
// the threads queueing on the process's page-table lock). Here blocks of a megabyte and more
// are mapped for transparent huge pages and, when freed, kept: the next request takes the
// smallest kept extent it fits, split to its size, and neighbouring kept extents join again, so
// memory once faulted in serves every size after it. A request that no kept extent fits first
// unmaps kept ones of at least its size, so the resident memory stays within the most the live
// tensors needed. Smaller blocks go to libtorch's own allocator. release() gives the kept ones
// back: at the end of each load, and when the engine has been idle a while after a prediction.
class LargeBlockAllocator final : public c10::Allocator {
public:
    // The engine's instance, made libtorch's CPU allocator by install().
    static LargeBlockAllocator& instance();
    void install();

    c10::DataPtr allocate(std::size_t bytes) const override;
    c10::DeleterFnPtr raw_deleter() const override;

    // Unmaps the blocks kept for reuse.
    void release();

    // How much the kept blocks hold, for tests.
    std::size_t keptBytes() const;

    // While set, each request of a large block from the thread that set it, outside a parallel
    // region, first asks whether to give up; when the answer is yes the request throws, which
    // ends the run that made it as a failed allocation does. A run the engine makes of its own
    // accord so gives way to the next request: a run's tensors are large blocks, one or more for
    // each of its operators. Cleared with an empty function.
    void setGiveUp(std::function<bool()> giveUp);

    static constexpr std::size_t large = std::size_t(1) << 20;

private:
    // Also the raw deleter: libtorch frees some buffers by their address alone.
    static void free(void* data);
    void* take(std::size_t bytes, std::size_t& mapped) const;
    void keep(std::uintptr_t start, std::size_t size) const;
    // Under the lock.
    void addKept(std::uintptr_t start, std::size_t size) const;
    void removeKept(std::map<std::uintptr_t, std::size_t>::iterator extent) const;

    c10::Allocator* fallback_ = nullptr;
    // Read by the thread that set it only.
    std::function<bool()> giveUp_;
    std::atomic<std::thread::id> giveUpThread_{};
    mutable std::mutex mutex_;
    // The large blocks in use and their mapped sizes.
    mutable std::unordered_map<void*, std::size_t> live_;
    // The kept extents by address (to join neighbours) and by size (to find the smallest fit).
    mutable std::map<std::uintptr_t, std::size_t> kept_;
    mutable std::multimap<std::size_t, std::uintptr_t> keptBySize_;
    mutable std::size_t keptBytes_ = 0;
};

} // namespace quillo
