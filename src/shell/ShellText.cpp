#include "shell/ShellText.h"

#include <QCoreApplication>
#include <cmath>

namespace quillo {

namespace {

// Truncation, not rounding: 0.29 * 100 is 28.999999999999996 in double precision and must read 28.
QString truncated(double value) {
    if (!std::isfinite(value)) {
        return QStringLiteral("0");
    }
    return QString::number(static_cast<long long>(std::trunc(value)));
}

} // namespace

QString ShellText::brushSize(double size) {
    return truncated(size) + QStringLiteral(" px");
}

QString ShellText::feather(double fraction) {
    return truncated(fraction * 100) + QStringLiteral("%");
}

QString ShellText::passes(qint64 count) {
    if (count < 1) {
        return {};
    }
    return count == 1 ? QCoreApplication::translate("ShellText", "1 erase pass")
                      : QCoreApplication::translate("ShellText", "%1 erase passes").arg(count);
}

ShellText::Status ShellText::status(const std::optional<QString>& message, qint64 passes) {
    if (message) {
        return {*message, true};
    }
    return {ShellText::passes(passes), false};
}

} // namespace quillo
