// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"
#include "support/InstalledModel.h"
#include "support/TestFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using quillo::FileDialogs;
using quillo::ModelManager;
using quillo::QuilloModel;
using namespace quillo::test;

namespace {

using Answer = FileDialogs::UnsavedAnswer;
using Leaving = FileDialogs::Leaving;

// Slow only when told to by a mask painted almost everywhere.
const char* fillUnlessMostlyPainted = "def forward(self, image, mask):\n"
                                      "    x = image\n"
                                      "    if bool(mask.sum() > 300000.0):\n"
                                      "        for i in range(1000000000):\n"
                                      "            x = x + 0.0\n"
                                      "    return mask * 0.5 + (1.0 - mask) * x\n";

// Runs an editor model against a real script model and a 64 x 48 photo on disk, with the file and
// unsaved-changes dialogs replaced by a fake. Tests queue the answers they want in dialogs, drive
// the model, then look at the questions the fake recorded. A queue left empty acts as a cancelled
// dialog.
class UnsavedEdits : public ::testing::Test {
protected:
    void SetUp() override {
        installScriptModel(fillUnlessMostlyPainted);
        m = std::make_unique<QuilloModel>();
        // Erases need the model, so no test body starts before its state is ready. The wait gives
        // up after 20 s.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m->lama()->state().kind == ModelManager::State::Kind::ready; }, 20000));
        // The fake is handed over by address. Tests may assign a new FakeDialogs to the member to
        // clear it, but must not replace the object itself.
        m->setDialogs(&dialogs);
        ASSERT_TRUE(dir.isValid());
        photo = dir.filePath("beach.png");
        ASSERT_TRUE(writeFile(photo, pngBytes(patternImage(64, 48))));
        m->load(photo);
        ASSERT_TRUE(m->hasImage());
    }
    // A test may end with an erase still running in the slow loop, so it is cancelled before the
    // editor model goes, and the installed script is removed last. This runs even when SetUp
    // failed halfway.
    void TearDown() override {
        m->cancelErase();
        m.reset();
        removeInstalledModel();
    }

    void paint() {
        ASSERT_TRUE(m->beginStroke());
        m->mask()->stroke({20, 20}, {40, 30}, 16, 0.35);
    }
    // Paints, erases and waits for the result, so one call adds one finished pass. A failed ASSERT
    // leaves only this helper, which is why callers that can't go on without the erase wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void eraseOnce() {
        paint();
        m->erase();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m->isBusy(); }, 30000));
        ASSERT_FALSE(m->message()) << m->messageText().toStdString();
    }

    QTemporaryDir dir;
    QString photo;
    FakeDialogs dialogs;
    std::unique_ptr<QuilloModel> m;
};

} // namespace

// What counts is whether a file holds the shown pixels: the photo as opened, then what was last
// saved or exported. Undo and redo move across that line both ways.
TEST_F(UnsavedEdits, FollowTheShownPixelsAgainstWhatAFileHolds) {
    // Created before the first save, so its count covers every written signal of the test. The
    // first argument is the path of the file.
    QSignalSpy written(m.get(), &QuilloModel::written);
    EXPECT_FALSE(m->hasUnsavedEdits());
    paint();
    EXPECT_FALSE(m->hasUnsavedEdits()) << "paint alone";

    // Drops the stroke painted above, leaving eraseOnce to start from its own.
    m->clearMask();
    eraseOnce();
    EXPECT_TRUE(m->hasUnsavedEdits());
    m->undo();
    EXPECT_FALSE(m->hasUnsavedEdits()) << "back to the photo as opened";
    m->redo();
    EXPECT_TRUE(m->hasUnsavedEdits());

    // From here on the file holds the erased pixels, one step after the photo as opened.
    const QString png = dir.filePath("saved.png");
    dialogs.toSave.push_back(png);
    m->savePNG();
    EXPECT_FALSE(m->hasUnsavedEdits());
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toString(), png);

    // A revert after the save is an edit no file holds; undoing it returns to the saved pixels.
    m->revertToOriginal();
    // The history is now opened, erased (saved), reverted. One undo lands on the saved step, a
    // second one on the opened photo, which counts as unsaved.
    EXPECT_TRUE(m->hasUnsavedEdits());
    m->undo();
    EXPECT_FALSE(m->hasUnsavedEdits());
    m->undo();
    EXPECT_TRUE(m->hasUnsavedEdits()) << "the photo as opened is no longer what a file holds";

    // A cancelled or failed save changes nothing; an export counts like a save.
    m->savePNG();
    // With nothing queued, the save above was cancelled. This path lies in a folder that doesn't
    // exist, so the next one fails while writing, and neither may emit written.
    dialogs.toSave.push_back(dir.filePath("no/such/folder/x.png"));
    m->savePNG();
    EXPECT_TRUE(m->hasUnsavedEdits());
    EXPECT_EQ(written.count(), 1);
    dialogs.toSave.push_back(dir.filePath("exported.jpg"));
    m->exportImage();
    EXPECT_FALSE(m->hasUnsavedEdits());
    EXPECT_EQ(written.count(), 2);

    // Back to the erased pixels. saved.png still has them, but the export came later and moved the
    // mark to the opened photo.
    m->redo();
    ASSERT_TRUE(m->hasUnsavedEdits());
    dialogs.unsavedAnswers.push_back(Answer::discard);
    m->load(photo);
    EXPECT_FALSE(m->hasUnsavedEdits()) << "a fresh photo";
}

TEST_F(UnsavedEdits, OpeningAnotherPhotoAsksFirstAndEachAnswerDoesWhatItSays) {
    // Paint alone is not asked about.
    paint();
    m->load(photo);
    EXPECT_TRUE(dialogs.unsavedQuestions.empty());
    EXPECT_FALSE(m->maskHasPaint());

    // One way of answering the question, and whether the new picture is then shown.
    struct Row {
        const char* name;
        std::vector<Answer> answers;
        std::vector<QString> exportTo; // the export dialog's answers
        bool opens;
    };
    const Row rows[] = {
        {"cancel", {Answer::cancel}, {}, false},
        {"discard", {Answer::discard}, {}, true},
        {"export, then open", {Answer::exportFirst}, {"first.png"}, true},
        {"export cancelled", {Answer::exportFirst}, {}, false},
        {"export failed", {Answer::exportFirst}, {"no/such/folder/x.png"}, false},
    };
    for (const Row& row : rows) {
        // The row before may have left an erased photo, and this answer lets the reload through.
        // If nothing was unsaved it stays in the queue, so the fake is renewed after the load to
        // drop it along with any recorded question.
        dialogs.unsavedAnswers = {Answer::discard};
        m->load(photo);
        dialogs = FakeDialogs();
        ASSERT_NO_FATAL_FAILURE(eraseOnce());
        const int undo = m->undoCount();
        for (Answer a : row.answers) {
            dialogs.unsavedAnswers.push_back(a);
        }
        for (const QString& name : row.exportTo) {
            dialogs.toSave.push_back(dir.filePath(name));
        }
        // This picture is 30 pixels wide and the photo 64, so the width tells which of them is
        // shown.
        m->load(pngBytes(patternImage(30, 20)));
        ASSERT_EQ(dialogs.unsavedQuestions.size(), 1u) << row.name;
        EXPECT_EQ(dialogs.unsavedQuestions[0].why, Leaving::openAnother) << row.name;
        EXPECT_FALSE(dialogs.unsavedQuestions[0].eraseRunning) << row.name;
        EXPECT_EQ(m->current()->width() == 30, row.opens) << row.name;
        if (!row.opens) {
            EXPECT_EQ(m->undoCount(), undo) << row.name << ": the history stays";
            EXPECT_EQ(m->passes(), 1) << row.name;
        }
    }

    // Open… asks once, before its dialog, and then opens the chosen file.
    dialogs = FakeDialogs();
    ASSERT_NO_FATAL_FAILURE(eraseOnce());
    // Only one answer is queued, and the count below shows that loading the chosen file doesn't
    // ask again.
    dialogs.unsavedAnswers.push_back(Answer::discard);
    dialogs.toOpen.push_back(photo);
    m->openPanel();
    EXPECT_EQ(dialogs.unsavedQuestions.size(), 1u);
    // The panel returns before the file is open, so the pass count is read only after the opening
    // has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->isOpening(); }, 20000));
    EXPECT_EQ(m->passes(), 0);
    dialogs.unsavedAnswers.push_back(Answer::cancel);
    ASSERT_NO_FATAL_FAILURE(eraseOnce());
    dialogs.toOpen.push_back(photo);
    m->openPanel();
    EXPECT_EQ(dialogs.toOpen.size(), 1u) << "Cancel shows no open dialog";
    EXPECT_EQ(m->passes(), 1);
}

// Closing during an erase asks even when nothing else would be lost; opening another does not,
// since the editor ignores a load while it erases.
TEST_F(UnsavedEdits, ClosingDuringAnEraseAsks) {
    EXPECT_TRUE(m->settleUnsavedEdits(Leaving::close)) << "nothing to lose";
    EXPECT_TRUE(dialogs.unsavedQuestions.empty());

    // eraseOnce would wait for the end, so the erase is started by hand. This large stroke brings
    // the mask's sum above the script's 300000 and keeps forward in its long loop.
    ASSERT_TRUE(m->beginStroke());
    m->mask()->stroke({0, 24}, {64, 24}, 200, 0.0);
    m->erase();
    ASSERT_TRUE(m->isBusy());
    m->load(pngBytes(patternImage(30, 20)));
    EXPECT_TRUE(dialogs.unsavedQuestions.empty());

    dialogs.unsavedAnswers.push_back(Answer::cancel);
    EXPECT_FALSE(m->settleUnsavedEdits(Leaving::close));
    ASSERT_EQ(dialogs.unsavedQuestions.size(), 1u);
    EXPECT_EQ(dialogs.unsavedQuestions[0].why, Leaving::close);
    EXPECT_TRUE(dialogs.unsavedQuestions[0].eraseRunning);
    EXPECT_TRUE(m->isBusy()) << "the window decides what going on means";

    // Going on is allowed now, but the answer itself need not end the erase. TearDown does that.
    dialogs.unsavedAnswers.push_back(Answer::discard);
    EXPECT_TRUE(m->settleUnsavedEdits(Leaving::close));
}
