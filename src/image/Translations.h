// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace quillo {

// Quillo's texts in the user's language. Every program installs them once, right after its
// application object is made; the texts themselves are English, so English needs no file.
class Translations {
public:
    // Installs, for the application's lifetime, Quillo's translation for the first of the
    // user's languages that has one (LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, as
    // QLocale::system() reads them), and Qt's own for that language where it is installed.
    static void install();

    // The translation file in folder for the first of languages ("de-DE", "de_AT", "fr") that
    // has one, a regional file before the language's own; empty when none has one, or when an
    // English one comes first, since English is what the texts already are.
    static QString fileFor(const QStringList& languages, const QString& folder);

    // Where the translations are: share/quillo/translations beside the programs' bin/, in the
    // build tree as in an installation.
    static QString folder();
};

} // namespace quillo
