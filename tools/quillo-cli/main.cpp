// quillo-cli: scripted and batch use of the editor's libraries.
#include "Commands.h"

#include <QGuiApplication>
#include <QTextStream>

namespace {
const char* usage = R"(Usage: quillo-cli COMMAND [ARGS]

Commands:
  convert IN OUT.png          Load IN exactly as the editor opens a file and write OUT as
                              Save as PNG does. IN "-" reads image bytes from standard input,
                              loaded as dropped image data.
  erase IMAGE MASK OUT.png --model FILE
                              Erase the area that MASK marks (grey-scale, same size as the
                              loaded IMAGE; 0 keeps, 255 erases) with the model FILE (.pt or
                              .ptc), as the editor's Erase does. Prints the time spent.
  compile IN.pt OUT.ptc       Compile a TorchScript model as the installation does.
  model status                Show the installed model's state.
  model url [URL | --reset]   Show or set the model download location.
  model download [--cacert FILE]
                              Download and install the model.
  model install FILE          Install a model file or a zip holding one.
  model delete                Remove the installed model.

On failure the last line on standard error is the message, and the exit code is not 0.
)";
} // namespace

namespace quillo::cli {
int fail(const QString& msg) {
    QTextStream(stderr) << msg << Qt::endl;
    return 1;
}
} // namespace quillo::cli

int main(int argc, char** argv) {
    // Offscreen: the tool needs images and settings but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("Quillo");
    QGuiApplication::setApplicationName("Quillo");

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h" ||
        args.first() == "help") {
        QTextStream(args.isEmpty() ? stderr : stdout) << usage;
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    if (command == "convert") {
        return quillo::cli::convert(args);
    }
    if (command == "erase") {
        return quillo::cli::erase(args);
    }
    if (command == "compile") {
        return quillo::cli::compile(args);
    }
    if (command == "model") {
        return quillo::cli::model(args);
    }
    QTextStream(stderr) << usage;
    return quillo::cli::fail("Unknown command: " + command);
}
