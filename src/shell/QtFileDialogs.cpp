#include "shell/QtFileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QStringList>

namespace quillo {

namespace {

QString picturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir(pictures).exists() ? pictures : QDir::homePath();
}

} // namespace

QString QtFileDialogs::imageFilter() {
    static const QStringList suffixes{"png", "jpg", "jpeg", "jpe",  "jfif", "webp", "tif", "tiff",
                                      "gif", "bmp", "heic", "heif", "avif", "jxl",  "jp2", "ppm",
                                      "pgm", "pbm", "pnm",  "svg",  "exr",  "hdr"};
    QStringList patterns;
    for (const QString& s : suffixes) {
        patterns << "*." + s;
        patterns << "*." + s.toUpper();
    }
    return QStringLiteral("Images (") + patterns.join(' ') + QStringLiteral(")");
}

std::optional<QString> QtFileDialogs::chooseImageToOpen() {
    QFileDialog dialog(parent_, QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(imageFilter());
    dialog.setDirectory(picturesFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

std::optional<QString> QtFileDialogs::chooseSaveLocation(const QString& proposedName) {
    QFileDialog dialog(parent_, QStringLiteral("Save as PNG"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setDirectory(picturesFolder());
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

} // namespace quillo
