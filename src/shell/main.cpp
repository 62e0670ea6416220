#include "editor/QuilloModel.h"
#include "shell/ContentView.h"
#include "shell/Icons.h"
#include "shell/MainWindow.h"
#include "shell/ModelBanner.h"
#include "shell/Placeholder.h"
#include "shell/WorkArea.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

const char* usage = R"(Usage: quillo [PHOTO]

Removes unwanted objects from photos: paint over an object and erase it with the LaMa
inpainting model, which runs on this computer. PHOTO is opened at start.

  --help       Show this help.
  --version    Show the version.

quillo-cli does the same from the command line, for scripts and folders of photos.
)";

// QUILLO_SMOKE_TEST=1: report what the first shown window says, then quit. Used by the start-up
// test, which has no other way to read the window under a headless X server.
void reportAndQuit(const quillo::MainWindow& window) {
    const quillo::ContentView* content = window.content();
    std::printf("title: %s\n", qPrintable(window.windowTitle()));
    std::printf("banner: %s\n", qPrintable(content->banner()->text()));
    std::printf("buttons: %s\n", qPrintable(content->banner()->buttonTitles().join(", ")));
    std::printf("placeholder: %s\n",
                content->workArea()->placeholder()->isVisible() ? "visible" : "hidden");
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillo %s\n", QUILLO_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", usage);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillo"));
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quillo.Quillo"));
    QApplication::setWindowIcon(quillo::Icons::application());

    quillo::QuilloModel model;
    quillo::MainWindow window(model);
    window.show();
    // Needs no arguments; a file given by the desktop's "Open With" is opened like a dropped one.
    if (const QStringList args = app.arguments(); args.size() > 1) {
        model.load(args.at(1));
    }

    if (qEnvironmentVariableIntValue("QUILLO_SMOKE_TEST") == 1) {
        QTimer::singleShot(0, &window, [&window] { reportAndQuit(window); });
    }
    return app.exec();
}
