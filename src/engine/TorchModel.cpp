// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/TorchModel.h"

#include "engine/CpuBudget.h"
#include "engine/EngineProcess.h"
#include "engine/EngineWire.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace quillo {

namespace {

// The size of a model file, for the deadline of its request; 0 when it cannot be read (the
// engine then reports why).
std::uintmax_t fileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::uint64_t valueCount(const std::vector<std::pair<std::string, TensorData>>& inputs) {
    std::uint64_t count = 0;
    for (const auto& input : inputs) {
        count += input.second.values.size();
    }
    return count;
}

std::vector<std::uint8_t> predictRequest(std::vector<std::pair<std::string, TensorData>>& inputs,
                                         wire::PredictKind kind) {
    wire::Writer w;
    std::size_t size = 16;
    for (const auto& [name, data] : inputs) {
        size += sizeof(std::uint32_t) + name.size() + wire::Writer::tensorBytes(data);
    }
    w.reserve(size);
    w.u8(std::uint8_t(wire::Request::predict));
    w.u8(std::uint8_t(kind));
    w.u32(std::uint32_t(inputs.size()));
    for (auto& [name, data] : inputs) {
        w.str(name);
        w.tensor(data);
        // The engine has its copy; ours is not needed any more.
        data.values = {};
    }
    return w.take();
}

// A reply that the client cannot read ends the engine that sent it.
template <typename F> auto readReply(EngineProcess& engine, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const wire::MalformedMessage& e) {
        engine.refuseReply(e.what());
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
    // What the engine says of the model is read once: a restarted engine reads the same file,
    // and other threads may be reading the description meanwhile.
    model->startEngine(&model->signature_, &model->intAttributes_);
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
    engine->call(w.bytes(), EngineDeadline::forCompile(fileSize(inputPath)));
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
    return startEngine(nullptr, nullptr);
}

EngineProcess& TorchModel::startEngine(ModelSignature* signature,
                                       std::map<std::string, std::int64_t>* ints) const {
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
    const std::vector<std::uint8_t> reply =
        fresh->call(w.bytes(), EngineDeadline::forLoad(fileSize(path_)));
    readReply(*fresh, [&] {
        wire::Reader r(reply);
        wire::Description d = r.description();
        r.end();
        if (signature) {
            *signature = std::move(d.signature);
        }
        if (ints) {
            *ints = std::move(d.intAttributes);
        }
        engineThreads_ = d.threads;
    });
    return *fresh;
}

std::optional<std::int64_t> TorchModel::intAttribute(const std::string& name) const {
    const auto found = intAttributes_.find(name);
    return found == intAttributes_.end() ? std::nullopt : std::optional(found->second);
}

ModelOutput TorchModel::call(const std::vector<std::uint8_t>& request,
                             const EngineDeadline& deadline) const {
    EngineProcess& current = engine();
    const std::vector<std::uint8_t> reply = current.call(request, deadline);
    return readReply(current, [&] {
        wire::Reader r(reply);
        ModelOutput out = r.output();
        r.end();
        // What forward returns is of the kind it declares, or nothing at all (an Optional).
        if (out.kind != signature_.returns && out.kind != ModelReturns::nothingUsable) {
            throw wire::MalformedMessage("an output of another kind than the model declares");
        }
        return out;
    });
}

ModelOutput TorchModel::run(std::vector<std::pair<std::string, TensorData>> inputs) const {
    std::lock_guard lock(callMutex_);
    const EngineDeadline deadline = EngineDeadline::forPrediction(valueCount(inputs));
    return call(predictRequest(inputs, wire::PredictKind::run), deadline);
}

void TorchModel::warmUp(std::vector<std::pair<std::string, TensorData>> inputs) const {
    std::lock_guard lock(callMutex_);
    const EngineDeadline deadline = EngineDeadline::forPrediction(valueCount(inputs));
    call(predictRequest(inputs, wire::PredictKind::warmUp), deadline);
}

void TorchModel::rehearse(std::vector<std::pair<std::string, TensorData>> inputs) const {
    std::lock_guard lock(callMutex_);
    const EngineDeadline deadline = EngineDeadline::forPrediction(valueCount(inputs));
    call(predictRequest(inputs, wire::PredictKind::rehearsal), deadline);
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
