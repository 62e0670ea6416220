#include "provisioning/ModelText.h"

#include <QCoreApplication>
#include <cmath>

namespace quillo {

QString ModelText::notDownloaded() {
    return QCoreApplication::translate(
        "ModelText",
        "Erasing needs the LaMa inpainting model (downloaded once, then works offline).");
}

QString ModelText::downloading(double progress) {
    // Truncation, not rounding, so that the row never shows 100% before the end.
    const double percent = progress * 100;
    const long long shown =
        std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
    return QCoreApplication::translate("ModelText", "Downloading model… %1%").arg(shown);
}

QString ModelText::preparing() {
    return QCoreApplication::translate("ModelText", "Preparing model…");
}

QString ModelText::ready() {
    return QCoreApplication::translate("ModelText", "Inpainting model ready (offline).");
}

QString ModelText::couldNotLoad(const QString& reason) {
    return QCoreApplication::translate("ModelText", "The model couldn't be loaded: %1").arg(reason);
}

QString ModelText::installedCouldNotLoad(const QString& reason) {
    // The reason is often a library's sentence without its full stop.
    QString sentence = reason.trimmed();
    if (!sentence.endsWith(QLatin1Char('.'))) {
        sentence += QLatin1Char('.');
    }
    return QCoreApplication::translate(
               "ModelText",
               "The model couldn't be loaded: %1 You can delete it and download it again.")
        .arg(sentence);
}

QString ModelText::damagedOrNotAModel() {
    return QCoreApplication::translate("ModelText", "the file is damaged or not a model.");
}

QString ModelText::installedDamaged() {
    return QCoreApplication::translate("ModelText",
                                       "the file is damaged (it changed since it was installed).");
}

QString ModelText::notEnoughSpace(const QString& folder, double neededBytes, double freeBytes) {
    const auto mb = [](double bytes) { return QString::number(bytes / 1e6, 'f', 1); };
    return QCoreApplication::translate("ModelText",
                                       "Not enough disk space to install the model: it needs %1 MB "
                                       "free in %2, and %3 MB are free.")
        .arg(mb(neededBytes), folder, mb(freeBytes));
}

QString ModelText::notAModel(const QString& reason) {
    return QCoreApplication::translate("ModelText",
                                       "The downloaded file isn't a valid TorchScript model: %1")
        .arg(reason);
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
