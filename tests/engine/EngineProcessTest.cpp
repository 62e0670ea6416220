// SPDX-License-Identifier: GPL-3.0-or-later
// The model runs in quillo-engine: whatever a model file does to libtorch, this process lives on
// and the operation that was running fails with a message.
#include "engine/EngineProcess.h"

#include "ScriptModelTest.h"
#include "engine/CpuBudget.h"
#include "engine/EngineWire.h"
#include "engine/Lama.h"
#include "engine/TorchModel.h"
#include "support/ScopedEnv.h"
#include "support/TinyModels.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillo {
namespace {

using namespace std::chrono_literals;

// Gives each test a temporary directory for its model files and small models to put there: one
// that fills, to show that engines still work, and one that can be kept busy for as long as a test
// needs.
class EngineProcessTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // A good model still loads and predicts in a fresh engine.
    void expectGoodModelWorks() {
        const std::string p = path("good.pt");
        test::saveFillModel(p, 0.0f, 1.0f, 0.0f);
        const auto model = TorchModel::load(p);
        // One pixel, fully masked: the fill colour 0, 1, 0 must replace the image's 0.2 in all
        // three channels.
        const auto out = model->run(
            {{"image", {{1, 3, 1, 1}, {0.2f, 0.2f, 0.2f}}}, {"mask", {{1, 1, 1, 1}, {1.0f}}}});
        ASSERT_TRUE(out.tensor);
        EXPECT_EQ(out.tensor->values, (std::vector<float>{0.0f, 1.0f, 0.0f}));
    }

    // forward runs for minutes when the mask holds paint, and returns the image at once when not.
    std::string saveSlowModel() {
        const std::string p = path("slow.pt");
        test::saveScriptModule(p, "def forward(self, image, mask):\n"
                                  "    x = image\n"
                                  "    if bool(mask.sum() > 0.0):\n"
                                  "        for i in range(1000000000):\n"
                                  "            x = x + 0.0\n"
                                  "    return x\n");
        return p;
    }
    std::shared_ptr<TorchModel> slowModel() { return TorchModel::load(saveSlowModel()); }

    // The mask has a single value, which is therefore its sum. With 1 the slow model enters its
    // loop, with 0 it hands back 0.1, 0.2, 0.3.
    static std::vector<std::pair<std::string, TensorData>> inputs(float mask) {
        return {{"image", {{1, 3, 1, 1}, {0.1f, 0.2f, 0.3f}}}, {"mask", {{1, 1, 1, 1}, {mask}}}};
    }

    QTemporaryDir dir;
};

constexpr auto runtimeMessage = &test::messageOf<ModelRuntimeError>;

// Waits until the engine has spent more CPU time than `since` (clock ticks) by a fifth of a
// second: then it is inside forward, the only part of a prediction that costs that much.
void waitUntilWorking(int engine, long long since) {
    // Up to 6000 waits of 10 ms, so about a minute. The 20 ticks are a fifth of a second at 100
    // ticks a second. The ASSERT below leaves only this function, and the calling test goes on.
    for (int i = 0; i < 6000 && EngineProcess::cpuTicks(engine) < since + 20; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(EngineProcess::cpuTicks(engine), since + 20) << "the engine never started working";
}

// Each file is loaded in turn and must end as an exception in this process. The last step loads a
// good model, which shows that the failed engines left nothing behind that stops a new one.
TEST_F(EngineProcessTest, HostileFilesFailTheLoadWithOneLine) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        const char* says; // part of the message
    };
    const std::vector<Case> cases = {
        // The parser overflows the engine's stack.
        {"nested", [](const std::string& p) { test::saveDeeplyNestedModel(p); },
         "The model engine stopped unexpectedly (Segmentation fault)."},
        {"constants", [](const std::string& p) { test::saveCorruptedConstantsModel(p, 20, 6); },
         ""},
        {"constants-head", [](const std::string& p) { test::saveCorruptedConstantsModel(p, 0, 6); },
         "pickle"},
    };
    for (const Case& c : cases) {
        const std::string p = path(std::string(c.name) + ".pt");
        c.write(p);
        const std::string message = runtimeMessage([&] { TorchModel::load(p); });
        EXPECT_FALSE(message.empty()) << c.name;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
        // The message has to be a single line, so a multi-line error from the engine may not come
        // through as it is.
        EXPECT_EQ(message.find('\n'), std::string::npos) << c.name << ": " << message;
    }
    expectGoodModelWorks();
}

TEST_F(EngineProcessTest, KilledMidRunTheCallFailsAndTheNextStartsAFreshEngine) {
    const auto model = slowModel();
    const int first = model->enginePid();
    ASSERT_GT(first, 0);
    // Loading has already cost CPU time, so the ticks are read now and only what is added later
    // counts as work on the prediction.
    const long long idle = EngineProcess::cpuTicks(first);
    // run blocks until the engine replies, so it needs a thread of its own while this one kills
    // the engine.
    auto running = std::async(std::launch::async,
                              [&] { return runtimeMessage([&] { model->run(inputs(1.0f)); }); });
    waitUntilWorking(first, idle);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // A call that hangs fails here after 30 s. The future came from std::async, so its destructor
    // still waits for the thread to finish.
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    const std::string message = running.get();
    EXPECT_NE(message.find("The model engine stopped unexpectedly"), std::string::npos) << message;

    // The same model object is used again: it has to start another engine and load its file there
    // without being told to. The empty mask makes the reply immediate.
    const auto out = model->run(inputs(0.0f));
    ASSERT_TRUE(out.tensor);
    EXPECT_EQ(out.tensor->values, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_NE(model->enginePid(), first);
}

TEST_F(EngineProcessTest, StopEngineCancelsTheRunningCall) {
    const auto model = slowModel();
    const int engine = model->enginePid();
    const long long idle = EngineProcess::cpuTicks(engine);
    // Turns the ways the call can end into words. If stopping the engine surfaced as an ordinary
    // engine failure, the check below would print that message.
    auto running = std::async(std::launch::async, [&]() -> std::string {
        try {
            model->run(inputs(1.0f));
        } catch (const ModelCancelled&) {
            return "cancelled";
        } catch (const ModelRuntimeError& e) {
            return e.what();
        }
        return "finished";
    });
    waitUntilWorking(engine, idle);
    model->stopEngine();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get(), "cancelled");
    // A pid of 0 means that the model has no engine at the moment. The next run starts one.
    EXPECT_EQ(model->enginePid(), 0);
    EXPECT_TRUE(model->run(inputs(0.0f)).tensor);
}

// The engines this process has started and not yet ended.
std::vector<int> childEngines() {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries of /proc whose names are all digits.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The process may end between the listing and this read. The text is then empty, has no
        // closing parenthesis, and the entry is skipped.
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The last parenthesis is searched for because a command name may itself contain spaces
        // and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(quillo-engine)") == std::string::npos) {
            continue;
        }
        // Skips the parenthesis and the space after it. From "812 (quillo-engine) S 640 ..." this
        // leaves "S 640 ...", so the state is S and the parent 640.
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        // A zombie has ended and only waits to be reaped, so it doesn't count as a running engine.
        if (parent == getpid() && state != 'Z') {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// Requests written here, to give an engine deadlines of the test's own.
std::vector<std::uint8_t> loadRequest(const std::string& path) {
    wire::Writer w;
    w.u8(std::uint8_t(wire::Request::load));
    w.str(path);
    return w.bytes();
}

// The fields must be written in the order the engine reads them. The 2 is the number of inputs
// that follow, each a name and its tensor.
std::vector<std::uint8_t> predictRequest(float mask) {
    wire::Writer w;
    w.u8(std::uint8_t(wire::Request::predict));
    w.u8(0);
    w.u32(2);
    w.str("image");
    w.tensor({{1, 3, 1, 1}, {0.1f, 0.2f, 0.3f}});
    w.str("mask");
    w.tensor({{1, 1, 1, 1}, {mask}});
    return w.bytes();
}

TEST_F(EngineProcessTest, AnEngineThatStopsOrOverrunsItsDeadlineIsEndedAsStopped) {
    using std::chrono::milliseconds;
    const std::string slow = saveSlowModel();
    const std::string fifo = path("model.ptc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Long enough for any load, so the one-second limits below apply only to the request under
    // test.
    const EngineDeadline roomy{std::chrono::minutes(10)};
    struct Case {
        const char* name;
        bool stop;                         // SIGSTOP before the request
        std::vector<std::uint8_t> request; // after loading the slow model
        // The first time limits the whole reply, the second how long the engine may go without
        // progress. The stopped and the blocked engine use no CPU and meet the second. The overdue
        // one is busy in its loop, so it is the first that ends it.
        EngineDeadline deadline;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"stopped",
         true,
         predictRequest(0.0f),
         {std::chrono::minutes(10), milliseconds(1000)},
         "The model engine stopped unexpectedly (no progress in 1 s)."},
        // Opening a FIFO waits for a writer that never comes.
        {"blocked",
         false,
         loadRequest(fifo),
         {std::chrono::minutes(10), milliseconds(1000)},
         "The model engine stopped unexpectedly (no progress in 1 s)."},
        {"overdue",
         false,
         predictRequest(1.0f),
         {milliseconds(1000)},
         "The model engine stopped unexpectedly (no reply within 1 s)."},
    };
    for (const Case& c : cases) {
        // Each case ends its engine, so the next needs a new one.
        const std::unique_ptr<EngineProcess> engine = EngineProcess::start();
        engine->call(loadRequest(slow), roomy);
        if (c.stop) {
            // Sent only after the slow model has loaded, since a stopped process couldn't answer
            // that request either.
            ASSERT_EQ(::kill(engine->pid(), SIGSTOP), 0);
        }
        EXPECT_EQ(runtimeMessage([&] { engine->call(c.request, c.deadline); }), c.says) << c.name;
        EXPECT_FALSE(engine->alive()) << c.name;
        // Signal 0 only asks whether the process exists. A zombie still does, so a failure here
        // means that the engine has ended and has been reaped too.
        EXPECT_NE(::kill(engine->pid(), 0), 0) << c.name << ": the engine still runs";
    }
}

TEST_F(EngineProcessTest, TheEngineEndsWhenItsClientIsKilledMidPrediction) {
    // The engine is adopted by this process once its client is gone, so its end can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string slow = saveSlowModel();
    // An engine started ahead would be shared with the client, and outlive it in this process.
    TorchModel::endEngineAhead();
    // The client tells this process through the pipe which engine it has and how much CPU time
    // that engine had used before the prediction.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        const auto model = TorchModel::load(slow);
        const long long started[2] = {model->enginePid(),
                                      EngineProcess::cpuTicks(model->enginePid())};
        if (write(report[1], started, sizeof started) == sizeof started) {
            model->run(inputs(1.0f));
        }
        // _exit keeps the child out of the rest of the test program: no further tests, no fixture
        // destructor removing the directory the parent still uses.
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below returns at once if the client
    // dies before it reports. Otherwise it would wait forever.
    close(report[1]);
    long long started[2] = {0, 0};
    ASSERT_EQ(read(report[0], started, sizeof started), ssize_t(sizeof started));
    close(report[0]);
    const auto engine = pid_t(started[0]);
    waitUntilWorking(engine, started[1]);
    ASSERT_EQ(::kill(client, SIGKILL), 0);
    // Once the client is gone, its engine becomes a child of this process, and waitpid can be used
    // on it.
    ASSERT_EQ(waitpid(client, nullptr, 0), client);
    // The prediction alone would run for minutes.
    pid_t ended = 0;
    // Polls for up to 30 s. An error from waitpid gives -1, which ends the loop as well and fails
    // the comparison below.
    for (int i = 0; i < 3000 && ended == 0; ++i) {
        ended = waitpid(engine, nullptr, WNOHANG);
        if (ended == 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(ended, engine) << "engine " << engine << " outlived its client";
    // An engine still in its loop would use a CPU during the tests that follow.
    if (ended != engine) {
        ::kill(engine, SIGKILL);
        waitpid(engine, nullptr, 0);
    }
}

TEST_F(EngineProcessTest, AnEngineStartedAheadIsTakenByTheNextLoadWithTheSameSettings) {
    const std::string p = path("fill.pt");
    test::saveFillModel(p);
    const std::vector<int> before = childEngines();
    TorchModel::startEngineAhead();
    TorchModel::startEngineAhead(); // one is enough
    std::vector<int> ahead = childEngines();
    ASSERT_EQ(ahead.size(), before.size() + 1);
    // The list has one entry more than before, so at least one pid in it is new and the search
    // can't reach the end.
    const int spare = *std::find_if(ahead.begin(), ahead.end(), [&](int pid) {
        return std::find(before.begin(), before.end(), pid) == before.end();
    });
    const auto model = TorchModel::load(p);
    EXPECT_EQ(model->enginePid(), spare);

    // Started with other settings than the load's: ended, and a fresh engine is started.
    TorchModel::startEngineAhead();
    ahead = childEngines();
    const auto other = [&] {
        // The variable is set only inside this lambda, so the engine started ahead further down
        // gets the normal settings again.
        const test::ScopedEnv oneThread("OMP_NUM_THREADS", "1");
        return TorchModel::load(p);
    }();
    EXPECT_EQ(other->engineThreads(), 1);
    EXPECT_EQ(std::find(ahead.begin(), ahead.end(), other->enginePid()), ahead.end());
    // The unused spare is gone and the new engine has taken its place. With no engines at the
    // start, that is the first model and its spare, then the first model and this one: two both
    // times.
    EXPECT_EQ(childEngines().size(), ahead.size());

    // A load that will not come: the engine started for it is ended.
    TorchModel::startEngineAhead();
    ASSERT_EQ(childEngines().size(), ahead.size() + 1);
    TorchModel::endEngineAhead();
    EXPECT_EQ(childEngines().size(), ahead.size());
}

TEST_F(EngineProcessTest, EndingTheModelEndsItsEngine) {
    auto model = slowModel();
    const int pid = model->enginePid();
    // This is the only owner, so the model is destroyed here. The check follows without a wait, so
    // the engine has to be gone when the destructor returns.
    model.reset();
    EXPECT_NE(::kill(pid, 0), 0) << "engine " << pid << " still runs";
}

TEST_F(EngineProcessTest, PredictionThreadsFollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3) {
        GTEST_SKIP() << "needs three CPUs to restrict to two";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the first two CPUs this process may use. Numbers 0 and 1 needn't be among them, for
    // example in a container.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    // Read before the mask is narrowed. A quota can make it smaller than the number of CPUs, even
    // 1, hence the minimum of it and 2 below.
    const int unrestricted = CpuBudget::usable();
    // A value from the environment would fix the number of threads and hide the effect of the
    // mask.
    const test::ScopedEnv budgetThreads("OMP_NUM_THREADS", std::nullopt);
    const std::string p = path("fill.pt");
    test::saveFillModel(p);
    // The engine is started from this thread, and inherits its mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    std::shared_ptr<TorchModel> model;
    // An exception that left the test here would skip restoring the mask, and later tests would
    // run on two CPUs. For the same reason the model is checked only after the mask is back.
    EXPECT_NO_THROW(model = TorchModel::load(p));
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->engineThreads(), std::min(2, unrestricted));
    EXPECT_EQ(TorchModel::load(p)->engineThreads(), unrestricted);
}

TEST(CpuBudget, QuotasRoundUpAndMaxMeansNoLimit) {
    EXPECT_EQ(CpuBudget::fromCpuMax("max 100000\n"), std::nullopt);
    // The line may or may not end in a newline. The exact 2 stays 2, and only fractions are
    // rounded up.
    EXPECT_EQ(CpuBudget::fromCpuMax("200000 100000\n"), 2);
    EXPECT_EQ(CpuBudget::fromCpuMax("150000 100000"), 2);
    EXPECT_EQ(CpuBudget::fromCpuMax("50000 100000"), 1);
    EXPECT_EQ(CpuBudget::fromCpuMax("garbage"), std::nullopt);
    EXPECT_EQ(CpuBudget::fromQuota(-1, 100000), std::nullopt);
    EXPECT_EQ(CpuBudget::fromQuota(400000, 100000), 4);
    EXPECT_GE(CpuBudget::usable(), 1);
}

TEST_F(EngineProcessTest, AModelThatWouldMaterialiseHugeConstantsIsRefused) {
    // More than the machine's memory, so more than the engine may ever take: freezing leaves
    // the constant unfolded when it cannot be made, and loading (whose warm-up runs it) fails.
    const double physical = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    // An n x n tensor of 4-byte floats then takes 1.2 times the physical memory, or 1.2 times 6
    // GiB on a smaller machine. With 16 GiB, n is 71791 and the tensor about 19.2 GiB.
    const auto n = std::int64_t(std::sqrt(std::max(physical, 6.0 * (1 << 30)) * 1.2 / 4.0));
    const std::string p = path("huge.pt");
    test::saveScriptModule(p, "def forward(self, image, mask):\n"
                              "    return image + torch.ones(" +
                                  std::to_string(n) + ", " + std::to_string(n) + ").sum()\n");
    const std::string compiled = path("huge.ptc");
    TorchModel::compile(p, compiled);
    const std::string message = runtimeMessage([&] { Lama::warmUp(*TorchModel::load(compiled)); });
    // The amount asked for depends on the machine, so only the start of the message is compared.
    EXPECT_EQ(message.rfind("The model needs more memory than it may use (it asked for ", 0), 0u)
        << message;
    expectGoodModelWorks();
}

} // namespace
} // namespace quillo
