#pragma once

#include "engine/TorchModel.h"

#include <cstdint>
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
    predict = 3, // warm-up flag, inputs -> TorchModel::Output
    quit = 4,    // -> (the engine exits)
};

enum class Reply : std::uint8_t {
    ok = 0,
    error = 1, // message: the runtime's error, one line
};

// What a loaded model tells about itself.
struct Description {
    TorchModel::Signature signature;
    // The integer attributes and constants of the top module.
    std::map<std::string, std::int64_t> intAttributes;
    // Threads that predictions run on.
    std::int32_t threads = 1;
};

// Thrown by Reader on a payload that ends early or holds an impossible field.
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
    void output(const TorchModel::Output& out);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void raw(const void* data, std::size_t size);
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    std::uint8_t u8();
    std::uint32_t u32();
    std::int64_t i64();
    double f64();
    std::string str();
    TensorData tensor();
    std::optional<TensorData> optionalTensor();
    Description description();
    TorchModel::Output output();
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    void raw(void* data, std::size_t size);
    std::size_t count(std::size_t elementSize);
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// Frames larger than this are refused: no honest message comes near it, and a damaged length
// must not turn into an allocation of gigabytes.
constexpr std::uint32_t maxFrame = 1u << 30;

// Blocking frame transfer on a socket or pipe. readFrame returns false at the end of the
// stream or on a refused length; writeFrame returns false when the other side is gone. Neither
// raises SIGPIPE.
bool readFrame(int fd, std::vector<std::uint8_t>& payload);
bool writeFrame(int fd, const std::vector<std::uint8_t>& payload);

} // namespace wire
} // namespace quillo
