// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quillo {

namespace {

// The language of a file name: "de_DE" from "quillo_de_DE.qm".
QString languageOf(const QString& file) {
    // Taking everything from section 1 on keeps later underscores, so the region stays in the
    // result.
    return QFileInfo(file).completeBaseName().section(QLatin1Char('_'), 1);
}

} // namespace

QString Translations::fileFor(const QStringList& languages, const QString& folder) {
    const QDir dir(folder);
    for (QString language : languages) {
        // "de-DE" becomes "de_DE", so quillo_de_DE.qm is tried first and quillo_de.qm second.
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString base = language.section(QLatin1Char('_'), 0, 0).toLower();
        // The C and POSIX locales name no language, so the next entry decides.
        if (base.isEmpty() || base == QLatin1String("c") || base == QLatin1String("posix")) {
            continue;
        }
        // English ends the search even when a later language has a file: "en_US", "de" gives an
        // empty result.
        if (base == QLatin1String("en")) {
            return {};
        }
        for (const QString& name : {language, base}) {
            const QString file = dir.filePath(QStringLiteral("quillo_%1.qm").arg(name));
            if (QFileInfo(file).isFile()) {
                return file;
            }
        }
    }
    return {};
}

QString Translations::folder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(QUILLO_TRANSLATIONS_RELATIVE_PATH));
}

void Translations::install() {
    const QString file = fileFor(QLocale::system().uiLanguages(), folder());
    if (file.isEmpty()) {
        return;
    }
    auto* own = new QTranslator(QCoreApplication::instance());
    // Without Quillo's own texts, Qt's are not installed either, so the two don't end up in
    // different languages.
    if (!own->load(file)) {
        delete own;
        return;
    }
    QCoreApplication::installTranslator(own);
    // Qt's own texts (standard buttons, the file dialog's) in the same language, when the
    // system has them.
    auto* qt = new QTranslator(QCoreApplication::instance());
    // load() shortens the name at underscores when it finds no exact match, so "qtbase_de_DE" can
    // still be served by qtbase_de.qm.
    if (qt->load(QStringLiteral("qtbase_") + languageOf(file),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    } else {
        delete qt;
    }
}

} // namespace quillo
