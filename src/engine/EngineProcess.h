// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/EngineDeadline.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillo {

// One running quillo-engine and the socket to its standard input and output. call() may run
// on any one thread at a time; kill() may come from any thread while a call waits.
class EngineProcess {
public:
    // Starts the engine with the environment inference needs; throws ModelRuntimeError when it
    // cannot be started.
    // An engine started ahead (startAhead) with the same environment is taken instead.
    static std::unique_ptr<EngineProcess> start();

    // Starts an engine for the next start() to take, unless one is waiting already. libtorch
    // takes most of a second to initialise, which then overlaps whatever the caller does
    // before it loads (checking the model file's checksum, say).
    static void startAhead();
    // Ends the engine started ahead, when the load it was for will not come.
    static void endAhead();

    // Asks the engine to quit and waits for it, or ends it when it is busy.
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Sends one request and returns the payload of the engine's "ok" reply without its status
    // byte. Throws ModelRuntimeError with the engine's message on an error reply, and when the
    // engine is gone, dies meanwhile, overruns the deadline or sends what is not a reply (then
    // the engine is ended and alive() is false from here on).
    std::vector<std::uint8_t> call(const std::vector<std::uint8_t>& request,
                                   const EngineDeadline& deadline);

    // Ends the engine for a reply that the client could not read (the reader's words, as
    // MalformedMessage gives them), and throws the error that says so.
    [[noreturn]] void refuseReply(const std::string& what);

    // Ends the engine at once (SIGKILL); a call that waits fails with ModelCancelled.
    void kill();

    bool alive() const;
    pid_t pid() const { return pid_; }

    // The CPU time a process has used, all its threads together, in clock ticks; -1 when it
    // cannot be read (the process is gone). What tells that an engine is at work.
    static long long cpuTicks(pid_t pid);

    // The engine program: <directory of this executable>/<relative path set at build time>,
    // unless useExecutable has named another.
    static std::string executable();
    // For tests: engines start from this program from now on (an empty path: the real one).
    static void useExecutable(std::string path);
    // The variables set for the engine on top of this process's environment.
    static std::vector<std::string> inferenceEnvironment(int threads);

private:
    EngineProcess(pid_t pid, int socket);
    static std::vector<std::string> environment();
    static std::unique_ptr<EngineProcess> spawn(std::vector<std::string> env);
    // Why the engine ended, once it has (reaps it).
    std::string deathMessage();
    // Ends the engine (SIGKILL) for a reason that deathMessage gives from then on.
    void end(std::string why);
    void reap(bool wait);

    pid_t pid_;
    int socket_;
    mutable std::mutex stateMutex_;
    bool reaped_ = false;
    bool killed_ = false;
    std::string endedBecause_;
    int status_ = 0;
};

} // namespace quillo
