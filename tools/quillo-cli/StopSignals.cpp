/*
 * Keeps a stop request in two process-wide flags that a signal handler shares with the command.
 * The first SIGINT or SIGTERM is only recorded, and requested() reports it. A repeat ends the
 * process from inside the handler, except between setWriting(true) and setWriting(false).
 */
#include "StopSignals.h"

#include <unistd.h>

namespace quillo::cli {

namespace {

volatile std::sig_atomic_t received = 0;
volatile std::sig_atomic_t writing = 0;

void onSignal(int signal) {
    if (received != 0 && writing == 0) {
        // Runs no destructors or exit handlers, which a signal handler must not do. The first
        // signal sets the code: SIGINT, then SIGTERM, gives 130.
        _exit(128 + received);
    }
    if (received == 0) {
        received = signal;
        const char note[] = "\nStopping (press Ctrl+C again to stop at once)…\n";
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, note, sizeof note - 1);
    }
}

} // namespace

StopSignals::StopSignals() {
    received = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume, so a stop never surfaces as an I/O failure.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool StopSignals::requested() const {
    return received != 0;
}

int StopSignals::exitCode() const {
    return 128 + received;
}

void StopSignals::setWriting(bool value) {
    writing = value ? 1 : 0;
}

} // namespace quillo::cli
