// SPDX-License-Identifier: GPL-3.0-or-later
// The window's manners: the question before unsaved work is lost, the title, the confirmations
// after a save or a copy, the busy panel's estimate, the Help menu and the Open dialog's formats.
#include "ShellFixture.h"
#include "shell/Actions.h"
#include "shell/BottomBar.h"
#include "shell/BusyPanel.h"
#include "shell/ContentView.h"
#include "shell/FadingNote.h"
#include "shell/MainWindow.h"
#include "shell/QtFileDialogs.h"
#include "shell/ShellText.h"
#include "shell/ShortcutsWindow.h"
#include "shell/WorkArea.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace quillo {
namespace {

using test::waitFor;
using Kind = ModelManager::State::Kind;

// Presses the button with the given title on the next message box that opens, and keeps what
// the box said.
class Answerer {
public:
    // A message box runs its own event loop and holds up the call that opened it, so the test
    // cannot press a button itself. This timer keeps ticking inside that loop and looks for the
    // box every 5 ms.
    Answerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    }
    // Call this before the action that asks. It clears asked but not the texts, which keep the
    // previous box's words until another box opens.
    void arm(const QString& button) {
        button_ = button;
        asked = false;
        timer_.start();
    }

    bool asked = false;
    QString text;
    QString informative;
    QStringList buttons;

private:
    void answer() {
        // The result is null while no modal widget is open or when it is not a message box; the
        // timer then simply tries again at the next tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        // One arm() answers one box. A further question needs another call.
        timer_.stop();
        asked = true;
        text = box->text();
        informative = box->informativeText();
        buttons.clear();
        QAbstractButton* press = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
            if (b->text() == button_) {
                press = b;
            }
        }
        // Sorting makes the expected list independent of the order in which the box holds its
        // buttons.
        buttons.sort();
        if (press) {
            press->click();
        } else {
            // With no matching title the box must still be closed, or its loop would hold the
            // test. asked is true even so, and buttons shows what was on offer.
            box->reject();
        }
    }

    QTimer timer_;
    QString button_;
};

// The window's own question, with the export and save dialogs answered by a path.
struct PathDialogs : QtFileDialogs {
    explicit PathDialogs(QWidget* parent) : QtFileDialogs(parent) {}
    std::optional<QString> path;
    // An empty path plays the user who cancels the dialog; the export dialog below follows the
    // same rule.
    std::optional<QString> chooseSaveLocation(const QString&, const QString&) override {
        return path;
    }
    std::optional<ExportChoice> chooseExportLocation(const QString&, const QString&,
                                                     const ExportSizes&) override {
        if (!path) {
            return std::nullopt;
        }
        return ExportChoice{*path, true};
    }
};

// An erase that ends at once, except for a mask painted almost everywhere: that one runs until
// it is cancelled.
const char* fillUnlessMostlyPainted = "def forward(self, image, mask):\n"
                                      "    x = image\n"
                                      "    if bool(mask.sum() > 300000.0):\n"
                                      "        for i in range(1000000000):\n"
                                      "            x = x + 0.0\n"
                                      "    return mask * 0.5 + (1.0 - mask) * x\n";

// SetUp leaves the window unbuilt, because each test first chooses through open() whether a model
// is installed. The photo is 64 by 48, and tests tell it from a second one by its width.
class Manners : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetProvisioning();
        ASSERT_TRUE(dir.isValid());
        photo = dir.filePath("beach.png");
        ASSERT_TRUE(test::writeFile(photo, test::pngBytes(64, 48)));
    }
    void TearDown() override {
        // A test that stopped early may have left the long erase running, and model is null if the
        // test never reached open().
        if (model) {
            model->cancelErase();
        }
        // The window was built on a reference to the model, so it has to go first.
        window.reset();
        model.reset();
        test::resetProvisioning();
    }

    void open(bool withModel) {
        if (withModel) {
            // The script is put in place before the model object is built, and the wait for ready
            // further down relies on its being found.
            test::installScriptModel(fillUnlessMostlyPainted);
        }
        model = std::make_unique<QuilloModel>();
        window = std::make_unique<MainWindow>(*model);
        dialogs = std::make_unique<PathDialogs>(window.get());
        model->setDialogs(dialogs.get());
        window->show();
        if (withModel) {
            ASSERT_TRUE(waitFor([&] { return model->lama()->state().kind == Kind::ready; }));
        }
    }
    // A failed ASSERT leaves just this helper, not the test, so callers wrap this and
    // startLongErase() in ASSERT_NO_FATAL_FAILURE.
    void eraseOnce() {
        ASSERT_TRUE(test::paintStroke(*model));
        model->erase();
        ASSERT_TRUE(waitFor([&] { return !model->isBusy(); }));
        // isBusy() also turns false when an erase fails, so the pass count is what proves success;
        // the message then tells the reason.
        ASSERT_EQ(model->passes() > 0, true) << model->messageText().toStdString();
    }
    // Returns with the erase still running. The caller has to cancel it, or close the window in a
    // way that does.
    void startLongErase() {
        ASSERT_TRUE(model->beginStroke());
        // The stroke runs along the middle row, 24 of 48, with a size of 200 and no feather, so it
        // covers the whole photo. The script's limit of 300000 is far above 64 * 48 = 3072 pixels,
        // so it counts on the mask reaching it enlarged.
        model->mask()->stroke({0, 24}, {64, 24}, 200, 0.0);
        model->erase();
        ASSERT_TRUE(model->isBusy());
    }

    QTemporaryDir dir;
    QString photo;
    std::unique_ptr<QuilloModel> model;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PathDialogs> dialogs;
    Answerer answerer;
};

TEST_F(Manners, ClosingWithAnUnsavedEraseAsksAndOnlyCancelKeepsTheWindow) {
    open(true);
    model->load(photo);
    ASSERT_NO_FATAL_FAILURE(eraseOnce());
    EXPECT_TRUE(window->isWindowModified());

    // Arming comes first, as close() does not return until the question has been answered.
    answerer.arm("Cancel");
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(answerer.asked);
    EXPECT_EQ(answerer.text, "Save the edited photo before closing?");
    EXPECT_EQ(answerer.informative, "");
    EXPECT_EQ(answerer.buttons, (QStringList{"Cancel", "Discard", "Export\u2026"}));
    EXPECT_TRUE(window->isVisible());
    // Cancel must leave the edit as it was, with its pass and its undo step.
    EXPECT_EQ(model->passes(), 1);
    EXPECT_TRUE(model->canUndo());

    // Export… closes only once the file is written.
    dialogs->path = std::nullopt;
    // The question is answered, but the export dialog counts as cancelled, so nothing is written
    // and the window stays.
    answerer.arm("Export\u2026");
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(answerer.asked);
    dialogs->path = dir.filePath("beach (edited).png");
    answerer.arm("Export\u2026");
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(QFile::exists(*dialogs->path));
    EXPECT_FALSE(window->isVisible());

    // Nothing unsaved: no question.
    window->show();
    // The answerer is armed just to show that no box turns up; asked stays false.
    answerer.arm("Cancel");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(answerer.asked);

    window->show();
    // Unsaved means different from what was last written, not merely edited. The export saved the
    // erased picture, so going back to the loaded photo is itself an unsaved change.
    model->undo();
    ASSERT_TRUE(model->hasUnsavedEdits()) << "the exported erase is undone";
    answerer.arm("Discard");
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(answerer.asked);
}

TEST_F(Manners, QuittingDuringAnEraseAsksAndGoingOnEndsTheErase) {
    open(true);
    model->load(photo);
    ASSERT_NO_FATAL_FAILURE(startLongErase());
    // With no unsaved edit, the running erase alone must be what brings up the question.
    ASSERT_FALSE(model->hasUnsavedEdits());

    answerer.arm("Cancel");
    window->actions()->quit->trigger();
    ASSERT_TRUE(answerer.asked);
    EXPECT_EQ(answerer.informative, "An erase is still running; closing ends it.");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(model->isBusy()) << "Cancel lets the erase run on";

    answerer.arm("Discard");
    window->actions()->quit->trigger();
    EXPECT_TRUE(answerer.asked);
    EXPECT_FALSE(window->isVisible());
    // There is no wait before this check: the erase has to be over by the time the quit action
    // returns.
    EXPECT_FALSE(model->isBusy());
}

TEST_F(Manners, DroppingAnotherPhotoOnAnUnsavedEraseAsksFirst) {
    open(true);
    model->load(photo);
    ASSERT_NO_FATAL_FAILURE(eraseOnce());
    QMimeData data;
    data.setData("image/png", test::pngBytes(30, 20));

    answerer.arm("Cancel");
    // The drop is accepted at once and the question may come later from the event loop, hence the
    // wait below.
    ASSERT_TRUE(window->content()->workArea()->handleDrop(&data));
    ASSERT_TRUE(waitFor([&] { return answerer.asked; }));
    // Gives a load that wrongly went ahead after Cancel the time to show itself before the photo
    // is checked.
    test::drainEvents();
    EXPECT_EQ(answerer.text, "Save the edited photo before opening another?");
    EXPECT_EQ(model->current()->width(), 64);
    EXPECT_EQ(model->passes(), 1);

    answerer.arm("Discard");
    ASSERT_TRUE(window->content()->workArea()->handleDrop(&data));
    // Width 30 belongs to the dropped picture and 64 to the old one, so this shows the change of
    // photo.
    ASSERT_TRUE(waitFor([&] { return model->current()->width() == 30; }));
    EXPECT_TRUE(answerer.asked);
    EXPECT_FALSE(window->isWindowModified());
}

TEST_F(Manners, TheTitleNamesThePhotoAndMarksUnsavedEdits) {
    open(true);
    EXPECT_EQ(window->windowTitle(), "Quillo");
    model->load(photo);
    // Qt replaces [*] with its modified marker when it draws the title, while windowTitle()
    // returns the placeholder as it was set. The flag is therefore checked on its own.
    EXPECT_EQ(window->windowTitle(), "beach.png[*] \u2014 Quillo");
    EXPECT_FALSE(window->isWindowModified());
    ASSERT_TRUE(test::paintStroke(*model));
    EXPECT_FALSE(window->isWindowModified()) << "paint alone";
    // eraseOnce() paints its own stroke, so the one above is cleared first.
    model->clearMask();
    ASSERT_NO_FATAL_FAILURE(eraseOnce());
    EXPECT_TRUE(window->isWindowModified());
    // Nothing was exported here, so undoing the erase leads back to the saved state and the mark
    // goes.
    model->undo();
    EXPECT_FALSE(window->isWindowModified());

    // Bytes carry no file name, so the title falls back to Untitled.
    model->load(test::pngBytes(30, 20));
    EXPECT_EQ(window->windowTitle(), "Untitled[*] \u2014 Quillo");
}

TEST_F(Manners, SaveExportAndCopyConfirmInTheBottomBarAndTheConfirmationFades) {
    open(false);
    model->load(QByteArrayLiteral("not an image"));
    model->load(photo);
    // A failed load keeps the open photo but leaves its message in the status. That gives the
    // checks below a text which a confirmation could wrongly overwrite.
    model->load(QByteArrayLiteral("still not an image"));
    const BottomBar& bar = *window->content()->bottomBar();
    const QString status = bar.status()->text();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(bar.note()->isHidden());

    dialogs->path = dir.filePath("beach (edited).png");
    window->actions()->save->trigger();
    EXPECT_FALSE(bar.note()->isHidden());
    EXPECT_EQ(bar.note()->text(), "Saved beach (edited).png");
    EXPECT_EQ(bar.status()->text(), status) << "the message stays as it was";
    EXPECT_EQ(model->messageText(), status);

    dialogs->path = dir.filePath("beach (edited).jpg");
    window->actions()->exportImage->trigger();
    EXPECT_EQ(bar.note()->text(), "Saved beach (edited).jpg");

    // A long name never widens the window.
    const int narrowest = window->minimumSizeHint().width();
    dialogs->path = dir.filePath(QString(200, 'n') + ".png");
    window->actions()->save->trigger();
    // The name has 204 characters. Its end, with the suffix, must stay in the note's text, while
    // the window's minimum width stays the same.
    EXPECT_TRUE(bar.note()->text().endsWith("nnn.png"));
    EXPECT_EQ(window->minimumSizeHint().width(), narrowest);

    window->actions()->copy->trigger();
    EXPECT_EQ(bar.note()->text(), "Copied to the clipboard");
    // A new confirmation starts at full opacity, and once it has faded the note is hidden. The
    // wait allows 10 seconds for that.
    EXPECT_DOUBLE_EQ(bar.note()->opacity(), 1.0);
    ASSERT_TRUE(waitFor([&] { return bar.note()->isHidden(); }, 10000));

    // A save that fails confirms nothing.
    dialogs->path = dir.filePath("no/such/folder/x.png");
    // The folder does not exist, so the write fails. The note was already hidden by the wait
    // above, so a wrong confirmation would be seen here.
    window->actions()->save->trigger();
    EXPECT_TRUE(bar.note()->isHidden());
}

TEST_F(Manners, TheBusyPanelEstimatesFromTheLastEraseThatSucceeded) {
    open(true);
    model->load(photo);
    BusyPanel& panel = *window->content()->workArea()->busyPanel();
    // Zero stands for no erase timed yet.
    EXPECT_EQ(panel.lastDuration(), 0);

    // The first erase has nothing to go by.
    ASSERT_TRUE(test::paintStroke(*model));
    model->erase();
    // A QProgressBar with the range 0 to 0 shows a moving busy bar instead of a share done.
    EXPECT_EQ(panel.bar()->maximum(), 0);
    EXPECT_TRUE(panel.estimateLabel()->isHidden());
    ASSERT_TRUE(waitFor([&] { return !model->isBusy(); }));
    const qint64 took = panel.lastDuration();
    EXPECT_GT(took, 0);

    // A cancelled one counts for nothing.
    ASSERT_NO_FATAL_FAILURE(startLongErase());
    // Now that one erase has been timed, the bar gets a real range and the label names that time.
    EXPECT_GT(panel.bar()->maximum(), 0);
    EXPECT_FALSE(panel.estimateLabel()->isHidden());
    EXPECT_EQ(panel.estimateLabel()->text(), ShellText::lastEraseTook(took));
    model->cancelErase();
    test::drainEvents();
    // The long erase was cancelled, so the time of the earlier one must still stand.
    EXPECT_EQ(panel.lastDuration(), took);
}

// The share is 0.95 times elapsed over estimate, held between 0 and 0.95: 500 of 1000 gives 0.475,
// and 60000 of 1000 stops at 0.95. Negative elapsed time gives 0, as does an estimate of zero or
// less.
TEST(BusyPanelEstimate, FillsOverTheLastDurationAndWaitsNearTheEnd) {
    const struct {
        qint64 elapsed, estimate;
        double fraction;
    } rows[] = {
        {0, 1000, 0},  {500, 1000, 0.475}, {1000, 1000, 0.95}, {60000, 1000, 0.95},
        {-5, 1000, 0}, {300, 0, 0},        {300, -1, 0},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(BusyPanel::estimatedFraction(r.elapsed, r.estimate), r.fraction)
            << r.elapsed << " of " << r.estimate;
    }
    BusyPanel panel;
    panel.setLastDuration(2000);
    panel.begin();
    panel.showElapsed(1000);
    // 1000 of 2000 ms is half, and half of 0.95 is 0.475. Multiplying before dividing matters,
    // since 475 / 1000 is 0 in whole numbers.
    EXPECT_EQ(panel.bar()->value(), panel.bar()->maximum() * 475 / 1000);
    panel.showElapsed(9000);
    EXPECT_EQ(panel.bar()->value(), panel.bar()->maximum() * 95 / 100);
    // A step the erase reports itself wins.
    panel.setProgress(0.99);
    // 0.99 lies above the 0.95 where the estimate stops, so this value can come from the reported
    // step alone.
    EXPECT_EQ(panel.bar()->value(), panel.bar()->maximum() * 99 / 100);
    EXPECT_EQ(ShellText::lastEraseTook(2000), "The last erase took 2 s");
    // Short times are shown as one second, so 80 ms does not read as 0 s.
    EXPECT_EQ(ShellText::lastEraseTook(80), "The last erase took 1 s");
}

// The rows of the README's key table, its backticks taken away.
QList<ShellText::Shortcut> readmeShortcuts() {
    QFile readme(QStringLiteral(QUILLO_SOURCE_DIR "/README.md"));
    EXPECT_TRUE(readme.open(QIODevice::ReadOnly));
    QList<ShellText::Shortcut> rows;
    bool inTable = false;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
        // Reading starts at this exact heading. If the README words it otherwise, the list stays
        // empty and the comparison in the test fails.
        if (line.startsWith(QLatin1String("| Keys | Command |"))) {
            inTable = true;
            continue;
        }
        if (!inTable || line.startsWith(QLatin1String("|---"))) {
            continue;
        }
        // The first line that is not a table row ends the table, so later tables are not read.
        if (!line.startsWith('|')) {
            break;
        }
        QStringList cells = line.split('|');
        // A row such as "| `Ctrl+Z` | Undo |" splits into four cells, the outer two empty, so the
        // columns are cells 1 and 2. The size check guards the access to cell 2.
        if (cells.size() >= 3) {
            rows.append({cells[1].trimmed().remove('`'), cells[2].trimmed().remove('`')});
        }
    }
    return rows;
}

TEST_F(Manners, HelpListsEveryShortcutAsTheReadmeDoesAndSaysWhatQuilloIs) {
    open(false);
    window->actions()->shortcuts->trigger();
    ShortcutsWindow* shortcuts = window->shortcutsWindow();
    ASSERT_NE(shortcuts, nullptr);
    EXPECT_TRUE(shortcuts->isVisible());
    EXPECT_FALSE(shortcuts->isModal());
    EXPECT_EQ(shortcuts->windowTitle(), "Keyboard Shortcuts");

    const QList<ShellText::Shortcut> table = ShellText::shortcuts();
    // The loop below takes items by row index, and item() returns null for a row that does not
    // exist.
    ASSERT_EQ(shortcuts->table()->rowCount(), table.size());
    QStringList shown, readme, listed;
    for (int i = 0; i < table.size(); ++i) {
        shown << shortcuts->table()->item(i, 0)->text() + " | " +
                     shortcuts->table()->item(i, 1)->text();
        listed << table[i].keys + " | " + table[i].command;
    }
    for (const ShellText::Shortcut& s : readmeShortcuts()) {
        readme << s.keys + " | " + s.command;
    }
    // The lists are compared in order, so a row that is moved, missing or added in the window, the
    // README or ShellText::shortcuts() fails the test.
    EXPECT_EQ(shown, listed);
    EXPECT_EQ(readme, listed);

    // Every menu shortcut is in the table.
    const QString keys = listed.join('\n');
    for (QAction* a : window->findChildren<QAction*>()) {
        const QKeySequence first = a->shortcut();
        if (!first.isEmpty()) {
            // PortableText spells keys the same on each platform and in each language, which is
            // how the table must spell them.
            EXPECT_TRUE(keys.contains(first.toString(QKeySequence::PortableText)))
                << a->text().toStdString();
        }
    }

    // The About box is modal as well, so its answer is prepared before the action is triggered.
    answerer.arm("OK");
    window->actions()->about->trigger();
    ASSERT_TRUE(answerer.asked);
    for (const QString& part :
         {QStringLiteral("Quillo " QUILLO_VERSION), QStringLiteral("GPL-3.0-or-later"),
          QStringLiteral("Apache-2.0"), QStringLiteral("LaMa"), QStringLiteral("download"),
          QStringLiteral("libvips"), QStringLiteral("libtorch"), QStringLiteral("Qt "),
          QStringLiteral("libarchive")}) {
        EXPECT_TRUE(answerer.text.contains(part)) << part.toStdString();
    }
}

TEST(OpenDialog, OffersOnlyTheFormatsThatOpen) {
    const QString filter = QtFileDialogs::imageFilter();
    for (const char* refused :
         {"bmp", "jxl", "jp2", "j2k", "ppm", "pgm", "pbm", "pnm", "svg", "exr", "hdr", "pdf"}) {
        // A pattern in the filter ends at a space or, when it is the last in its group, at a
        // closing bracket, so both endings are looked for.
        EXPECT_FALSE(filter.contains(QStringLiteral("*.") + refused + ' ') ||
                     filter.contains(QStringLiteral("*.") + refused + ')'))
            << refused;
    }
    for (const char* opens : {"png", "jpg", "jpeg", "webp", "tif", "tiff", "gif", "heic", "avif"}) {
        // The space after the suffix matters: without it "*.tif" would also be found inside
        // "*.tiff".
        EXPECT_TRUE(filter.contains(QStringLiteral("*.") + opens + ' ')) << opens;
    }
    // Each offered format that libvips can write here opens in the editor.
    QTemporaryDir dir;
    for (const char* suffix : {"png", "jpg", "webp", "tif", "gif"}) {
        const QString path = dir.filePath(QStringLiteral("photo.") + suffix);
        const QByteArray bytes = test::encodeWithVips(test::patternImage(20, 10),
                                                      QStringLiteral(".") + QLatin1String(suffix));
        ASSERT_FALSE(bytes.isEmpty()) << suffix;
        ASSERT_TRUE(test::writeFile(path, bytes));
        // A new model for each file makes sure that hasImage() cannot be left over from the one
        // before.
        QuilloModel m;
        m.load(path);
        EXPECT_TRUE(m.hasImage()) << suffix << ": " << m.messageText().toStdString();
    }
}

} // namespace
} // namespace quillo
