// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/FileDialogs.h"

#include <QList>
#include <QString>
#include <optional>

namespace quillo {

// The texts the window composes from the editor's numbers, kept apart so they can be checked
// without building any widget.
namespace ShellText {

// "48 px": the size truncated toward zero, never rounded.
QString brushSize(double size);
// "35%": the fraction times 100, truncated toward zero.
QString feather(double fraction);
// "1 erase pass", "3 erase passes"; empty for 0.
QString passes(qint64 count);

struct Status {
    QString text;
    bool isError = false;
};
// The bottom bar's status: a message wins over the pass count.
Status status(const std::optional<QString>& message, qint64 passes);

// The question before the shown photo with unsaved edits is left, and its buttons.
QString unsavedQuestion(FileDialogs::Leaving why);
// Under the question while an erase runs that closing ends.
QString eraseEndsOnClose();
QString exportButton();
QString discardButton();
QString cancelButton();

// The bottom bar's passing confirmations: "Saved beach (edited).jpg".
QString savedAs(const QString& path);
QString copied();

// Under "Erasing…" once an erase has finished since the start: "The last erase took 12 s".
QString lastEraseTook(qint64 milliseconds);

// Every key and mouse gesture, as Help › Keyboard Shortcuts and the README list them.
struct Shortcut {
    QString keys;
    QString command;
};
QList<Shortcut> shortcuts();

// Help › About Quillo, as rich text: the version, the licences and the libraries.
QString about(const QString& version);

} // namespace ShellText

} // namespace quillo
