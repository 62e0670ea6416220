// Engine figures on the benchmark model: where the time of an erase goes, our runtime against
// Python torch, the first run after loading, and memory.
#include "engine/CpuBudget.h"
#include "engine/EngineProcess.h"
#include "engine/Inpainter.h"
#include "engine/Lama.h"
#include "engine/TorchModel.h"
#include "engine/process/TorchRuntime.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace Inpainter = quillo::Inpainter;
using quillo::PixelImage;
using quillo::TorchModel;
namespace fs = std::filesystem;

const std::string modelsDir = QUILLO_BENCH_MODELS;

// The benchmark model as the installation keeps it: compiled once, next to its source.
const std::string& compiledModel() {
    static std::string path;
    static std::once_flag once;
    std::call_once(once, [] {
        const fs::path pt = fs::path(modelsDir) / "lama-bench.pt";
        const fs::path ptc = fs::path(modelsDir) / "lama-bench.ptc";
        if (!fs::exists(pt)) {
            return;
        }
        if (!fs::exists(ptc) || fs::last_write_time(ptc) < fs::last_write_time(pt)) {
            TorchModel::compile(pt.string(), ptc.string());
        }
        path = ptc.string();
    });
    return path;
}

bool haveModel(benchmark::State& state) {
    if (compiledModel().empty()) {
        state.SkipWithError("No benchmark model: run bench/models-src/make_bench_model.py");
        return false;
    }
    return true;
}

// Loaded as the app loads it: with its warm-up.
std::shared_ptr<TorchModel> loadWarm() {
    std::shared_ptr<TorchModel> model = TorchModel::load(compiledModel());
    quillo::Lama::warmUp(*model);
    return model;
}

std::shared_ptr<TorchModel> sharedModel() {
    static std::shared_ptr<TorchModel> model = loadWarm();
    return model;
}

// Other work on the machine: n threads that keep a CPU busy each while this object lives.
class BusyThreads {
public:
    explicit BusyThreads(int n) {
        for (int i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    x = x + 1;
                }
            });
        }
    }
    ~BusyThreads() {
        stop_ = true;
        for (auto& t : threads_) {
            t.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

PixelImage photo(int w, int h) {
    PixelImage::Bytes bytes(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bytes.data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x / 12 + y / 20);
            p[1] = std::uint8_t(128 + 100 * ((x / 64 + y / 64) % 2));
            p[2] = std::uint8_t(y / 9);
            p[3] = 255;
        }
    }
    return PixelImage(w, h, std::move(bytes));
}

// A painted box with the soft rim a brush leaves.
std::vector<std::uint8_t> stroke(int w, int h, int bw, int bh) {
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    const int x0 = w / 2 - bw / 2;
    const int y0 = h / 2 - bh / 2;
    for (int y = y0; y < y0 + bh; ++y) {
        for (int x = x0; x < x0 + bw; ++x) {
            const int edge = std::min({x - x0, x0 + bw - 1 - x, y - y0, y0 + bh - 1 - y});
            mask[std::size_t(y) * w + x] = std::uint8_t(std::min(255, 32 + edge * 28));
        }
    }
    return mask;
}

const PixelImage& benchPhoto() {
    static const PixelImage p = photo(3072, 2304);
    return p;
}

double residentMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream in(line.substr(key.size()));
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

// The kernel's high-water mark of resident memory starts again from the current size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

quillo::TensorData filled(std::vector<std::int64_t> shape, float value) {
    std::int64_t count = 1;
    for (auto d : shape) {
        count *= d;
    }
    return {std::move(shape), std::vector<float>(std::size_t(count), value)};
}

// The inputs of one 800 x 800 prediction with a painted box.
std::vector<std::pair<std::string, quillo::TensorData>> predictInputs() {
    auto image = filled({1, 3, 800, 800}, 0.5f);
    auto mask = filled({1, 1, 800, 800}, 0.0f);
    for (int y = 300; y < 500; ++y) {
        std::fill_n(mask.values.begin() + y * 800 + 250, 300, 1.0f);
    }
    return {{"image", std::move(image)}, {"mask", std::move(mask)}};
}

double predictOnce(const TorchModel& model) {
    auto inputs = predictInputs();
    const auto start = std::chrono::steady_clock::now();
    model.run(std::move(inputs));
    return seconds(start);
}
// (a) Time in the model against everything else of one erase on a 3072 x 2304 photo.
void BM_InpainterRun(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    const auto model = sharedModel();
    const auto mask = stroke(3072, 2304, int(state.range(0)), int(state.range(1)));
    double model_s = 0;
    double other_s = 0;
    for (auto _ : state) {
        Inpainter::Timing t;
        benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model, t));
        model_s += t.modelSeconds;
        other_s += t.totalSeconds - t.modelSeconds;
    }
    const double n = double(state.iterations());
    state.counters["model_s"] = model_s / n;
    state.counters["other_ms"] = 1000 * other_s / n;
    state.counters["other_pct"] = 100 * other_s / model_s;
}
BENCHMARK(BM_InpainterRun)
    ->Args({300, 200})
    ->Args({1000, 200})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Means and bests of the Python run, for the comparison; the best of a few runs is the figure
// least disturbed by anything else on the machine.
double pythonSeconds = 0;
double pythonBest = 0;

// (b) The same 800 x 800 prediction, Python torch at its default threads ...
void BM_Predict_PythonTorch(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    for (auto _ : state) {
        const std::string command = std::string("/usr/bin/python3 ") + QUILLO_PYTHON_PREDICT +
                                    " '" + compiledModel() + "' 4";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("Couldn't start python3");
            return;
        }
        char line[256];
        std::string last;
        int threads = 0;
        double best = 0;
        while (std::fgets(line, sizeof line, pipe)) {
            if (std::sscanf(line, "threads %d", &threads) != 1 &&
                std::sscanf(line, "best %lf", &best) != 1) {
                last = line;
            }
        }
        if (pclose(pipe) != 0 || last.empty()) {
            state.SkipWithError("python3 with torch failed");
            return;
        }
        pythonSeconds = std::stod(last);
        pythonBest = best;
        state.SetIterationTime(pythonSeconds);
        state.counters["threads"] = threads;
        state.counters["best_s"] = best;
    }
}
BENCHMARK(BM_Predict_PythonTorch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ... and through our runtime adapter.
void BM_Predict_Ours(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    const auto model = sharedModel();
    double total = 0;
    double best = 1e9;
    for (auto _ : state) {
        const double s = predictOnce(*model);
        total += s;
        best = std::min(best, s);
        state.SetIterationTime(s);
    }
    state.counters["threads"] = TorchModel::inferenceThreads();
    state.counters["best_s"] = best;
    if (pythonSeconds > 0) {
        state.counters["ratio_vs_python"] = total / double(state.iterations()) / pythonSeconds;
        state.counters["best_ratio"] = best / pythonBest;
    }
}
BENCHMARK(BM_Predict_Ours)->Iterations(4)->UseManualTime()->Unit(benchmark::kSecond);

// (c) The first erase after loading (the warm-up included, as the app loads) against the ones
// after it, idle and with range(0) threads of other work.
void BM_FirstRunAfterLoad(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    const BusyThreads busy(int(state.range(0)));
    const auto mask = stroke(3072, 2304, 300, 200);
    double first = 0;
    double later = 0;
    double load = 0;
    for (auto _ : state) {
        const auto loadStart = std::chrono::steady_clock::now();
        const auto model = loadWarm();
        load += seconds(loadStart);
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model));
        first += seconds(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2; ++i) {
            benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model));
        }
        later += seconds(start) / 2;
    }
    const double n = double(state.iterations());
    state.counters["load_s"] = load / n;
    state.counters["first_s"] = first / n;
    state.counters["later_s"] = later / n;
    state.counters["first_over_later"] = first / later;
}
BENCHMARK(BM_FirstRunAfterLoad)
    ->Arg(0)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The same prediction through the engine process and through libtorch in this process (with
// the engine's environment, see main), in turns, idle and with range(0) threads of other work.
void BM_EngineVsInProcess(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    const auto model = sharedModel();
    static quillo::TorchRuntime runtime;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        runtime.load(compiledModel());
        std::vector<std::pair<std::string, quillo::TensorData>> warm = {
            {"image", filled({1, 3, 64, 64}, 0.0f)}, {"mask", filled({1, 1, 64, 64}, 0.0f)}};
        runtime.predict(std::move(warm), true);
    });
    const BusyThreads busy(int(state.range(0)));
    double engine = 0;
    double inProcess = 0;
    int turn = 0;
    for (auto _ : state) {
        const auto viaEngine = [&] { engine += predictOnce(*model); };
        const auto here = [&] {
            auto inputs = predictInputs();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(runtime.predict(std::move(inputs), false));
            inProcess += seconds(start);
        };
        // Alternating which goes first, so neither always meets the other's aftermath.
        if (turn++ % 2 == 0) {
            viaEngine();
            here();
        } else {
            here();
            viaEngine();
        }
    }
    const double n = double(state.iterations());
    state.counters["engine_s"] = engine / n;
    state.counters["in_process_s"] = inProcess / n;
    state.counters["engine_over_in_process"] = engine / inProcess;
    state.counters["threads"] = model->engineThreads();
}
BENCHMARK(BM_EngineVsInProcess)
    ->Arg(0)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// (d) Peak resident memory of one erase, model and photo included.
void BM_PeakMemory(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    const auto model = sharedModel();
    const auto mask = stroke(3072, 2304, 1000, 200);
    for (auto _ : state) {
        state.PauseTiming();
        const double before = residentMB("VmRSS");
        resetPeak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model));
        state.counters["rss_before_MB"] = before;
        state.counters["peak_MB"] = residentMB("VmHWM");
    }
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// (e) Twenty erases in a row: resident memory after each must not keep growing.
void BM_TwentyRuns(benchmark::State& state) {
    if (!haveModel(state)) {
        return;
    }
    const auto model = sharedModel();
    const auto mask = stroke(3072, 2304, 300, 200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model));
        const double afterFirst = residentMB("VmRSS");
        double highest = afterFirst;
        double last = afterFirst;
        for (int i = 1; i < 20; ++i) {
            benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model));
            last = residentMB("VmRSS");
            highest = std::max(highest, last);
        }
        state.counters["rss_after_1_MB"] = afterFirst;
        state.counters["rss_after_20_MB"] = last;
        state.counters["growth_MB"] = last - afterFirst;
        state.counters["highest_MB"] = highest;
    }
}
BENCHMARK(BM_TwentyRuns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// The in-process side runs with the environment the engine gets (OpenMP's wait policy and
// thread count are read once, when libgomp starts): set it and start again.
int main(int argc, char** argv) {
    if (!std::getenv("QUILLO_BENCH_ENGINE_ENV")) {
        for (const std::string& setting :
             quillo::EngineProcess::inferenceEnvironment(quillo::CpuBudget::usable())) {
            const auto eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 0);
        }
        setenv("QUILLO_BENCH_ENGINE_ENV", "1", 1);
        execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
