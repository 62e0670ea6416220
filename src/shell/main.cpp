// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"
#include "image/Translations.h"
#include "provisioning/ModelManager.h"
#include "shell/BottomBar.h"
#include "shell/ContentView.h"
#include "shell/Icons.h"
#include "shell/MainWindow.h"
#include "shell/ModelBanner.h"
#include "shell/OpeningPanel.h"
#include "shell/Placeholder.h"
#include "shell/Spinner.h"
#include "shell/WorkArea.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QSlider>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Starts the program: it answers the version and help options on their own, or else sets up the
// application, the model and the window and runs the event loop. Two environment variables add
// reports for tests: one prints a summary once and quits, the other has a timer rewrite a state
// file. Both reports hold references to the window and the model, which are locals of main and
// outlive the event loop. The usage text is only marked for translation here and is translated
// when printed.
const char* usage = QT_TRANSLATE_NOOP("quillo", R"(Usage: quillo [PHOTO]

Removes unwanted objects from photos: paint over an object and erase it with the LaMa
inpainting model, which runs on this computer. PHOTO is opened at start.

  --help       Show this help.
  --version    Show the version.

quillo-cli does the same from the command line, for scripts and folders of photos.
)");

// Ampersands mark the keyboard mnemonics in menu titles, so "&File" is listed as "File".
QStringList menuTitles(const QMainWindow& window) {
    QStringList titles;
    for (const QAction* menu : window.menuBar()->actions()) {
        titles << menu->text().remove(QLatin1Char('&'));
    }
    return titles;
}

// QUILLO_SMOKE_TEST=1: report what the first shown window says, then quit. Used by the start-up
// tests, which have no other way to read the window under a headless X server or compositor.
void reportAndQuit(const quillo::MainWindow& window, const quillo::QuilloModel& model) {
    // Several calls may already be queued before the program quits. exchange sets the flag and
    // returns its old value, so only the first call prints.
    static bool reported = false;
    if (std::exchange(reported, true)) {
        return;
    }
    const quillo::ContentView* content = window.content();
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("title: %s\n", qPrintable(window.windowTitle()));
    const QImage& image = model.currentImage();
    const QString size = model.hasImage()
                             ? QStringLiteral("%1 x %2").arg(image.width()).arg(image.height())
                             : QStringLiteral("none");
    std::printf("image: %s\n", qPrintable(size));
    std::printf("menus: %s\n", qPrintable(menuTitles(window).join(QStringLiteral(", "))));
    std::printf("banner: %s\n", qPrintable(content->banner()->text()));
    std::printf("buttons: %s\n", qPrintable(content->banner()->buttonTitles().join(", ")));
    std::printf("placeholder: %s\n",
                content->workArea()->placeholder()->isVisible() ? "visible" : "hidden");
    // Output to a pipe is buffered, so it is pushed out before the program is asked to quit.
    std::fflush(stdout);
    QCoreApplication::quit();
}

// Gives x, y, width and height with the position in screen coordinates: a 200 x 40 widget at (100,
// 50) gives "100 50 200 40".
QString globalRect(const QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height());
}

// QUILLO_STATE_FILE=PATH: keep PATH holding what the real-input tests check (the view, the brush,
// the mask, the windows and where things are on screen), rewritten a few times a second.
void reportStateTo(const QString& path, const quillo::MainWindow& window,
                   const quillo::QuilloModel& model) {
    // The application object owns the timer, so it lasts until the application is destroyed. It
    // ticks only while an event loop runs, and in main the window and model are still alive then.
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [path, &window, &model] {
        const quillo::ContentView* content = window.content();
        QStringList windows;
        for (const QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) {
                // Class name and title, as in "quillo::ShortcutsWindow:Keyboard Shortcuts" when
                // the title is untranslated.
                windows << w->metaObject()->className() + QStringLiteral(":") + w->windowTitle();
            }
        }
        const QWidget* focus = QApplication::focusWidget();
        // The buttons of an open question, so that a test can press one with the mouse.
        QString question;
        QStringList buttons;
        // The cast gives null when no modal widget is open or when it isn't a message box;
        // question and buttons then stay empty.
        if (const auto* box = qobject_cast<const QMessageBox*>(QApplication::activeModalWidget())) {
            question = box->text();
            for (const QAbstractButton* b : box->buttons()) {
                // The label comes first, then the rectangle, as in "Save 100 50 80 24".
                buttons << b->text() + QStringLiteral(" ") + globalRect(b);
            }
        }
        QString text;
        QTextStream out(&text);
        // One "name: value" line per fact. Flags are cast to int so that they print as 0 or 1. A
        // missing image prints as 0x0 and a missing focus as none, so each name appears in every
        // write. A growing openingFrames between two writes shows that the spinner kept being
        // painted.
        out << "hasImage: " << int(model.hasImage()) << "\n"
            << "pan: " << model.pan().x() << " " << model.pan().y() << "\n"
            << "zoom: " << model.zoom() << "\n"
            << "brush: " << model.brushSize() << "\n"
            << "feather: " << model.feather() << "\n"
            << "paint: " << int(model.maskHasPaint()) << "\n"
            << "undo: " << model.undoCount() << "\n"
            << "redo: " << model.redoCount() << "\n"
            << "passes: " << model.passes() << "\n"
            << "busy: " << int(model.isBusy()) << "\n"
            << "unsaved: " << int(model.hasUnsavedEdits()) << "\n"
            << "modified: " << int(window.isWindowModified()) << "\n"
            << "model: "
            << int(model.lama()->state().kind == quillo::ModelManager::State::Kind::ready) << "\n"
            << "question: " << question << "\n"
            << "buttons: " << buttons.join(QStringLiteral(", ")) << "\n"
            << "windows: " << windows.join(QStringLiteral(", ")) << "\n"
            << "focus: " << (focus ? focus->metaObject()->className() : "none") << "\n"
            << "canvas: " << globalRect(content->workArea()->canvas()) << "\n"
            << "featherSlider: " << globalRect(content->bottomBar()->featherSlider()) << "\n"
            << "image: " << (model.current() ? model.current()->width() : 0) << "x"
            << (model.current() ? model.current()->height() : 0) << "\n"
            << "opening: " << int(model.isOpening()) << "\n"
            << "openingPanel: " << int(content->workArea()->openingPanel()->isVisible()) << "\n"
            << "openingFrames: " << content->workArea()->openingPanel()->spinner()->frames() << "\n"
            << "status: " << content->bottomBar()->status()->text() << "\n"
            << "bottomBar: " << globalRect(content->bottomBar()) << "\n"
            << "banner: " << globalRect(content->banner()) << "\n"
            << "toolBar: " << globalRect(window.toolBar()) << "\n"
            << "scale: " << window.devicePixelRatioF() << "\n";
        // QSaveFile writes to a temporary file and puts it in place on commit, so a reader sees
        // either the old state or the new one, never half of it. If the file can't be opened, this
        // round is skipped and the next tick tries again.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text.toUtf8());
            file.commit();
        }
    });
    // The first write comes one interval after the start, so the file isn't there at once, and
    // what it holds can lag behind the window by about 50 ms.
    timer->start(50);
}

} // namespace

// The locals are destroyed in reverse order: the window goes first, then the model it refers to,
// then the application, which has to outlive every widget.
int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillo %s\n", QUILLO_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        // Translators need an application object, and the core one is enough because it opens no
        // display.
        const QCoreApplication core(argc, argv);
        quillo::Translations::install();
        std::printf("%s", qPrintable(QCoreApplication::translate("quillo", usage)));
        return 0;
    }
    QApplication app(argc, argv);
    // Installed before the window is built, because widgets such as the dialogs fetch their tr()
    // texts in their constructors and would otherwise keep the untranslated ones.
    quillo::Translations::install();
    // Set before the model and the window exist, since Qt derives its default settings location
    // and the standard data paths from these names.
    QApplication::setOrganizationName(QStringLiteral("Quillo"));
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLO_VERSION));
    // Desktops use this name to match the running window to its desktop entry, on Wayland as the
    // application id.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quillo.Quillo"));
    QApplication::setWindowIcon(quillo::Icons::application());

    quillo::QuilloModel model;
    quillo::MainWindow window(model);
    window.show();
    // Needs no arguments; a file given by the desktop's "Open With" is opened like a dropped one.
    if (const QStringList args = app.arguments(); args.size() > 1) {
        // The first entry of the list is the program itself, so the photo is the second; later
        // ones are ignored. Qt has already removed the options it handles itself, such as
        // -platform.
        model.open(args.at(1));
    }

    if (const QString state = qEnvironmentVariable("QUILLO_STATE_FILE"); !state.isEmpty()) {
        reportStateTo(state, window, model);
    }
    if (qEnvironmentVariableIntValue("QUILLO_SMOKE_TEST") == 1) {
        // A photo given is reported once it is open, or has failed to.
        const bool waitForPhoto = app.arguments().size() > 1;
        // With no photo given, the first call reports. With one, calls do nothing until the model
        // has an image or a message, and the message is what ends the wait when opening fails.
        const auto reportWhenSettled = [&window, &model, waitForPhoto] {
            if (!waitForPhoto || model.hasImage() || model.message()) {
                reportAndQuit(window, model);
            }
        };
        // Queued, so the report runs from the event loop after the code that raised the signal has
        // finished, and quit is called while the loop is running, as it has no effect before that.
        QObject::connect(&model, &quillo::QuilloModel::changed, &window, reportWhenSettled,
                         Qt::QueuedConnection);
        // Covers the case where no further change signal comes, for example when no photo was
        // given or the model had settled before the connection was made.
        QTimer::singleShot(0, &window, reportWhenSettled);
    }
    return app.exec();
}
