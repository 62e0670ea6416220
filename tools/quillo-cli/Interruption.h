#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace quillo::cli {

// Turns SIGINT and SIGTERM into a signal on the main thread while it lives, so that a command
// can cancel its work and clean up before it exits. A second interruption ends the process at
// once, as it would without this.
class Interruption : public QObject {
    Q_OBJECT

public:
    Interruption();
    ~Interruption() override;

    // The signal number that arrived, or 0.
    int received() const { return received_; }
    // What the process exits with after an interruption: 128 + the signal's number.
    int exitCode() const { return 128 + received_; }

Q_SIGNALS:
    void interrupted();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

} // namespace quillo::cli
