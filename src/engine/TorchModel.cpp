#include "engine/TorchModel.h"

#include "engine/CpuBudget.h"
#include "engine/EngineProcess.h"
#include "engine/EngineWire.h"

#include <utility>

namespace quillo {

namespace {

std::vector<std::uint8_t> predictRequest(std::vector<std::pair<std::string, TensorData>>& inputs,
                                         bool warmUp) {
    wire::Writer w;
    w.u8(std::uint8_t(wire::Request::predict));
    w.u8(warmUp ? 1 : 0);
    w.u32(std::uint32_t(inputs.size()));
    for (auto& [name, data] : inputs) {
        w.str(name);
        w.tensor(data);
        // The engine has its copy; ours is not needed any more.
        data.values = {};
    }
    return w.bytes();
}

template <typename F> auto readReply(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const wire::MalformedMessage& e) {
        throw ModelRuntimeError(e.what());
    }
}

} // namespace

TorchModel::TorchModel(std::string path) : path_(std::move(path)) {}

TorchModel::~TorchModel() = default;

int TorchModel::inferenceThreads() {
    return CpuBudget::usable();
}

std::shared_ptr<TorchModel> TorchModel::load(const std::string& path) {
    std::shared_ptr<TorchModel> model(new TorchModel(path));
    std::lock_guard lock(model->callMutex_);
    model->engine();
    return model;
}

void TorchModel::startEngineAhead() {
    try {
        EngineProcess::startAhead();
    } catch (const ModelRuntimeError&) {
    }
}

void TorchModel::endEngineAhead() {
    EngineProcess::endAhead();
}

void TorchModel::compile(const std::string& inputPath, const std::string& outputPath) {
    const std::unique_ptr<EngineProcess> engine = EngineProcess::start();
    wire::Writer w;
    w.u8(std::uint8_t(wire::Request::compile));
    w.str(inputPath);
    w.str(outputPath);
    engine->call(w.bytes());
}

namespace {
// The cancellation of the work this thread is doing, if any.
thread_local std::shared_ptr<const TorchModel::Cancellation> threadCancellation;

// Under engineMutex_: cancel() sets the flag before it takes that lock, so a call either sees
// the flag here or has its engine in engine_, where cancel() ends it.
void throwIfCancelled() {
    if (threadCancellation && threadCancellation->cancelled()) {
        throw ModelCancelled("Cancelled.");
    }
}
} // namespace

TorchModel::Cancellation::Scope::Scope(std::shared_ptr<const Cancellation> c)
    : previous_(std::exchange(threadCancellation, std::move(c))) {}

TorchModel::Cancellation::Scope::~Scope() {
    threadCancellation = std::move(previous_);
}

void TorchModel::cancel(Cancellation& c) const {
    c.cancel();
    stopEngine();
}

EngineProcess& TorchModel::engine() const {
    std::shared_ptr<EngineProcess> current;
    {
        std::lock_guard lock(engineMutex_);
        throwIfCancelled();
        current = engine_;
    }
    if (current && current->alive()) {
        return *current;
    }
    std::shared_ptr<EngineProcess> fresh = EngineProcess::start();
    {
        std::lock_guard lock(engineMutex_);
        if (threadCancellation && threadCancellation->cancelled()) {
            fresh->kill();
        }
        throwIfCancelled();
        engine_ = fresh;
    }
    wire::Writer w;
    w.u8(std::uint8_t(wire::Request::load));
    w.str(path_);
    const std::vector<std::uint8_t> reply = fresh->call(w.bytes());
    readReply([&] {
        wire::Reader r(reply);
        const wire::Description d = r.description();
        // A restarted engine reads the same file again: what it says was known already, and
        // other threads may be reading it.
        if (!described_) {
            auto* self = const_cast<TorchModel*>(this);
            self->signature_ = d.signature;
            self->intAttributes_ = d.intAttributes;
            described_ = true;
        }
        engineThreads_ = d.threads;
    });
    return *fresh;
}

std::optional<std::int64_t> TorchModel::intAttribute(const std::string& name) const {
    const auto found = intAttributes_.find(name);
    return found == intAttributes_.end() ? std::nullopt : std::optional(found->second);
}

TorchModel::Output TorchModel::call(const std::vector<std::uint8_t>& request) const {
    const std::vector<std::uint8_t> reply = engine().call(request);
    return readReply([&] {
        wire::Reader r(reply);
        return r.output();
    });
}

TorchModel::Output TorchModel::run(std::vector<std::pair<std::string, TensorData>> inputs) const {
    std::lock_guard lock(callMutex_);
    return call(predictRequest(inputs, false));
}

void TorchModel::warmUp(std::vector<std::pair<std::string, TensorData>> inputs) const {
    std::lock_guard lock(callMutex_);
    call(predictRequest(inputs, true));
}

void TorchModel::stopEngine() const {
    std::shared_ptr<EngineProcess> current;
    {
        std::lock_guard lock(engineMutex_);
        current = engine_;
    }
    if (current) {
        current->kill();
    }
}

int TorchModel::enginePid() const {
    std::lock_guard lock(engineMutex_);
    return engine_ && engine_->alive() ? int(engine_->pid()) : 0;
}

} // namespace quillo
