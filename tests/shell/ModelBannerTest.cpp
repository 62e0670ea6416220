// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ModelBanner.h"

#include "ShellFixture.h"

#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace quillo {
namespace {

using Kind = ModelManager::State::Kind;
using test::drainEvents;
using test::waitFor;

// The installed model and the URL setting outlive a test, so they are cleared on both sides of it.
// Tests install what they need before they build the ModelManager, whose first state depends on
// what it finds.
class ModelBannerTest : public ::testing::Test {
protected:
    void SetUp() override { test::resetProvisioning(); }
    void TearDown() override { test::resetProvisioning(); }
};

// Answers the next "Delete model" question from the event loop once it is open, checking that
// it says what deleting costs.
void answerDeleteConfirmation(bool confirm) {
    // Call this before the click. The click opens the box and waits in the box's own event loop,
    // and it is there that this timer fires.
    QTimer::singleShot(0, [confirm] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->informativeText().contains("downloaded again"));
        for (QAbstractButton* b : box->buttons()) {
            // With confirm true this picks the button titled "Delete model"; with false it picks
            // the first button that has another title, which declines.
            if ((b->text() == "Delete model") == confirm) {
                b->click();
                return;
            }
        }
    });
}

const QString notDownloadedText =
    "Erasing needs the LaMa inpainting model (downloaded once, then works offline).";

TEST_F(ModelBannerTest, OffersTheDownloadWhenNothingIsInstalled) {
    ModelManager manager;
    ModelBanner banner(manager);
    ASSERT_EQ(manager.state().kind, Kind::notDownloaded);
    EXPECT_EQ(banner.text(), notDownloadedText);
    EXPECT_EQ(banner.buttonTitles(), (QStringList{"Set URL\u2026", "Download model"}));
    EXPECT_EQ(banner.leading(), ModelBanner::Leading::icon);
}

TEST_F(ModelBannerTest, PreparesThenReportsAnInstalledModelReadyAndDeletesIt) {
    test::installFillModel();
    ModelManager manager;
    ModelBanner banner(manager);
    // The event loop has not run since the manager was built, so the loading state can be checked
    // before it moves on to ready.
    ASSERT_EQ(manager.state().kind, Kind::loading);
    EXPECT_EQ(banner.text(), "Preparing model\u2026");
    EXPECT_TRUE(banner.buttonTitles().isEmpty());
    EXPECT_EQ(banner.leading(), ModelBanner::Leading::spinner);

    ASSERT_TRUE(waitFor([&] { return manager.state().kind == Kind::ready; }));
    EXPECT_EQ(banner.text(), "Inpainting model ready (offline).");
    EXPECT_EQ(banner.buttonTitles(), QStringList{"Delete model"});
    EXPECT_EQ(banner.leading(), ModelBanner::Leading::icon);

    // Asked first: declining keeps the model.
    answerDeleteConfirmation(false);
    banner.button("Delete model")->click();
    // Gives a deletion that was started in spite of the refusal the time to show itself before the
    // checks.
    drainEvents();
    EXPECT_EQ(manager.state().kind, Kind::ready);
    EXPECT_TRUE(QFileInfo::exists(ModelManager::compiledPath()));

    answerDeleteConfirmation(true);
    banner.button("Delete model")->click();
    // The click may return before the deletion is done, so the state is waited for.
    ASSERT_TRUE(waitFor([&] { return manager.state().kind == Kind::notDownloaded; }));
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));
    EXPECT_EQ(banner.text(), notDownloadedText);
}

TEST_F(ModelBannerTest, ALoadFailureOffersToDeleteWhatIsInstalled) {
    // A junk model is found like a real one but cannot be loaded, so the manager ends in failed
    // with files still on disk. That is why "Delete model" stands beside the two buttons of a
    // failed download.
    test::installJunkModel();
    ModelManager manager;
    ModelBanner banner(manager);
    ASSERT_TRUE(waitFor([&] { return manager.state().kind == Kind::failed; }));
    EXPECT_EQ(banner.text(), manager.state().message);
    EXPECT_FALSE(banner.text().isEmpty());
    EXPECT_EQ(banner.buttonTitles(), (QStringList{"Set URL\u2026", "Try again", "Delete model"}));
    EXPECT_EQ(banner.leading(), ModelBanner::Leading::icon);

    // In a narrow window the message would need more than three lines; it is cut at three.
    banner.resize(560, 200);
    // The banner is never shown, so the layout is applied by hand; the label would otherwise not
    // have its size for the new width.
    banner.layout()->activate();
    const QLabel* label = banner.textLabel();
    const int line = label->fontMetrics().lineSpacing();
    // Makes sure the message really needs more than three lines at this width, as the limit below
    // would otherwise hold by itself.
    ASSERT_GT(label->heightForWidth(label->width()), 3 * line);
    EXPECT_LE(label->height(), 3 * line);
}

TEST_F(ModelBannerTest, DownloadShowsProgressAndCancelReturnsToTheOffer) {
    // The URL points to the local machine, so the test needs no network.
    QSettings().setValue("modelURL", "https://127.0.0.1:9/");
    ModelManager manager;
    ModelBanner banner(manager);
    banner.button("Download model")->click();
    ASSERT_EQ(manager.state().kind, Kind::downloading);
    // No events have run since the click, so the progress is still at 0%.
    EXPECT_EQ(banner.text(), "Downloading model\u2026 0%");
    EXPECT_EQ(banner.buttonTitles(), QStringList{"Cancel"});
    EXPECT_EQ(banner.leading(), ModelBanner::Leading::progress);
    EXPECT_EQ(banner.progressBar()->value(), 0);
    EXPECT_EQ(banner.progressBar()->width(), 220);

    banner.button("Cancel")->click();
    // Cancelling must lead back to the offer and not to failed, which would show "Try again".
    ASSERT_TRUE(waitFor([&] { return manager.state().kind == Kind::notDownloaded; }));
    EXPECT_EQ(banner.buttonTitles(), (QStringList{"Set URL\u2026", "Download model"}));
}

TEST_F(ModelBannerTest, ADownloadFailureWithNothingInstalledOffersTwoButtons) {
    QSettings().setValue("modelURL", "https://127.0.0.1:9/");
    ModelManager manager;
    ModelBanner banner(manager);
    // The download is started on the manager and not through a button, which shows that the banner
    // follows the manager's state whoever changes it.
    manager.download();
    ASSERT_TRUE(waitFor([&] { return manager.state().kind == Kind::failed; }));
    EXPECT_EQ(banner.text(), manager.state().message);
    // Nothing is installed, so there is nothing to delete and the third button is missing.
    EXPECT_EQ(banner.buttonTitles(), (QStringList{"Set URL\u2026", "Try again"}));

    banner.button("Try again")->click();
    EXPECT_EQ(manager.state().kind, Kind::downloading);
    // A second failure has to be reported like the first. Waiting for it also means that no
    // download is left running at the end.
    ASSERT_TRUE(waitFor([&] { return manager.state().kind == Kind::failed; }));
}

} // namespace
} // namespace quillo
