// SPDX-License-Identifier: GPL-3.0-or-later
// quillo-cli model: the built binary, with its data, settings and temporary files in our own
// directories.
#include "CliRunner.h"
#include "support/TestHttpsServer.h"
#include "support/TinyModels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// These texts are compared with the whole standard output, final newline included, so an extra
// line printed there fails the tests.
const QString notDownloaded =
    "Erasing needs the LaMa inpainting model (downloaded once, then works offline).\n";
const QString ready = "Inpainting model ready (offline).\n";
const QString defaultUrl =
    "https://github.com/Sanster/models/releases/download/add_big_lama/big-lama.pt\n";

using Result = quillo::test::CliResult;

// A private home for the command, with data, config and tmp folders inside. Runs within one test
// share it, so what one run installs or sets is found by the next; separate tests start from
// nothing.
class ModelCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* sub : {"data", "config", "tmp"}) {
            ASSERT_TRUE(QDir(home.path()).mkpath(sub));
        }
        quillo::test::saveFillModel(path("fill.pt").toStdString());
    }

    QString path(const QString& name) const { return home.filePath(name); }
    // SetUp creates data but not data/Quillo, so a test that plants its own file here must make
    // the folder first.
    QString installed() const { return path("data/Quillo/LaMa.ptc"); }
    // Lists files and folders alike. An empty list after a run means that the command cleared its
    // temporary items away.
    QStringList ourTemporaryItems() const {
        return QDir(path("tmp"))
            .entryList({"quillo-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Starts from the system's environment and replaces three variables, for the child process
    // only. The test's own environment stays as it was.
    Result cli(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("TMPDIR", path("tmp"));
        return quillo::test::runCli(QStringList{"model"} + args, {}, env);
    }

    QTemporaryDir home;
};

TEST_F(ModelCommandTest, InstallStatusAndDelete) {
    Result r = cli({"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, notDownloaded);

    r = cli({"install", path("fill.pt")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, ready);
    EXPECT_TRUE(QFileInfo(installed()).isFile());
    EXPECT_TRUE(QFileInfo::exists(path("fill.pt"))); // the tool installs a copy

    // A separate run, so the answer has to come from what the install left on disk.
    r = cli({"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ready);

    r = cli({"delete"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, notDownloaded);
    EXPECT_FALSE(QFileInfo::exists(installed()));
    EXPECT_TRUE(ourTemporaryItems().isEmpty()) << ourTemporaryItems().join(", ").toStdString();
}

TEST_F(ModelCommandTest, FailuresEndWithTheMessageAndANonZeroExit) {
    QFile junk(path("junk.pt"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("<html>not a model</html>");
    junk.close();

    // The message is expected to name the file without its folder, though the full path was given.
    Result r = cli({"install", path("junk.pt")});
    EXPECT_NE(r.exitCode, 0);
    // The file the user named, not a download.
    EXPECT_TRUE(r.lastErrorLine.startsWith("junk.pt isn't a valid TorchScript model: "))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installed()));

    // A broken installed model fails to load, and status says so.
    QDir().mkpath(QFileInfo(installed()).absolutePath());
    // QFile::copy neither creates folders nor overwrites a file. Hence the mkpath before it, and
    // the remove further down before the next model is planted.
    ASSERT_TRUE(QFile::copy(path("junk.pt"), installed()));
    r = cli({"status"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.lastErrorLine.startsWith("The model couldn't be loaded: "))
        << r.err.toStdString();
    EXPECT_TRUE(r.lastErrorLine.endsWith(" You can delete it and download it again."));

    // One that crashes the runtime's loader: the same, at every start.
    QFile::remove(installed());
    quillo::test::saveDeeplyNestedModel(installed().toStdString());
    // Run twice to show that the first crash leaves nothing behind that changes the second answer.
    // Each time the command must still end with its own message.
    for (int start = 0; start < 2; ++start) {
        r = cli({"status"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.lastErrorLine, "The model couldn't be loaded: the file is damaged or not a "
                                   "model. You can delete it and download it again.")
            << r.err.toStdString();
    }

    // No such file was created. The damaged model from above is still installed at this point.
    r = cli({"install", path("missing.pt")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(ourTemporaryItems().isEmpty()) << ourTemporaryItems().join(", ").toStdString();
}

TEST_F(ModelCommandTest, DeleteSaysWhatItCouldNotRemove) {
    // A folder where the model belongs is not the model: it stays, and the command fails.
    ASSERT_TRUE(QDir().mkpath(installed()));
    QFile mine(installed() + "/mine.txt");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.close();
    const Result r = cli({"delete"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.lastErrorLine, "Couldn't delete the model: " + installed() +
                                   " isn't a model file (a folder, or a special file), so it was "
                                   "left as it is.");
    EXPECT_TRUE(QFileInfo::exists(installed() + "/mine.txt"));
}

TEST_F(ModelCommandTest, UrlShowsSetsAndResetsTheLocation) {
    Result r = cli({"url"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, defaultUrl);

    // The spaces around the address are deliberate: it must be stored and printed without them.
    r = cli({"url", "  https://models.example.org/lama.pt "});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "https://models.example.org/lama.pt\n");

    r = cli({"url", "http://models.example.org/lama.pt"});
    EXPECT_NE(r.exitCode, 0);
    // Asks again after the refused http address, to see that the earlier https one is still
    // stored.
    r = cli({"url"});
    EXPECT_EQ(r.out, "https://models.example.org/lama.pt\n");

    r = cli({"url", "--reset"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, defaultUrl);
}

TEST_F(ModelCommandTest, DownloadTrustsTheGivenCertificateForThatRunOnly) {
    ASSERT_TRUE(QDir(home.path()).mkdir("certs"));
    // The certificate has to exist before the server is made, because the server is given this
    // folder.
    ASSERT_TRUE(quillo::test::TestHttpsServer::makeCertificate(path("certs")));
    quillo::test::TestHttpsServer server(path("certs"));
    ASSERT_TRUE(server.isListening());
    QFile model(path("fill.pt"));
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    // Serves the bytes of a working model, so the download can go all the way to an installed
    // model.
    server.route("/model.pt", {200, model.readAll()});
    // Stores the address in the settings of this home, where both download runs below pick it up.
    ASSERT_EQ(cli({"url", server.url("/model.pt").toString()}).exitCode, 0);

    Result r = cli(
        {"download", "--cacert", quillo::test::TestHttpsServer::certificatePath(path("certs"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, ready);
    // Progress goes to the error output, which leaves just the ready line on the standard output.
    EXPECT_TRUE(r.err.contains("Downloading model… 100%")) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(installed()).isFile());

    // The certificate was trusted for that run only.
    r = cli({"download"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.lastErrorLine.startsWith("The download failed: ")) << r.err.toStdString();
    // The one request is from the first run. The second fails before it asks for the file, because
    // the server's certificate isn't trusted.
    EXPECT_EQ(server.requests("/model.pt"), 1);
    EXPECT_TRUE(ourTemporaryItems().isEmpty()) << ourTemporaryItems().join(", ").toStdString();
}

TEST_F(ModelCommandTest, AnInterruptedDownloadCancelsCleansUpAndFails) {
    ASSERT_TRUE(QDir(home.path()).mkdir("certs"));
    ASSERT_TRUE(quillo::test::TestHttpsServer::makeCertificate(path("certs")));
    quillo::test::TestHttpsServer server(path("certs"));
    ASSERT_TRUE(server.isListening());
    // The body never ends, so the download can't finish before the signal arrives.
    server.route("/endless.pt", {.body = QByteArray(64 << 10, 'x'), .endless = true});
    ASSERT_EQ(cli({"url", server.url("/endless.pt").toString()}).exitCode, 0);

    // Both signals use the same home, so the second pass also relies on the first having cleaned
    // up.
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        // Started directly and not through cli(), which returns a finished result: the signal
        // needs the id of a process that is still running.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("TMPDIR", path("tmp"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLO_CLI),
                {"model", "download", "--cacert",
                 quillo::test::TestHttpsServer::certificatePath(path("certs"))});
        // Interrupted while the body is going to disk.
        QDeadlineTimer deadline(60000);
        // True once there is exactly one temporary item and it has bytes in it. The count is
        // tested first, so first() isn't called on an empty list.
        auto storing = [&] {
            const QStringList items = ourTemporaryItems();
            return items.size() == 1 && QFileInfo(path("tmp/" + items.first())).size() > 0;
        };
        // Ends when bytes are stored, when the time is up or when the process has quit early. The
        // events are processed meanwhile to keep this thread's Qt objects working.
        while (!storing() && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Tells apart the ways the loop can end: without stored bytes there is no download to
        // interrupt, and the error output is shown instead.
        ASSERT_TRUE(storing()) << p.readAllStandardError().toStdString();
        ::kill(pid_t(p.processId()), signo);
        // Uses what is left of the same 60 seconds, so the two waits together stay within one
        // limit.
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            p.waitForFinished(5);
        }
        ASSERT_EQ(p.state(), QProcess::NotRunning);
        // A normal exit means that the process handled the signal and ended by itself, rather than
        // being killed by it.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        // The shell's convention for signals: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
        // 143.
        EXPECT_EQ(p.exitCode(), 128 + signo);
        const QStringList lines =
            QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        // With no output at all the index is -1, for which value() returns an empty string, so the
        // comparison fails without an out-of-range access.
        EXPECT_EQ(lines.value(lines.size() - 1), "Interrupted: the download was cancelled.");
        EXPECT_TRUE(ourTemporaryItems().isEmpty()) << ourTemporaryItems().join(", ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(installed()));
    }
}

} // namespace
