// SPDX-License-Identifier: GPL-3.0-or-later
// model: the installed model's state, its download location, downloading, installing and
// deleting it, through the same ModelManager the editor uses.
#include "Commands.h"
#include "Interruption.h"
#include "ProgressLine.h"
#include "provisioning/LamaSource.h"
#include "provisioning/ModelManager.h"
#include "provisioning/ModelText.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QSslCertificate>
#include <QTextStream>
#include <QThreadPool>
#include <algorithm>

namespace quillo::cli {

namespace {

using Kind = ModelManager::State::Kind;

// Loading counts as busy too, because settle() has to wait for both kinds before report() reads a
// final state.
bool isBusy(const ModelManager& m) {
    return m.state().kind == Kind::downloading || m.state().kind == Kind::loading;
}

// What the terminal shows while work runs; empty once it has settled.
QString progressText(const ModelManager& m) {
    if (m.state().kind == Kind::downloading) {
        // The clamp keeps both repeat counts below between 0 and 30. A progress of 0.5 gives 15
        // '#' and 15 '-'; 0.99 gives int(29.7) = 29, so the bar is full only at 1.0.
        const double p = std::clamp(m.downloadProgress(), 0.0, 1.0);
        const int width = 30;
        const int filled = int(p * width);
        return QStringLiteral("[%1%2] ").arg(QString(filled, '#'), QString(width - filled, '-')) +
               ModelText::downloading(m.downloadProgress());
    }
    if (m.state().kind == Kind::loading) {
        return ModelText::preparing();
    }
    return {};
}

// Runs the event loop until the manager is neither downloading nor loading, or until an
// interruption, which cancels the download.
void settle(ModelManager& m, Interruption* interruption = nullptr) {
    // Its destructor ends an open progress line on each way out, so a message printed after
    // settle() starts on a line of its own.
    ProgressLine progress;
    auto update = [&] {
        const QString line = progressText(m);
        if (line.isEmpty()) {
            progress.finish();
        } else {
            progress.show(line);
        }
    };
    update();
    // Checked before the loop starts: a manager that has already settled may send no further
    // change, and exec() would then have nothing to end it.
    if (!isBusy(m) || (interruption && interruption->received())) {
        return;
    }
    QEventLoop loop;
    auto check = [&] {
        update();
        if (!isBusy(m)) {
            loop.quit();
        }
    };
    // The loop is the context object of these connections, so they end with it. A later settle()
    // on the same manager can't call into the locals captured here.
    QObject::connect(&m, &ModelManager::stateChanged, &loop, check);
    QObject::connect(&m, &ModelManager::downloadProgressChanged, &loop, check);
    if (interruption) {
        // Quits here as well as in check, so the wait ends whatever state the cancelled download
        // leaves behind.
        QObject::connect(interruption, &Interruption::interrupted, &loop, [&] {
            m.cancelDownload();
            loop.quit();
        });
    }
    loop.exec();
}

// After an interruption: an installation already under way removes its own temporary files
// when it ends, so it is waited for.
int interrupted(const Interruption& interruption, const QString& message) {
    // Blocks with no time limit and without running the event loop. The caller's Interruption is
    // still alive, so a second signal can end the process during this wait.
    QThreadPool::globalInstance()->waitForDone();
    fail(message);
    // The 1 that fail() returns is dropped for the signal's own code: 130 after SIGINT (2), 143
    // after SIGTERM (15).
    return interruption.exitCode();
}

// Prints the settled state; failed is the command's failure.
int report(const ModelManager& m) {
    switch (m.state().kind) {
    case Kind::ready:
        QTextStream(stdout) << ModelText::ready() << Qt::endl;
        return 0;
    case Kind::failed:
        return fail(m.state().message);
    // Having no model is an answer and not an error, so status and delete exit with 0 here.
    default:
        QTextStream(stdout) << ModelText::notDownloaded() << Qt::endl;
        return 0;
    }
}

int status(const QStringList& args) {
    if (!args.isEmpty()) {
        return fail(Cli::tr("Usage: quillo-cli model status"));
    }
    ModelManager m;
    // The manager may still be loading an installed model, and report() would take that state for
    // a missing one.
    settle(m);
    return report(m);
}

int url(const QStringList& args) {
    if (args.size() > 1) {
        return fail(Cli::tr("Usage: quillo-cli model url [URL | --reset]"));
    }
    if (args.size() == 1) {
        // --reset becomes an empty text, so an empty argument does the same.
        const QString text = args.first() == "--reset" ? QString() : args.first();
        if (!LamaSource::storeFromPrompt(text)) {
            // storeFromPrompt() only says that it failed, so the reason is worked out here: a text
            // that isn't an https URL was refused, and anything else points to the settings file.
            if (!text.trimmed().isEmpty() && !LamaSource::isHttpsUrl(text.trimmed())) {
                return fail(Cli::tr("Not changed: the download location must be an https URL."));
            }
            return fail(Cli::tr("Not changed: couldn't write the settings file %1.")
                            .arg(QSettings().fileName()));
        }
    }
    // Reads the location back instead of echoing the argument, so the output is what applies after
    // a change or a reset.
    QTextStream(stdout) << LamaSource::url().toString() << Qt::endl;
    return 0;
}

int download(const QStringList& args) {
    QList<QSslCertificate> certificates;
    for (int i = 0; i < args.size(); ++i) {
        // The option may be repeated and its certificates add up. As the last argument, without a
        // file after it, it falls through to the usage message.
        if (args[i] == "--cacert" && i + 1 < args.size()) {
            const QString path = args[++i];
            const QList<QSslCertificate> found = QSslCertificate::fromPath(path, QSsl::Pem);
            // A file that can't be read and one without a PEM certificate both give an empty list.
            // Either stops the command before a manager exists.
            if (found.isEmpty()) {
                return fail(Cli::tr("No certificate found in %1.").arg(path));
            }
            certificates += found;
        } else {
            return fail(Cli::tr("Usage: quillo-cli model download [--cacert FILE]"));
        }
    }
    // Declared before the manager and so destroyed after it: signals stay caught while the manager
    // is torn down.
    Interruption interruption;
    ModelManager m;
    m.addTrustedCertificates(certificates);
    // An installed model is being loaded first; download() would ignore the request meanwhile.
    settle(m, &interruption);
    if (!interruption.received()) {
        m.download();
        settle(m, &interruption);
    }
    // Asks for the signal before looking at the manager's state, so an interrupted command exits
    // with the signal's code even if the model became ready in the meantime.
    if (interruption.received()) {
        return interrupted(interruption, Cli::tr("Interrupted: the download was cancelled."));
    }
    return report(m);
}

int install(const QStringList& args) {
    if (args.size() != 1) {
        return fail(Cli::tr("Usage: quillo-cli model install FILE"));
    }
    const QString source = args.first();
    // Refuses directories as well as missing paths, before the manager is created.
    if (!QFileInfo(source).isFile()) {
        return fail(Cli::tr("No such file: %1").arg(source));
    }
    Interruption interruption;
    ModelManager m;
    settle(m, &interruption);
    if (!interruption.received()) {
        // Installs a copy: the installation removes its input.
        m.installFile(source);
        settle(m, &interruption);
    }
    if (interruption.received()) {
        return interrupted(interruption, Cli::tr("Interrupted."));
    }
    return report(m);
}

int remove(const QStringList& args) {
    if (!args.isEmpty()) {
        return fail(Cli::tr("Usage: quillo-cli model delete"));
    }
    ModelManager m;
    m.deleteModel();
    return report(m);
}

} // namespace

int model(const QStringList& args) {
    // value(0) gives an empty string for an empty list, so a bare "model" matches no branch and
    // ends in the usage message.
    const QString sub = args.value(0);
    const QStringList rest = args.mid(1);
    if (sub == "status") {
        return status(rest);
    }
    if (sub == "url") {
        return url(rest);
    }
    if (sub == "download") {
        return download(rest);
    }
    if (sub == "install") {
        return install(rest);
    }
    if (sub == "delete") {
        return remove(rest);
    }
    return fail(Cli::tr("Usage: quillo-cli model status | url [URL | --reset] | download "
                        "[--cacert FILE] | install FILE | delete"));
}

} // namespace quillo::cli
