#pragma once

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

} // namespace ShellText

} // namespace quillo
