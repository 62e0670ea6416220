// SPDX-License-Identifier: GPL-3.0-or-later
// Where the time of one 800 x 800 prediction goes, by kind of operation: the time of every
// operation the model's graph calls (from libtorch's profiling hooks, on the calling thread),
// summed per kind, with the convolutions' arithmetic rate.
//
//     engine_profile MODEL [RUNS [THREADS]]   (threads: the runtime's own count unless given)
#include "PredictionInputs.h"
#include "engine/process/TorchRuntime.h"

#include <ATen/Parallel.h>
#include <ATen/record_function.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
    double seconds = 0;
    double flops = 0;
    int calls = 0;
};

std::map<std::string, Totals> totals;
std::thread::id caller;
thread_local int depth = 0;

struct Context : at::ObserverContext {
    Clock::time_point start;
    std::string kind;
    double flopsPerOutput = 0; // of a convolution, times the output's elements
    double flopsFixed = 0;     // of a transposed one, known from its input
    const void* input = nullptr;
};

// The last 1 x 1 convolution: its input, time and arithmetic.
struct {
    const void* input = nullptr;
    double seconds = 0;
    double flops = 0;
} lastOneByOne;

bool is(const at::RecordFunction& fn, const char* name) {
    return std::strcmp(fn.name(), name) == 0;
}

// The kind of a graph-level operation, and the arithmetic of a convolution.
void describe(const at::RecordFunction& fn, Context& c) {
    const bool conv =
        is(fn, "aten::conv2d") || is(fn, "aten::_convolution") || is(fn, "aten::conv_transpose2d");
    // The interpreter's stack may hold more values than the operation takes, before them.
    const auto all = fn.inputs();
    const auto in = all.size() >= fn.num_inputs() ? all.slice(all.size() - fn.num_inputs()) : all;
    if (conv && in.size() > 6 && in[0].isTensor() && in[1].isTensor()) {
        const at::Tensor& x = in[0].toTensor();
        const at::Tensor& w = in[1].toTensor();
        bool transposed = is(fn, "aten::conv_transpose2d");
        if (is(fn, "aten::_convolution") && in[6].isBool()) {
            transposed = in[6].toBool();
        }
        const double taps = double(w.size(2) * w.size(3));
        if (transposed) {
            c.kind = "transposed conv";
            c.flopsFixed = 2.0 * double(x.numel()) * double(w.size(1)) * taps;
        } else {
            const std::int64_t kh = w.size(2);
            const std::int64_t kw = w.size(3);
            c.flopsPerOutput = 2.0 * double(w.size(1)) * taps;
            c.input = x.data_ptr();
            // A rewritten upsampling is a 1 x 1, 1 x 2, 2 x 1 and 2 x 2 convolution of one
            // input; its 1 x 1 convolution is told from the others by the 1 x 2 that follows.
            if (kh != kw || kh == 2) {
                c.kind = "transposed conv: 4 phase convs";
                if (kh == 1 && lastOneByOne.input == c.input && lastOneByOne.seconds > 0) {
                    Totals& from = totals["1x1 conv"];
                    from.seconds -= lastOneByOne.seconds;
                    from.flops -= lastOneByOne.flops;
                    from.calls -= 1;
                    Totals& to = totals[c.kind];
                    to.seconds += lastOneByOne.seconds;
                    to.flops += lastOneByOne.flops;
                    to.calls += 1;
                }
            } else {
                c.kind = std::to_string(kh) + "x" + std::to_string(kw) + " conv";
            }
        }
    } else if (std::strstr(fn.name(), "quillo::winograd_conv3x3") && in.size() >= 3 &&
               in[1].isTensor()) {
        // Counted as the direct convolution's arithmetic, so the rates compare.
        c.kind = "3x3 conv (Winograd)";
        c.flopsPerOutput = 2.0 * double(in[1].toTensor().size(1)) * 9;
    } else if (std::strstr(fn.name(), "quillo::gemm_conv2d") && in.size() >= 4 &&
               in[1].isTensor()) {
        const at::Tensor& w = in[1].toTensor();
        c.kind = std::to_string(w.size(2)) + "x" + std::to_string(w.size(3)) +
                 (w.size(2) * w.size(3) == 1 ? " conv (sgemm)"
                  : w.size(0) <= 4           ? " conv to " + std::to_string(w.size(0)) + " (direct)"
                                             : " conv (im2col + sgemm)");
        c.flopsPerOutput = 2.0 * double(w.size(1) * w.size(2) * w.size(3));
    } else if (is(fn, "quillo::upsample_phases") && in.size() == 3 && in[0].isTensor() &&
               in[1].isTensorList()) {
        // The transposed convolution's nine taps for each input pixel, its interleave included.
        c.kind = "transposed conv: 4 phase convs";
        c.flopsFixed = 2.0 * double(in[0].toTensor().numel()) *
                       double(in[1].toTensorList().get(0).size(0)) * 9;
    } else if (std::strstr(fn.name(), "fft_")) {
        c.kind = "FFT";
    } else if (is(fn, "aten::pad") || is(fn, "aten::reflection_pad2d") ||
               is(fn, "aten::constant_pad_nd")) {
        c.kind = "pad";
    } else if (is(fn, "aten::pixel_shuffle") || is(fn, "aten::copy_") ||
               (is(fn, "aten::stack") && !in.empty() && in[0].isTensorList() &&
                in[0].toTensorList().size() == 4)) {
        // The four phases of a rewritten upsampling put together: stacked for a pixel shuffle
        // in files compiled before, each copied into its place now.
        c.kind = "transposed conv: interleave";
    } else if (is(fn, "aten::batch_norm")) {
        c.kind = "BatchNorm";
    } else {
        // ENGINE_PROFILE_OTHERS=1 names each of them.
        static const bool named = std::getenv("ENGINE_PROFILE_OTHERS") != nullptr;
        c.kind = named ? std::string("other: ") + fn.name() : "other";
    }
}

std::unique_ptr<at::ObserverContext> onStart(const at::RecordFunction& fn) {
    if (std::this_thread::get_id() != caller || depth++ > 0) {
        return nullptr;
    }
    auto c = std::make_unique<Context>();
    describe(fn, *c);
    c->start = Clock::now();
    return c;
}

void onEnd(const at::RecordFunction& fn, at::ObserverContext* context) {
    if (std::this_thread::get_id() != caller) {
        return;
    }
    --depth;
    auto* c = static_cast<Context*>(context);
    if (!c) {
        return;
    }
    Totals& t = totals[c->kind];
    const double seconds = std::chrono::duration<double>(Clock::now() - c->start).count();
    double flops = c->flopsFixed;
    if (c->flopsPerOutput > 0 && !fn.outputs().empty() && fn.outputs().back().isTensor()) {
        flops += c->flopsPerOutput * double(fn.outputs().back().toTensor().numel());
    }
    t.seconds += seconds;
    t.calls += 1;
    t.flops += flops;
    if (c->kind == "1x1 conv") {
        lastOneByOne = {c->input, seconds, flops};
    }
}

double predict(quillo::TorchRuntime& runtime) {
    return runtime.predict(quillo::bench::predictionInputs(), false).forwardSeconds;
}

void printTable(const char* model, double forward, int runs) {
    double inOps = 0;
    for (const auto& [kind, t] : totals) {
        inOps += t.seconds;
    }
    std::printf("%s: %.3f s a prediction (profiled), %d threads\n\n", model, forward / runs,
                at::get_num_threads());
    std::printf("| Op kind | Calls | Time (s) | Share | GFLOP/s |\n|---|---|---|---|---|\n");
    for (const auto& [kind, t] : totals) {
        std::string rate = "";
        if (t.flops > 0) {
            rate = std::to_string(int(t.flops / t.seconds / 1e9 + 0.5));
        }
        std::printf("| %s | %d | %.3f | %.1f %% | %s |\n", kind.c_str(), t.calls / runs,
                    t.seconds / runs, 100 * t.seconds / inOps, rate.c_str());
    }
}

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The transparent huge pages the kernel has given out so far (/proc/vmstat).
long hugePageFaults() {
    FILE* f = std::fopen("/proc/vmstat", "r");
    long value = -1;
    char name[64];
    long v = 0;
    while (f && std::fscanf(f, "%63s %ld", name, &v) == 2) {
        if (std::strcmp(name, "thp_fault_alloc") == 0) {
            value = v;
        }
    }
    if (f) {
        std::fclose(f);
    }
    return value;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The app's warm-up after a load: a small window, then an empty batch of the real size.
void warmUpAsTheApp(quillo::TorchRuntime& runtime) {
    using quillo::TensorData;
    std::vector<std::pair<std::string, TensorData>> small = {
        {"image", TensorData{{1, 3, 64, 64}, std::vector<float>(3 * 64 * 64)}},
        {"mask", TensorData{{1, 1, 64, 64}, std::vector<float>(64 * 64)}}};
    runtime.predict(std::move(small), true);
    std::vector<std::pair<std::string, TensorData>> empty = {
        {"image", TensorData{{0, 3, 800, 800}, {}}}, {"mask", TensorData{{0, 1, 800, 800}, {}}}};
    // Not as a warm-up, which would pass over its failure: one leaves the preparations to the
    // first run, and it is said here.
    try {
        runtime.predict(std::move(empty), false);
    } catch (const std::exception& e) {
        std::printf("The empty batch of the real size failed: %s\n", e.what());
    }
}

} // namespace

// ENGINE_PROFILE_FIRST=1: warmed up as the app does, each run's table on its own, so that the
// first prediction after a load shows what it does more than the later ones.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: engine_profile MODEL [RUNS [THREADS]]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const bool eachRun = std::getenv("ENGINE_PROFILE_FIRST") != nullptr;
    try {
        // In this process, as the engine runs it, so that the hooks see its operations.
        quillo::TorchRuntime runtime;
        runtime.load(argv[1]);
        if (argc > 3) {
            at::set_num_threads(std::atoi(argv[3]));
        }
        if (eachRun) {
            warmUpAsTheApp(runtime);
        } else {
            predict(runtime);
            predict(runtime);
        }
        caller = std::this_thread::get_id();
        const auto handle = at::addGlobalCallback(at::RecordFunctionCallback(onStart, onEnd)
                                                      .needsInputs(true)
                                                      .needsOutputs(true)
                                                      .scopes({at::RecordScope::FUNCTION}));
        double forward = 0;
        for (int i = 0; i < runs; ++i) {
            const long faultsBefore = minorFaults();
            const long hugeBefore = hugePageFaults();
            if (eachRun) {
                // On the monotonic clock, to find the run in a recording (perf record -k mono).
                std::printf("Run %d starts at %.6f\n", i + 1, monotonicSeconds());
            }
            const double one = predict(runtime);
            forward += one;
            if (eachRun) {
                std::printf("Run %d: %ld page faults, %ld huge pages\n", i + 1,
                            minorFaults() - faultsBefore, hugePageFaults() - hugeBefore);
                printTable(argv[1], one, 1);
                std::printf("\n");
                totals.clear();
            }
        }
        at::removeCallback(handle);
        if (!eachRun) {
            printTable(argv[1], forward, runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
