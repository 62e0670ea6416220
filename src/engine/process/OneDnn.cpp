// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/OneDnn.h"

#include <ATen/ATen.h>
#include <cstdint>

namespace quillo::OneDnn {

dnnl::engine& cpu() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

void* buffer(at::Tensor& holder, std::size_t bytes) {
    if (!holder.defined() || std::size_t(holder.numel()) < bytes + 64) {
        holder = at::Tensor(); // given back first, so that the new one may take its block
        holder = at::empty({std::int64_t(bytes + 64)}, at::kByte);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(holder.data_ptr());
    return reinterpret_cast<void*>((address + 63) / 64 * 64);
}

} // namespace quillo::OneDnn
