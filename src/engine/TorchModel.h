// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/ModelTypes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillo {

class EngineProcess;
struct EngineDeadline;

// A TorchScript module loaded on the CPU for inference. It lives in a quillo-engine process
// of its own (the only program that links libtorch), which this object starts and keeps while
// it lives; everything else sees this class and plain buffers. Errors of the runtime are
// thrown as ModelRuntimeError carrying the first line of libtorch's text. An engine that dies,
// overruns its request's deadline (EngineDeadline) or sends a reply that can't be read is an
// error of the call that was running; it is ended, and the next call starts a new one.
class TorchModel {
public:
    // Loads a model file (.pt) or a compiled model (.ptc).
    static std::shared_ptr<TorchModel> load(const std::string& path);
    // Starts the engine that the next load will use, so that its start-up overlaps what the
    // caller does first. A failure to start is left for that load to report.
    static void startEngineAhead();
    // Ends that engine when no load will follow (the file failed its checksum, say).
    static void endEngineAhead();
    // Loads, puts in eval mode, freezes and saves: the compiled form the installation keeps.
    // Runs in an engine of its own, ended afterwards.
    static void compile(const std::string& inputPath, const std::string& outputPath);

    ~TorchModel();

    // Empty tensorInputs when the module has no `forward`.
    const ModelSignature& signature() const { return signature_; }

    // An integer attribute (or constant) of the module, if it has one of that name.
    std::optional<std::int64_t> intAttribute(const std::string& name) const;

    // One call of `forward` with gradients off; the inputs are passed by argument name.
    // Calls from several threads are served one after the other.
    ModelOutput run(std::vector<std::pair<std::string, TensorData>> inputs) const;
    // A call of `forward` on the prediction threads whose result is dropped: a frozen model's
    // first run prepares its graph, which the first erase would otherwise wait for.
    void warmUp(std::vector<std::pair<std::string, TensorData>> inputs) const;
    // The same, answered before the engine runs it: the engine makes the run afterwards and
    // gives it up as soon as the next call comes (an empty batch stands for a batch of one of
    // zeros, which is not sent).
    void rehearse(std::vector<std::pair<std::string, TensorData>> inputs) const;

    // Ends the engine at once, from any thread: a running call fails with ModelCancelled and
    // the next call starts a new engine.
    void stopEngine() const;

    // A cancellation shared by one piece of work and whoever may end it. While a thread holds
    // a Scope on it, that thread's calls fail with ModelCancelled once it is cancelled, also
    // those not yet made: ending only the running engine would let the work start a new one.
    class Cancellation {
    public:
        void cancel() { cancelled_ = true; }
        bool cancelled() const { return cancelled_; }

        class Scope {
        public:
            explicit Scope(std::shared_ptr<const Cancellation> c);
            ~Scope();
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            std::shared_ptr<const Cancellation> previous_;
        };

    private:
        std::atomic<bool> cancelled_ = false;
    };
    // Cancels c, then ends the engine: c's work fails now or at its next call.
    void cancel(Cancellation& c) const;
    // The engine's process id, or 0 when none runs.
    int enginePid() const;

    // Threads that predictions use in an engine started now: the CPUs this process may use.
    static int inferenceThreads();
    // Threads that predictions use in this model's engine.
    int engineThreads() const { return engineThreads_; }

private:
    explicit TorchModel(std::string path);
    // The running engine with the model loaded, started afresh when the last one ended.
    EngineProcess& engine() const;
    // Starts an engine and loads the model in it; what it says of the model goes where given.
    EngineProcess& startEngine(ModelSignature* signature,
                               std::map<std::string, std::int64_t>* ints) const;
    ModelOutput call(const std::vector<std::uint8_t>& request,
                     const EngineDeadline& deadline) const;

    std::string path_;
    ModelSignature signature_;
    std::map<std::string, std::int64_t> intAttributes_;
    mutable std::atomic<int> engineThreads_ = 1;
    mutable std::mutex callMutex_;   // one request at a time
    mutable std::mutex engineMutex_; // guards engine_ itself, so that stopEngine never waits
    mutable std::shared_ptr<EngineProcess> engine_;
};

} // namespace quillo
