// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelText.h"

#include "provisioning/StorageFile.h"

#include <QCoreApplication>
#include <cmath>

namespace quillo {

// Builds the sentences the user reads while the model is downloaded, loaded, installed or deleted.
// Each text is looked up under the "ModelText" context at the moment of the call, and its values
// are filled in after the lookup, so a translation can move the placeholders. Some functions
// return whole sentences; others return a lower-case reason meant to follow the colon of a
// wrapping sentence, as damagedOrNotAModel() does inside installedCouldNotLoad(). Nothing is
// stored between calls.
QString ModelText::notDownloaded() {
    return QCoreApplication::translate(
        "ModelText",
        "Erasing needs the LaMa inpainting model (downloaded once, then works offline).");
}

QString ModelText::downloading(double progress) {
    // Truncation, not rounding, so that the row never shows 100% before the end.
    const double percent = progress * 100;
    // Converting NaN or infinity to an integer is undefined, so such a progress shows as 0.
    // Otherwise 0.999 becomes 99.9 and shows 99, and only 1.0 reaches 100.
    const long long shown =
        std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
    // Only %1 is a placeholder; the last percent sign is literal, so 42 gives "42%".
    return QCoreApplication::translate("ModelText", "Downloading model… %1%").arg(shown);
}

QString ModelText::preparing() {
    return QCoreApplication::translate("ModelText", "Preparing model…");
}

QString ModelText::ready() {
    return QCoreApplication::translate("ModelText", "Inpainting model ready (offline).");
}

// The reason ends the sentence and is used as it comes, unlike in installedCouldNotLoad(), where
// more text follows it.
QString ModelText::couldNotLoad(const QString& reason) {
    return QCoreApplication::translate("ModelText", "The model couldn't be loaded: %1").arg(reason);
}

QString ModelText::installedCouldNotLoad(const QString& reason) {
    // The reason is often a library's sentence without its full stop.
    QString sentence = reason.trimmed();
    // Another sentence follows the reason in the text below, so it must end in exactly one full
    // stop: "bad header" becomes "bad header.", while the text of damagedOrNotAModel() already has
    // one and stays unchanged.
    if (!sentence.endsWith(QLatin1Char('.'))) {
        sentence += QLatin1Char('.');
    }
    return QCoreApplication::translate(
               "ModelText",
               "The model couldn't be loaded: %1 You can delete it and download it again.")
        .arg(sentence);
}

// A reason rather than a full message, hence the lower-case start and the full stop.
// ModelManager::loadModel() returns it as the error when the engine can't read the file, and keeps
// the engine's own words as the detail.
QString ModelText::damagedOrNotAModel() {
    return QCoreApplication::translate("ModelText", "the file is damaged or not a model.");
}

QString ModelText::installedDamaged() {
    return QCoreApplication::translate("ModelText",
                                       "the file is damaged (it changed since it was installed).");
}

QString ModelText::installedNotAFile() {
    return QCoreApplication::translate("ModelText", "the installed file isn't a regular file.");
}

QString ModelText::installedTooLarge(qint64 maxBytes) {
    return QCoreApplication::translate("ModelText",
                                       "the installed file is larger than a model can be (%1).")
        .arg(StorageFile::sizeText(maxBytes));
}

QString ModelText::notEnoughSpace(const QString& folder, double neededBytes, double freeBytes) {
    // Decimal megabytes with one decimal: 1500000 bytes gives "1.5", and 30000 bytes gives "0.0".
    const auto mb = [](double bytes) { return QString::number(bytes / 1e6, 'f', 1); };
    // The three values go into one arg() call, which replaces them in a single pass. With chained
    // calls, a folder name containing "%3" would be taken for a placeholder.
    return QCoreApplication::translate(
               "ModelText",
               "Not enough disk space to install the model: it needs %1 MB free in %2, "
               "and %3 MB are free.")
        .arg(mb(neededBytes), folder, mb(freeBytes));
}

QString ModelText::notAModel(const QString& reason, const QString& sourceName) {
    // A name is present only when the user supplied the file, as ModelManager::installFile() does;
    // a finished download leaves it empty and gets the wording below. Name and reason share one
    // arg() call, so a "%2" in the file name stays as it is.
    if (!sourceName.isEmpty()) {
        return QCoreApplication::translate("ModelText", "%1 isn't a valid TorchScript model: %2")
            .arg(sourceName, reason);
    }
    return QCoreApplication::translate("ModelText",
                                       "The downloaded file isn't a valid TorchScript model: %1")
        .arg(reason);
}

QString ModelText::couldNotInstall(const QString& reason) {
    return QCoreApplication::translate("ModelText", "Couldn't install the model: %1").arg(reason);
}

QString ModelText::couldNotUnpack(const QString& reason) {
    return QCoreApplication::translate("ModelText", "Couldn't unpack the model: %1").arg(reason);
}

QString ModelText::couldNotDelete(const QString& reason) {
    return QCoreApplication::translate("ModelText", "Couldn't delete the model: %1").arg(reason);
}

// Starts in lower case to follow the colon of a wrapper such as couldNotInstall(), although it
// carries a second sentence of its own.
QString ModelText::installationUnderWay() {
    return QCoreApplication::translate(
        "ModelText", "another installation of the model is under way. Try again when it "
                     "has ended.");
}

QString ModelText::notAModelFile(const QString& path) {
    return QCoreApplication::translate(
               "ModelText",
               "%1 isn't a model file (a folder, or a special file), so it was left as "
               "it is.")
        .arg(path);
}

QString ModelText::noSuchFile(const QString& path) {
    return QCoreApplication::translate("ModelText", "No such file: %1").arg(path);
}

QString ModelText::couldNotCopy(const QString& path, const QString& reason) {
    return QCoreApplication::translate("ModelText", "Couldn't copy %1 to the temporary folder: %2")
        .arg(path, reason);
}

namespace {

// "0.4 seconds", "30 seconds", "5 minutes".
QString durationText(std::chrono::milliseconds time) {
    // Minutes are used only for whole ones: 300000 ms gives "5 minutes", but 90000 ms falls
    // through and gives "90 seconds".
    if (time.count() >= 60000 && time.count() % 60000 == 0) {
        const long long minutes = time.count() / 60000;
        // The singular is a separate text, so that 60000 ms reads "1 minute".
        return minutes == 1 ? QCoreApplication::translate("ModelText", "1 minute")
                            : QCoreApplication::translate("ModelText", "%1 minutes").arg(minutes);
    }
    // Dividing by a double keeps fractions, and the default number format drops trailing zeros:
    // 400 ms gives "0.4" and 30000 ms gives "30".
    return QCoreApplication::translate("ModelText", "%1 seconds")
        .arg(QString::number(double(time.count()) / 1000.0));
}

} // namespace

QString ModelText::downloadFailed(const QString& description) {
    return QCoreApplication::translate("ModelText", "The download failed: %1").arg(description);
}

QString ModelText::serverAnswered(int status) {
    return QCoreApplication::translate("ModelText",
                                       "The download failed (server answered HTTP %1).")
        .arg(status);
}

QString ModelText::couldNotStore(const QString& reason) {
    return QCoreApplication::translate("ModelText", "Couldn't store the downloaded model: %1")
        .arg(reason);
}

QString ModelText::downloadDamaged() {
    return QCoreApplication::translate(
        "ModelText", "The downloaded model is damaged (checksum mismatch). Try again.");
}

// Both sizes are formatted as given. The -1 that ModelManager uses for an unknown limit has no
// special case here, so callers need a real limit.
QString ModelText::announcedMoreThanModel(qint64 announced, qint64 maxBytes) {
    return QCoreApplication::translate(
               "ModelText", "The download was stopped: the server announced %1, more than the "
                            "model's size (%2).")
        .arg(StorageFile::sizeText(announced), StorageFile::sizeText(maxBytes));
}

QString ModelText::sentMoreThanModel(qint64 maxBytes) {
    return QCoreApplication::translate(
               "ModelText", "The download was stopped: the server sent more than the model's "
                            "size (%1).")
        .arg(StorageFile::sizeText(maxBytes));
}

// Measured against the server's own announcement, where sentMoreThanModel() names the model's
// known size.
QString ModelText::sentMoreThanAnnounced(qint64 announced) {
    return QCoreApplication::translate(
               "ModelText", "The download was stopped: the server sent more than the %1 it "
                            "announced.")
        .arg(StorageFile::sizeText(announced));
}

QString ModelText::stalled(std::chrono::milliseconds time) {
    return QCoreApplication::translate("ModelText",
                                       "The download stalled: almost nothing arrived for %1.")
        .arg(durationText(time));
}

// The size is the amount that was not reached within the time, so 60000 ms ends the sentence with
// "arrived in 1 minute".
QString ModelText::tooSlow(qint64 bytes, std::chrono::milliseconds time) {
    return QCoreApplication::translate(
               "ModelText",
               "The download was stopped: it is too slow (less than %1 arrived in %2).")
        .arg(StorageFile::sizeText(bytes), durationText(time));
}

QString ModelText::archiveGivenAsModel(const QString& path) {
    // The text holds %1 twice, and the single arg() call fills both, so the suggested command
    // already names the user's file.
    return QCoreApplication::translate(
               "ModelText",
               "%1 is an archive, not a model file: install it with \"quillo-cli model "
               "install %1\" and give --model the installed model, or give the model "
               "file it holds.")
        .arg(path);
}

QString ModelText::downloadFirst() {
    return QCoreApplication::translate(
        "ModelText", "Download the inpainting model first (see the banner above the canvas).");
}

QString ModelText::stillLoading() {
    return QCoreApplication::translate("ModelText",
                                       "The model is still loading. Try again in a moment.");
}

} // namespace quillo
