// SPDX-License-Identifier: GPL-3.0-or-later
// quillo-cli: scripted and batch use of the editor's libraries.
#include "Commands.h"
#include "image/Translations.h"

#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>
#include <cstring>

namespace {
// The macro only marks the text for translation. Cli::tr(usage) looks it up when it is printed,
// under the context "Cli" named here, so the two must stay the same.
const char* usage = QT_TRANSLATE_NOOP("Cli", R"(Usage: quillo-cli COMMAND [ARGS]

Commands:
  convert IN OUT.png          Load IN exactly as the editor opens a file and write OUT as
                              Save as PNG does. IN "-" reads image bytes from standard input,
                              loaded as dropped image data.
  erase IMAGE MASK OUT.png --model FILE [--full-size]
                              Erase the area that MASK marks (grey-scale, same size as the
                              loaded IMAGE; 0 keeps, 255 erases) with the model FILE (.pt or
                              .ptc), as the editor's Erase does. Prints the time spent.
                              --full-size: MASK and OUT are at the photo's own upright size
                              (photos over 3072 pixels are loaded smaller for the model); every
                              pixel outside the painted area is the photo's own, as in Export.
  erase --batch IMAGES_DIR MASKS_DIR OUT_DIR --model FILE [--full-size]
                              Erase every photo in IMAGES_DIR with the mask of the same name
                              (up to the extension) from MASKS_DIR, loading the model once, and
                              write OUT_DIR/NAME.png for each. Shows the count and the time
                              left; a photo that fails is reported and skipped, and the failed
                              ones are listed at the end (exit code 1). Ctrl+C or SIGTERM
                              stops when the photo in progress is done, without writing it
                              (a second Ctrl+C at once); no half-written file is left.
  compile IN.pt OUT.ptc       Compile a TorchScript model as the installation does.
  model status                Show the installed model's state.
  model url [URL | --reset]   Show or set the model download location.
  model download [--cacert FILE]
                              Download and install the model.
  model install FILE          Install a model file or a zip holding one.
  model delete                Remove the installed model.

  --version                   Show the version.

On failure the last line on standard error is the message, and the exit code is not 0.
)");
} // namespace

namespace quillo::cli {
// Prints the detail first to keep the usage text's promise that the message is the last line. The
// fixed 1 lets a command end with "return fail(...)".
int fail(const QString& msg, const QString& detail) {
    QTextStream err(stderr);
    if (!detail.isEmpty()) {
        err << detail << Qt::endl;
    }
    err << msg << Qt::endl;
    return 1;
}
} // namespace quillo::cli

int main(int argc, char** argv) {
    // Answered before the application object exists, so it needs no platform plugin. It counts
    // only as the sole argument; with others after it, it ends as an unknown command.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillo-cli %s\n", QUILLO_VERSION);
        return 0;
    }
    // Offscreen: the tool needs images and settings but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to come before QGuiApplication, whose constructor picks the platform. A value
        // already set in the environment wins.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // QSettings() finds its file by these names, so they are set before a command reads or stores
    // a setting such as the model's download location.
    QGuiApplication::setOrganizationName("Quillo");
    QGuiApplication::setApplicationName("Quillo");
    QGuiApplication::setApplicationVersion(QUILLO_VERSION);
    quillo::Translations::install();

    // Taken from the application and not from argv, because Qt has removed the options it handles
    // itself. mid(1) drops the program's name.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h" ||
        args.first() == "help") {
        // Help that was asked for goes to standard output with exit code 0; a call without
        // arguments is an error, with the same text on standard error and exit code 2.
        QTextStream(args.isEmpty() ? stderr : stdout) << quillo::cli::Cli::tr(usage);
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    if (command == "convert") {
        return quillo::cli::convert(args);
    }
    if (command == "erase") {
        // --batch may stand anywhere among the arguments and is still in the list that
        // eraseBatch() receives.
        return args.contains("--batch") ? quillo::cli::eraseBatch(args) : quillo::cli::erase(args);
    }
    if (command == "compile") {
        return quillo::cli::compile(args);
    }
    if (command == "model") {
        return quillo::cli::model(args);
    }
    // The usage comes before fail(), so that the unknown command is named on the last line and not
    // above a screenful of help.
    QTextStream(stderr) << quillo::cli::Cli::tr(usage);
    return quillo::cli::fail(quillo::cli::Cli::tr("Unknown command: %1").arg(command));
}
