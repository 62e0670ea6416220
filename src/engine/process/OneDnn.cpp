// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/OneDnn.h"

#include <cstdlib>
#include <new>

namespace quillo::OneDnn {

dnnl::engine& cpu() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

Scratch& inputScratch() {
    static Scratch s;
    return s;
}

Scratch& outputScratch() {
    static Scratch s;
    return s;
}

void* Scratch::get(std::size_t bytes) {
    if (bytes > size_) {
        data_.reset(static_cast<char*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        if (!data_) {
            size_ = 0;
            throw std::bad_alloc();
        }
        size_ = bytes;
    }
    return data_.get();
}

void Scratch::Free::operator()(char* p) const {
    std::free(p);
}

} // namespace quillo::OneDnn
