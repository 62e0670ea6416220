#include "engine/EngineWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace quillo::wire {

namespace {

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bool socket = true;
    while (size > 0) {
        // send() with MSG_NOSIGNAL: a dead peer is an error to report, not a signal that ends us.
        ssize_t n = socket ? ::send(fd, p, size, MSG_NOSIGNAL) : ::write(fd, p, size);
        if (n < 0 && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

void Writer::raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

// The engine and its client always run on the same machine, so numbers travel in its own byte
// order; only the frame length is fixed as little-endian.
void Writer::u32(std::uint32_t v) {
    raw(&v, sizeof v);
}

void Writer::i64(std::int64_t v) {
    raw(&v, sizeof v);
}

void Writer::f64(double v) {
    raw(&v, sizeof v);
}

void Writer::str(const std::string& s) {
    u32(std::uint32_t(s.size()));
    raw(s.data(), s.size());
}

void Writer::tensor(const TensorData& t) {
    u32(std::uint32_t(t.shape.size()));
    for (const std::int64_t d : t.shape) {
        i64(d);
    }
    i64(std::int64_t(t.values.size()));
    raw(t.values.data(), t.values.size() * sizeof(float));
}

void Writer::optionalTensor(const std::optional<TensorData>& t) {
    u8(t ? 1 : 0);
    if (t) {
        tensor(*t);
    }
}

void Writer::description(const Description& d) {
    u32(std::uint32_t(d.signature.tensorInputs.size()));
    for (const std::string& name : d.signature.tensorInputs) {
        str(name);
    }
    u8(std::uint8_t(d.signature.returns));
    i64(std::int64_t(d.signature.firstTensorInTuple));
    u32(std::uint32_t(d.intAttributes.size()));
    for (const auto& [name, value] : d.intAttributes) {
        str(name);
        i64(value);
    }
    u32(std::uint32_t(d.threads));
}

void Writer::output(const TorchModel::Output& out) {
    u8(std::uint8_t(out.kind));
    f64(out.forwardSeconds);
    optionalTensor(out.tensor);
    u32(std::uint32_t(out.tuple.size()));
    for (const auto& t : out.tuple) {
        optionalTensor(t);
    }
    u32(std::uint32_t(out.dict.size()));
    for (const auto& [key, t] : out.dict) {
        str(key);
        optionalTensor(t);
    }
}

void Reader::raw(void* data, std::size_t size) {
    if (size > bytes_.size() - pos_) {
        throw MalformedMessage("The model engine sent a truncated message.");
    }
    std::memcpy(data, bytes_.data() + pos_, size);
    pos_ += size;
}

std::size_t Reader::count(std::size_t elementSize) {
    const std::uint32_t n = u32();
    if (elementSize > 0 && n > (bytes_.size() - pos_) / elementSize) {
        throw MalformedMessage("The model engine sent a truncated message.");
    }
    return n;
}

std::uint8_t Reader::u8() {
    std::uint8_t v;
    raw(&v, sizeof v);
    return v;
}

std::uint32_t Reader::u32() {
    std::uint32_t v;
    raw(&v, sizeof v);
    return v;
}

std::int64_t Reader::i64() {
    std::int64_t v;
    raw(&v, sizeof v);
    return v;
}

double Reader::f64() {
    double v;
    raw(&v, sizeof v);
    return v;
}

std::string Reader::str() {
    std::string s(count(1), '\0');
    raw(s.data(), s.size());
    return s;
}

TensorData Reader::tensor() {
    TensorData t;
    t.shape.resize(count(sizeof(std::int64_t)));
    std::int64_t expected = 1;
    for (std::int64_t& d : t.shape) {
        d = i64();
        if (d < 0) {
            throw MalformedMessage("The model engine sent a tensor of negative size.");
        }
        expected = d == 0 || expected <= INT64_MAX / d ? expected * d : INT64_MAX;
    }
    const std::int64_t n = i64();
    if (n != expected || std::uint64_t(n) > (bytes_.size() - pos_) / sizeof(float)) {
        throw MalformedMessage("The model engine sent a tensor that doesn't match its shape.");
    }
    t.values.resize(std::size_t(n));
    raw(t.values.data(), t.values.size() * sizeof(float));
    return t;
}

std::optional<TensorData> Reader::optionalTensor() {
    if (u8() == 0) {
        return std::nullopt;
    }
    return tensor();
}

namespace {

TorchModel::Returns returnsFrom(std::uint8_t v) {
    if (v > std::uint8_t(TorchModel::Returns::dict)) {
        throw MalformedMessage("The model engine sent an unknown kind of output.");
    }
    return TorchModel::Returns(v);
}

} // namespace

Description Reader::description() {
    Description d;
    const std::size_t inputs = count(sizeof(std::uint32_t));
    for (std::size_t i = 0; i < inputs; ++i) {
        d.signature.tensorInputs.push_back(str());
    }
    d.signature.returns = returnsFrom(u8());
    d.signature.firstTensorInTuple = std::size_t(i64());
    const std::size_t ints = count(sizeof(std::uint32_t) + sizeof(std::int64_t));
    for (std::size_t i = 0; i < ints; ++i) {
        std::string name = str();
        d.intAttributes[name] = i64();
    }
    d.threads = std::int32_t(u32());
    return d;
}

TorchModel::Output Reader::output() {
    TorchModel::Output out;
    out.kind = returnsFrom(u8());
    out.forwardSeconds = f64();
    out.tensor = optionalTensor();
    const std::size_t tuple = count(1);
    for (std::size_t i = 0; i < tuple; ++i) {
        out.tuple.push_back(optionalTensor());
    }
    const std::size_t dict = count(sizeof(std::uint32_t) + 1);
    for (std::size_t i = 0; i < dict; ++i) {
        std::string key = str();
        out.dict[key] = optionalTensor();
    }
    return out;
}

bool readFrame(int fd, std::vector<std::uint8_t>& payload) {
    std::uint8_t header[4];
    if (!readAll(fd, header, sizeof header)) {
        return false;
    }
    const std::uint32_t size = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                               std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    if (size > maxFrame) {
        return false;
    }
    payload.resize(size);
    return readAll(fd, payload.data(), size);
}

bool writeFrame(int fd, const std::vector<std::uint8_t>& payload) {
    if (payload.size() > maxFrame) {
        return false;
    }
    const auto size = std::uint32_t(payload.size());
    const std::uint8_t header[4] = {std::uint8_t(size), std::uint8_t(size >> 8),
                                    std::uint8_t(size >> 16), std::uint8_t(size >> 24)};
    return writeAll(fd, header, sizeof header) && writeAll(fd, payload.data(), payload.size());
}

} // namespace quillo::wire
