// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/EngineWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillo::wire {

namespace {

// Moves size bytes at p, step by step (one read or send each), waiting for events where the
// descriptor is not ready.
template <typename Byte, typename Step>
Transfer moveAll(int fd, Byte* p, std::size_t size, short events, const Waiter& wait, Step&& step) {
    while (size > 0) {
        const ssize_t n = step(p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // With no waiter, a descriptor that isn't ready falls through to the check below and
        // counts as closed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait) {
            if (!wait(fd, events)) {
                return Transfer::abandoned;
            }
            continue;
        }
        if (n <= 0) {
            return Transfer::closed;
        }
        // A step may move fewer bytes than asked: after 4 of 10, the next starts at p + 4 with 6
        // left.
        p += n;
        size -= std::size_t(n);
    }
    return Transfer::done;
}

Transfer readAll(int fd, void* data, std::size_t size, const Waiter& wait) {
    return moveAll(fd, static_cast<std::uint8_t*>(data), size, POLLIN, wait,
                   [&](std::uint8_t* at, std::size_t left) { return ::read(fd, at, left); });
}

Transfer writeAll(int fd, const void* data, std::size_t size, const Waiter& wait) {
    // Cleared by the first ENOTSOCK and kept for the rest of this call, so a pipe costs one failed
    // send() instead of one for each step.
    bool socket = true;
    const auto step = [&](const std::uint8_t* at, std::size_t left) {
        // send() with MSG_NOSIGNAL: a dead peer is an error to report, not a signal that ends us.
        if (socket) {
            const ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL);
            if (n >= 0 || errno != ENOTSOCK) {
                return n;
            }
            socket = false;
        }
        return ::write(fd, at, left);
    };
    return moveAll(fd, static_cast<const std::uint8_t*>(data), size, POLLOUT, wait, step);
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
    // The value count goes out although the shape implies it, and Reader::tensor() holds the two
    // against each other. A 2 x 3 tensor takes 4 + 2 * 8 + 8 + 6 * 4 = 52 bytes.
    u32(std::uint32_t(t.shape.size()));
    for (const std::int64_t d : t.shape) {
        i64(d);
    }
    i64(std::int64_t(t.values.size()));
    raw(t.values.data(), t.values.size() * sizeof(float));
}

std::size_t Writer::tensorBytes(const TensorData& t) {
    // The + 1 is the value count that follows the dimensions. This has to change along with
    // tensor(), or output() reserves the wrong amount.
    return sizeof(std::uint32_t) + (t.shape.size() + 1) * sizeof(std::int64_t) +
           t.values.size() * sizeof(float);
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

void Writer::output(const ModelOutput& out) {
    std::size_t tensors = out.tensor ? tensorBytes(*out.tensor) : 0;
    for (const auto& t : out.tuple) {
        tensors += t ? tensorBytes(*t) : 0;
    }
    for (const auto& [key, t] : out.dict) {
        tensors += key.size() + (t ? tensorBytes(*t) : 0);
    }
    // An upper bound: the fixed fields take 1 + 8 + 1 + 4 + 4 = 18 bytes of the 64, and an entry
    // at most 5 of its 8, for a marker and, in the dict, a key length.
    reserve(tensors + 64 + 8 * (out.tuple.size() + out.dict.size()));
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
    // pos_ never passes the end, so this subtraction can't wrap, whereas pos_ + size could for a
    // huge size.
    if (size > bytes_.size() - pos_) {
        throw MalformedMessage("it ends early");
    }
    // An empty tensor's values have no address to copy to.
    if (size > 0) {
        std::memcpy(data, bytes_.data() + pos_, size);
    }
    pos_ += size;
}

std::size_t Reader::count(std::size_t elementSize) {
    const std::uint32_t n = u32();
    // elementSize is the least an element can take when encoded, so a false count fails here
    // before callers allocate or loop for it. With 20 bytes left and 8-byte elements, 2 pass and 3
    // throw.
    if (elementSize > 0 && n > (bytes_.size() - pos_) / elementSize) {
        throw MalformedMessage("it ends early");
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
    // Stays 1 for a shape without dimensions: a scalar has one value.
    std::int64_t expected = 1;
    for (std::int64_t& d : t.shape) {
        d = i64();
        if (d < 0) {
            throw MalformedMessage("a tensor of negative size");
        }
        // The product stops at INT64_MAX instead of overflowing: for 2^40 twice, the second
        // exceeds INT64_MAX / 2^40, about 2^23. A zero is tested first, which avoids dividing by
        // it and makes the product 0 for good.
        expected = d == 0 || expected <= INT64_MAX / d ? expected * d : INT64_MAX;
    }
    const std::int64_t n = i64();
    if (n != expected) {
        throw MalformedMessage("a tensor that doesn't match its shape");
    }
    // n equals a product that is never negative, so the cast keeps its value. The test must
    // precede the resize, which would otherwise allocate whatever the message claims.
    if (std::uint64_t(n) > (bytes_.size() - pos_) / sizeof(float)) {
        throw MalformedMessage("it ends early");
    }
    t.values.resize(std::size_t(n));
    raw(t.values.data(), t.values.size() * sizeof(float));
    return t;
}

std::optional<TensorData> Reader::optionalTensor() {
    const std::uint8_t present = u8();
    if (present > 1) {
        throw MalformedMessage("an unknown tensor marker");
    }
    if (present == 0) {
        return std::nullopt;
    }
    return tensor();
}

void Reader::end() const {
    if (!atEnd()) {
        throw MalformedMessage("bytes after its end");
    }
}

namespace {

ModelReturns returnsFrom(std::uint8_t v) {
    if (v > std::uint8_t(ModelReturns::dict)) {
        throw MalformedMessage("an unknown kind of output");
    }
    return ModelReturns(v);
}

} // namespace

Description Reader::description() {
    Description d;
    const std::size_t inputs = count(sizeof(std::uint32_t));
    for (std::size_t i = 0; i < inputs; ++i) {
        d.signature.tensorInputs.push_back(str());
    }
    d.signature.returns = returnsFrom(u8());
    const std::int64_t first = i64();
    if (first < 0) {
        throw MalformedMessage("a negative tuple position");
    }
    d.signature.firstTensorInTuple = std::size_t(first);
    // An entry takes at least 12 bytes: the length of an empty name and the value.
    const std::size_t ints = count(sizeof(std::uint32_t) + sizeof(std::int64_t));
    for (std::size_t i = 0; i < ints; ++i) {
        // Read in a statement of its own: in an assignment the right side is evaluated first, so
        // d.intAttributes[str()] = i64() would take the value before the name. A repeated name
        // keeps the last value.
        std::string name = str();
        d.intAttributes[name] = i64();
    }
    const std::uint32_t threads = u32();
    // Writer::description() casts a signed count, so a negative one arrives above INT32_MAX and is
    // refused here too.
    if (threads < 1 || threads > std::uint32_t(INT32_MAX)) {
        throw MalformedMessage("an impossible number of threads");
    }
    d.threads = std::int32_t(threads);
    return d;
}

ModelOutput Reader::output() {
    ModelOutput out;
    out.kind = returnsFrom(u8());
    out.forwardSeconds = f64();
    out.tensor = optionalTensor();
    const std::size_t tuple = count(1);
    for (std::size_t i = 0; i < tuple; ++i) {
        out.tuple.push_back(optionalTensor());
    }
    // The least an entry takes: an empty key's length and the marker of an absent tensor.
    const std::size_t dict = count(sizeof(std::uint32_t) + 1);
    for (std::size_t i = 0; i < dict; ++i) {
        std::string key = str();
        out.dict[key] = optionalTensor();
    }
    return out;
}

namespace {
// 64 MiB. An 800 x 800 image and mask as floats are 4 * 640,000 * 4 = 10,240,000 bytes, well
// inside it.
constexpr std::uint32_t presized = 64u << 20;
} // namespace

Transfer readFrame(int fd, std::vector<std::uint8_t>& payload, const Waiter& wait) {
    std::uint8_t header[4];
    if (const Transfer t = readAll(fd, header, sizeof header, wait); t != Transfer::done) {
        return t;
    }
    const std::uint32_t size = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                               std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    // Only the header has been consumed at this point: the payload is still in the stream, so a
    // further readFrame() would take its first bytes for a length.
    if (size > maxFrame) {
        return Transfer::oversized;
    }
    // A large buffer grows as the bytes arrive (doubling): a length that promises more than
    // comes costs no more memory than what came. Up to the size of a prediction's tensors it is
    // made at once, saving a series of copies of what came.
    payload.clear();
    if (size <= presized) {
        payload.reserve(size);
    }
    std::size_t got = 0;
    while (got < size) {
        // At least 64 KiB, else as much as has come so far, but not beyond the frame: 200,000
        // bytes are read as 65,536, 65,536 and 68,928.
        const std::size_t chunk =
            std::min<std::size_t>(size - got, std::max<std::size_t>(got, 1 << 16));
        payload.resize(got + chunk);
        if (const Transfer t = readAll(fd, payload.data() + got, chunk, wait);
            t != Transfer::done) {
            return t;
        }
        got += chunk;
    }
    return Transfer::done;
}

Transfer writeFrame(int fd, const std::vector<std::uint8_t>& payload, const Waiter& wait) {
    // Refused before a byte is written, so the stream stays at a frame boundary.
    if (payload.size() > maxFrame) {
        return Transfer::oversized;
    }
    const auto size = std::uint32_t(payload.size());
    const std::uint8_t header[4] = {std::uint8_t(size), std::uint8_t(size >> 8),
                                    std::uint8_t(size >> 16), std::uint8_t(size >> 24)};
    const Transfer t = writeAll(fd, header, sizeof header, wait);
    return t == Transfer::done ? writeAll(fd, payload.data(), payload.size(), wait) : t;
}

} // namespace quillo::wire
