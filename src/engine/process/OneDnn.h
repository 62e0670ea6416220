// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <unordered_map>
#include <utility>

namespace quillo::OneDnn {

// The CPU engine every operator that calls oneDNN directly shares with the others.
dnnl::engine& cpu();

// Held while an operator runs: its kernels and the buffers below are shared state.
std::mutex& mutex();

// A buffer for one call of an operator (oneDNN's layouts of its input or output), held by
// `holder` and 64-byte aligned; a holder kept from call to call is reused while large enough. It
// comes from libtorch's allocator, which in the engine keeps freed blocks for the next request of
// their size (LargeBlockAllocator): no page faults on every call, and the memory is free for other
// tensors once the operator is done.
void* buffer(at::Tensor& holder, std::size_t bytes);

// What an operator keeps for each weight tensor of a model (its kernels, the weights in
// oneDNN's layout), found by the tensor's address. The cache holds the tensor too, so that the
// address is not reused while its entry lives; entries whose tensor only the cache still holds
// belong to a model that is gone and are dropped when a new weight comes. Used under mutex().
template <typename Entry> class WeightCache {
public:
    Entry& of(const at::Tensor& weight) {
        auto found = entries_.find(weight.unsafeGetTensorImpl());
        if (found == entries_.end()) {
            for (auto it = entries_.begin(); it != entries_.end();) {
                it = it->second.first.use_count() == 1 ? entries_.erase(it) : std::next(it);
            }
            found =
                entries_.emplace(weight.unsafeGetTensorImpl(), std::pair{weight, Entry()}).first;
        }
        return found->second.second;
    }

private:
    std::unordered_map<const c10::TensorImpl*, std::pair<at::Tensor, Entry>> entries_;
};

} // namespace quillo::OneDnn
