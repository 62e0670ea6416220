// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressLine.h"

#include <unistd.h>

namespace quillo::cli {

// Tests standard error, where the progress goes, so redirecting standard output alone keeps the
// line live.
ProgressLine::ProgressLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const QString& line) {
    if (line == shown_) {
        return;
    }
    if (terminal_) {
        // Padded over the longer line it replaces.
        write('\r' + line.leftJustified(shown_.size()));
        open_ = true;
    } else {
        write(line + '\n');
    }
    shown_ = line;
}

void ProgressLine::message(const QString& text) {
    if (open_) {
        // Blanks the progress line, prints the text in its place and draws the progress again
        // below it.
        write('\r' + QString(shown_.size(), ' ') + '\r' + text + '\n' + shown_);
    } else {
        write(text + '\n');
    }
}

void ProgressLine::finish() {
    if (open_) {
        write(QStringLiteral("\n"));
        open_ = false;
    }
    // Forgotten so that the same line is shown again if work restarts.
    shown_.clear();
}

void ProgressLine::write(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace quillo::cli
