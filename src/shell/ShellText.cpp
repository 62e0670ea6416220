// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ShellText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {

// Truncation, not rounding: 0.29 * 100 is 28.999999999999996 in double precision and must read 28.
QString truncated(double value) {
    // Converting a NaN or an infinity to an integer is undefined in C++, so those values read "0"
    // instead.
    if (!std::isfinite(value)) {
        return QStringLiteral("0");
    }
    // Going through an integer drops the decimals and the sign of a negative zero: -0.4 reads "0",
    // not "-0".
    return QString::number(static_cast<long long>(std::trunc(value)));
}

} // namespace

// 48.9 reads "48 px", and a size below 1 reads "0 px".
QString ShellText::brushSize(double size) {
    return truncated(size) + QStringLiteral(" px");
}

// The multiplication comes before the truncation; the other way round, every fraction below 1
// would read "0%".
QString ShellText::feather(double fraction) {
    return truncated(fraction * 100) + QStringLiteral("%");
}

// Negative counts give an empty text just as 0 does, which leaves the status blank when there is
// no message either.
QString ShellText::passes(qint64 count) {
    if (count < 1) {
        return {};
    }
    // ShellText is a namespace and has no tr(), so the translation context is spelled out here and
    // in the other functions. The lookup runs on each call, so a text follows the translator
    // installed at that time. One and many are separate sentences because a translation may need
    // different wording for each.
    return count == 1 ? QCoreApplication::translate("ShellText", "1 erase pass")
                      : QCoreApplication::translate("ShellText", "%1 erase passes").arg(count);
}

// Every message is marked as an error, and even an empty one hides the pass count, since only its
// presence is tested. The pass count is never an error.
ShellText::Status ShellText::status(const std::optional<QString>& message, qint64 passes) {
    if (message) {
        return {*message, true};
    }
    // The qualified name is needed because the parameter passes hides the function of the same
    // name.
    return {ShellText::passes(passes), false};
}

// Only close gets the first wording; any other reason reads as opening another photo.
QString ShellText::unsavedQuestion(FileDialogs::Leaving why) {
    return why == FileDialogs::Leaving::close
               ? QCoreApplication::translate("ShellText", "Save the edited photo before closing?")
               : QCoreApplication::translate("ShellText",
                                             "Save the edited photo before opening another?");
}

// QtFileDialogs::askAboutUnsavedEdits adds this below the question only when it is told that an
// erase is running.
QString ShellText::eraseEndsOnClose() {
    return QCoreApplication::translate("ShellText", "An erase is still running; closing ends it.");
}

QString ShellText::exportButton() {
    return QCoreApplication::translate("ShellText", "Export…");
}

QString ShellText::discardButton() {
    return QCoreApplication::translate("ShellText", "Discard");
}

QString ShellText::cancelButton() {
    return QCoreApplication::translate("ShellText", "Cancel");
}

// Only the last part of the path is shown: "trip/beach.png" reads "Saved beach.png".
QString ShellText::savedAs(const QString& path) {
    return QCoreApplication::translate("ShellText", "Saved %1").arg(QFileInfo(path).fileName());
}

QString ShellText::copied() {
    return QCoreApplication::translate("ShellText", "Copied to the clipboard");
}

// Adding 500 before the integer division rounds to the nearest second: 1499 ms gives 1 and 1500 ms
// gives 2. 200 ms would give 0 and is raised to 1, and so is an input of 0.
QString ShellText::lastEraseTook(qint64 milliseconds) {
    // Whole seconds, rounded, but never "0 s" for an erase that took any time at all.
    const qint64 seconds = std::max<qint64>(1, (milliseconds + 500) / 1000);
    return QCoreApplication::translate("ShellText", "The last erase took %1 s").arg(seconds);
}

// This list only describes the gestures and binds no key, so a changed shortcut has to be changed
// here as well. Key names that read the same in every language are plain literals, while those
// with words in them, such as "Escape" or "Drag", go through the translator. The rows are shown in
// the order given here, with the keys first and the command second.
QList<ShellText::Shortcut> ShellText::shortcuts() {
    return {
        {QStringLiteral("Ctrl+O"), QCoreApplication::translate("ShellText", "Open…")},
        {QStringLiteral("Ctrl+S"), QCoreApplication::translate("ShellText", "Save as PNG…")},
        {QStringLiteral("Ctrl+Shift+E"), QCoreApplication::translate("ShellText", "Export…")},
        {QStringLiteral("Ctrl+C"),
         QCoreApplication::translate("ShellText", "Copy the result to the clipboard")},
        {QStringLiteral("Ctrl+Z"), QCoreApplication::translate("ShellText", "Undo")},
        {QCoreApplication::translate("ShellText", "Ctrl+Shift+Z or Ctrl+Y"),
         QCoreApplication::translate("ShellText", "Redo")},
        {QStringLiteral("Ctrl+Return"),
         QCoreApplication::translate("ShellText", "Erase Masked Area")},
        {QCoreApplication::translate("ShellText", "Escape"),
         QCoreApplication::translate("ShellText", "Cancel a running erase")},
        {QStringLiteral("Ctrl+Backspace"), QCoreApplication::translate("ShellText", "Clear Mask")},
        {QCoreApplication::translate("ShellText", "Drag"),
         QCoreApplication::translate("ShellText", "Paint the mask (in Compare: move the divider)")},
        {QStringLiteral("E"), QCoreApplication::translate("ShellText", "Remove Paint (toggle)")},
        {QCoreApplication::translate("ShellText", "Right-button drag"),
         QCoreApplication::translate("ShellText", "Remove paint")},
        {QStringLiteral("[ / ]"),
         QCoreApplication::translate("ShellText", "Smaller / larger brush")},
        {QCoreApplication::translate("ShellText", "\\ (hold)"),
         QCoreApplication::translate("ShellText", "Show the photo as opened")},
        {QCoreApplication::translate("ShellText", "Ctrl++ (or Ctrl+=), Ctrl+-, Ctrl+0"),
         QCoreApplication::translate("ShellText", "Zoom In, Zoom Out, Fit to Window")},
        {QCoreApplication::translate("ShellText", "Ctrl+wheel, touchpad pinch"),
         QCoreApplication::translate("ShellText", "Zoom at the pointer")},
        {QCoreApplication::translate("ShellText", "Two-finger double tap"),
         QCoreApplication::translate("ShellText", "Zoom in, or back to fit")},
        {QCoreApplication::translate("ShellText", "Wheel, two-finger scroll"),
         QCoreApplication::translate("ShellText", "Scroll the photo")},
        {QCoreApplication::translate("ShellText", "Space-drag, Alt-drag, middle drag"),
         QCoreApplication::translate("ShellText", "Pan")},
        {QStringLiteral("Ctrl+Q"), QCoreApplication::translate("ShellText", "Quit")},
    };
}

// The result is HTML, so both version texts are escaped before they go in; a "<" in one would
// otherwise be read as markup. Passing them to a single arg() call fills %1 and %2 in one pass, so
// a "%2" inside the version is left alone. qVersion() names the Qt library in use at run time,
// which can be newer than the one built against.
QString ShellText::about(const QString& version) {
    return QCoreApplication::translate(
               "ShellText",
               "<h3>Quillo %1</h3>"
               "<p>Removes unwanted objects from photos: paint over an object and the LaMa "
               "inpainting model fills the area, on this computer.</p>"
               "<p>Licence: GPL-3.0-or-later.</p>"
               "<p>The LaMa model is not part of Quillo: you download it yourself, from the "
               "banner or with <tt>quillo-cli model download</tt>. It has its own licence, "
               "Apache-2.0.</p>"
               "<p>Libraries: Qt %2 (LGPL-3.0), libvips (LGPL-2.1-or-later), libtorch "
               "(BSD-3-Clause), oneDNN (Apache-2.0), FFTW (GPL-2.0-or-later), OpenBLAS "
               "(BSD-3-Clause), libarchive (BSD-2-Clause), OpenSSL (Apache-2.0).</p>")
        .arg(version.toHtmlEscaped(), QString::fromLatin1(qVersion()).toHtmlEscaped());
}

} // namespace quillo
