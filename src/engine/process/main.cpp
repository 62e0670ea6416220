// SPDX-License-Identifier: GPL-3.0-or-later
// quillo-engine: runs the model for one client, which talks to it over standard input and
// output (see engine/EngineWire.h). The only program that links libtorch: whatever a model file
// does to the runtime, a crash ends this process and the client reports it.
#include "engine/EngineWire.h"
#include "engine/process/TorchRuntime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quillo;

// A private copy of a standard stream for the protocol; the standard one is pointed elsewhere,
// so that a model's print() or a library's chatter on stdout cannot break a frame.
int takeOver(int fd, const char* replacement, int flags) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int other = open(replacement, flags | O_CLOEXEC);
    if (other >= 0) {
        dup2(other, fd);
        close(other);
    }
    return copy;
}

// Address space for the engine: half the machine's memory, and never less than 6 GiB. A model
// whose freezing or run would materialise more fails with the allocator's message instead of
// pushing the desktop into swap. The floor leaves room for what the engine maps without using
// it (libraries, a stack and heap reservations for every thread: 4.8 GB of address space for
// 1.1 GB resident at 15 threads) and for the Winograd tiles of the weights (0.7 GB).
void limitMemory() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow memory, so no cap on
    // the address space can hold; its own allocation limit stands in (scripts/sanitize).
    return;
#endif
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return;
    }
    const rlim_t physical = rlim_t(pages) * rlim_t(pageSize);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) {
        return;
    }
    const rlim_t wanted = std::max<rlim_t>(physical / 2, rlim_t(6) << 30);
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_AS, &limit);
    }
}

// Ends the engine as soon as its client is gone, whatever it is doing then: a prediction, or a
// read that never returns (a FIFO given as the model). The sign is the client's end of the
// socket closing, which a thread of its own watches for; it is there at once when the client
// died before the engine got here. (A parent-death signal would not do: it comes when the
// client's thread that started the engine ends, and clients start engines from pool threads.)
void endWithClient(int socket) {
    std::thread([socket] {
        pollfd p{socket, POLLRDHUP, 0};
        for (;;) {
            const int ready = poll(&p, 1, -1);
            if (ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                _exit(3);
            }
            if (ready < 0 && errno != EINTR) {
                return;
            }
        }
    }).detach();
}

// How long the memory of a prediction is kept for the next one. A person erasing one thing
// after another keeps its pages faulted in: fresh pages for every prediction, with another
// program's work between them (Python torch's prediction in the benchmark), made predictions on
// 2 CPUs 1.15 times as long (1.84 s against 1.59 s). Idle longer, the engine gives it back.
constexpr int keepMs = 30000;

// Whether a request starts to arrive on fd within ms (or the client goes: the read tells).
bool requestWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

std::vector<std::uint8_t> errorReply(const std::string& message) {
    wire::Writer w;
    w.u8(std::uint8_t(wire::Reply::error));
    w.str(message);
    return w.bytes();
}

// serve() fills in `rehearsal` with the inputs of a rehearsal, which it answers at once; the
// loop runs them after the answer.
using Inputs = std::vector<std::pair<std::string, TensorData>>;

std::vector<std::uint8_t> serve(TorchRuntime& runtime, const std::vector<std::uint8_t>& request,
                                std::optional<Inputs>& rehearsal) {
    wire::Reader r(request);
    wire::Writer w;
    switch (wire::Request(r.u8())) {
    case wire::Request::compile: {
        const std::string in = r.str();
        const std::string out = r.str();
        r.end();
        runtime.compile(in, out);
        w.u8(std::uint8_t(wire::Reply::ok));
        break;
    }
    case wire::Request::load: {
        const std::string path = r.str();
        r.end();
        const wire::Description d = runtime.load(path);
        w.u8(std::uint8_t(wire::Reply::ok));
        w.description(d);
        break;
    }
    case wire::Request::predict: {
        const auto kind = wire::PredictKind(r.u8());
        const std::uint32_t count = r.u32();
        Inputs inputs;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string name = r.str();
            inputs.emplace_back(std::move(name), r.tensor());
        }
        r.end();
        if (kind == wire::PredictKind::rehearsal) {
            rehearsal = std::move(inputs);
            w.u8(std::uint8_t(wire::Reply::ok));
            w.output(ModelOutput{});
            break;
        }
        const ModelOutput out =
            runtime.predict(std::move(inputs), kind != wire::PredictKind::run);
        w.u8(std::uint8_t(wire::Reply::ok));
        w.output(out);
        break;
    }
    default:
        return errorReply("The model engine got a request it doesn't know.");
    }
    return w.take();
}

} // namespace

int main() {
    const int in = takeOver(STDIN_FILENO, "/dev/null", O_RDONLY);
    const int out = takeOver(STDOUT_FILENO, "/dev/null", O_WRONLY);
    // Whatever went to stdout goes where diagnostics go.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "quillo-engine: no client on standard input and output\n");
        return 2;
    }
    endWithClient(in);
    limitMemory();

    TorchRuntime runtime;
    std::vector<std::uint8_t> request;
    bool keeping = false;
    for (;;) {
        if (keeping && !requestWithin(in, keepMs)) {
            runtime.releaseKept();
            keeping = false;
        }
        if (wire::readFrame(in, request) != wire::Transfer::done) {
            break;
        }
        keeping = true;
        if (!request.empty() && wire::Request(request[0]) == wire::Request::quit) {
            return 0;
        }
        std::vector<std::uint8_t> reply;
        std::optional<Inputs> rehearsal;
        try {
            reply = serve(runtime, request, rehearsal);
        } catch (const wire::MalformedMessage& e) {
            reply = errorReply(std::string("The model engine got a malformed request (") +
                               e.what() + ").");
        } catch (const std::exception& e) {
            reply = errorReply(e.what());
        }
        if (wire::writeFrame(out, reply) != wire::Transfer::done) {
            return 1;
        }
        if (rehearsal) {
            runtime.rehearse(std::move(*rehearsal), [in] { return requestWithin(in, 0); });
        }
    }
    return 0;
}
