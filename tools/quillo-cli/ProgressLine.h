// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdio>

namespace quillo::cli {

// Progress on standard error: on a terminal one line rewritten in place, with messages printed
// above it; otherwise (a log, a pipe) each new state and message as a plain line of its own.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool onTerminal() const { return terminal_; }

    // Shows line as the current state; the same line again changes nothing.
    void show(const QString& line);
    // A line that stays, such as a failure, printed above the progress line.
    void message(const QString& text);
    // Ends the progress line, so that what follows starts on a line of its own.
    void finish();

private:
    void write(const QString& text);

    bool terminal_ = false;
    QString shown_;
    bool open_ = false; // a progress line is on the terminal without its line feed
};

} // namespace quillo::cli
