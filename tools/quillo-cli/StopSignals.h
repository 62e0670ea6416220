#pragma once

#include <csignal>

namespace quillo::cli {

// Ctrl+C (SIGINT) and SIGTERM while it lives: the first asks the command to stop at its next
// check, without writing what it was working on; a second ends the process at once unless a file
// is being written, which always runs to its end, so no half-written output is ever left.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool requested() const;
    // The shell's convention for a command ended by a signal: 128 + its number.
    int exitCode() const;

    // Runs write() with even a repeated signal held back until it returns.
    template <typename F> auto whileWriting(F write) {
        struct Guard {
            Guard() { setWriting(true); }
            ~Guard() { setWriting(false); }
        } guard;
        return write();
    }

private:
    static void setWriting(bool writing);
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

} // namespace quillo::cli
