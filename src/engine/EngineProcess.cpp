// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/EngineProcess.h"

#include "engine/CpuBudget.h"
#include "engine/EngineWire.h"
#include "engine/TorchModel.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillo {

namespace {

// Measured with the benchmark model (see bench/engine, BM_EngineSettings): idle, a spin of
// 10,000 rounds was 10 % faster than one of 100,000 and 25 % faster than libgomp's default
// of 300,000 or a passive wait; with other work on the machine the spin counts came within a
// few per cent of each other once each prediction kept to the CPUs that are free (see
// process/FreeCpus), whereas all threads spinning on a busy machine took 2 to 3 times longer.
constexpr const char* waitPolicy = "GOMP_SPINCOUNT=10000";

// The program useExecutable names, if any.
std::mutex programMutex;
std::string otherProgram;

} // namespace

void EngineProcess::useExecutable(std::string path) {
    std::lock_guard lock(programMutex);
    otherProgram = std::move(path);
}

std::string EngineProcess::executable() {
    {
        std::lock_guard lock(programMutex);
        if (!otherProgram.empty()) {
            return otherProgram;
        }
    }
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self = n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    const auto slash = self.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    return dir + "/" + QUILLO_ENGINE_RELATIVE_PATH;
}

std::vector<std::string> EngineProcess::inferenceEnvironment(int threads) {
    return {"OMP_NUM_THREADS=" + std::to_string(threads), waitPolicy};
}

namespace {

// An engine started ahead of the load that will take it (see startAhead), with the environment
// it was given.
struct Spare {
    std::mutex mutex;
    std::unique_ptr<EngineProcess> engine;
    std::vector<std::string> environment;
};

Spare& spare() {
    static Spare s;
    return s;
}

// One of the engine's sentences in the user's language, with detail in place of its %1.
std::string engineText(const char* source, const std::string& detail) {
    return QCoreApplication::translate("Engine", source)
        .arg(QString::fromStdString(detail))
        .toStdString();
}

} // namespace

// The environment: ours, plus the inference settings that it does not set itself (a user's
// own OpenMP settings are kept, for measuring and for machines we don't know).
std::vector<std::string> EngineProcess::environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        env.emplace_back(*e);
    }
    const auto isSet = [&](const std::string& setting) {
        const std::string prefix = setting.substr(0, setting.find('=') + 1);
        return std::any_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    };
    const bool ownPolicy = isSet("OMP_WAIT_POLICY=");
    for (const std::string& s : inferenceEnvironment(CpuBudget::usable())) {
        if (!isSet(s) && !(ownPolicy && s.rfind("GOMP_SPINCOUNT=", 0) == 0)) {
            env.push_back(s);
        }
    }
    return env;
}

void EngineProcess::startAhead() {
    std::vector<std::string> env = environment();
    Spare& s = spare();
    std::unique_ptr<EngineProcess> stale;
    std::lock_guard lock(s.mutex);
    if (s.engine && s.engine->alive() && s.environment == env) {
        return;
    }
    stale = std::move(s.engine);
    s.engine = spawn(env);
    s.environment = std::move(env);
}

void EngineProcess::endAhead() {
    std::unique_ptr<EngineProcess> ahead;
    {
        Spare& s = spare();
        std::lock_guard lock(s.mutex);
        ahead = std::move(s.engine);
    }
    // Ended outside the lock: quitting waits for the engine.
}

std::unique_ptr<EngineProcess> EngineProcess::start() {
    std::vector<std::string> env = environment();
    std::unique_ptr<EngineProcess> ahead;
    {
        Spare& s = spare();
        std::lock_guard lock(s.mutex);
        ahead = std::move(s.engine);
        if (ahead && ahead->alive() && s.environment == env) {
            return ahead;
        }
    }
    // One started for other settings (or that has died) is ended.
    ahead.reset();
    return spawn(env);
}

std::unique_ptr<EngineProcess> EngineProcess::spawn(std::vector<std::string> env) {
    const std::string program = executable();
    if (access(program.c_str(), X_OK) != 0) {
        throw ModelRuntimeError(
            engineText(QT_TRANSLATE_NOOP("Engine", "The model engine is missing (%1)."), program));
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw ModelRuntimeError(
            engineText(QT_TRANSLATE_NOOP("Engine", "Couldn't start the model engine: %1"),
                       std::strerror(errno)));
    }
    // A prediction's tensors are megabytes each way; the default buffer (usually 208 KiB) makes
    // each one a hundred turns of the two processes. The kernel caps the size at its limit.
    for (const int fd : pair) {
        const int bytes = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    std::vector<char*> envp;
    for (std::string& s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    // The client's blocked or ignored signals are not the engine's business.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pair[1]);
    // Every wait on the engine goes through a deadline (see call).
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    if (rc != 0) {
        close(pair[0]);
        throw ModelRuntimeError(engineText(
            QT_TRANSLATE_NOOP("Engine", "Couldn't start the model engine: %1"), std::strerror(rc)));
    }
    return std::unique_ptr<EngineProcess>(new EngineProcess(pid, pair[0]));
}

EngineProcess::EngineProcess(pid_t pid, int socket) : pid_(pid), socket_(socket) {}

EngineProcess::~EngineProcess() {
    if (alive()) {
        wire::Writer quit;
        quit.u8(std::uint8_t(wire::Request::quit));
        // An engine that is still working on something that nobody waits for is ended. The
        // request is a few bytes, which the socket's buffer takes without waiting.
        if (wire::writeFrame(socket_, quit.bytes()) != wire::Transfer::done) {
            kill();
        }
        shutdown(socket_, SHUT_WR);
        // A quit request is served between requests only; give it a moment, then end it.
        for (int i = 0; i < 50 && alive(); ++i) {
            reap(false);
            if (alive()) {
                usleep(10000);
            }
        }
        if (alive()) {
            kill();
        }
    }
    reap(true);
    close(socket_);
}

bool EngineProcess::alive() const {
    std::lock_guard lock(stateMutex_);
    return !reaped_ && !killed_;
}

void EngineProcess::kill() {
    {
        std::lock_guard lock(stateMutex_);
        if (reaped_) {
            return;
        }
        ::kill(pid_, SIGKILL);
        killed_ = true;
    }
    // Reaped here, not by whoever calls next: a cancelled worker may never make another call on
    // this engine, and the ended process would linger as a zombie. SIGKILL ends it at once.
    reap(true);
}

void EngineProcess::reap(bool wait) {
    std::lock_guard lock(stateMutex_);
    if (reaped_) {
        return;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        status_ = status;
    }
}

void EngineProcess::end(std::string why) {
    {
        std::lock_guard lock(stateMutex_);
        if (!reaped_ && !killed_) {
            ::kill(pid_, SIGKILL);
            if (endedBecause_.empty()) {
                endedBecause_ = std::move(why);
            }
        }
    }
    reap(true);
}

std::string EngineProcess::deathMessage() {
    // The socket closes as the engine ends; waiting for it to be gone takes a moment at most.
    reap(true);
    std::lock_guard lock(stateMutex_);
    if (killed_) {
        return {};
    }
    if (!endedBecause_.empty()) {
        return engineText(
            QT_TRANSLATE_NOOP("Engine", "The model engine stopped unexpectedly (%1)."),
            endedBecause_);
    }
    if (WIFSIGNALED(status_)) {
        return engineText(
            QT_TRANSLATE_NOOP("Engine", "The model engine stopped unexpectedly (%1)."),
            strsignal(WTERMSIG(status_)));
    }
    if (WIFEXITED(status_)) {
        return engineText(
            QT_TRANSLATE_NOOP("Engine", "The model engine stopped unexpectedly (exit status %1)."),
            std::to_string(WEXITSTATUS(status_)));
    }
    return QT_TRANSLATE_NOOP("Engine", "The model engine stopped unexpectedly.");
}

long long EngineProcess::cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it are plain numbers, the
    // user and system times 12th and 13th from there (fields 14 and 15 of proc(5)).
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long long user = -1;
    long long system = -1;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) {
            user = std::atoll(field.c_str());
        } else if (i == 13) {
            system = std::atoll(field.c_str());
        }
    }
    return user < 0 || system < 0 ? -1 : user + system;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(std::chrono::milliseconds d) {
    return std::to_string((d.count() + 999) / 1000) + " s";
}

// Waits for the engine's socket within a deadline: the whole request may take deadline.total,
// and the engine may go deadline.stall without progress (a byte moved or CPU time used). What
// went wrong when it gives up is in why.
class DeadlineWaiter {
public:
    DeadlineWaiter(pid_t pid, const EngineDeadline& deadline)
        : pid_(pid), deadline_(deadline), start_(Clock::now()), lastProgress_(start_),
          lastCpu_(EngineProcess::cpuTicks(pid)) {}

    bool operator()(int fd, short events) {
        // Bytes have moved since the last wait (or the request has just begun).
        lastProgress_ = Clock::now();
        for (;;) {
            pollfd p{fd, events, 0};
            const Clock::time_point before = Clock::now();
            const int ready = ::poll(&p, 1, int(slice.count()));
            const Clock::time_point after = Clock::now();
            if (ready != 0 && !(ready < 0 && errno == EINTR)) {
                // Ready, closed or failed: the transfer finds out which.
                return true;
            }
            // A poll that returns far later than it was asked to: this process was suspended
            // (Ctrl+Z, a laptop's sleep), and the engine's time with it. Not counted.
            if (after - before > 10 * slice) {
                suspended_ += after - before;
                lastProgress_ = after;
            }
            // Without /proc nothing tells, and only the total deadline holds.
            if (const long long cpu = EngineProcess::cpuTicks(pid_); cpu != lastCpu_ || cpu < 0) {
                lastCpu_ = cpu;
                lastProgress_ = after;
            }
            if (after - lastProgress_ > deadline_.stall) {
                why = "no progress in " + seconds(deadline_.stall);
                return false;
            }
            if (after - start_ - suspended_ > deadline_.total) {
                why = "no reply within " + seconds(deadline_.total);
                return false;
            }
        }
    }

    std::string why;

private:
    static constexpr std::chrono::milliseconds slice{200};
    pid_t pid_;
    EngineDeadline deadline_;
    Clock::time_point start_;
    Clock::time_point lastProgress_;
    Clock::duration suspended_{0};
    long long lastCpu_;
};

} // namespace

void EngineProcess::refuseReply(const std::string& what) {
    end("a malformed reply");
    throw ModelRuntimeError(engineText(
        QT_TRANSLATE_NOOP("Engine", "The model engine sent a malformed reply (%1)."), what));
}

std::vector<std::uint8_t> EngineProcess::call(const std::vector<std::uint8_t>& request,
                                              const EngineDeadline& deadline) {
    DeadlineWaiter waiter(pid_, deadline);
    const wire::Waiter wait = std::ref(waiter);
    std::vector<std::uint8_t> reply;
    const wire::Transfer sent =
        alive() ? wire::writeFrame(socket_, request, wait) : wire::Transfer::closed;
    const wire::Transfer received =
        sent == wire::Transfer::done ? wire::readFrame(socket_, reply, wait) : sent;
    if (received == wire::Transfer::oversized && sent == wire::Transfer::done) {
        refuseReply("a frame over 1 GiB");
    }
    if (received != wire::Transfer::done) {
        // Whatever state the engine is in, it is of no use any more.
        end(received == wire::Transfer::abandoned ? waiter.why : std::string());
        const std::string message = deathMessage();
        if (message.empty()) {
            throw ModelCancelled("Cancelled.");
        }
        throw ModelRuntimeError(message);
    }
    if (reply.empty()) {
        refuseReply("an empty frame");
    }
    switch (wire::Reply(reply[0])) {
    case wire::Reply::ok:
        reply.erase(reply.begin());
        return reply;
    case wire::Reply::error: {
        std::string message;
        try {
            wire::Reader r(reply);
            r.u8();
            message = r.str();
            r.end();
        } catch (const wire::MalformedMessage& e) {
            refuseReply(e.what());
        }
        throw ModelRuntimeError(message);
    }
    }
    refuseReply("an unknown kind of reply");
}

} // namespace quillo
