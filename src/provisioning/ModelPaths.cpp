// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelPaths.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace quillo {

// Turns Qt paths into the bytes QFile itself would use, so both libraries name the same file, and
// builds temporary names around a fresh UUID.
std::filesystem::path ModelPaths::toPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString ModelPaths::uniqueName(const QString& folder, const QString& prefix,
                               const QString& suffix) {
    return folder + QLatin1Char('/') + prefix +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
}

// Only makes up the name: nothing is created or reserved on disk here.
QString ModelPaths::storedDownload() {
    return uniqueName(QDir::tempPath(), QStringLiteral("quillo-"), QStringLiteral(".pt"));
}

} // namespace quillo
