#include "provisioning/ModelManager.h"

#include "engine/EngineCall.h"
#include "engine/Lama.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "provisioning/LamaSource.h"
#include "provisioning/ModelChecksum.h"
#include "provisioning/ModelInstaller.h"
#include "provisioning/ModelText.h"
#include "provisioning/RunInBackground.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <filesystem>
#include <system_error>

namespace quillo {

namespace {

QString damaged() {
    return ModelManager::tr("The downloaded model is damaged (checksum mismatch). Try again.");
}
QString couldNotStore(const QString& reason) {
    return ModelManager::tr("Couldn't store the downloaded model: %1").arg(reason);
}

// Qt's own description, completed where it stops at a colon (a compressed body it refuses).
QString describeReplyError(const QNetworkReply* reply) {
    QString text = reply->errorString().trimmed();
    if (text.endsWith(':')) {
        text += ModelManager::tr(" the server's compressed answer is damaged or too large.");
    }
    return text;
}

std::filesystem::path toPath(const QString& s) {
    return std::filesystem::path(s.toStdString());
}

// Errors of the connection itself, as opposed to an HTTP answer the server gave.
bool isTransportError(QNetworkReply::NetworkError e) {
    return e != QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied;
}

bool statusIsSuccess(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return true;
    }
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

} // namespace

struct ModelManager::Download {
    Download(const QString& path, std::optional<qint64> reserve) : file(path, reserve) {}

    QNetworkReply* reply = nullptr;
    StorageFile file;
    // The body may not grow past these (-1: no limit of that kind).
    qint64 maxBytes = -1;
    qint64 announced = -1;
    // Restarted whenever stallBytes more have arrived.
    QTimer stallTimer;
    qint64 sinceStallCheck = 0;
    // Present only when the source's content is known in advance.
    std::optional<QCryptographicHash> md5;
    QByteArray expectedMd5;
};

ModelManager::ModelManager(QObject* parent)
    : QObject(parent), defaultUrl_(LamaSource::defaultUrl()), defaultMd5_(LamaSource::defaultMd5()),
      defaultMaxBytes_(LamaSource::defaultMaxBytes()) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(toPath(compiledPath()), ec))) {
        loadModel();
    }
}

ModelManager::~ModelManager() {
    dropDownload();
}

QString ModelManager::compiledPath() {
    // The generic location plus our own folder: AppDataLocation would add the organisation
    // and the application name, which are both "Quillo".
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quillo/LaMa.ptc");
}

void ModelManager::addTrustedCertificates(const QList<QSslCertificate>& certificates) {
    trustedCertificates_ += certificates;
}

void ModelManager::setDefaultSource(const QUrl& url, const QByteArray& md5, qint64 maxBytes) {
    defaultUrl_ = url;
    defaultMd5_ = md5.toLower();
    defaultMaxBytes_ = maxBytes;
}

void ModelManager::setState(State s) {
    state_ = std::move(s);
    Q_EMIT stateChanged();
}

void ModelManager::setDownloadProgress(double p) {
    downloadProgress_ = p;
    Q_EMIT downloadProgressChanged();
}

void ModelManager::fail(const QString& message) {
    dropDownload();
    setState(State::failed(message));
}

void ModelManager::loadModel() {
    setState({State::Kind::loading});
    const quint64 generation = ++generation_;
    const std::string path = compiledPath().toStdString();
    runInBackground(
        this,
        [path]() -> LoadOutcome {
            // Checked before any engine parses the file; the engine starts meanwhile.
            TorchModel::startEngineAhead();
            const Expected<void> intact = ModelChecksum::verify(QString::fromStdString(path));
            if (!intact) {
                TorchModel::endEngineAhead();
                return {failure(intact.error()), {}};
            }
            const Expected<std::shared_ptr<const TorchModel>> read = engineCall(
                [&]() -> std::shared_ptr<const TorchModel> { return TorchModel::load(path); });
            if (!read) {
                // The runtime could not read the file; its words mean nothing to the user and
                // stay as the detail.
                return {failure(ModelText::damagedOrNotAModel()), read.error()};
            }
            // A binding failure is already said in the user's words.
            return {engineCall([&] {
                        LamaIO io(**read);
                        Lama::warmUp(**read);
                        return *read;
                    }),
                    {}};
        },
        [this, generation](LoadOutcome outcome) {
            finishLoad(generation, std::move(outcome.model), outcome.detail);
        });
}

void ModelManager::finishLoad(quint64 generation,
                              Expected<std::shared_ptr<const TorchModel>> loaded,
                              const QString& detail) {
    if (generation != generation_ || state_.kind != State::Kind::loading) {
        return;
    }
    if (!loaded) {
        model_.reset();
        setState(State::failed(ModelText::installedCouldNotLoad(loaded.error()), detail));
        return;
    }
    model_ = std::move(loaded).value();
    setState({State::Kind::ready});
}

void ModelManager::deleteModel() {
    if (state_.kind == State::Kind::downloading) {
        cancelDownload();
    }
    ++generation_;
    model_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(toPath(compiledPath()), ignored);
    std::filesystem::remove(toPath(ModelChecksum::pathFor(compiledPath())), ignored);
    setState({State::Kind::notDownloaded});
    setDownloadProgress(0);
}

void ModelManager::download() {
    if (state_.kind == State::Kind::downloading || state_.kind == State::Kind::loading) {
        return;
    }
    cancelled_ = false;
    setDownloadProgress(0);
    setState({State::Kind::downloading});
    dropDownload();

    const QUrl url = LamaSource::url(defaultUrl_);
    auto d = std::make_unique<Download>(
        QDir::tempPath() + QStringLiteral("/quillo-") +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".pt"),
        limits_.diskReserve);
    if (const Expected<void> created = d->file.create(); !created) {
        fail(couldNotStore(created.error()));
        return;
    }
    if (url == defaultUrl_) {
        if (!defaultMd5_.isEmpty()) {
            d->md5.emplace(QCryptographicHash::Md5);
            d->expectedMd5 = defaultMd5_;
        }
        d->maxBytes = defaultMaxBytes_;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!trustedCertificates_.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(trustedCertificates_);
        request.setSslConfiguration(ssl);
    }
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
    }
    QNetworkReply* reply = network_->get(request);
    // Qt would otherwise read ahead without bound while the disk lags behind the network.
    reply->setReadBufferSize(4 << 20);
    d->reply = reply;
    // Without it a server that goes silent keeps the download open for ever.
    d->stallTimer.setSingleShot(true);
    d->stallTimer.setInterval(limits_.stallTime);
    connect(&d->stallTimer, &QTimer::timeout, this, &ModelManager::onStalled);
    d->stallTimer.start();
    download_ = std::move(d);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) {
                onDownloadProgress(reply, received, total);
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void ModelManager::cancelDownload() {
    cancelled_ = true;
    dropDownload();
    setState({State::Kind::notDownloaded});
    setDownloadProgress(0);
}

void ModelManager::dropDownload() {
    if (!download_) {
        return;
    }
    std::unique_ptr<Download> d = std::move(download_);
    if (d->reply) {
        // Disconnected first: abort() reports an error and a finish at once, and neither is ours
        // to handle any more.
        disconnect(d->reply, nullptr, this, nullptr);
        d->reply->abort();
        d->reply->deleteLater();
    }
    d->stallTimer.stop();
    d->file.remove();
}

bool ModelManager::isCurrent(const QNetworkReply* reply) const {
    return download_ && download_->reply == reply;
}

void ModelManager::onMetaData(QNetworkReply* reply) {
    if (!isCurrent(reply) || !statusIsSuccess(reply)) {
        return;
    }
    Download& d = *download_;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A compressed body is unpacked as it arrives, so its announced length is not the size
    // written to disk.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!length.isValid() || !(encoding.isEmpty() || encoding == "identity")) {
        return;
    }
    d.announced = length.toLongLong();
    if (d.maxBytes >= 0 && d.announced > d.maxBytes) {
        fail(tr("The download was stopped: the server announced %1, more than the "
                "model's size (%2).")
                 .arg(StorageFile::sizeText(d.announced), StorageFile::sizeText(d.maxBytes)));
        return;
    }
    if (const Expected<void> room = d.file.makeRoomFor(d.announced); !room) {
        fail(couldNotStore(room.error()));
    }
}

void ModelManager::onReadyRead(QNetworkReply* reply) {
    if (!isCurrent(reply)) {
        return;
    }
    const QByteArray chunk = reply->readAll();
    Download& d = *download_;
    d.sinceStallCheck += chunk.size();
    if (d.sinceStallCheck >= limits_.stallBytes) {
        d.sinceStallCheck = 0;
        d.stallTimer.start();
    }
    // The body of an error answer is not the model.
    if (!statusIsSuccess(reply)) {
        return;
    }
    const qint64 total = d.file.size() + chunk.size();
    if (d.maxBytes >= 0 && total > d.maxBytes) {
        fail(tr("The download was stopped: the server sent more than the model's "
                "size (%1).")
                 .arg(StorageFile::sizeText(d.maxBytes)));
        return;
    }
    if (d.announced >= 0 && total > d.announced) {
        fail(tr("The download was stopped: the server sent more than the %1 it "
                "announced.")
                 .arg(StorageFile::sizeText(d.announced)));
        return;
    }
    if (d.md5) {
        d.md5->addData(chunk);
    }
    if (const Expected<void> stored = d.file.append(chunk.constData(), chunk.size()); !stored) {
        fail(couldNotStore(stored.error()));
    }
}

void ModelManager::onStalled() {
    if (!download_) {
        return;
    }
    fail(tr("The download stalled: almost nothing arrived for %1 seconds.")
             .arg(QString::number(double(limits_.stallTime.count()) / 1000.0)));
}

void ModelManager::onDownloadProgress(QNetworkReply* reply, qint64 received, qint64 total) {
    if (!isCurrent(reply) || total < 1 || state_.kind != State::Kind::downloading) {
        return;
    }
    // Qt announces the received size as the total at the end of a body without a length;
    // only the server's own announcement counts.
    if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid()) {
        return;
    }
    setDownloadProgress(double(received) / double(total));
}

void ModelManager::onFinished(QNetworkReply* reply) {
    if (!isCurrent(reply)) {
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportError(error)) {
        fail(tr("The download failed: %1").arg(describeReplyError(reply)));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusIsSuccess(reply)) {
        fail(tr("The download failed (server answered HTTP %1).").arg(status.toInt()));
        return;
    }
    if (error != QNetworkReply::NoError) {
        fail(tr("The download failed: %1").arg(describeReplyError(reply)));
        return;
    }
    onReadyRead(reply);
    if (!isCurrent(reply)) {
        return;
    }
    Download& d = *download_;
    d.stallTimer.stop();
    if (const Expected<void> closed = d.file.close(); !closed) {
        fail(couldNotStore(closed.error()));
        return;
    }
    if (d.md5 && d.md5->result().toHex() != d.expectedMd5) {
        fail(damaged());
        return;
    }
    // The file now belongs to the installation, which removes it on every path.
    const QString stored = d.file.release();
    reply->deleteLater();
    d.reply = nullptr;
    compileAndInstall(stored);
}

void ModelManager::compileAndInstall(const QString& file) {
    if (cancelled_) {
        QFile::remove(file);
        return;
    }
    setState({State::Kind::loading});
    const quint64 generation = ++generation_;
    const QString destination = compiledPath();
    runInBackground(
        this, [file, destination] { return ModelInstaller::install(file, destination); },
        [this, generation](Expected<void> installed) { finishInstall(generation, installed); });
}

void ModelManager::finishInstall(quint64 generation, const Expected<void>& installed) {
    if (generation != generation_) {
        return;
    }
    if (!installed) {
        fail(installed.error());
        return;
    }
    loadModel();
}

} // namespace quillo
