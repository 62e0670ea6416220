#pragma once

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
    // engine is gone or dies meanwhile (then alive() is false from here on).
    std::vector<std::uint8_t> call(const std::vector<std::uint8_t>& request);

    // Ends the engine at once (SIGKILL); a call that waits fails with ModelCancelled.
    void kill();

    bool alive() const;
    pid_t pid() const { return pid_; }

    // The engine program: <directory of this executable>/<relative path set at build time>.
    static std::string executable();
    // The variables set for the engine on top of this process's environment.
    static std::vector<std::string> inferenceEnvironment(int threads);

private:
    EngineProcess(pid_t pid, int socket);
    static std::vector<std::string> environment();
    static std::unique_ptr<EngineProcess> spawn(std::vector<std::string> env);
    // Why the engine ended, once it has (reaps it).
    std::string deathMessage();
    void reap(bool wait);

    pid_t pid_;
    int socket_;
    mutable std::mutex stateMutex_;
    bool reaped_ = false;
    bool killed_ = false;
    int status_ = 0;
};

} // namespace quillo
