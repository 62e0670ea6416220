// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace quillo::cli {

// Turns SIGINT and SIGTERM into a signal on the main thread while it lives, so that a command
// can cancel its work and clean up before it exits. A second interruption ends the process at
// once, as it would without this, except while a file is being written (whileWriting).
class Interruption : public QObject {
    Q_OBJECT

public:
    // note, when given, is printed on standard error as the first interruption arrives: for a
    // command that can only stop once the step under way is done.
    explicit Interruption(const char* note = nullptr);
    ~Interruption() override;

    // The signal number that arrived, or 0; also without an event loop running.
    int received() const;
    // What the process exits with after an interruption: 128 + the signal's number.
    int exitCode() const { return 128 + received(); }

    // Runs write() with a second interruption held back until it returns, so that an output
    // is never left half-written.
    template <typename F> auto whileWriting(F write) {
        struct Guard {
            Guard() { setWriting(true); }
            ~Guard() { setWriting(false); }
        } guard;
        return write();
    }

Q_SIGNALS:
    void interrupted();

private:
    static void setWriting(bool writing);
    std::unique_ptr<QSocketNotifier> notifier_;
    bool emitted_ = false;
};

} // namespace quillo::cli
