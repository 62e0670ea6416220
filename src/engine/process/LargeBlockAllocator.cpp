// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/LargeBlockAllocator.h"

#include <ATen/Parallel.h>
#include <c10/core/CPUAllocator.h>
#include <c10/util/Exception.h>
#include <cstdlib>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace quillo {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;

// To whole small pages only: the model's weights live as long as it, and rounding each to a
// huge page cost 160 MB at load. The block starts at a huge-page boundary, so its whole huge
// pages can be huge, and its tail has small ones.
constexpr std::size_t page = 4096;

std::size_t roundUp(std::size_t bytes) {
    return (bytes + page - 1) / page * page;
}

} // namespace

LargeBlockAllocator& LargeBlockAllocator::instance() {
    // Never destroyed: tensors held by other static objects (the operators' prepared weights)
    // are freed through it at exit, after a static allocator would have been destroyed, and
    // their blocks then went to free(), which aborted the process.
    static LargeBlockAllocator* const allocator = new LargeBlockAllocator;
    return *allocator;
}

void LargeBlockAllocator::install() {
    // QUILLO_BLOCK_CACHE=0 measures the engine on libtorch's own allocator (bench/README.md).
    const char* setting = std::getenv("QUILLO_BLOCK_CACHE");
    if (setting && std::string(setting) == "0") {
        return;
    }
    if (!fallback_) {
        fallback_ = c10::GetDefaultCPUAllocator();
        // Above libtorch's own registration.
        c10::SetCPUAllocator(this, 10);
    }
}

void LargeBlockAllocator::addKept(std::uintptr_t start, std::size_t size) const {
    kept_.emplace(start, size);
    keptBySize_.emplace(size, start);
    keptBytes_ += size;
}

void LargeBlockAllocator::removeKept(std::map<std::uintptr_t, std::size_t>::iterator extent) const {
    auto [first, last] = keptBySize_.equal_range(extent->second);
    while (first != last && first->second != extent->first) {
        ++first;
    }
    keptBySize_.erase(first);
    keptBytes_ -= extent->second;
    kept_.erase(extent);
}

void* LargeBlockAllocator::take(std::size_t bytes, std::size_t& mapped) const {
    mapped = roundUp(bytes);
    std::vector<std::pair<void*, std::size_t>> evicted;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The smallest kept extent that fits, its pages already faulted in; the rest of it stays
        // kept.
        const auto fit = keptBySize_.lower_bound(mapped);
        if (fit != keptBySize_.end()) {
            const std::uintptr_t start = fit->second;
            const std::size_t size = fit->first;
            removeKept(kept_.find(start));
            if (size > mapped) {
                addKept(start + mapped, size - mapped);
            }
            return reinterpret_cast<void*>(start);
        }
        // Before mapping more, as much kept memory is given back (the largest extents first):
        // the resident memory then never exceeds the most that the live tensors ever needed.
        std::size_t freed = 0;
        while (freed < mapped && !keptBySize_.empty()) {
            const auto largest = std::prev(keptBySize_.end());
            evicted.emplace_back(reinterpret_cast<void*>(largest->second), largest->first);
            freed += largest->first;
            removeKept(kept_.find(largest->second));
        }
    }
    for (const auto& [data, size] : evicted) {
        munmap(data, size);
    }
    // One huge page more, so that the block can start at a huge-page boundary.
    const std::size_t reserve = mapped + hugePage;
    void* region =
        mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start) {
        munmap(region, aligned - start);
    }
    const std::size_t tail = reserve - (aligned - start) - mapped;
    if (tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    }
    void* data = reinterpret_cast<void*>(aligned);
    // Only a hint: without transparent huge pages the block has small ones.
    madvise(data, mapped, MADV_HUGEPAGE);
    return data;
}

void LargeBlockAllocator::keep(std::uintptr_t start, std::size_t size) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Joined with the kept extents just before and after it: they are all this allocator's
    // anonymous memory, whichever mappings they came from, so one extent can span several.
    auto next = kept_.lower_bound(start);
    if (next != kept_.end() && start + size == next->first) {
        size += next->second;
        removeKept(next);
    }
    auto previous = kept_.lower_bound(start);
    if (previous != kept_.begin()) {
        --previous;
        if (previous->first + previous->second == start) {
            start = previous->first;
            size += previous->second;
            removeKept(previous);
        }
    }
    addKept(start, size);
}

c10::DataPtr LargeBlockAllocator::allocate(std::size_t bytes) const {
    if (bytes < large || !fallback_) {
        return (fallback_ ? fallback_ : c10::GetDefaultCPUAllocator())->allocate(bytes);
    }
    if (giveUpThread_.load(std::memory_order_acquire) == std::this_thread::get_id() &&
        !at::in_parallel_region() && giveUp_ && giveUp_()) {
        throw std::runtime_error("The run was given up for the next request.");
    }
    std::size_t mapped = 0;
    void* data = take(bytes, mapped);
    // In libtorch's words, which the engine turns into its message for a model too large.
    TORCH_CHECK(data, "LargeBlockAllocator: not enough memory: you tried to allocate ", bytes,
                " bytes.");
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        live_.emplace(data, mapped);
    }
    return {data, data, &LargeBlockAllocator::free, c10::Device(c10::DeviceType::CPU)};
}

void LargeBlockAllocator::free(void* data) {
    LargeBlockAllocator& self = instance();
    std::size_t mapped = 0;
    {
        const std::lock_guard<std::mutex> lock(self.mutex_);
        const auto found = self.live_.find(data);
        if (found != self.live_.end()) {
            mapped = found->second;
            self.live_.erase(found);
        }
    }
    if (mapped > 0) {
        self.keep(reinterpret_cast<std::uintptr_t>(data), mapped);
    } else if (self.fallback_) {
        self.fallback_->raw_deleter()(data);
    }
}

c10::DeleterFnPtr LargeBlockAllocator::raw_deleter() const {
    return &LargeBlockAllocator::free;
}

void LargeBlockAllocator::release() {
    std::map<std::uintptr_t, std::size_t> extents;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        extents.swap(kept_);
        keptBySize_.clear();
        keptBytes_ = 0;
    }
    for (const auto& [start, size] : extents) {
        munmap(reinterpret_cast<void*>(start), size);
    }
}

void LargeBlockAllocator::setGiveUp(std::function<bool()> giveUp) {
    giveUpThread_.store(std::thread::id(), std::memory_order_release);
    giveUp_ = std::move(giveUp);
    if (giveUp_) {
        giveUpThread_.store(std::this_thread::get_id(), std::memory_order_release);
    }
}

std::size_t LargeBlockAllocator::keptBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return keptBytes_;
}

} // namespace quillo
