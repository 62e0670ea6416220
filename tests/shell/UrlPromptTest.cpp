// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/UrlPrompt.h"

#include "ShellFixture.h"
#include "provisioning/LamaSource.h"
#include "shell/ModelBanner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Runs the modal prompt, answering it from the event loop once it is open.
void answerPrompt(const std::function<void(UrlPrompt&)>& answer) {
    // Turns true once the timer has found the open prompt. The ASSERT below returns from the
    // lambda alone, so this flag is what carries a missing prompt out to the check at the end.
    bool answered = false;
    // Queued before askURL() because that call blocks until the prompt closes. The zero delay runs
    // the lambda as soon as the prompt's event loop turns, while the captured locals still exist.
    // The answer therefore has to close the prompt.
    QTimer::singleShot(0, [&] {
        auto* prompt = qobject_cast<UrlPrompt*>(QApplication::activeModalWidget());
        ASSERT_NE(prompt, nullptr);
        answered = true;
        answer(*prompt);
    });
    ModelBanner::askURL();
    EXPECT_TRUE(answered);
}

// Keeps an absent setting (nullopt) apart from one stored as an empty string, so a test can tell
// that a blank entry removed the key.
std::optional<QString> stored() {
    const QVariant v = QSettings().value("modelURL");
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

TEST(UrlPrompt, OpensFilledWithTheCurrentUrl) {
    test::resetProvisioning();
    answerPrompt([](UrlPrompt& prompt) {
        EXPECT_EQ(prompt.windowTitle(), "Model download URL");
        EXPECT_EQ(prompt.field()->text(), LamaSource::defaultUrl().toString());
        EXPECT_EQ(prompt.field()->size(), QSize(420, 24));
        EXPECT_TRUE(prompt.saveButton()->isDefault());
        EXPECT_EQ(prompt.saveButton()->text(), "Save");
        EXPECT_EQ(prompt.cancelButton()->text(), "Cancel");
        prompt.cancelButton()->click();
    });

    // With a setting present, the field opens with that value instead of the default.
    QSettings().setValue("modelURL", "https://example.org/lama.pt");
    answerPrompt([](UrlPrompt& prompt) {
        EXPECT_EQ(prompt.field()->text(), "https://example.org/lama.pt");
        prompt.reject();
    });
}

// The field holds the URL as stored, encoded; shown decoded, "%20" would come back as a space
// and Save would refuse the very location the setting holds.
TEST(UrlPrompt, ShowsAndSavesTheEncodedFormUnchanged) {
    // In the second URL the escapes carry meaning: decoded, "big%2Blama%26v%3D2" becomes
    // "big+lama&v=2", which turns one query parameter into two.
    for (const QString url : {"https://example.org/my%20model.pt",
                              "https://example.org/lama.pt?name=big%2Blama%26v%3D2"}) {
        test::resetProvisioning();
        QSettings().setValue("modelURL", url);
        answerPrompt([&](UrlPrompt& prompt) {
            EXPECT_EQ(prompt.field()->text(), url);
            prompt.saveButton()->click();
            EXPECT_FALSE(prompt.isVisible()) << prompt.reason()->text().toStdString();
        });
        EXPECT_EQ(stored(), url);
    }
    test::resetProvisioning();
}

TEST(UrlPrompt, StoresOnlyWhatSaveConfirms) {
    // The cases in turn: outer spaces, tabs and newlines are trimmed; blank or empty text removes
    // the setting; Cancel keeps the old value; the default URL, when typed, is stored like
    // another.
    const struct {
        std::optional<QString> before;
        QString typed;
        bool save;
        std::optional<QString> after;
    } cases[] = {
        {std::nullopt, " \n https://example.org/m.zip\t\n", true, "https://example.org/m.zip"},
        {"https://example.org/old.pt", "   ", true, std::nullopt},
        {"https://example.org/old.pt", "", true, std::nullopt},
        {"https://example.org/old.pt", "https://example.org/new.pt", false,
         "https://example.org/old.pt"},
        {std::nullopt, LamaSource::defaultUrl().toString(), true,
         LamaSource::defaultUrl().toString()},
    };
    for (const auto& c : cases) {
        // A case with no "before" value relies on this to start without the key that the previous
        // case may have stored.
        test::resetProvisioning();
        if (c.before) {
            QSettings().setValue("modelURL", *c.before);
        }
        answerPrompt([&](UrlPrompt& prompt) {
            prompt.field()->setText(c.typed);
            (c.save ? prompt.saveButton() : prompt.cancelButton())->click();
        });
        EXPECT_EQ(stored(), c.after) << c.typed.toStdString();
    }
    test::resetProvisioning();
}

TEST(UrlPrompt, ARefusedLocationKeepsThePromptOpenAndSaysWhy) {
    for (const QString typed : {"http://example.org/m.pt", "ftp://example.org/m.pt"}) {
        test::resetProvisioning();
        QSettings().setValue("modelURL", "https://example.org/old.pt");
        answerPrompt([&](UrlPrompt& prompt) {
            EXPECT_TRUE(prompt.reason()->isHidden());
            prompt.field()->setText(typed);
            prompt.saveButton()->click();
            EXPECT_TRUE(prompt.isVisible()) << typed.toStdString();
            EXPECT_FALSE(prompt.reason()->isHidden());
            EXPECT_EQ(prompt.reason()->text(), UrlPrompt::refusedText());
            // Mending the text takes the reason away; a good location then closes the prompt.
            QTest::keyClicks(prompt.field(), "x");
            // The text now ends in "m.ptx" and still has its refused scheme, so it is the edit
            // itself that hides the reason, not a new check of the location.
            EXPECT_TRUE(prompt.reason()->isHidden());
            prompt.field()->setText("https://example.org/new.pt");
            prompt.saveButton()->click();
            EXPECT_FALSE(prompt.isVisible());
        });
        EXPECT_EQ(stored(), "https://example.org/new.pt");
    }
    test::resetProvisioning();
}

TEST(UrlPrompt, OpensScrolledToTheScheme) {
    test::resetProvisioning();
    // The 300 letters make the URL far wider than the 420 pixel field, so a cursor left at the end
    // would scroll the scheme out of sight.
    QSettings().setValue("modelURL", "https://example.org/" + QString(300, 'a') + ".pt");
    answerPrompt([](UrlPrompt& prompt) {
        test::drainEvents();
        EXPECT_EQ(prompt.field()->cursorPosition(), 0);
        prompt.reject();
    });
    test::resetProvisioning();
}

} // namespace
} // namespace quillo
