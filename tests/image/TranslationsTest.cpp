// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/Translations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

using quillo::Translations;

TEST(Translations, FirstLanguageWithAFileWinsAndEnglishEndsTheSearch) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"quillo_de.qm", "quillo_pt_BR.qm"}) {
        QFile f(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder named like a translation is no translation.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("quillo_fr.qm")));

    struct Case {
        QStringList languages;
        const char* expected; // file name in the folder, or "" for none
    };
    const Case cases[] = {
        {{"de-DE"}, "quillo_de.qm"},       // the region falls back to the language
        {{"de_AT", "en"}, "quillo_de.qm"}, // POSIX spelling
        {{"fr-FR", "de"}, "quillo_de.qm"}, // French has no file (only a folder of that name)
        {{"en-GB", "de"}, ""},             // English is the texts' own language
        {{"en"}, ""},
        {{"pt-BR"}, "quillo_pt_BR.qm"}, // a regional file
        {{"pt-PT"}, ""},                // no Portuguese without a region
        {{"C"}, ""},
        {{"C", "de"}, "quillo_de.qm"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const QString expected =
            *c.expected ? folder.filePath(QString::fromLatin1(c.expected)) : QString();
        EXPECT_EQ(Translations::fileFor(c.languages, folder.path()), expected)
            << c.languages.join(QLatin1Char(',')).toStdString();
    }
    EXPECT_EQ(Translations::fileFor({QStringLiteral("de")}, folder.filePath("missing")), QString());
}

// The build puts the compiled German translation where the programs look for it.
TEST(Translations, BuiltGermanFileTranslatesTheMenus) {
    const QString file = Translations::fileFor({QStringLiteral("de-DE")}, Translations::folder());
    ASSERT_FALSE(file.isEmpty()) << Translations::folder().toStdString();
    QTranslator german;
    ASSERT_TRUE(german.load(file));
    EXPECT_EQ(german.translate("quillo::Actions", "Undo"), QStringLiteral("Rückgängig"));
    EXPECT_EQ(german.translate("quillo::Actions", "&File"), QStringLiteral("&Datei"));
    EXPECT_EQ(german.translate("quillo::BottomBar", "Brush"), QStringLiteral("Pinsel"));
}
