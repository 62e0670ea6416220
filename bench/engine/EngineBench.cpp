// SPDX-License-Identifier: GPL-3.0-or-later
// Engine figures on the benchmark model: where the time of an erase goes, our runtime against
// Python torch, the first run after loading, and memory.
#include "PredictionInputs.h"
#include "engine/CpuBudget.h"
#include "engine/EngineProcess.h"
#include "engine/Inpainter.h"
#include "engine/Lama.h"
#include "engine/TorchModel.h"
#include "engine/process/TorchRuntime.h"
#include "provisioning/ModelChecksum.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace Inpainter = quillo::Inpainter;
using quillo::PixelImage;
using quillo::TorchModel;
namespace fs = std::filesystem;

const std::string modelsDir = QUILLO_BENCH_MODELS;

// The two benchmark models: scripted, and traced as the published checkpoint was exported.
const char* const modelNames[] = {"lama-bench", "lama-bench-traced"};

fs::path sourceModel(int which) {
    return fs::path(modelsDir) / (std::string(modelNames[which]) + ".pt");
}

// A benchmark model as the installation keeps it: compiled once, next to its source.
const std::string& compiledModel(int which = 0) {
    static std::string paths[2];
    static std::once_flag once[2];
    std::call_once(once[which], [which] {
        const fs::path pt = sourceModel(which);
        const fs::path ptc = fs::path(pt).replace_extension(".ptc");
        if (!fs::exists(pt)) {
            return;
        }
        if (!fs::exists(ptc) || fs::last_write_time(ptc) < fs::last_write_time(pt)) {
            // Under another name first, so that a compile that fails leaves no file behind
            // that a later run would take for the compiled model.
            const fs::path partial = fs::path(ptc).concat(".partial");
            TorchModel::compile(pt.string(), partial.string());
            fs::rename(partial, ptc);
        }
        paths[which] = ptc.string();
    });
    return paths[which];
}

bool haveModel(benchmark::State& state, int which = 0) {
    if (compiledModel(which).empty()) {
        state.SkipWithError("No benchmark model: run bench/models-src/make_bench_model.py");
        return false;
    }
    return true;
}

// Loaded as the app loads it: with its warm-up.
std::shared_ptr<TorchModel> loadWarm(int which = 0) {
    std::shared_ptr<TorchModel> model = TorchModel::load(compiledModel(which));
    quillo::Lama::warmUp(*model);
    return model;
}

std::shared_ptr<TorchModel> sharedModel() {
    static std::shared_ptr<TorchModel> model = loadWarm();
    return model;
}

// Other work on the machine: n threads that keep a CPU busy each while this object lives,
// each on its own CPU of `cpus` when given.
class BusyThreads {
public:
    explicit BusyThreads(int n, std::vector<int> cpus = {}) {
        for (int i = 0; i < n; ++i) {
            const int cpu = cpus.empty() ? -1 : cpus[std::size_t(i) % cpus.size()];
            threads_.emplace_back([this, cpu] {
                if (cpu >= 0) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(cpu, &one);
                    sched_setaffinity(0, sizeof one, &one);
                }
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

double residentMB(const char* field, const std::string& path = "/proc/self/status") {
    std::ifstream status(path);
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

// Seconds of one prediction through the engine; outside, if given, gets the part of them that
// was not the model's forward (the transfers, the free-CPU reading, the conversions).
double predictOnce(const TorchModel& model, double* outside = nullptr) {
    auto inputs = quillo::bench::predictionInputs();
    const auto start = std::chrono::steady_clock::now();
    const quillo::ModelOutput out = model.run(std::move(inputs));
    const double s = seconds(start);
    if (outside) {
        *outside = s - out.forwardSeconds;
    }
    return s;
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

// The settings this program added to its own environment for the engine (see main), which
// Python torch must not see: it runs at its defaults.
std::vector<std::string> addedSettings() {
    std::vector<std::string> names;
    const char* added = std::getenv("QUILLO_BENCH_ENGINE_ENV");
    std::istringstream list(added ? added : "");
    for (std::string name; std::getline(list, name, ',');) {
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

// Python torch with a model loaded and warmed up, making one prediction each time it is asked,
// so that it and our engine can take turns prediction by prediction: a drift in the machine's
// speed then meets both alike.
class PythonWorker {
public:
    explicit PythonWorker(const fs::path& model) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec, so that no engine started later holds the worker's input open.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        const std::vector<std::string> hidden = addedSettings();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            for (const std::string& name : hidden) {
                unsetenv(name.c_str());
            }
            execl("/usr/bin/python3", "python3", QUILLO_PYTHON_PREDICT, model.c_str(), "--serve",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
        for (std::string line = readLine(); !line.empty(); line = readLine()) {
            std::sscanf(line.c_str(), "threads %d", &threads_);
            if (line.rfind("ready", 0) == 0) {
                ready_ = true;
                break;
            }
        }
    }
    ~PythonWorker() {
        if (in_) {
            std::fclose(in_);
        }
        if (out_) {
            std::fclose(out_);
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    PythonWorker(const PythonWorker&) = delete;
    PythonWorker& operator=(const PythonWorker&) = delete;

    bool ready() const { return ready_; }
    int threads() const { return threads_; }

    // Seconds of one prediction as Python measured it; 0 when the worker failed.
    double predict() {
        std::fputs("go\n", in_);
        std::fflush(in_);
        const std::string line = readLine();
        return line.empty() ? 0 : std::atof(line.c_str());
    }

private:
    std::string readLine() {
        char line[256];
        return out_ && std::fgets(line, sizeof line, out_) ? std::string(line) : std::string();
    }

    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    bool ready_ = false;
    int threads_ = 0;
};

// The share of CPU time that the hypervisor gave to other machines, from /proc/stat: on a
// shared virtual machine a figure taken while it is high says little.
class StealMeter {
public:
    StealMeter() : start_(read()) {}
    double percent() const {
        const auto end = read();
        const double total = end.total - start_.total;
        return total > 0 ? 100.0 * (end.steal - start_.steal) / total : 0;
    }

private:
    struct Ticks {
        double total = 0;
        double steal = 0;
    };
    static Ticks read() {
        std::ifstream stat("/proc/stat");
        std::string cpu;
        stat >> cpu;
        Ticks t;
        for (int i = 0; i < 8; ++i) {
            double v = 0;
            stat >> v;
            t.total += v;
            if (i == 7) {
                t.steal = v;
            }
        }
        return t;
    }
    Ticks start_;
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// (b) One 800 x 800 prediction of the installed, compiled file through our engine against the
// same model file as published (`.pt`) in Python torch at its default threads, in turns
// (argument 0: the scripted model, 1: the traced one). `ratio` is the median of the ratios
// pair by pair; the iteration time is ours.
void BM_PredictVsPython(benchmark::State& state) {
    const int which = int(state.range(0));
    if (!haveModel(state, which)) {
        return;
    }
    PythonWorker python(sourceModel(which));
    if (!python.ready()) {
        state.SkipWithError("python3 with torch failed");
        return;
    }
    const auto model = which == 0 ? sharedModel() : loadWarm(which);
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    std::vector<double> outside;
    const StealMeter steal;
    for (auto _ : state) {
        double o = 0;
        double p = 0;
        double out = 0;
        // Alternating which goes first, so neither always meets the other's aftermath.
        if (ours.size() % 2 == 0) {
            o = predictOnce(*model, &out);
            p = python.predict();
        } else {
            p = python.predict();
            o = predictOnce(*model, &out);
        }
        if (p <= 0) {
            state.SkipWithError("python3 with torch failed");
            return;
        }
        ours.push_back(o);
        outside.push_back(out);
        theirs.push_back(p);
        ratios.push_back(o / p);
        state.SetIterationTime(o);
    }
    state.counters["ours_s"] = median(ours);
    state.counters["outside_forward_ms"] = 1000 * median(outside);
    state.counters["python_s"] = median(theirs);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["threads"] = model->engineThreads();
    state.counters["python_threads"] = python.threads();
    state.counters["steal_pct"] = steal.percent();
}
BENCHMARK(BM_PredictVsPython)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Engine settings side by side, to choose the defaults: QUILLO_BENCH_SETTINGS holds variants
// separated by ';', each a list of NAME=VALUE given to its own engine (e.g.
// "OMP_NUM_THREADS=7;OMP_NUM_THREADS=15 OMP_WAIT_POLICY=PASSIVE"). The engines take turns on
// the traced model's prediction, with range(0) threads of other work; each variant's median is
// reported, and its median ratio to the first variant.
void BM_EngineSettings(benchmark::State& state) {
    const char* spec = std::getenv("QUILLO_BENCH_SETTINGS");
    if (!spec || !haveModel(state, 1)) {
        state.SkipWithError("Set QUILLO_BENCH_SETTINGS to compare engine settings");
        return;
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> variants;
    std::istringstream list(spec);
    for (std::string variant; std::getline(list, variant, ';');) {
        std::istringstream words(variant);
        variants.emplace_back();
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            variants.back().emplace_back(word.substr(0, eq), word.substr(eq + 1));
        }
    }
    std::vector<std::shared_ptr<TorchModel>> engines;
    for (const auto& variant : variants) {
        // The client passes its environment on; what a variant doesn't name stays as it was.
        std::vector<std::pair<std::string, std::string>> saved;
        for (const auto& [name, value] : variant) {
            const char* old = std::getenv(name.c_str());
            saved.emplace_back(name, old ? old : "\x01");
            setenv(name.c_str(), value.c_str(), 1);
        }
        engines.push_back(loadWarm(1));
        for (const auto& [name, value] : saved) {
            if (value == "\x01") {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    const BusyThreads busy(int(state.range(0)));
    std::vector<std::vector<double>> times(engines.size());
    const StealMeter steal;
    int round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < engines.size(); ++k) {
            const std::size_t i = round % 2 == 0 ? k : engines.size() - 1 - k;
            times[i].push_back(predictOnce(*engines[i]));
        }
        ++round;
    }
    for (std::size_t i = 0; i < engines.size(); ++i) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < times[i].size(); ++r) {
            ratios.push_back(times[i][r] / times[0][r]);
        }
        const std::string tag = "v" + std::to_string(i);
        state.counters[tag + "_s"] = median(times[i]);
        state.counters[tag + "_ratio"] = median(ratios);
    }
    state.counters["steal_pct"] = steal.percent();
}
BENCHMARK(BM_EngineSettings)
    ->Arg(0)
    ->Arg(8)
    ->Iterations(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Loading the installed model as the app does: the engine started ahead while the file's
// checksum is computed, then the load and its warm-up (`load_s`); `checksum_s` is the part of
// the checksum.
void BM_LoadInstalled(benchmark::State& state) {
    const int which = int(state.range(0));
    if (!haveModel(state, which)) {
        return;
    }
    double checksum = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TorchModel::startEngineAhead();
        benchmark::DoNotOptimize(
            quillo::ModelChecksum::of(QString::fromStdString(compiledModel(which))));
        checksum += seconds(start);
        auto model = loadWarm(which);
        // Ending the engine belongs to the next model's time, not to this load's.
        state.SetIterationTime(seconds(start));
        model.reset();
    }
    state.counters["checksum_s"] = checksum / double(state.iterations());
}
BENCHMARK(BM_LoadInstalled)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

// Compiling the downloaded model as the installation does (freeze and the graph rewrites).
void BM_Compile(benchmark::State& state) {
    const int which = int(state.range(0));
    if (!haveModel(state, which)) {
        return;
    }
    const fs::path out = fs::temp_directory_path() / "quillo-bench-compile.ptc";
    for (auto _ : state) {
        TorchModel::compile(sourceModel(which).string(), out.string());
    }
    fs::remove(out);
}
BENCHMARK(BM_Compile)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
    double firstModel = 0;
    double laterModel = 0;
    double load = 0;
    for (auto _ : state) {
        const auto loadStart = std::chrono::steady_clock::now();
        const auto model = loadWarm();
        load += seconds(loadStart);
        // A person paints a stroke before the first erase, while the engine rehearses the
        // real size; without the pause the erase ends the rehearsal at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
        Inpainter::Timing t;
        benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model, t));
        first += t.totalSeconds;
        firstModel += t.modelSeconds;
        for (int i = 0; i < 2; ++i) {
            benchmark::DoNotOptimize(Inpainter::run(benchPhoto(), mask, *model, t));
            later += t.totalSeconds / 2;
            laterModel += t.modelSeconds / 2;
        }
    }
    const double n = double(state.iterations());
    state.counters["load_s"] = load / n;
    state.counters["first_s"] = first / n;
    state.counters["later_s"] = later / n;
    state.counters["first_over_later"] = first / later;
    // Inside the model's forward, in the engine: what the rest of the first run adds is the
    // client's and the messages'.
    state.counters["first_model_s"] = firstModel / n;
    state.counters["later_model_s"] = laterModel / n;
}
BENCHMARK(BM_FirstRunAfterLoad)
    ->Args({0, 0})
    ->Args({0, 2000})
    ->Args({8, 0})
    ->Args({8, 2000})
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
            auto inputs = quillo::bench::predictionInputs();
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

// The engine's own high-water mark of resident memory (the model, its prepared weights and
// one prediction's tensors), after its load and warm-up and after one erase of a 1200 x 900
// photo: the window the model sees is the same 800 x 800 as for any photo.
void BM_EnginePeakMemory(benchmark::State& state) {
    if (!haveModel(state, int(state.range(0)))) {
        return;
    }
    const PixelImage small = photo(1200, 900);
    const auto mask = stroke(1200, 900, 300, 200);
    for (auto _ : state) {
        const auto model = loadWarm(int(state.range(0)));
        const std::string status = "/proc/" + std::to_string(model->enginePid()) + "/status";
        state.counters["after_load_MB"] = residentMB("VmHWM", status);
        benchmark::DoNotOptimize(Inpainter::run(small, mask, *model));
        state.counters["engine_peak_MB"] = residentMB("VmHWM", status);
        state.counters["engine_rss_MB"] = residentMB("VmRSS", status);
    }
}
BENCHMARK(BM_EnginePeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The engine confined to one half of this process's CPUs, its predictions in turns with the
// other half idle and kept busy (a thread on each of its CPUs, as `stress-ng --cpu` would):
// work outside its CPUs must not slow it (`busy_over_idle`).
void BM_HalfTheCpus(benchmark::State& state) {
    if (!haveModel(state, 1)) {
        return;
    }
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 2) {
        state.SkipWithError("needs two CPUs");
        return;
    }
    const std::vector<int> others(cpus.begin(), cpus.begin() + long(cpus.size() / 2));
    cpu_set_t half;
    CPU_ZERO(&half);
    for (std::size_t i = cpus.size() / 2; i < cpus.size(); ++i) {
        CPU_SET(cpus[i], &half);
    }
    // The engine inherits the mask of the thread that starts it.
    sched_setaffinity(0, sizeof half, &half);
    const auto model = loadWarm(1);
    sched_setaffinity(0, sizeof all, &all);
    const StealMeter steal;
    double idle = 0;
    double busy = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double pair[2] = {};
        for (int k = 0; k < 2; ++k) {
            // Alternating which goes first, so neither always meets the other's aftermath.
            const bool withOthers = (k == 0) == (ratios.size() % 2 == 0);
            if (withOthers) {
                const BusyThreads work(int(others.size()), others);
                pair[1] = predictOnce(*model);
            } else {
                pair[0] = predictOnce(*model);
            }
        }
        idle += pair[0];
        busy += pair[1];
        ratios.push_back(pair[1] / pair[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(state.iterations());
    state.counters["engine_cpus"] = double(cpus.size() - others.size());
    state.counters["idle_s"] = idle / n;
    state.counters["busy_s"] = busy / n;
    state.counters["busy_over_idle"] = ratios[ratios.size() / 2];
    state.counters["steal_pct"] = steal.percent();
}
BENCHMARK(BM_HalfTheCpus)->Iterations(6)->Unit(benchmark::kSecond)->UseRealTime();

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
        // The names it adds are kept, so that Python torch can be run without them.
        std::string added = ",";
        for (const std::string& setting :
             quillo::EngineProcess::inferenceEnvironment(quillo::CpuBudget::usable())) {
            const auto eq = setting.find('=');
            const std::string name = setting.substr(0, eq);
            if (!std::getenv(name.c_str())) {
                setenv(name.c_str(), setting.substr(eq + 1).c_str(), 0);
                added += name + ",";
            }
        }
        setenv("QUILLO_BENCH_ENGINE_ENV", added.c_str(), 1);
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
