// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/ModelTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo {

// The messages between a client and quillo-engine, the one process that runs libtorch. Each
// message is a frame: its length as 4 little-endian bytes, then the payload. A request starts
// with its Request byte, a reply with its Reply byte; the fields follow in the order the
// encoders below write them.
namespace wire {

enum class Request : std::uint8_t {
    compile = 1, // input path, output path -> ok
    load = 2,    // path -> Description
    predict = 3, // kind (PredictKind), inputs -> ModelOutput
    quit = 4,    // -> (the engine exits)
};

// What a predict request asks for.
enum class PredictKind : std::uint8_t {
    run = 0,
    warmUp = 1, // the result is dropped (an empty output comes back)
    // Answered at once with an empty output; then the engine runs the inputs (an empty batch
    // made a batch of one of zeros), its result dropped, until its next request comes.
    rehearsal = 2,
};

enum class Reply : std::uint8_t {
    ok = 0,
    error = 1, // message: the runtime's error, one line
};

// What a loaded model tells about itself.
struct Description {
    ModelSignature signature;
    // The integer attributes and constants of the top module.
    std::map<std::string, std::int64_t> intAttributes;
    // Threads that predictions run on.
    std::int32_t threads = 1;
};

// Thrown by Reader on a payload that ends early, holds an impossible field or goes on past its
// end; what() says which, in a few words ("it ends early") that each side puts into its message.
class MalformedMessage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void str(const std::string& s);
    void tensor(const TensorData& t);
    void optionalTensor(const std::optional<TensorData>& t);
    void description(const Description& d);
    void output(const ModelOutput& out);

    // Room for `more` bytes after those written, so that a message of tensors is one buffer
    // instead of a growing series of them, each a copy of the last.
    void reserve(std::size_t more) { bytes_.reserve(bytes_.size() + more); }
    // What tensor(t) writes, in bytes.
    static std::size_t tensorBytes(const TensorData& t);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The message, without a copy of it; the writer is empty afterwards.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void raw(const void* data, std::size_t size);
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    // Reads bytes in place: they must outlive the reader.
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    explicit Reader(std::vector<std::uint8_t>&&) = delete;

    std::uint8_t u8();
    std::uint32_t u32();
    std::int64_t i64();
    double f64();
    std::string str();
    TensorData tensor();
    std::optional<TensorData> optionalTensor();
    Description description();
    ModelOutput output();
    bool atEnd() const { return pos_ == bytes_.size(); }
    // Throws MalformedMessage unless the whole payload has been read.
    void end() const;

private:
    void raw(void* data, std::size_t size);
    std::size_t count(std::size_t elementSize);
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// Frames larger than this are refused: no honest message comes near it, and a damaged length
// must not turn into an allocation of gigabytes.
constexpr std::uint32_t maxFrame = 1u << 30;

// How a frame transfer ended.
enum class Transfer {
    done,
    closed,    // the other side is gone (or the stream ended)
    oversized, // the frame's length is above maxFrame
    abandoned, // the waiter gave up
};

// Called when a non-blocking descriptor has no data (POLLIN) or no room (POLLOUT) yet: waits
// until it has, or returns false to give the transfer up.
using Waiter = std::function<bool(int fd, short events)>;

// Frame transfer on a socket or pipe: blocking, or through wait on a non-blocking one.
// Neither raises SIGPIPE.
Transfer readFrame(int fd, std::vector<std::uint8_t>& payload, const Waiter& wait = {});
Transfer writeFrame(int fd, const std::vector<std::uint8_t>& payload, const Waiter& wait = {});

} // namespace wire
} // namespace quillo
