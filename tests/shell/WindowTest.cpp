// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"
#include "canvas/CanvasView.h"
#include "provisioning/ModelManager.h"
#include "shell/Actions.h"
#include "shell/BottomBar.h"
#include "shell/BusyPanel.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/ModelBanner.h"
#include "shell/Placeholder.h"
#include "shell/ShellStyle.h"
#include "shell/WorkArea.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QClipboard>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace quillo {
namespace {

using test::waitFor;

// Each test starts from reset provisioning and builds its model and window when it calls open(),
// which leaves room to install a model file first. The window works on a reference to the model,
// so TearDown destroys the window before the model, and resets provisioning once both are gone.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { test::resetProvisioning(); }
    void TearDown() override {
        window.reset();
        model.reset();
        test::resetProvisioning();
    }

    // Call this after any install function from the fixture: the tests that need a certain model
    // put its file in place first, then open and wait for the state to settle.
    void open() {
        model = std::make_unique<QuilloModel>();
        window = std::make_unique<MainWindow>(*model);
    }

    // The names of the usable commands, toolbar and menus apart, so a table can state them.
    QStringList usable() const {
        // Remove Paint and Export are not in this table, so the expected lists say nothing about
        // them.
        const Actions& a = *window->actions();
        const std::pair<const char*, QAction*> all[] = {
            {"open", a.open},
            {"undo", a.undo},
            {"redo", a.redo},
            {"compare", a.compare},
            {"tool zoom out", a.toolZoomOut},
            {"tool fit", a.toolFit},
            {"tool zoom in", a.toolZoomIn},
            {"save", a.save},
            {"copy", a.copy},
            {"erase", a.erase},
            {"quit", a.quit},
            {"clear mask", a.clearMask},
            {"revert", a.revert},
            {"zoom in", a.zoomIn},
            {"zoom out", a.zoomOut},
            {"fit", a.fit},
        };
        QStringList names;
        for (const auto& [name, action] : all) {
            if (action->isEnabled()) {
                names << QString::fromLatin1(name);
            }
        }
        // These three are widgets rather than actions and are read directly. "clear button" is the
        // bottom bar's button, "clear mask" the menu's action, and the two are listed separately
        // so that one cannot hide a wrong state of the other.
        const BottomBar& bar = *window->content()->bottomBar();
        if (bar.brushSlider()->isEnabled()) {
            names << "brush";
        }
        if (bar.featherSlider()->isEnabled()) {
            names << "feather";
        }
        if (bar.clearButton()->isEnabled()) {
            names << "clear button";
        }
        // Sorted so that a comparison depends on the names alone; expected lists must go through
        // sorted() too.
        names.sort();
        return names;
    }

    std::unique_ptr<QuilloModel> model;
    std::unique_ptr<MainWindow> window;
};

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

const QStringList always{"open", "quit", "zoom in", "zoom out", "fit"};
// The sliders are left out on purpose: they are usable with an idle image but go off while an
// erase runs, whereas these five stay on.
const QStringList withImage{"tool zoom out", "tool fit", "tool zoom in", "save", "copy"};

TEST_F(WindowTest, EnablingFollowsTheEditorThroughAnErase) {
    test::installFillModel();
    open();
    // Waits for the model to load, so that the erase further down starts a pass at once.
    ASSERT_TRUE(
        waitFor([&] { return model->lama()->state().kind == ModelManager::State::Kind::ready; }));
    WorkArea& area = *window->content()->workArea();
    const BottomBar& bar = *window->content()->bottomBar();

    // No image: only Open in the toolbar; the menus' zooms stay usable.
    EXPECT_EQ(usable(), sorted(always));
    // The window is never shown in this test, so isVisible() would be false throughout.
    // isVisibleTo() tells whether the widget would show if the area did.
    EXPECT_TRUE(area.placeholder()->isVisibleTo(&area));
    EXPECT_EQ(bar.brushValue()->text(), "48 px");
    EXPECT_EQ(bar.featherValue()->text(), "35%");

    // Image, idle.
    model->load(test::pngBytes(64, 48));
    ASSERT_TRUE(model->hasImage());
    EXPECT_EQ(usable(), sorted(always + withImage + QStringList{"brush", "feather"}));
    EXPECT_FALSE(area.placeholder()->isVisibleTo(&area));

    // Mask painted: the stroke is undoable, and Erase and Clear mask wait for nothing more.
    ASSERT_TRUE(test::paintStroke(*model));
    EXPECT_EQ(usable(), sorted(always + withImage +
                               QStringList{"undo", "erase", "clear mask", "brush", "feather",
                                           "clear button"}));

    // Erase running: checked before its result can arrive, which needs the event loop.
    model->erase();
    ASSERT_TRUE(model->isBusy());
    // Undo, the mask commands and the sliders are off for the length of the pass, while saving,
    // copying and zooming stay usable.
    EXPECT_EQ(usable(), sorted(always + withImage));
    EXPECT_TRUE(area.busyPanel()->isVisibleTo(&area));
    // No step reported yet: the bar runs without a value instead of standing at 0.
    EXPECT_EQ(area.busyPanel()->bar()->maximum(), 0);

    // Edited: Compare and Revert join; the pass is counted in the status.
    ASSERT_TRUE(waitFor([&] { return !model->isBusy(); }));
    ASSERT_TRUE(model->edited()) << model->messageText().toStdString();
    // Erase, Clear Mask and the clear button have gone off again after the pass, while Undo stays
    // on to take the erase back.
    EXPECT_EQ(usable(), sorted(always + withImage +
                               QStringList{"undo", "compare", "revert", "brush", "feather"}));
    EXPECT_FALSE(area.busyPanel()->isVisibleTo(&area));
    EXPECT_EQ(bar.status()->text(), "1 erase pass");
    EXPECT_FALSE(bar.statusIsError());

    // Compare is bound both ways.
    window->actions()->compare->trigger();
    // The first check follows the action into the model; the next two follow the model into the
    // action's checked state, both off and on.
    EXPECT_TRUE(model->compare());
    model->setCompare(false);
    EXPECT_FALSE(window->actions()->compare->isChecked());
    model->setCompare(true);
    EXPECT_TRUE(window->actions()->compare->isChecked());

    // Revert from the menu: no longer edited, and Compare waits again.
    model->setCompare(false);
    window->actions()->revert->trigger();
    EXPECT_FALSE(model->edited());
    EXPECT_FALSE(window->actions()->compare->isEnabled());
    EXPECT_FALSE(window->actions()->revert->isEnabled());
}

TEST_F(WindowTest, CancelAndEscapeEndARunningErase) {
    // With paint in the mask the loop makes a billion additions, so the pass is still running when
    // the test cancels it. An empty mask skips the loop and returns the image at once.
    test::installScriptModel("def forward(self, image, mask):\n"
                             "    x = image\n"
                             "    if bool(mask.sum() > 0.0):\n"
                             "        for i in range(1000000000):\n"
                             "            x = x + 0.0\n"
                             "    return x\n");
    open();
    ASSERT_TRUE(
        waitFor([&] { return model->lama()->state().kind == ModelManager::State::Kind::ready; }));
    window->show();
    // The Escape key further down is sent to the window, and shortcuts need an active one, so the
    // test goes on only after activation.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    model->load(test::pngBytes(64, 48));
    ASSERT_TRUE(test::paintStroke(*model));
    WorkArea& area = *window->content()->workArea();

    model->erase();
    ASSERT_TRUE(model->isBusy());
    ASSERT_TRUE(area.busyPanel()->cancelButton()->isVisibleTo(&area));
    EXPECT_EQ(area.busyPanel()->cancelButton()->text(), "Cancel");
    QTest::mouseClick(area.busyPanel()->cancelButton(), Qt::LeftButton);
    // Checked with no wait in between: the model stops being busy within the click itself, even if
    // the script has not yet noticed.
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(area.busyPanel()->isVisibleTo(&area));

    // No new stroke is painted here. The erase can start again because the cancelled one left the
    // mask as it was.
    model->erase();
    ASSERT_TRUE(model->isBusy());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(model->isBusy());
    // Cancelling is not a failure: it leaves neither an edit nor a message behind.
    EXPECT_FALSE(model->edited());
    EXPECT_FALSE(model->message());
}

TEST_F(WindowTest, BusyPanelShowsReportedProgress) {
    BusyPanel panel;
    panel.setProgress(0);
    // A maximum of 0 puts a QProgressBar in its moving, valueless state, which stands for "nothing
    // reported yet".
    EXPECT_EQ(panel.bar()->maximum(), 0);
    panel.setProgress(0.5);
    // Compared with the maximum rather than a fixed number, so the test holds for any even scale
    // the bar may use.
    EXPECT_EQ(panel.bar()->value() * 2, panel.bar()->maximum());
    panel.setProgress(1);
    EXPECT_EQ(panel.bar()->value(), panel.bar()->maximum());
    EXPECT_EQ(panel.bar()->width(), 220);
}

// Lists a menu's entries in order with "-" for a separator, so that the grouping is compared along
// with the texts.
QStringList titles(const QMenu* menu) {
    QStringList t;
    for (const QAction* a : menu->actions()) {
        t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return t;
}

TEST_F(WindowTest, MenusHoldTheCommandsWithTheirShortcuts) {
    open();
    QStringList menus;
    for (const QAction* a : window->menuBar()->actions()) {
        // The "&" marks the mnemonic letter and is not part of the visible title.
        menus << a->text().remove('&');
    }
    ASSERT_EQ(menus, (QStringList{"File", "Edit", "Image", "Help"}));
    const QList<QAction*> bar = window->menuBar()->actions();
    EXPECT_EQ(titles(bar[0]->menu()),
              (QStringList{"Open\u2026", "Save as PNG\u2026", "Export\u2026", "-", "Quit"}));
    EXPECT_EQ(titles(bar[1]->menu()), (QStringList{"Undo", "Redo", "-", "Copy"}));
    EXPECT_EQ(titles(bar[2]->menu()),
              (QStringList{"Erase Masked Area", "Clear Mask", "Revert to Original", "Remove Paint",
                           "-", "Zoom In", "Zoom Out", "Fit to Window"}));
    EXPECT_EQ(titles(bar[3]->menu()), (QStringList{"Keyboard Shortcuts", "About Quillo"}));

    const Actions& a = *window->actions();
    // The lists are compared in order as well as content, so the first sequence stays the primary
    // one. Second sequences cover other keys for the same act: Enter on the keypad, or "=" where
    // "+" needs Shift. Revert is listed with none, so giving it a shortcut fails here.
    const std::pair<QAction*, QList<QKeySequence>> shortcuts[] = {
        {a.undo, {QKeySequence("Ctrl+Z")}},
        {a.redo, {QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")}},
        {a.copy, {QKeySequence("Ctrl+C")}},
        {a.open, {QKeySequence("Ctrl+O")}},
        {a.save, {QKeySequence("Ctrl+S")}},
        {a.quit, {QKeySequence("Ctrl+Q")}},
        {a.erase, {QKeySequence("Ctrl+Return"), QKeySequence("Ctrl+Enter")}},
        {a.clearMask, {QKeySequence("Ctrl+Backspace")}},
        {a.revert, {}},
        {a.zoomIn, {QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")}},
        {a.zoomOut, {QKeySequence("Ctrl+-")}},
        {a.fit, {QKeySequence("Ctrl+0")}},
        {a.exportImage, {QKeySequence("Ctrl+Shift+E")}},
        {a.removePaint, {QKeySequence("E")}},
    };
    for (const auto& [action, keys] : shortcuts) {
        EXPECT_EQ(action->shortcuts(), keys) << action->text().toStdString();
    }
}

TEST_F(WindowTest, ToolbarHoldsItsItemsInOrderAndExportInItsMoreMenu) {
    open();
    QStringList labels, tips;
    QList<QAction*> actions = window->toolBar()->actions();
    // The last item is the "More" button.
    ASSERT_FALSE(actions.isEmpty());
    // takeLast() removes the item from the local copy of the list, not from the toolbar, which
    // leaves the plain commands for the loop below.
    auto* more = qobject_cast<QToolButton*>(window->toolBar()->widgetForAction(actions.takeLast()));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), "More");
    ASSERT_NE(more->menu(), nullptr);
    // Nothing has overflowed in this unshown window, so the menu holds its own command and no
    // separator.
    EXPECT_EQ(more->menu()->actions(), QList<QAction*>{window->actions()->exportImage});
    for (QAction* action : actions) {
        labels << action->iconText();
        tips << action->toolTip();
        EXPECT_FALSE(action->icon().isNull()) << action->iconText().toStdString();
    }
    EXPECT_EQ(labels, (QStringList{"Open", "Undo", "Redo", "Compare", "Zoom Out", "Fit", "Zoom In",
                                   "Save PNG", "Copy", "Remove Paint", "Erase"}));
    EXPECT_EQ(tips[0], "Open an image (Ctrl+O)");
    EXPECT_EQ(tips[1], "Undo (Ctrl+Z)");
    // Redo and Erase have two shortcuts each, and their tips name the first. The modifiers read
    // "Shift+Ctrl" here although the shortcut is written "Ctrl+Shift+Z"; both name the same keys.
    EXPECT_EQ(tips[2], "Redo (Shift+Ctrl+Z)");
    EXPECT_EQ(tips[3], "Before / after comparison");
    EXPECT_EQ(tips[5], "Fit to window (Ctrl+0)");
    EXPECT_EQ(tips[7], "Save as PNG (Ctrl+S)");
    // Copy has Ctrl+C, but its tip does not mention it.
    EXPECT_EQ(tips[8], "Copy the result to the clipboard");
    EXPECT_EQ(tips[4], "Zoom out (Ctrl+-)");
    EXPECT_EQ(tips[6], "Zoom in (Ctrl++)");
    // Only the beginning is fixed, so the tip may go on with further advice.
    EXPECT_TRUE(tips[9].startsWith("Remove paint from the mask (E)"));
    EXPECT_EQ(tips[10], "Erase the masked area (Ctrl+Return)");
    EXPECT_TRUE(window->actions()->removePaint->isCheckable());
    EXPECT_TRUE(window->actions()->compare->isCheckable());
}

TEST_F(WindowTest, KeyboardShortcutsReachTheEditor) {
    open();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    model->load(test::pngBytes(64, 48));
    ASSERT_TRUE(test::paintStroke(*model));

    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(model->maskHasPaint());
    EXPECT_TRUE(model->canRedo());
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model->maskHasPaint());
    // Undone once more so that Ctrl+Y has a step to bring back; without this the check after it
    // would pass with the key doing nothing.
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(model->maskHasPaint()) << "Ctrl+Y redoes too";
    // Emptied first, so that an image of the right size can only come from the copy that follows.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(64, 48));
    QTest::keyClick(window.get(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_FALSE(model->maskHasPaint());

    QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
    // One step multiplies the zoom by 1.25, and the step out divides by it: 1.0 to 1.25 and back
    // to 1.0.
    EXPECT_DOUBLE_EQ(model->zoom(), 1.25);
    QTest::keyClick(window.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(model->zoom(), 1.0);
    // Moves the zoom away from 1.0, the value that fitting restores, so that Ctrl+0 has something
    // to change.
    model->setZoom(3);
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(model->zoom(), 1.0);
}

// The canvas's keys work wherever the focus is in the active window, except in a text field,
// and Space never presses the focused button: here the banner's "Set URL…", which would open
// the URL prompt (and block this test) if Space reached it.
TEST_F(WindowTest, CanvasKeysWorkWhereverTheFocusIsAndSpaceNeverPressesAButton) {
    open();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    model->load(test::pngBytes(64, 48));
    CanvasView& canvas = *window->content()->workArea()->canvas();
    // The canvas has the focus once an image is loaded, so the loop has to move it away to test
    // the other widgets.
    EXPECT_EQ(QApplication::focusWidget(), &canvas);

    QPushButton* setUrl = window->content()->banner()->button("Set URL\u2026");
    ASSERT_NE(setUrl, nullptr);
    QSlider* slider = window->content()->bottomBar()->featherSlider();
    for (QWidget* focus : {static_cast<QWidget*>(setUrl), static_cast<QWidget*>(slider)}) {
        SCOPED_TRACE(focus->metaObject()->className());
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        int clicks = 0;
        QMetaObject::Connection counted;
        // The slider has no press to count, so for it the counter stays at 0 and the connection
        // stays empty.
        if (setUrl == focus) {
            // Counted ahead of the prompt: the test's own connection runs after the banner's.
            counted = QObject::connect(setUrl, &QPushButton::pressed, [&] { ++clicks; });
        }
        // The bracket key goes to the focused button or slider, yet it must change the brush.
        const double size = model->brushSize();
        QTest::keyClick(focus, Qt::Key_BracketRight);
        EXPECT_GT(model->brushSize(), size);

        const QPointF centre(canvas.width() / 2, canvas.height() / 2);
        const QPointF pan = model->pan();
        QTest::keyPress(focus, Qt::Key_Space);
        EXPECT_EQ(clicks, 0);
        QTest::mousePress(&canvas, Qt::LeftButton, {}, centre.toPoint());
        // Built by hand to state that no button changed in this move while the left one is held,
        // which is what makes it a drag.
        QMouseEvent drag(QEvent::MouseMove, centre + QPointF(30, 20), canvas.mapToGlobal(centre),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&canvas, &drag);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, (centre + QPointF(30, 20)).toPoint());
        // Sent to whatever has the focus now, since the mouse press on the canvas may have moved
        // it away from the widget that got the key press.
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Space);
        // The pan follows the drag one to one, by 30 and 20, and the clean mask shows that the
        // held Space kept the left button from painting.
        EXPECT_EQ(model->pan(), pan + QPointF(30, 20));
        EXPECT_FALSE(model->maskHasPaint());
        EXPECT_EQ(clicks, 0);
        // The lambda refers to this round's counter, so it must be disconnected before the counter
        // goes out of scope. With an empty connection this does nothing.
        QObject::disconnect(counted);
    }

    // A button the user tabbed to is aimed at: Space presses it.
    ASSERT_TRUE(test::paintStroke(*model));
    QPushButton* clear = window->content()->bottomBar()->clearButton();
    // The reason is what makes the difference: the plain setFocus() in the loop above did not
    // count as the user aiming at the button. The stroke painted before gives the button something
    // to clear and keeps it enabled.
    clear->setFocus(Qt::TabFocusReason);
    QTest::keyClick(clear, Qt::Key_Space);
    EXPECT_FALSE(model->maskHasPaint());

    // A text field keeps its keys.
    auto* field = new QLineEdit(window->content());
    field->show();
    field->setFocus();
    const double size = model->brushSize();
    // The text holds the bracket that grew the brush above and a Space, so a key taken by the
    // canvas would be missing from the field or show in the brush size.
    QTest::keyClicks(field, "] [");
    EXPECT_EQ(field->text(), "] [");
    EXPECT_EQ(model->brushSize(), size);
    delete field;
}

// Another window takes over while Space and the mouse button are held on the canvas: neither
// release comes back, so the canvas lets go of both, and the next press paints.
TEST_F(WindowTest, AnotherWindowEndsTheCanvasGestureAndTheHeldSpace) {
    open();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    model->load(test::pngBytes(64, 48));
    CanvasView& canvas = *window->content()->workArea()->canvas();
    const QPoint centre(canvas.width() / 2, canvas.height() / 2);
    QTest::keyPress(window.get(), Qt::Key_Space);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre);
    // Confirms that a pan is under way; otherwise the check after the window change would prove
    // nothing.
    ASSERT_TRUE(canvas.isPanning());

    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Losing the active window is enough to end the pan, with no release event sent.
    EXPECT_FALSE(canvas.isPanning());
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    QTest::mousePress(&canvas, Qt::LeftButton, {}, centre);
    // Were Space still taken as held, this press would start another pan. Painting shows that both
    // the key and the button were let go.
    EXPECT_TRUE(canvas.isPainting());
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, centre);
    // A press and release on one spot, with no move between, already leaves paint.
    EXPECT_TRUE(model->maskHasPaint());
}

// A damaged model: the message says so in plain words, the bottom bar keeps its one line and
// its height, and the runtime's own words wait in the tooltips.
TEST_F(WindowTest, ALongErrorKeepsTheBarsHeightAndItsDetailInTheTooltip) {
    // Installed before open(), so that the window's model meets the damaged file when it loads.
    test::installJunkModel();
    open();
    // At the smallest width the long message cannot fit on the status line, which is what forces
    // it to be shortened.
    window->resize(ContentView::minimumWidth, ContentView::minimumHeight);
    window->show();
    ASSERT_TRUE(
        waitFor([&] { return model->lama()->state().kind == ModelManager::State::Kind::failed; }));
    const ModelManager::State& state = model->lama()->state();
    EXPECT_EQ(state.message, "The model couldn't be loaded: the file is damaged or not a model. "
                             "You can delete it and download it again.");
    EXPECT_FALSE(state.detail.isEmpty());
    EXPECT_EQ(window->content()->banner()->textLabel()->toolTip(), state.detail);

    model->load(test::pngBytes(64, 48));
    ASSERT_TRUE(test::paintStroke(*model));
    BottomBar& bar = *window->content()->bottomBar();
    // Lets pending layout work finish, so that the height taken next is the settled one and a
    // later difference comes from the message.
    test::drainEvents();
    const int height = bar.height();
    model->erase();
    test::drainEvents();
    // text() keeps the whole message, while shownText() is what is drawn, cut short and ending in
    // an ellipsis.
    EXPECT_EQ(bar.status()->text(), state.message);
    EXPECT_EQ(bar.height(), height);
    EXPECT_TRUE(bar.status()->isElided());
    EXPECT_TRUE(bar.status()->shownText().endsWith(QChar(0x2026)));
    // The tooltip starts with the full message, which the line cuts off, and ends with the
    // runtime's detail.
    EXPECT_TRUE(bar.status()->toolTip().startsWith(state.message));
    EXPECT_TRUE(bar.status()->toolTip().endsWith(state.detail));
    // The message must not push the window wider either, as a plain label with a long text could.
    EXPECT_EQ(window->width(), ContentView::minimumWidth);
}

// Before a photo is open the sliders are off and look it; the placeholder's dimmed text reads
// against the canvas.
TEST_F(WindowTest, DisabledSlidersLookDisabledAndThePlaceholderReads) {
    open();
    const BottomBar& bar = *window->content()->bottomBar();
    for (QSlider* s : {bar.brushSlider(), bar.featherSlider()}) {
        EXPECT_FALSE(s->isEnabled());
        ASSERT_NE(s->graphicsEffect(), nullptr);
        // The effect stays attached in both states and is switched on or off against the slider's
        // own enabled state, so a change to one must keep the other in step.
        EXPECT_TRUE(s->graphicsEffect()->isEnabled());
    }
    model->load(test::pngBytes(64, 48));
    for (QSlider* s : {bar.brushSlider(), bar.featherSlider()}) {
        EXPECT_TRUE(s->isEnabled());
        EXPECT_FALSE(s->graphicsEffect()->isEnabled());
    }

    const Placeholder& placeholder = *window->content()->workArea()->placeholder();
    // The canvas paints its backdrop in the palette's Dark role as far as this check goes, so the
    // hint's contrast is measured against that colour.
    const QColor canvas = window->content()->workArea()->canvas()->palette().color(QPalette::Dark);
    const auto labels = placeholder.findChildren<QLabel*>();
    // Found by its exact text: rewording the hint makes the search fail at the ASSERT below.
    const auto hint = std::find_if(labels.begin(), labels.end(), [](const QLabel* l) {
        return l->text() == "or click Open to choose one";
    });
    ASSERT_NE(hint, labels.end());
    EXPECT_GE(ShellStyle::contrast((*hint)->palette().color(QPalette::WindowText), canvas), 4.5);
}

// Answers the editor's file questions and remembers them.
struct RecordingDialogs : FileDialogs {
    QStringList asked;
    // Left empty, it answers the open question as if the user had cancelled.
    std::optional<QString> toOpen;
    std::optional<QString> chooseImageToOpen(const QString&) override {
        asked << "open";
        return toOpen;
    }
    std::optional<QString> chooseSaveLocation(const QString&,
                                              const QString& proposedName) override {
        asked << "save " + proposedName;
        // Declines after noting the proposed name, so a test can check the question without a file
        // being written.
        return std::nullopt;
    }
    std::optional<ExportChoice> chooseExportLocation(const QString&, const QString& proposedName,
                                                     const ExportSizes&) override {
        asked << "export " + proposedName;
        return std::nullopt;
    }
};

TEST_F(WindowTest, ButtonsReachTheEditorsOperations) {
    open();
    RecordingDialogs dialogs;
    // The model is given a pointer to this local, so it is taken back at the end of the test,
    // before the local goes and while the fixture's model still lives.
    model->setDialogs(&dialogs);
    QTemporaryDir dir;
    dialogs.toOpen = dir.filePath("photo.png");
    test::writeFile(*dialogs.toOpen, test::pngBytes(30, 20));

    WorkArea& area = *window->content()->workArea();
    area.placeholder()->openButton()->click();
    // Opening finishes after the click returns, so the image is waited for, up to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->hasImage(); }, 20000));
    window->actions()->open->trigger();
    window->actions()->save->trigger();
    // One "open" comes from the placeholder's button and one from the action: both ask through the
    // same dialogs.
    EXPECT_EQ(dialogs.asked, (QStringList{"open", "open", "save Quillo.png"}));

    QApplication::clipboard()->clear();
    window->actions()->copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(30, 20));

    window->actions()->toolZoomIn->trigger();
    EXPECT_DOUBLE_EQ(model->zoom(), 1.25);
    window->actions()->toolZoomOut->trigger();
    window->actions()->toolZoomOut->trigger();
    // From 1.25, two steps out give 1.25 / 1.25 = 1.0 and then 1.0 / 1.25 = 0.8.
    EXPECT_DOUBLE_EQ(model->zoom(), 0.8);
    window->actions()->toolFit->trigger();
    EXPECT_DOUBLE_EQ(model->zoom(), 1.0);
    model->setDialogs(nullptr);
}

TEST_F(WindowTest, WindowIsTitledAndCannotShrinkBelowTheContentMinimum) {
    open();
    window->show();
    EXPECT_EQ(window->windowTitle(), "Quillo");
    window->resize(300, 200);
    test::drainEvents();
    EXPECT_GE(window->content()->width(), ContentView::minimumWidth);
    EXPECT_GE(window->content()->height(), ContentView::minimumHeight);
}

QRect inWindow(const QWidget* w, const QWidget* window) {
    // Maps the widget's corner into the window's coordinates so that it can be compared with
    // window->rect(). The widget must be a descendant of the window, as mapTo() requires.
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The smallest window fits 800 x 500 points (a 1600 x 1000 screen at 2x) with 60 points to
// spare for a title bar and a panel, and still offers every command: the toolbar items that do
// not fit wait in "More", in order, and come back when the window widens.
TEST_F(WindowTest, TheSmallestWindowFitsASmallScreenAndKeepsEveryCommand) {
    open();
    model->load(test::pngBytes(64, 48));
    window->show();
    // Asks for less than the layout allows, so the window ends at its real minimum.
    window->resize(1, 1);
    test::drainEvents();
    EXPECT_LE(window->width(), 800);
    // 500 points less the 60 kept spare.
    EXPECT_LE(window->height(), 440);

    QToolBar* bar = window->toolBar();
    // Qt's own arrow would mean that the toolbar hides items by itself. It may be absent or
    // hidden, but not shown.
    const auto* extension = bar->findChild<QWidget*>("qt_toolbar_ext_button");
    EXPECT_TRUE(!extension || !extension->isVisible());
    QList<QAction*> inBar = bar->actions();
    QAction* moreItem = inBar.takeLast();
    auto* more = qobject_cast<QToolButton*>(bar->widgetForAction(moreItem));
    ASSERT_NE(more, nullptr);
    const QRect windowRect = window->rect();
    EXPECT_TRUE(windowRect.contains(inWindow(more, window.get())));
    QList<QAction*> moved;
    for (QAction* a : more->menu()->actions()) {
        // Items that moved in stand above the menu's own Export, so the walk stops there; the
        // separator between them is skipped.
        if (a == window->actions()->exportImage) {
            break;
        }
        if (!a->isSeparator()) {
            moved << a;
        }
    }
    EXPECT_FALSE(moved.isEmpty());
    const Actions& a = *window->actions();
    const QList<QAction*> all{a.open,       a.undo, a.redo, a.compare,     a.toolZoomOut, a.toolFit,
                              a.toolZoomIn, a.save, a.copy, a.removePaint, a.erase};
    // Each command is in one place, and both places list theirs in the toolbar's order.
    const auto inOrder = [&all](const QList<QAction*>& part) {
        // The place from which the next item is sought. For undo, copy it goes from 0 to 2 to 9
        // and both are found; for copy, undo it is 9 after the first, undo is not found beyond it,
        // and the result is false. A repeated item fails in the same way.
        qsizetype at = 0;
        for (QAction* item : part) {
            at = all.indexOf(item, at);
            if (at < 0) {
                return false;
            }
            ++at;
        }
        return true;
    };
    EXPECT_TRUE(inOrder(inBar));
    EXPECT_TRUE(inOrder(moved));
    // Sizes adding up to 11 rule out a command that was lost on the way or left in both places.
    EXPECT_EQ(inBar.size() + moved.size(), all.size());
    // The zoom items leave before the commands without a gesture of their own.
    for (QAction* kept : {a.open, a.save, a.erase}) {
        EXPECT_TRUE(inBar.contains(kept)) << kept->iconText().toStdString();
    }
    EXPECT_TRUE(moved.contains(a.toolZoomIn));
    for (QAction* item : inBar) {
        const QWidget* button = bar->widgetForAction(item);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << item->iconText().toStdString();
        EXPECT_TRUE(windowRect.contains(inWindow(button, window.get())));
    }

    // The bottom bar and the banner's buttons stay inside the window.
    BottomBar& bottom = *window->content()->bottomBar();
    for (const QWidget* w : {static_cast<const QWidget*>(bottom.clearButton()),
                             static_cast<const QWidget*>(bottom.featherSlider()),
                             static_cast<const QWidget*>(bottom.brushValue())}) {
        EXPECT_TRUE(windowRect.contains(inWindow(w, window.get())));
    }
    for (const QPushButton* b : window->content()->banner()->findChildren<QPushButton*>()) {
        // Buttons the banner is not showing now have no place to check.
        if (b->isVisible()) {
            EXPECT_TRUE(windowRect.contains(inWindow(b, window.get()))) << b->text().toStdString();
        }
    }

    window->resize(1400, 800);
    test::drainEvents();
    // Equality with the full list checks the order too: returning items go back to their old
    // places, ahead of "More".
    EXPECT_EQ(bar->actions(), all + QList<QAction*>{moreItem});
    // The separator leaves the menu together with the last returned item.
    EXPECT_EQ(more->menu()->actions(), QList<QAction*>{a.exportImage});
    window->resize(1, 1);
    test::drainEvents();
    // Shrinking again gives the same split as the first time, so moving items out and back leaves
    // nothing behind that changes the choice.
    EXPECT_EQ(bar->actions(), inBar + QList<QAction*>{moreItem});
}

} // namespace
} // namespace quillo
