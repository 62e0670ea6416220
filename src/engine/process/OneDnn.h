#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>

namespace quillo::OneDnn {

// The CPU engine every operator that calls oneDNN directly shares with the others.
dnnl::engine& cpu();

// Held while an operator runs: its kernels and the buffers below are shared state.
std::mutex& mutex();

// A buffer kept between calls (under mutex()): buffers of tens of megabytes allocated anew
// each time are fresh pages, each a fault on first write.
class Scratch {
public:
    void* get(std::size_t bytes);

private:
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
};

// The operators' inputs and outputs in oneDNN's layouts, shared: one operator runs at a time.
Scratch& inputScratch();
Scratch& outputScratch();

} // namespace quillo::OneDnn
