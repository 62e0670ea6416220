// SPDX-License-Identifier: GPL-3.0-or-later
#include "Interruption.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillo::cli {

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction previous[2];
bool installed[2] = {false, false};
constexpr int watched[2] = {SIGINT, SIGTERM};

volatile std::sig_atomic_t receivedSignal = 0;
volatile std::sig_atomic_t writing = 0;
volatile std::sig_atomic_t heldBack = 0; // a second interruption that came during a write
const char* firstNote = nullptr;

// The default action of signo, as if nothing had caught it.
void endBy(int signo) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(signo, &dfl, nullptr);
    ::raise(signo);
}

void onSignal(int signo) {
    // Only async-signal-safe calls here: the event loop reads the number.
    if (receivedSignal != 0) {
        // The next one is not ours to soften, unless a file is half-written.
        if (writing != 0) {
            heldBack = signo;
        } else {
            endBy(signo);
        }
        return;
    }
    receivedSignal = signo;
    if (firstNote) {
        [[maybe_unused]] const ssize_t w =
            ::write(STDERR_FILENO, firstNote, std::strlen(firstNote));
    }
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

} // namespace

Interruption::Interruption(const char* note) {
    receivedSignal = 0;
    heldBack = 0;
    firstNote = note;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipeFds[0], &byte, 1) == 1) {
            if (!emitted_) {
                emitted_ = true;
                Q_EMIT interrupted();
            }
        }
    });
    for (int i = 0; i < 2; ++i) {
        // A signal ignored from the start (a background job's SIGINT, nohup) stays ignored.
        if (::sigaction(watched[i], nullptr, &previous[i]) != 0 ||
            previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(watched[i], &action, nullptr) == 0;
    }
}

Interruption::~Interruption() {
    if (!notifier_) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (installed[i]) {
            ::sigaction(watched[i], &previous[i], nullptr);
            installed[i] = false;
        }
    }
    notifier_.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

int Interruption::received() const {
    return receivedSignal;
}

void Interruption::setWriting(bool value) {
    writing = value ? 1 : 0;
    if (!value && heldBack != 0) {
        endBy(heldBack);
    }
}

} // namespace quillo::cli
