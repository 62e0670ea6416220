// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"
#include "engine/TorchModel.h"
#include "support/InstalledModel.h"

#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <csignal>

using quillo::ModelManager;
using quillo::QuilloModel;
using namespace quillo::test;

namespace {

using Kind = ModelManager::State::Kind;

bool waitFor(QuilloModel& m, Kind kind) {
    return QTest::qWaitFor([&] { return m.lama()->state().kind == kind; }, 20000);
}

bool waitIdle(QuilloModel& m) {
    return QTest::qWaitFor([&] { return !m.isBusy(); }, 30000);
}

void paint(QuilloModel& m) {
    ASSERT_TRUE(m.beginStroke());
    m.mask()->stroke({20, 20}, {40, 30}, 16, 0.35);
}

// Returns a tensor far too small to hold an image.
const char* tinyOutput = "def forward(self, image, mask):\n    return image[:, :, :2, :2]\n";

class Erase : public ::testing::Test {
protected:
    void TearDown() override { removeInstalledModel(); }
};

} // namespace

TEST_F(Erase, FillsThePaintedAreaAsOneUndoableStep) {
    installFillModel();
    QuilloModel m;
    ASSERT_TRUE(waitFor(m, Kind::ready));
    loadPattern(m, 120, 80);
    paint(m);
    const quillo::PixelImage before = *m.current();
    const std::vector<std::uint8_t> painted = *m.mask()->gray();
    const int entries = m.undoCount();

    m.erase();
    EXPECT_TRUE(m.isBusy());
    EXPECT_EQ(m.progress(), 0);
    m.erase(); // a second press while busy does nothing
    ASSERT_TRUE(waitIdle(m));

    EXPECT_EQ(m.passes(), 1);
    EXPECT_TRUE(m.edited());
    EXPECT_EQ(m.progress(), 1);
    EXPECT_FALSE(m.maskHasPaint());
    EXPECT_FALSE(m.mask()->hasPaint());
    EXPECT_EQ(m.undoCount(), entries + 1);
    EXPECT_FALSE(m.message());
    // The centre of the stroke is fully painted, so it is replaced by the model's green (up to
    // the resampling of the small photo to the model's size and back).
    const std::uint8_t* px = m.current()->bytes() + (25 * 120 + 30) * 4;
    EXPECT_LE(px[0], 3);
    EXPECT_GE(px[1], 250);
    EXPECT_LE(px[2], 3);
    EXPECT_EQ(px[3], 255);

    m.undo();
    EXPECT_TRUE(m.current()->samePixels(before));
    EXPECT_EQ(*m.mask()->gray(), painted);
    EXPECT_FALSE(m.edited());
    EXPECT_EQ(m.passes(), 1);

    // Reverting an edited image is one step that brings back the edit on undo.
    m.redo();
    ASSERT_TRUE(m.edited());
    const int beforeRevert = m.undoCount();
    m.revertToOriginal();
    EXPECT_FALSE(m.edited());
    EXPECT_EQ(m.undoCount(), beforeRevert + 1);
    EXPECT_EQ(m.currentImage().cacheKey(), m.originalImage().cacheKey());
    m.undo();
    EXPECT_TRUE(m.edited());
}

TEST_F(Erase, NothingHappensWithoutPaint) {
    QuilloModel m;
    loadPattern(m, 40, 30);
    m.erase();
    EXPECT_FALSE(m.isBusy());
    EXPECT_FALSE(m.message());
}

TEST_F(Erase, ModelStateMessages) {
    const QString first = "Download the inpainting model first (see the banner above the canvas).";
    {
        QuilloModel m;
        ASSERT_EQ(m.lama()->state().kind, Kind::notDownloaded);
        loadPattern(m, 40, 30);
        paint(m);
        const int entries = m.undoCount();
        m.erase();
        EXPECT_EQ(m.messageText(), first);
        EXPECT_EQ(m.undoCount(), entries);
        EXPECT_FALSE(m.isBusy());

        // Nothing listens on port 9: the download starts and fails on its own later.
        QSettings().setValue("modelURL", "https://127.0.0.1:9/model.pt");
        m.lama()->download();
        ASSERT_EQ(m.lama()->state().kind, Kind::downloading);
        m.erase();
        EXPECT_EQ(m.messageText(), first);
        m.lama()->cancelDownload();
        QSettings().remove("modelURL");
    }
    {
        installFillModel();
        QuilloModel m;
        ASSERT_EQ(m.lama()->state().kind, Kind::loading);
        loadPattern(m, 40, 30);
        paint(m);
        m.erase();
        EXPECT_EQ(m.messageText(), "The model is still loading. Try again in a moment.");
        ASSERT_TRUE(waitFor(m, Kind::ready));
    }
    {
        installJunkModel();
        QuilloModel m;
        ASSERT_TRUE(waitFor(m, Kind::failed));
        loadPattern(m, 40, 30);
        paint(m);
        m.erase();
        EXPECT_EQ(m.messageText(), m.lama()->state().message);
        EXPECT_TRUE(m.messageText().startsWith("The model couldn't be loaded: "));
    }
}

TEST_F(Erase, AFailureLeavesImageMaskAndHistoryAsTheyWere) {
    installScriptModel(tinyOutput);
    QuilloModel m;
    ASSERT_TRUE(waitFor(m, Kind::ready));
    loadPattern(m, 200, 40);
    // A full history plus a redo entry: recording the attempt would trim and empty them.
    for (int i = 0; i < QuilloModel::maxUndo + 1; ++i) {
        paint(m);
    }
    m.undo();
    ASSERT_EQ(m.undoCount(), 19);
    ASSERT_EQ(m.redoCount(), 1);
    paint(m); // back to 20 entries, redo emptied
    m.undo();
    const quillo::PixelImage before = *m.current();
    const std::vector<std::uint8_t> mask = *m.mask()->gray();

    m.erase();
    ASSERT_TRUE(waitIdle(m));
    EXPECT_EQ(m.messageText(), "Erasing failed: Unsupported model output.");
    EXPECT_EQ(m.progress(), 0);
    EXPECT_TRUE(m.current()->sharesStorageWith(before));
    EXPECT_EQ(*m.mask()->gray(), mask);
    EXPECT_EQ(m.undoCount(), 19);
    EXPECT_EQ(m.redoCount(), 1);
    EXPECT_TRUE(m.canRedo());
    EXPECT_EQ(m.passes(), 0);
}

TEST_F(Erase, WhileBusyLoadingAndEditingAreRefused) {
    installFillModel();
    QuilloModel m;
    ASSERT_TRUE(waitFor(m, Kind::ready));
    loadPattern(m, 64, 48);
    paint(m);
    m.erase();
    ASSERT_TRUE(m.isBusy());
    const quillo::PixelImage shown = *m.current();
    m.load(pngBytes(patternImage(10, 10)));
    EXPECT_FALSE(m.beginStroke());
    m.undo();
    EXPECT_EQ(m.current()->width(), 64);
    EXPECT_TRUE(m.current()->sharesStorageWith(shown));
    EXPECT_FALSE(m.message());
    ASSERT_TRUE(waitIdle(m));
}

TEST_F(Erase, AResultAfterTheEditorIsGoneIsDropped) {
    installFillModel();
    auto m = std::make_unique<QuilloModel>();
    ASSERT_TRUE(waitFor(*m, Kind::ready));
    loadPattern(*m, 64, 48);
    paint(*m);
    m->erase();
    ASSERT_TRUE(m->isBusy());
    m.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    // The result is posted by now, to an editor that is gone.
    QCoreApplication::sendPostedEvents();
}

namespace {

// Minutes of work when most of the model's mask is painted, an instant otherwise.
const char* slowOnBigMasks = "def forward(self, image, mask):\n"
                             "    x = image\n"
                             "    if bool(mask.sum() > 300000.0):\n"
                             "        for i in range(1000000000):\n"
                             "            x = x + 0.0\n"
                             "    return x\n";

// An editor busy with an erase that does not end by itself, and what it showed before it.
class StoppedErase : public ::testing::Test {
protected:
    void SetUp() override {
        installScriptModel(slowOnBigMasks);
        m = std::make_unique<QuilloModel>();
        ASSERT_TRUE(waitFor(*m, Kind::ready));
        ASSERT_NO_FATAL_FAILURE(loadPattern(*m, 64, 48));
        paint(*m);
        ASSERT_TRUE(m->beginStroke());
        m->mask()->stroke({0, 24}, {64, 24}, 200, 0.0);
        paint(*m);
        m->undo();
        before = *m->current();
        mask = *m->mask()->gray();
        undo = m->undoCount();
        redo = m->redoCount();
        m->erase();
        ASSERT_TRUE(m->isBusy());
        // Long enough for the engine to be inside forward.
        QTest::qWait(300);
    }
    void TearDown() override {
        m.reset();
        removeInstalledModel();
    }

    void expectAsBefore() {
        EXPECT_FALSE(m->isBusy());
        EXPECT_TRUE(m->current()->sharesStorageWith(before));
        EXPECT_EQ(*m->mask()->gray(), mask);
        EXPECT_EQ(m->undoCount(), undo);
        EXPECT_EQ(m->redoCount(), redo);
        EXPECT_EQ(m->passes(), 0);
    }

    // The next erase, on a small mask, starts a new engine and succeeds.
    void expectTheNextEraseWorks() {
        m->clearMask();
        paint(*m);
        m->erase();
        ASSERT_TRUE(waitIdle(*m));
        EXPECT_FALSE(m->message()) << m->messageText().toStdString();
        EXPECT_EQ(m->passes(), 1);
    }

    std::unique_ptr<QuilloModel> m;
    quillo::PixelImage before;
    std::vector<std::uint8_t> mask;
    int undo = 0;
    int redo = 0;
};

} // namespace

TEST_F(StoppedErase, AnEngineKilledFromOutsideFailsTheEraseAndChangesNothing) {
    const int pid = m->lama()->model()->enginePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitIdle(*m));
    EXPECT_EQ(m->messageText(), "Erasing failed: The model engine stopped unexpectedly (Killed).");
    expectAsBefore();
    expectTheNextEraseWorks();
}

TEST_F(StoppedErase, CancelEndsTheEraseAtOnceAndChangesNothing) {
    const int pid = m->lama()->model()->enginePid();
    m->cancelErase();
    EXPECT_FALSE(m->message());
    expectAsBefore();
    // The engine is gone, not left computing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, 5000));
    expectTheNextEraseWorks();
}

// A cancel that comes before the worker reaches its engine must still end the work: otherwise
// the worker starts a new engine and computes for nobody, holding up the next erase.
TEST(CancelledErase, CancelBeforeTheEngineIsReachedStartsNoEngine) {
    installScriptModel(slowOnBigMasks);
    QuilloModel m;
    ASSERT_TRUE(waitFor(m, Kind::ready));
    ASSERT_NO_FATAL_FAILURE(loadPattern(m, 64, 48));
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(m.beginStroke());
        m.mask()->stroke({0, 24}, {64, 24}, 200, 0.0);
        m.erase();
        ASSERT_TRUE(m.isBusy());
        m.cancelErase();
        EXPECT_FALSE(m.isBusy());
        EXPECT_EQ(m.passes(), 0);
    }
    m.clearMask();
    paint(m);
    m.erase();
    ASSERT_TRUE(waitIdle(m));
    EXPECT_FALSE(m.message()) << m.messageText().toStdString();
    EXPECT_EQ(m.passes(), 1);
    removeInstalledModel();
}
