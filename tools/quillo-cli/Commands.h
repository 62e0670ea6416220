// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QStringList>

// Each subcommand of quillo-cli takes the arguments after its name and returns the exit code.
// On failure the last line on stderr is the message the editor would show.
namespace quillo::cli {
// The tool's texts in the user's language: Cli::tr("...").
struct Cli {
    Q_DECLARE_TR_FUNCTIONS(Cli)
};
int convert(const QStringList& args);
int erase(const QStringList& args);
// erase --batch IMAGES_DIR MASKS_DIR OUT_DIR --model FILE
int eraseBatch(const QStringList& args);
int compile(const QStringList& args);
int model(const QStringList& args);
// What erasing prints when Ctrl+C comes: the photo in progress cannot be abandoned midway.
inline constexpr const char* stoppingNote = QT_TRANSLATE_NOOP(
    "Cli", "\nStopping once the photo in progress is done (Ctrl+C again stops at once)...\n");
// Prints msg as the last line on stderr and returns 1; a detail, when given, goes on the line
// before it.
int fail(const QString& msg, const QString& detail = {});
} // namespace quillo::cli
