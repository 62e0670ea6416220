// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's replies as the client reads them: the first byte picks what the rest is read as
// (a prediction's output, a model's description, a stream of frames). Whatever the bytes,
// nothing may crash or allocate beyond what they hold, and what reads whole must read back the
// same once written again.
#include "engine/EngineWire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillo;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

// Writing what was read and reading that again gives the same bytes (not the input's: a dict
// keeps one entry of a repeated key).
template <typename Value, typename Read, typename Write>
void readsBack(const Bytes& bytes, Read read, Write write) {
    Value value;
    try {
        wire::Reader r(bytes);
        value = read(r);
        r.end();
    } catch (const wire::MalformedMessage&) {
        return;
    }
    wire::Writer once;
    write(once, value);
    wire::Reader again(once.bytes());
    wire::Writer twice;
    try {
        write(twice, read(again));
        again.end();
    } catch (const wire::MalformedMessage& e) {
        fprintf(stderr, "%s\n", e.what());
        broken("a message written from what was read is refused");
    }
    if (twice.bytes() != once.bytes()) {
        broken("a message does not read back as written");
    }
}

// Frames from a file standing in for the socket, read until the stream ends or is refused.
void frames(const Bytes& bytes) {
    const int fd = memfd_create("frames", MFD_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
        lseek(fd, 0, SEEK_SET) == 0) {
        Bytes payload;
        std::size_t frames = 0;
        while (wire::readFrame(fd, payload) == wire::Transfer::done) {
            if (payload.size() + 4 > bytes.size() || ++frames > bytes.size()) {
                broken("a frame larger than the stream");
            }
        }
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const Bytes bytes(data + 1, data + size);
    switch (data[0] % 3) {
    case 0:
        readsBack<ModelOutput>(
            bytes, [](wire::Reader& r) { return r.output(); },
            [](wire::Writer& w, const ModelOutput& out) { w.output(out); });
        break;
    case 1:
        readsBack<wire::Description>(
            bytes, [](wire::Reader& r) { return r.description(); },
            [](wire::Writer& w, const wire::Description& d) { w.description(d); });
        break;
    default:
        frames(bytes);
        break;
    }
    return 0;
}
