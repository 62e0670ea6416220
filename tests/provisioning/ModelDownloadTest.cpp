// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads against a real HTTPS server on 127.0.0.1: ModelDownload on its own, and the manager's
// use of it (sources, state, cancelling).
#include "provisioning/ModelDownload.h"

#include "ProvisioningTestSupport.h"
#include "ZipBuilder.h"
#include "provisioning/LamaSource.h"
#include "provisioning/ModelManager.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"
#include "support/TestHttpsServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <memory>

namespace quillo {
namespace {

using Kind = ModelManager::State::Kind;
using Response = test::TestHttpsServer::Response;
using test::waitUntil;

// Runs ModelDownload and ModelManager against a local HTTPS server whose answers can stall,
// trickle, break off or go on without end, and checks results, failure texts, connections and
// temporary files. fetch turns the signals of one ModelDownload into an Outcome; downloadToTheEnd
// drives the manager until it is neither loading nor downloading. Certificate and model bytes are
// made once for the suite, while server, manager and setting are new for each test. TearDown
// expects no temporary items, so a test has to end or cancel what it starts.
bool settled(const ModelManager& m) {
    return m.state().kind != Kind::loading && m.state().kind != Kind::downloading;
}

// Sizes are taken from the disk, so bytes still in a writer's buffer don't count. Tests wait on
// this to know that a transfer is under way and its first part has been written.
qint64 storedBytes() {
    qint64 total = 0;
    for (const QString& name : test::ourTemporaryItems()) {
        total += QFileInfo(QDir::tempPath() + "/" + name).size();
    }
    return total;
}

class ModelDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates_ = new QTemporaryDir;
        ASSERT_TRUE(test::TestHttpsServer::makeCertificate(certificates_->path()));
        model_ = new QByteArray(test::tinyModelBytes());
    }
    static void TearDownTestSuite() {
        delete certificates_;
        delete model_;
    }

    void SetUp() override {
        // Has to come before the manager is made: a manager that finds a compiled model starts out
        // loading it.
        QDir(QFileInfo(ModelManager::compiledPath()).absolutePath()).removeRecursively();
        server_ = std::make_unique<test::TestHttpsServer>(certificates_->path());
        ASSERT_TRUE(server_->isListening());
        server_->route("/model.pt", {200, *model_});
        // Announces 1 MB but goes quiet after 4096 bytes, which holds a download in the middle for
        // as long as a test needs.
        server_->route("/stall.pt", Response{200, QByteArray(1 << 20, 'x'), {}, false, 4096});
        manager_ = std::make_unique<ModelManager>();
        manager_->addTrustedCertificates(server_->certificate());
        // The built-in location is unreachable here; downloads go to the local server.
        useSource("/model.pt");
        // Names under .invalid don't resolve, so a test that loses its setting fails instead of
        // fetching the real model.
        manager_->setDefaultSource(QUrl("https://example.invalid/none.pt"), QByteArray());
    }

    void TearDown() override {
        // The manager goes first, so that it can start no further work; then jobs still in the
        // thread pool get up to 60 seconds to finish and drop their files. Checked earlier, the
        // temporary folder could still hold items of a running job.
        manager_.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        QSettings().remove(LamaSource::settingKey);
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty())
            << test::ourTemporaryItems().join(", ").toStdString();
    }

    void useSource(const QString& path) {
        // Goes through the prompt's check, so it works for https locations only. A failed ASSERT
        // leaves just this helper; the calling test runs on.
        ASSERT_TRUE(LamaSource::storeFromPrompt(server_->url(path).toString()));
    }

    ModelManager& m() { return *manager_; }

    // What one ModelDownload came to: the stored file's content, or the failure.
    struct Outcome {
        // False together with an empty failure means that neither signal came before the wait gave
        // up.
        bool finished = false;
        QByteArray content;
        QString failure;
        QList<double> progress;
    };

    // Runs a download of path on the local server to its end; the stored file is removed.
    Outcome fetch(const QString& path, const QByteArray& md5 = {}, qint64 maxBytes = -1) {
        return fetchFrom(server_->url(path), md5, maxBytes);
    }
    // With maxBytes at -1 no known size applies. An empty trusted list stands for the server's own
    // certificate, so it can't be used to try a download that trusts nothing extra.
    Outcome fetchFrom(const QUrl& url, const QByteArray& md5 = {}, qint64 maxBytes = -1,
                      const QList<QSslCertificate>& trusted = {}) {
        Outcome o;
        bool ended = false;
        // Declared after o and ended, so it is destroyed before the variables its handlers hold by
        // reference.
        ModelDownload d({url, md5, maxBytes}, limits_,
                        trusted.isEmpty() ? server_->certificate() : trusted);
        QObject::connect(&d, &ModelDownload::progress, [&](double p) { o.progress << p; });
        QObject::connect(&d, &ModelDownload::finished, [&](const QString& file) {
            o.finished = true;
            // The receiver of finished takes over the file: it is read first and then removed, or
            // TearDown would find it.
            o.content = test::readFile(file);
            QFile::remove(file);
            ended = true;
        });
        QObject::connect(&d, &ModelDownload::failed, [&](const QString& message) {
            o.failure = message;
            ended = true;
        });
        d.start();
        // Runs the event loop the signals depend on. EXPECT rather than ASSERT, since ASSERT can't
        // be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return ended; }));
        return o;
    }

    // Downloads to the end and records every progress value published while downloading.
    QList<double> downloadToTheEnd() {
        QList<double> progress;
        // Connected before the download starts, so that the first value isn't missed. Changes
        // published in another state, such as a return to 0 afterwards, are left out.
        QObject::connect(manager_.get(), &ModelManager::downloadProgressChanged, [&] {
            if (m().state().kind == Kind::downloading) {
                progress << m().downloadProgress();
            }
        });
        m().download();
        // The state has to change inside download() itself, as no events have been handled yet.
        EXPECT_EQ(m().state().kind, Kind::downloading);
        EXPECT_TRUE(waitUntil([&] { return settled(m()); }));
        // The handler refers to the local list, which is gone after the return. Tests call this
        // helper more than once on the same manager, and a handler left connected would write to
        // the dead list.
        QObject::disconnect(manager_.get(), &ModelManager::downloadProgressChanged, nullptr,
                            nullptr);
        return progress;
    }

    static QTemporaryDir* certificates_;
    static QByteArray* model_;
    ModelDownload::Limits limits_;
    std::unique_ptr<test::TestHttpsServer> server_;
    std::unique_ptr<ModelManager> manager_;
};

QTemporaryDir* ModelDownloadTest::certificates_ = nullptr;
QByteArray* ModelDownloadTest::model_ = nullptr;

TEST_F(ModelDownloadTest, ALengthAnnouncedDownloadStoresTheBodyWithProgressToOne) {
    // Big enough to arrive in many reads; random, so that the zip can't shrink it.
    QByteArray padding(4 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run. fillRange counts 32-bit words, hence the
    // size divided by 4: 4,194,304 bytes are 1,048,576 words.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / 4);
    Response big{200,
                 test::ZipBuilder().file("padding.bin", padding).file("LaMa.pt", *model_).bytes()};
    big.paced = true;
    server_->route("/big.zip", big);
    const Outcome o = fetch("/big.zip");
    EXPECT_TRUE(o.finished) << o.failure.toStdString();
    EXPECT_EQ(o.content, big.body);
    const QList<double>& progress = o.progress;
    ASSERT_GT(progress.size(), 1);
    // A first value strictly between 0 and 1 shows that progress is published while the body is
    // still arriving, not just at its end.
    EXPECT_GT(progress.first(), 0);
    EXPECT_LT(progress.first(), 1);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ModelDownloadTest, AChunkedDownloadInstallsWithProgressAtZero) {
    // A chunked answer announces no length, so there is no total to measure against and progress
    // has to stay at 0 up to the end.
    server_->route("/chunked.pt", Response{200, *model_, {}, true});
    useSource("/chunked.pt");
    const QList<double> progress = downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
    for (double p : progress) {
        EXPECT_EQ(p, 0);
    }
    EXPECT_EQ(m().downloadProgress(), 0);
}

TEST_F(ModelDownloadTest, AFollowedRedirectEndsInTheBody) {
    server_->route("/moved",
                   Response{302, "", {{"Location", server_->url("/model.pt").toEncoded()}}});
    const Outcome o = fetch("/moved");
    EXPECT_TRUE(o.finished) << o.failure.toStdString();
    EXPECT_EQ(o.content, *model_);
    EXPECT_EQ(server_->requests("/model.pt"), 1);
}

TEST_F(ModelDownloadTest, AFinalStatusOutsideTwoHundredsFails) {
    server_->route("/gone", {404, "not found"});
    server_->route("/broken", {500, "oops"});
    // A redirect status without a Location can't be followed, so this 302 and the 300 below are
    // final answers and are reported by their own numbers.
    server_->route("/nowhere", {302, "no location given"});
    server_->route("/choices", {300, "pick one"});
    // An error answer whose body never ends: its bytes are no progress of the download.
    server_->route("/endless-error",
                   Response{.status = 500, .body = QByteArray(4096, 'e'), .endless = true});
    const struct {
        const char* path;
        int status;
    } cases[] = {{"/gone", 404},
                 {"/broken", 500},
                 {"/nowhere", 302},
                 {"/choices", 300},
                 {"/endless-error", 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome o = fetch(c.path);
        EXPECT_EQ(o.failure,
                  QString("The download failed (server answered HTTP %1).").arg(c.status));
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
        // The connection is closed, not left to the server to fill.
        EXPECT_TRUE(waitUntil([&] { return server_->openConnections() == 0; }));
    }
}

TEST_F(ModelDownloadTest, ARedirectFromHttpsToHttpIsRefused) {
    // Made without a certificate folder, this server speaks plain HTTP.
    test::TestHttpsServer plain;
    ASSERT_TRUE(plain.isListening());
    plain.route("/model.pt", {200, *model_});
    server_->route("/downgrade",
                   Response{302, "", {{"Location", plain.url("/model.pt").toEncoded()}}});
    const Outcome o = fetch("/downgrade");
    EXPECT_FALSE(o.finished);
    EXPECT_TRUE(o.failure.startsWith("The download failed: ")) << o.failure.toStdString();
    // The redirect is refused before the plain server is contacted, not after its answer.
    EXPECT_EQ(plain.connections(), 0);
}

TEST_F(ModelDownloadTest, AnUntrustedCertificateFails) {
    // A second manager, which isn't given the server's certificate. The setting stored in SetUp
    // leads it to the local server, so what fails is the certificate and not the unreachable
    // default.
    ModelManager stranger;
    stranger.setDefaultSource(QUrl("https://example.invalid/none.pt"), QByteArray());
    stranger.download();
    ASSERT_TRUE(waitUntil([&] { return settled(stranger); }));
    ASSERT_EQ(stranger.state().kind, Kind::failed);
    EXPECT_TRUE(stranger.state().message.startsWith("The download failed: "))
        << stranger.state().message.toStdString();
}

TEST_F(ModelDownloadTest, ARefusedConnectionFails) {
    // Taken while the server still runs; once it is gone, nothing listens on that port.
    const QUrl url = server_->url("/model.pt");
    server_.reset();
    ASSERT_TRUE(LamaSource::storeFromPrompt(url.toString()));
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::failed);
    EXPECT_TRUE(m().state().message.startsWith("The download failed: "));
    // The prefix alone would tell the user nothing, so some reason has to follow it.
    EXPECT_GT(m().state().message.size(), QString("The download failed: ").size());
}

TEST_F(ModelDownloadTest, ATruncatedBodyFailsAndInstallsNothing) {
    Response truncated{200, *model_};
    // The answer announces the whole length and the connection closes halfway. Half a body must
    // not pass for a finished download.
    truncated.stallAfter = model_->size() / 2;
    truncated.closeAtStall = true;
    server_->route("/truncated.pt", truncated);
    const Outcome o = fetch("/truncated.pt");
    EXPECT_FALSE(o.finished);
    EXPECT_TRUE(o.failure.startsWith("The download failed: ")) << o.failure.toStdString();
}

TEST_F(ModelDownloadTest, AnUnwritableTemporaryDirectoryFailsToStore) {
    const QString notADirectory = QDir::tempPath() + "/plain-file";
    ASSERT_TRUE(test::writeFile(notADirectory, "x"));
    Outcome o;
    {
        // The inner block ends the changed TMPDIR before the clean-up, as TearDown looks for
        // leftovers in the usual temporary folder.
        const test::ScopedEnv tmp("TMPDIR", notADirectory.toLocal8Bit());
        o = fetch("/model.pt");
    }
    QFile::remove(notADirectory);
    EXPECT_EQ(o.failure, "Couldn't store the downloaded model: " + notADirectory +
                             " is a file, not a folder.");
    // The place to store the body is tried before the server is asked for it.
    EXPECT_EQ(server_->requests("/model.pt"), 0);
}

TEST_F(ModelDownloadTest, ASilentOrTricklingServerStalls) {
    // Short enough for the test, and the source of the 0.4 seconds in the message. A byte each 10
    // ms brings about 40 bytes in that time, so the trickling answers also count as almost
    // nothing; a stall is not just complete silence.
    limits_.stallTime = std::chrono::milliseconds(400);
    const QString stalled = "The download stalled: almost nothing arrived for 0.4 seconds.";
    const struct {
        const char* path;
        Response response;
    } cases[] = {
        {"/silent", Response{.silent = true}},
        {"/head-only", Response{.body = *model_, .stallAfter = 0}},
        {"/half", Response{.body = *model_, .stallAfter = model_->size() / 2}},
        {"/trickle", Response{.body = *model_, .trickleMs = 10}},
        {"/endless-trickle", Response{.body = "x", .trickleMs = 10, .endless = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server_->route(c.path, c.response);
        EXPECT_EQ(fetch(c.path).failure, stalled);
        // A stalled download isn't repeated on its own; trying again is left to the user.
        EXPECT_EQ(server_->requests(c.path), 1);
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
        // Its connection is closed: a "Try again" gets a new one, not this dead one.
        EXPECT_TRUE(waitUntil([&] { return server_->openConnections() == 0; }));
    }
    // A body that keeps coming is no stall, however long it takes in all.
    server_->route("/slow", Response{.body = *model_, .paced = true});
    const Outcome slow = fetch("/slow");
    EXPECT_TRUE(slow.finished) << slow.failure.toStdString();
    EXPECT_EQ(slow.content, *model_);
}

TEST_F(ModelDownloadTest, ABodyPastTheKnownSizeIsStopped) {
    const QByteArray md5 = QCryptographicHash::hash(*model_, QCryptographicHash::Md5).toHex();
    QSettings().remove(LamaSource::settingKey);
    server_->route("/endless", Response{.body = QByteArray(64 << 10, 'x'), .endless = true});
    // 2 << 20 is 2,097,152 bytes, worded as 2.1 MB. This body is refused for its announced length,
    // while the endless one above can be stopped only by counting what has arrived.
    server_->route("/announced", Response{.body = QByteArray(2 << 20, 'x')});
    const struct {
        const char* path;
        QString message;
    } cases[] = {
        {"/endless",
         "The download was stopped: the server sent more than the model's size (1.0 MB)."},
        {"/announced", "The download was stopped: the server announced 2.1 MB, more than the "
                       "model's size (1.0 MB)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fetch(c.path, md5, 1 << 20).failure, c.message);
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    }
    // The known size is the built-in source's: the user's own location may be larger.
    useSource("/model.pt");
    // A known size of 16 bytes would stop the model at once if it were applied to the user's
    // location.
    manager_->setDefaultSource(server_->url("/elsewhere.pt"), md5, 16);
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

TEST_F(ModelDownloadTest, ADownloadLeavesTheReserveFreeAndNamesTheSpaceNeeded) {
    test::SmallDisk disk(4 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    // Goes into the message as the 1.0 MB kept free. What a download may use is the disk's free
    // space less this reserve.
    limits_.diskReserve = 1 << 20;
    server_->route("/endless", Response{.body = QByteArray(64 << 10, 'x'), .endless = true});
    server_->route("/announced", Response{.body = QByteArray(8 << 20, 'x')});
    // Declared after the disk, so TMPDIR is put back before the disk goes away.
    const test::ScopedEnv tmp("TMPDIR", disk.path().toLocal8Bit());
    // An announced length gives the exact need: 8 << 20 is 8,388,608 bytes, or 8.4 MB. Without
    // one, the message can only give a lower bound.
    const struct {
        const char* path;
        QString needed;
    } cases[] = {{"/announced", "8.4 MB are needed"}, {"/endless", "at least "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString failure = fetch(c.path).failure;
        const QString start =
            "Couldn't store the downloaded model: Not enough disk space in " + disk.path() + ": ";
        EXPECT_TRUE(failure.startsWith(start + c.needed)) << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(" can be used (1.0 MB are kept free)."));
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    }
}

TEST_F(ModelDownloadTest, ACompressedBodyQtRefusesIsDescribed) {
    server_->route("/gzip", Response{.body = "this is not gzip data at all, only text",
                                     .headers = {{"Content-Encoding", "gzip"}}});
    const QString message = fetch("/gzip").failure;
    EXPECT_TRUE(message.startsWith("The download failed: ")) << message.toStdString();
    // Takes what follows the last colon, so a message that ends right after its prefix fails here.
    const QString after = message.section(':', -1).trimmed();
    EXPECT_FALSE(after.isEmpty()) << message.toStdString();
}

TEST_F(ModelDownloadTest, ABodyUnderTheMinimumRateIsStoppedWithItsOwnMessage) {
    // 40 bytes a second: never a stall, and at the built-in model's size days in all.
    limits_.slowTime = std::chrono::milliseconds(500);
    // About 20 bytes arrive in each half second, far under these 1000. The stall time keeps its
    // default, which leaves the minimum rate as the rule that ends the download.
    limits_.slowBytes = 1000;
    server_->route("/crawl", Response{.body = QByteArray(1 << 20, 'c'), .trickleMs = 25});
    const Outcome o = fetch("/crawl");
    EXPECT_EQ(o.failure, "The download was stopped: it is too slow (less than 1.0 kB arrived in "
                         "0.5 seconds).");
    EXPECT_TRUE(waitUntil([&] { return server_->openConnections() == 0; }));
    EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
}

TEST_F(ModelDownloadTest, CancelClosesTheConnectionAndRemovesThePartialFile) {
    ModelDownload d({server_->url("/stall.pt")}, limits_, server_->certificate());
    bool reported = false;
    QObject::connect(&d, &ModelDownload::failed, [&] { reported = true; });
    QObject::connect(&d, &ModelDownload::finished, [&] { reported = true; });
    d.start();
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == 4096; }));
    ASSERT_EQ(server_->openConnections(), 1);
    d.cancel();
    // Checked before events are handled again, so cancel() has to remove the file itself and not
    // leave it for later.
    EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return server_->openConnections() == 0; }));
    // The wait above ran the event loop, so a report sent late would have been seen by now. A
    // cancelled download ends without either signal.
    EXPECT_FALSE(reported);
}

TEST_F(ModelDownloadTest, TryAgainAfterAStallOpensANewConnection) {
    ModelManager::DownloadLimits limits;
    limits.stallTime = std::chrono::milliseconds(400);
    // The manager takes its limits through this call; limits_ reaches only the downloads that
    // fetch makes.
    m().setDownloadLimits(limits);
    server_->route("/half", Response{.body = *model_, .stallAfter = model_->size() / 2});
    useSource("/half");
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::failed);
    // The source is mended; the next attempt must not wait behind the dead connection.
    server_->route("/half", {200, *model_});
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
    // One connection for the stalled attempt and one for the next. A count of 1 would mean that
    // the dead connection was used again.
    EXPECT_EQ(server_->connections(), 2);
}

TEST_F(ModelDownloadTest, CancelInTheMiddleLeavesNotDownloadedWithoutAMessage) {
    useSource("/stall.pt");
    m().download();
    // The body goes to disk as it arrives.
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == 4096; }));
    ASSERT_EQ(m().state().kind, Kind::downloading);
    m().cancelDownload();
    // The state is back at its default, without a message, as soon as cancelDownload() returns.
    EXPECT_EQ(m().state(), ModelManager::State{});
    EXPECT_EQ(m().downloadProgress(), 0);
    // Gives events still queued from the cancelled transfer time to arrive; they must not bring
    // back a state, a failure message or progress.
    test::spin(300);
    EXPECT_EQ(m().state(), ModelManager::State{});
    EXPECT_EQ(m().downloadProgress(), 0);
}

TEST_F(ModelDownloadTest, DownloadWhileDownloadingDoesNothing) {
    useSource("/stall.pt");
    m().download();
    // The second call has to meet a request that has reached the server, or it would prove nothing
    // about a running transfer.
    ASSERT_TRUE(waitUntil([&] { return server_->requests("/stall.pt") == 1; }));
    m().download();
    EXPECT_EQ(m().state().kind, Kind::downloading);
    test::spin(300);
    EXPECT_EQ(server_->requests("/stall.pt"), 1);
    EXPECT_EQ(server_->connections(), 1);
    m().cancelDownload();
}

TEST_F(ModelDownloadTest, DownloadWhileLoadingDoesNothing) {
    // The file has to be there before the manager is made, since loading starts in the
    // constructor. That is why the test uses a manager of its own instead of the fixture's.
    ASSERT_TRUE(test::writeFile(ModelManager::compiledPath(), *model_));
    ModelManager loading;
    loading.addTrustedCertificates(server_->certificate());
    ASSERT_EQ(loading.state().kind, Kind::loading);
    loading.download();
    EXPECT_EQ(loading.state().kind, Kind::loading);
    ASSERT_TRUE(waitUntil([&] { return settled(loading); }));
    EXPECT_EQ(loading.state().kind, Kind::ready);
    // Counted after loading has ended, so a download merely put off until then would show as well.
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(ModelDownloadTest, DownloadFromReadyStartsANewDownload) {
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::ready);
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready);
    // An installed model doesn't answer the second call: the body is fetched anew.
    EXPECT_EQ(server_->requests("/model.pt"), 2);
}

TEST_F(ModelDownloadTest, DeleteModelDuringADownloadCancelsIt) {
    useSource("/stall.pt");
    m().download();
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == 4096; }));
    m().deleteModel();
    EXPECT_EQ(m().state(), ModelManager::State{});
    EXPECT_EQ(m().downloadProgress(), 0);
    // As after a plain cancel, late events of the stopped transfer must not change the state.
    test::spin(300);
    EXPECT_EQ(m().state(), ModelManager::State{});
}

TEST_F(ModelDownloadTest, TheDefaultSourceIsCheckedAgainstItsChecksum) {
    // With the setting gone the default source applies, and its checksum with it.
    QSettings().remove(LamaSource::settingKey);
    const QByteArray md5 = QCryptographicHash::hash(*model_, QCryptographicHash::Md5).toHex();
    const QByteArray wrong = QCryptographicHash::hash("other", QCryptographicHash::Md5).toHex();

    manager_->setDefaultSource(server_->url("/model.pt"), wrong);
    downloadToTheEnd();
    EXPECT_EQ(m().state(), ModelManager::State::failed("The downloaded model is damaged "
                                                       "(checksum mismatch). Try again."));
    // The mismatch has to be found before anything is installed.
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));

    // The same checksum in capitals has to match: the comparison ignores case.
    manager_->setDefaultSource(server_->url("/model.pt"), md5.toUpper());
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

TEST_F(ModelDownloadTest, ACustomSourceIsNotChecked) {
    // The user's own location: the default's checksum does not apply to it.
    manager_->setDefaultSource(server_->url("/elsewhere.pt"), "00000000000000000000000000000000");
    // The setting from SetUp still names /model.pt, and /elsewhere.pt has no route here, so
    // reaching ready shows that the user's location was the one fetched.
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

} // namespace
} // namespace quillo
