#include "shell/ShellText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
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

QString ShellText::unsavedQuestion(FileDialogs::Leaving why) {
    return why == FileDialogs::Leaving::close
               ? QStringLiteral("Save the edited photo before closing?")
               : QStringLiteral("Save the edited photo before opening another?");
}

QString ShellText::eraseEndsOnClose() {
    return QStringLiteral("An erase is still running; closing ends it.");
}

QString ShellText::exportButton() {
    return QStringLiteral("Export\u2026");
}

QString ShellText::discardButton() {
    return QStringLiteral("Discard");
}

QString ShellText::cancelButton() {
    return QStringLiteral("Cancel");
}

QString ShellText::savedAs(const QString& path) {
    return QStringLiteral("Saved ") + QFileInfo(path).fileName();
}

QString ShellText::copied() {
    return QStringLiteral("Copied to the clipboard");
}

QString ShellText::lastEraseTook(qint64 milliseconds) {
    // Whole seconds, rounded, but never "0 s" for an erase that took any time at all.
    const qint64 seconds = std::max<qint64>(1, (milliseconds + 500) / 1000);
    return QStringLiteral("The last erase took ") + QString::number(seconds) + QStringLiteral(" s");
}

QList<ShellText::Shortcut> ShellText::shortcuts() {
    return {
        {QStringLiteral("Ctrl+O"), QStringLiteral("Open\u2026")},
        {QStringLiteral("Ctrl+S"), QStringLiteral("Save as PNG\u2026")},
        {QStringLiteral("Ctrl+Shift+E"), QStringLiteral("Export\u2026")},
        {QStringLiteral("Ctrl+C"), QStringLiteral("Copy the result to the clipboard")},
        {QStringLiteral("Ctrl+Z"), QStringLiteral("Undo")},
        {QStringLiteral("Ctrl+Shift+Z or Ctrl+Y"), QStringLiteral("Redo")},
        {QStringLiteral("Ctrl+Return"), QStringLiteral("Erase Masked Area")},
        {QStringLiteral("Escape"), QStringLiteral("Cancel a running erase")},
        {QStringLiteral("Ctrl+Backspace"), QStringLiteral("Clear Mask")},
        {QStringLiteral("Drag"), QStringLiteral("Paint the mask (in Compare: move the divider)")},
        {QStringLiteral("E"), QStringLiteral("Remove Paint (toggle)")},
        {QStringLiteral("Right-button drag"), QStringLiteral("Remove paint")},
        {QStringLiteral("[ / ]"), QStringLiteral("Smaller / larger brush")},
        {QStringLiteral("\\ (hold)"), QStringLiteral("Show the photo as opened")},
        {QStringLiteral("Ctrl++ (or Ctrl+=), Ctrl+-, Ctrl+0"),
         QStringLiteral("Zoom In, Zoom Out, Fit to Window")},
        {QStringLiteral("Ctrl+wheel, touchpad pinch"), QStringLiteral("Zoom at the pointer")},
        {QStringLiteral("Two-finger double tap"), QStringLiteral("Zoom in, or back to fit")},
        {QStringLiteral("Wheel, two-finger scroll"), QStringLiteral("Scroll the photo")},
        {QStringLiteral("Space-drag, Alt-drag, middle drag"), QStringLiteral("Pan")},
        {QStringLiteral("Ctrl+Q"), QStringLiteral("Quit")},
    };
}

QString ShellText::about(const QString& version) {
    return QStringLiteral(
               "<h3>Quillo %1</h3>"
               "<p>Removes unwanted objects from photos: paint over an object and the LaMa "
               "inpainting model fills the area, on this computer.</p>"
               "<p>Licence: GPL-3.0-or-later.</p>"
               "<p>The LaMa model is not part of Quillo: you download it yourself, from the "
               "banner or with <tt>quillo-cli model download</tt>. It has its own licence, "
               "Apache-2.0.</p>"
               "<p>Libraries: Qt %2 (LGPL-3.0), libvips (LGPL-2.1-or-later), libtorch "
               "(BSD-3-Clause), oneDNN (Apache-2.0), OpenBLAS (BSD-3-Clause), libarchive "
               "(BSD-2-Clause), OpenSSL (Apache-2.0).</p>")
        .arg(version.toHtmlEscaped(), QString::fromLatin1(qVersion()).toHtmlEscaped());
}

} // namespace quillo
