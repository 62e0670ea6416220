// Downloads against a real HTTPS server on 127.0.0.1, trusted through the manager's own hook.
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

bool settled(const ModelManager& m) {
    return m.state().kind != Kind::loading && m.state().kind != Kind::downloading;
}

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
        QDir(QFileInfo(ModelManager::compiledPath()).absolutePath()).removeRecursively();
        server_ = std::make_unique<test::TestHttpsServer>(certificates_->path());
        ASSERT_TRUE(server_->isListening());
        server_->route("/model.pt", {200, *model_});
        server_->route("/stall.pt", Response{200, QByteArray(1 << 20, 'x'), {}, false, 4096});
        manager_ = std::make_unique<ModelManager>();
        manager_->addTrustedCertificates(server_->certificate());
        // The built-in location is unreachable here; downloads go to the local server.
        useSource("/model.pt");
        manager_->setDefaultSource(QUrl("https://example.invalid/none.pt"), QByteArray());
    }

    void TearDown() override {
        manager_.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        QSettings().remove(LamaSource::settingKey);
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty())
            << test::ourTemporaryItems().join(", ").toStdString();
    }

    void useSource(const QString& path) {
        ASSERT_TRUE(LamaSource::storeFromPrompt(server_->url(path).toString()));
    }

    ModelManager& m() { return *manager_; }

    // Downloads to the end and records every progress value published while downloading.
    QList<double> downloadToTheEnd() {
        QList<double> progress;
        QObject::connect(manager_.get(), &ModelManager::downloadProgressChanged, [&] {
            if (m().state().kind == Kind::downloading) {
                progress << m().downloadProgress();
            }
        });
        m().download();
        EXPECT_EQ(m().state().kind, Kind::downloading);
        EXPECT_TRUE(waitUntil([&] { return settled(m()); }));
        QObject::disconnect(manager_.get(), &ModelManager::downloadProgressChanged, nullptr,
                            nullptr);
        return progress;
    }

    static QTemporaryDir* certificates_;
    static QByteArray* model_;
    std::unique_ptr<test::TestHttpsServer> server_;
    std::unique_ptr<ModelManager> manager_;
};

QTemporaryDir* ModelDownloadTest::certificates_ = nullptr;
QByteArray* ModelDownloadTest::model_ = nullptr;

TEST_F(ModelDownloadTest, ALengthAnnouncedDownloadInstallsWithProgressToOne) {
    // Big enough to arrive in many reads; random, so that the zip can't shrink it.
    QByteArray padding(4 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / 4);
    Response big{200,
                 test::ZipBuilder().file("padding.bin", padding).file("LaMa.pt", *model_).bytes()};
    big.paced = true;
    server_->route("/big.zip", big);
    useSource("/big.zip");
    const QList<double> progress = downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
    EXPECT_NE(m().model(), nullptr);
    EXPECT_TRUE(QFileInfo::exists(ModelManager::compiledPath()));
    ASSERT_GT(progress.size(), 1);
    EXPECT_GT(progress.first(), 0);
    EXPECT_LT(progress.first(), 1);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ModelDownloadTest, AChunkedDownloadInstallsWithProgressAtZero) {
    server_->route("/chunked.pt", Response{200, *model_, {}, true});
    useSource("/chunked.pt");
    const QList<double> progress = downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
    for (double p : progress) {
        EXPECT_EQ(p, 0);
    }
    EXPECT_EQ(m().downloadProgress(), 0);
}

TEST_F(ModelDownloadTest, AFollowedRedirectEndsInTheInstallation) {
    server_->route("/moved",
                   Response{302, "", {{"Location", server_->url("/model.pt").toEncoded()}}});
    useSource("/moved");
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
    EXPECT_EQ(server_->requests("/model.pt"), 1);
}

TEST_F(ModelDownloadTest, AFinalStatusOutsideTwoHundredsFails) {
    server_->route("/gone", {404, "not found"});
    server_->route("/broken", {500, "oops"});
    server_->route("/nowhere", {302, "no location given"});
    server_->route("/choices", {300, "pick one"});
    const struct {
        const char* path;
        int status;
    } cases[] = {{"/gone", 404}, {"/broken", 500}, {"/nowhere", 302}, {"/choices", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        useSource(c.path);
        downloadToTheEnd();
        EXPECT_EQ(m().state(),
                  ModelManager::State::failed(
                      QString("The download failed (server answered HTTP %1).").arg(c.status)));
        EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    }
}

TEST_F(ModelDownloadTest, ARedirectFromHttpsToHttpIsRefused) {
    test::TestHttpsServer plain;
    ASSERT_TRUE(plain.isListening());
    plain.route("/model.pt", {200, *model_});
    server_->route("/downgrade",
                   Response{302, "", {{"Location", plain.url("/model.pt").toEncoded()}}});
    useSource("/downgrade");
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::failed);
    EXPECT_TRUE(m().state().message.startsWith("The download failed: "))
        << m().state().message.toStdString();
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));
}

TEST_F(ModelDownloadTest, AnUntrustedCertificateFails) {
    ModelManager stranger;
    stranger.setDefaultSource(QUrl("https://example.invalid/none.pt"), QByteArray());
    stranger.download();
    ASSERT_TRUE(waitUntil([&] { return settled(stranger); }));
    ASSERT_EQ(stranger.state().kind, Kind::failed);
    EXPECT_TRUE(stranger.state().message.startsWith("The download failed: "))
        << stranger.state().message.toStdString();
}

TEST_F(ModelDownloadTest, ARefusedConnectionFails) {
    const QUrl url = server_->url("/model.pt");
    server_.reset();
    ASSERT_TRUE(LamaSource::storeFromPrompt(url.toString()));
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::failed);
    EXPECT_TRUE(m().state().message.startsWith("The download failed: "));
    EXPECT_GT(m().state().message.size(), QString("The download failed: ").size());
}

TEST_F(ModelDownloadTest, ATruncatedBodyFailsAndInstallsNothing) {
    Response truncated{200, *model_};
    truncated.stallAfter = model_->size() / 2;
    truncated.closeAtStall = true;
    server_->route("/truncated.pt", truncated);
    useSource("/truncated.pt");
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::failed);
    EXPECT_TRUE(m().state().message.startsWith("The download failed: "))
        << m().state().message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));
}

TEST_F(ModelDownloadTest, AnUnwritableTemporaryDirectoryFailsToStore) {
    const QString notADirectory = QDir::tempPath() + "/plain-file";
    ASSERT_TRUE(test::writeFile(notADirectory, "x"));
    {
        const test::ScopedEnv tmp("TMPDIR", notADirectory.toLocal8Bit());
        m().download();
    }
    QFile::remove(notADirectory);
    EXPECT_EQ(m().state(),
              ModelManager::State::failed("Couldn't store the downloaded model: " + notADirectory +
                                          " is a file, not a folder."));
    EXPECT_EQ(server_->requests("/model.pt"), 0);
}

TEST_F(ModelDownloadTest, ASilentOrTricklingServerStalls) {
    ModelManager::DownloadLimits limits;
    limits.stallTime = std::chrono::milliseconds(400);
    m().setDownloadLimits(limits);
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
        useSource(c.path);
        downloadToTheEnd();
        EXPECT_EQ(m().state(), ModelManager::State::failed(stalled));
        EXPECT_EQ(server_->requests(c.path), 1);
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    }
    // A body that keeps coming is no stall, however long it takes in all.
    server_->route("/slow", Response{.body = *model_, .paced = true});
    useSource("/slow");
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

TEST_F(ModelDownloadTest, ABodyPastTheKnownSizeIsStopped) {
    const QByteArray md5 = QCryptographicHash::hash(*model_, QCryptographicHash::Md5).toHex();
    QSettings().remove(LamaSource::settingKey);
    server_->route("/endless", Response{.body = QByteArray(64 << 10, 'x'), .endless = true});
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
        manager_->setDefaultSource(server_->url(c.path), md5, 1 << 20);
        downloadToTheEnd();
        EXPECT_EQ(m().state(), ModelManager::State::failed(c.message));
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    }
    // The known size is the built-in source's: the user's own location may be larger.
    useSource("/model.pt");
    manager_->setDefaultSource(server_->url("/elsewhere.pt"), md5, 16);
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

TEST_F(ModelDownloadTest, ADownloadLeavesTheReserveFreeAndNamesTheSpaceNeeded) {
    test::SmallDisk disk(4 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    ModelManager::DownloadLimits limits;
    limits.diskReserve = 1 << 20;
    m().setDownloadLimits(limits);
    server_->route("/endless", Response{.body = QByteArray(64 << 10, 'x'), .endless = true});
    server_->route("/announced", Response{.body = QByteArray(8 << 20, 'x')});
    const test::ScopedEnv tmp("TMPDIR", disk.path().toLocal8Bit());
    const struct {
        const char* path;
        QString needed;
    } cases[] = {{"/announced", "8.4 MB are needed"}, {"/endless", "at least "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        useSource(c.path);
        downloadToTheEnd();
        ASSERT_EQ(m().state().kind, Kind::failed);
        const QString start =
            "Couldn't store the downloaded model: Not enough disk space in " + disk.path() + ": ";
        EXPECT_TRUE(m().state().message.startsWith(start + c.needed))
            << m().state().message.toStdString();
        EXPECT_TRUE(m().state().message.endsWith(" can be used (1.0 MB are kept free)."));
        EXPECT_TRUE(test::ourTemporaryItems().isEmpty());
    }
}

TEST_F(ModelDownloadTest, ACompressedBodyQtRefusesIsDescribed) {
    server_->route("/gzip", Response{.body = "this is not gzip data at all, only text",
                                     .headers = {{"Content-Encoding", "gzip"}}});
    useSource("/gzip");
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::failed);
    const QString message = m().state().message;
    EXPECT_TRUE(message.startsWith("The download failed: ")) << message.toStdString();
    const QString after = message.section(':', -1).trimmed();
    EXPECT_FALSE(after.isEmpty()) << message.toStdString();
}

TEST_F(ModelDownloadTest, CancelInTheMiddleLeavesNotDownloadedWithoutAMessage) {
    useSource("/stall.pt");
    m().download();
    // The body goes to disk as it arrives.
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == 4096; }));
    ASSERT_EQ(m().state().kind, Kind::downloading);
    m().cancelDownload();
    EXPECT_EQ(m().state(), ModelManager::State{});
    EXPECT_EQ(m().downloadProgress(), 0);
    test::spin(300);
    EXPECT_EQ(m().state(), ModelManager::State{});
    EXPECT_EQ(m().downloadProgress(), 0);
}

TEST_F(ModelDownloadTest, DownloadWhileDownloadingDoesNothing) {
    useSource("/stall.pt");
    m().download();
    ASSERT_TRUE(waitUntil([&] { return server_->requests("/stall.pt") == 1; }));
    m().download();
    EXPECT_EQ(m().state().kind, Kind::downloading);
    test::spin(300);
    EXPECT_EQ(server_->requests("/stall.pt"), 1);
    EXPECT_EQ(server_->connections(), 1);
    m().cancelDownload();
}

TEST_F(ModelDownloadTest, DownloadWhileLoadingDoesNothing) {
    ASSERT_TRUE(test::writeFile(ModelManager::compiledPath(), *model_));
    ModelManager loading;
    loading.addTrustedCertificates(server_->certificate());
    ASSERT_EQ(loading.state().kind, Kind::loading);
    loading.download();
    EXPECT_EQ(loading.state().kind, Kind::loading);
    ASSERT_TRUE(waitUntil([&] { return settled(loading); }));
    EXPECT_EQ(loading.state().kind, Kind::ready);
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(ModelDownloadTest, DownloadFromReadyStartsANewDownload) {
    downloadToTheEnd();
    ASSERT_EQ(m().state().kind, Kind::ready);
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready);
    EXPECT_EQ(server_->requests("/model.pt"), 2);
}

TEST_F(ModelDownloadTest, DeleteModelDuringADownloadCancelsIt) {
    useSource("/stall.pt");
    m().download();
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == 4096; }));
    m().deleteModel();
    EXPECT_EQ(m().state(), ModelManager::State{});
    EXPECT_EQ(m().downloadProgress(), 0);
    test::spin(300);
    EXPECT_EQ(m().state(), ModelManager::State{});
}

TEST_F(ModelDownloadTest, TheDefaultSourceIsCheckedAgainstItsChecksum) {
    QSettings().remove(LamaSource::settingKey);
    const QByteArray md5 = QCryptographicHash::hash(*model_, QCryptographicHash::Md5).toHex();
    const QByteArray wrong = QCryptographicHash::hash("other", QCryptographicHash::Md5).toHex();

    manager_->setDefaultSource(server_->url("/model.pt"), wrong);
    downloadToTheEnd();
    EXPECT_EQ(m().state(), ModelManager::State::failed("The downloaded model is damaged "
                                                       "(checksum mismatch). Try again."));
    EXPECT_FALSE(QFileInfo::exists(ModelManager::compiledPath()));

    manager_->setDefaultSource(server_->url("/model.pt"), md5.toUpper());
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

TEST_F(ModelDownloadTest, ACustomSourceIsNotChecked) {
    // The user's own location: the default's checksum does not apply to it.
    manager_->setDefaultSource(server_->url("/elsewhere.pt"), "00000000000000000000000000000000");
    downloadToTheEnd();
    EXPECT_EQ(m().state().kind, Kind::ready) << m().state().message.toStdString();
}

} // namespace
} // namespace quillo
