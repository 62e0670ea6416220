#include "Interruption.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillo::cli {

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction previous[2];
bool installed[2] = {false, false};
constexpr int watched[2] = {SIGINT, SIGTERM};

void onSignal(int signo) {
    // Only async-signal-safe calls here: the event loop reads the number.
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    // The next one is not ours to soften.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(signo, &dfl, nullptr);
}

} // namespace

Interruption::Interruption() {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipeFds[0], &byte, 1) == 1) {
            if (received_ == 0) {
                received_ = byte;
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

} // namespace quillo::cli
