#include "Interruption.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillo::cli {

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction previous[2];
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
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(watched[i], &action, &previous[i]);
    }
}

Interruption::~Interruption() {
    if (!notifier_) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        ::sigaction(watched[i], &previous[i], nullptr);
    }
    notifier_.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

} // namespace quillo::cli
