// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/LargeBlockAllocator.h"

#include "engine/process/TorchRuntime.h"

#include <ATen/ATen.h>
#include <cstring>
#include <gtest/gtest.h>
#include <torch/script.h>

namespace quillo {
namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

class LargeBlockAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        allocator.install();
        allocator.release();
    }
    void TearDown() override { allocator.release(); }
    LargeBlockAllocator& allocator = LargeBlockAllocator::instance();
};

// A freed block serves the next request of about its size, written over without a trace of
// the memory's being shared with a live block.
TEST_F(LargeBlockAllocatorTest, AFreedBlockServesTheNextOfAboutItsSize) {
    void* first = nullptr;
    {
        c10::DataPtr a = allocator.allocate(40 * MiB);
        first = a.get();
        std::memset(first, 1, 40 * MiB);
    }
    EXPECT_EQ(allocator.keptBytes(), 40 * MiB);
    c10::DataPtr b = allocator.allocate(39 * MiB);
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(allocator.keptBytes(), 1 * MiB);
    // Two live blocks never share memory.
    c10::DataPtr c = allocator.allocate(39 * MiB);
    EXPECT_NE(c.get(), b.get());
    std::memset(c.get(), 2, 39 * MiB);
    EXPECT_EQ(static_cast<unsigned char*>(b.get())[39 * MiB - 1], 1);
}

// Memory faulted in once serves smaller requests of other sizes side by side, and joins again
// when they are freed, whatever order they go in.
TEST_F(LargeBlockAllocatorTest, KeptBlocksSplitForSmallerRequestsAndJoinAgain) {
    auto* first = static_cast<char*>(allocator.allocate(40 * MiB).get());
    EXPECT_EQ(allocator.keptBytes(), 40 * MiB);
    for (const bool lastFirst : {false, true}) {
        c10::DataPtr a = allocator.allocate(10 * MiB);
        c10::DataPtr b = allocator.allocate(20 * MiB + 100);
        c10::DataPtr c = allocator.allocate(5 * MiB);
        EXPECT_EQ(a.get(), first);
        EXPECT_EQ(b.get(), first + 10 * MiB);
        // The odd size takes whole pages.
        EXPECT_EQ(c.get(), first + 30 * MiB + 4096);
        EXPECT_EQ(allocator.keptBytes(), 5 * MiB - 4096);
        if (lastFirst) {
            c.clear();
            a.clear();
        } else {
            a.clear();
            c.clear();
        }
        b.clear();
        EXPECT_EQ(allocator.keptBytes(), 40 * MiB);
    }
    c10::DataPtr whole = allocator.allocate(40 * MiB);
    EXPECT_EQ(whole.get(), first);
    EXPECT_EQ(allocator.keptBytes(), 0u);
}

// A request that no kept block fits gives kept memory back first: what is mapped stays within
// what the live blocks need at most.
TEST_F(LargeBlockAllocatorTest, ARequestNoKeptBlockFitsUnmapsKeptOnesFirst) {
    { c10::DataPtr a = allocator.allocate(8 * MiB), b = allocator.allocate(16 * MiB); }
    EXPECT_EQ(allocator.keptBytes(), 24 * MiB);
    c10::DataPtr big = allocator.allocate(64 * MiB);
    EXPECT_EQ(allocator.keptBytes(), 0u);
    c10::DataPtr small = allocator.allocate(12 * MiB);
    EXPECT_EQ(allocator.keptBytes(), 0u);
}

// libtorch frees some buffers by address alone (raw_allocate), small ones as well as large.
TEST_F(LargeBlockAllocatorTest, RawBuffersAndSmallOnesComeBackThroughTheirDeleter) {
    for (const std::size_t bytes : {std::size_t(100), 3 * MiB}) {
        void* p = allocator.raw_allocate(bytes);
        ASSERT_NE(p, nullptr);
        std::memset(p, 2, bytes);
        allocator.raw_deallocate(p);
    }
    EXPECT_EQ(allocator.keptBytes(), 3 * MiB);
    allocator.release();
    EXPECT_EQ(allocator.keptBytes(), 0u);
}

// Installed, it is what libtorch's tensors are made of.
TEST_F(LargeBlockAllocatorTest, TensorsOfAMegabyteAndMoreComeFromIt) {
    {
        at::Tensor t = at::ones({4, 1024, 1024});
        EXPECT_EQ(t.sum().item<float>(), 4.0f * 1024 * 1024);
    }
    EXPECT_EQ(allocator.keptBytes(), 16 * MiB);
    { at::Tensor t = at::ones({16}); }
    EXPECT_EQ(allocator.keptBytes(), 16 * MiB);
}

// A prediction's freed blocks stay for the next one until the runtime gives them back (the
// engine does after a while without a request).
TEST_F(LargeBlockAllocatorTest, APredictionKeepsItsBlocksUntilTheRuntimeGivesThemBack) {
    TorchRuntime runtime;
    torch::jit::Module m("M");
    m.define("def forward(self, x):\n"
             "    return (x * 2.0 + 1.0).sum()\n");
    const std::string path = testing::TempDir() + "/kept-blocks.pt";
    m.save(path);
    runtime.load(path);
    std::vector<std::pair<std::string, TensorData>> inputs;
    inputs.emplace_back("x", TensorData{{1024, 1024}, std::vector<float>(1024 * 1024, 1.0f)});
    const ModelOutput out = runtime.predict(std::move(inputs), false);
    ASSERT_EQ(out.kind, ModelReturns::tensor);
    ASSERT_TRUE(out.tensor);
    EXPECT_FLOAT_EQ(out.tensor->values.at(0), 3.0f * 1024 * 1024);
    EXPECT_GE(allocator.keptBytes(), 4 * MiB);
    runtime.releaseKept();
    EXPECT_EQ(allocator.keptBytes(), 0u);
}

} // namespace
} // namespace quillo
