// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/LamaSource.h"

#include <QSettings>

namespace quillo {

namespace {
const QString builtInUrl =
    QStringLiteral("https://github.com/Sanster/models/releases/download/add_big_lama/big-lama.pt");
} // namespace

QUrl LamaSource::url() {
    return url(defaultUrl());
}

QUrl LamaSource::url(const QUrl& fallback) {
    const QVariant stored = QSettings().value(settingKey);
    if (!stored.isValid()) {
        return fallback;
    }
    // Read exactly as stored: a value written by other means is not cleaned up here.
    const QString text = stored.toString();
    return isHttpsUrl(text) ? QUrl(text, QUrl::StrictMode) : fallback;
}

QUrl LamaSource::defaultUrl() {
    return QUrl(builtInUrl);
}

QByteArray LamaSource::defaultMd5() {
    return QByteArrayLiteral("e3aa4aaa15225a33ec84f9f4bc47e500");
}

qint64 LamaSource::defaultMaxBytes() {
    // The file is about 196 MiB.
    return qint64(256) << 20;
}

bool LamaSource::storeFromPrompt(const QString& text) {
    const QString trimmed = text.trimmed();
    QSettings settings;
    if (trimmed.isEmpty()) {
        settings.remove(settingKey);
    } else if (isHttpsUrl(trimmed)) {
        settings.setValue(settingKey, trimmed);
    } else {
        return false;
    }
    // Written now and checked: QSettings replaces its file only by a complete new one, and a
    // disk that refuses it leaves the setting as it was.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool LamaSource::isHttpsUrl(const QString& text) {
    const QUrl parsed(text, QUrl::StrictMode);
    // QUrl lower-cases the scheme it reports, so the case-sensitive test looks at the text.
    // A location without a host ("https://", "https:///x.pt") names no server at all.
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
           text.startsWith(QLatin1String("https:")) && !parsed.host().isEmpty();
}

} // namespace quillo
