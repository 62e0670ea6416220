// SPDX-License-Identifier: GPL-3.0-or-later
// The download location setting and the URL prompt's logic.
#include "provisioning/LamaSource.h"

#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Drives LamaSource through storeFromPrompt, which takes the text a user typed, and url, which
// gives the location in force. The raw value under settingKey is read beside them, to tell a text
// that was refused from a stored value that is ignored. The settings outlive a single test, so the
// fixture clears the key before and after each of its own. The disk test works without the
// fixture: it moves the user settings onto a small disk, fills that disk, and puts the path back
// at its end.
const QString custom = "https://models.example.org/lama/big-lama.pt";

class LamaSourceTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().remove(LamaSource::settingKey); }
    void TearDown() override { QSettings().remove(LamaSource::settingKey); }

    // Invalid when the key is absent, which sets a removed setting apart from one stored as an
    // empty string.
    static QVariant stored() { return QSettings().value(LamaSource::settingKey); }
};

TEST_F(LamaSourceTest, WithoutASettingTheBuiltInLocationApplies) {
    EXPECT_EQ(LamaSource::url(), LamaSource::defaultUrl());
    EXPECT_EQ(LamaSource::defaultUrl().toString(),
              "https://github.com/Sanster/models/releases/download/add_big_lama/big-lama.pt");
    EXPECT_EQ(LamaSource::defaultMd5(), "e3aa4aaa15225a33ec84f9f4bc47e500");
}

TEST_F(LamaSourceTest, ThePromptStoresAnHttpsUrlTrimmed) {
    for (const QString& text : {custom, "  " + custom + " ", "\n\t" + custom + "\r\n"}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(LamaSource::storeFromPrompt(text));
        EXPECT_EQ(stored().toString(), custom);
        EXPECT_EQ(LamaSource::url().toString(), custom);
    }
}

TEST_F(LamaSourceTest, AnEmptyPromptRemovesTheSetting) {
    for (const QString& text : {QString(), QString("   "), QString(" \n ")}) {
        // Stored anew in each round, so that there is a setting for the empty text to remove.
        ASSERT_TRUE(LamaSource::storeFromPrompt(custom));
        EXPECT_TRUE(LamaSource::storeFromPrompt(text));
        EXPECT_FALSE(stored().isValid());
        EXPECT_EQ(LamaSource::url(), LamaSource::defaultUrl());
    }
}

TEST_F(LamaSourceTest, ThePromptKeepsTheSettingForAnythingButHttps) {
    ASSERT_TRUE(LamaSource::storeFromPrompt(custom));
    for (const char* text :
         {"http://models.example.org/lama.pt", "ftp://example.org/lama.pt",
          "file:///home/me/lama.pt", "junk", "https://exa mple.org/x.pt",
          "HTTPS://models.example.org/lama.pt", "https//example.org",
          // No host: not a location at all.
          "https://", "https:///lama.pt", "https:lama.pt", "https://:443/x.pt"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LamaSource::storeFromPrompt(text));
        EXPECT_EQ(stored().toString(), custom);
    }
}

TEST_F(LamaSourceTest, SavingTheDefaultStoresItAsACustomValue) {
    ASSERT_TRUE(LamaSource::storeFromPrompt(LamaSource::url().toString()));
    EXPECT_EQ(stored().toString(), LamaSource::defaultUrl().toString());
}

TEST_F(LamaSourceTest, AStoredValueThatIsNotHttpsIsIgnored) {
    for (const char* value : {"http://models.example.org/lama.pt", "not a url at all",
                              " https://models.example.org/lama.pt", "HTTPS://example.org/x.pt", "",
                              "https://", "https:///lama.pt"}) {
        SCOPED_TRACE(value);
        // Written past the prompt, as a settings file edited by hand would be. The value with a
        // leading space is ignored here, though the prompt would have trimmed and stored it.
        QSettings().setValue(LamaSource::settingKey, QString(value));
        EXPECT_EQ(LamaSource::url(), LamaSource::defaultUrl());
        // A caller's own fallback takes the place of the built-in location.
        EXPECT_EQ(LamaSource::url(QUrl("https://fallback.example/x.pt")),
                  QUrl("https://fallback.example/x.pt"));
    }
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

TEST(LamaSourceDiskTest, ASettingWrittenOntoAFullDiskLeavesTheOldFile) {
    test::SmallDisk disk(1 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    const QString old = QSettings().fileName();
    // The new path holds for QSettings objects made after this call, so the file name is asked of
    // a fresh one below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
    const QString file = QSettings().fileName();
    ASSERT_TRUE(file.startsWith(disk.path())) << file.toStdString();
    ASSERT_TRUE(LamaSource::storeFromPrompt(custom));
    const QByteArray before = test::readFile(file);
    ASSERT_TRUE(before.contains("models.example.org"));
    // The rest of the disk taken.
    QFile filler(disk.path() + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // QFile buffers its writes, so each block is flushed to make a full disk show at once. The
    // loop ends at the first short write or failed flush.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    // Said, and the file is the old one.
    EXPECT_FALSE(
        LamaSource::storeFromPrompt("https://other.example.org/" + QString(200, 'p') + ".pt"));
    EXPECT_EQ(test::readFile(file), before);
    // Two steps up from the old file: /a/Org/App.conf gives /a/Org and then /a, the folder that
    // setPath expects.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QFileInfo(QFileInfo(old).absolutePath()).absolutePath());
}

} // namespace
} // namespace quillo
