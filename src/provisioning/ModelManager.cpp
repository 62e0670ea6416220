#include "provisioning/ModelManager.h"

#include "engine/EngineCall.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "provisioning/LamaSource.h"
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
#include <QUuid>
#include <filesystem>
#include <system_error>

namespace quillo {

namespace {

const QString damaged =
    QStringLiteral("The downloaded model is damaged (checksum mismatch). Try again.");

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
    QNetworkReply* reply = nullptr;
    QFile file;
    // Present only when the source's content is known in advance.
    std::optional<QCryptographicHash> md5;
    QByteArray expectedMd5;
};

ModelManager::ModelManager(QObject* parent)
    : QObject(parent), defaultUrl_(LamaSource::defaultUrl()),
      defaultMd5_(LamaSource::defaultMd5()) {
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

void ModelManager::setDefaultSource(const QUrl& url, const QByteArray& md5) {
    defaultUrl_ = url;
    defaultMd5_ = md5.toLower();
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
        [path] {
            return engineCall([&]() -> std::shared_ptr<const TorchModel> {
                std::shared_ptr<const TorchModel> model = TorchModel::load(path);
                LamaIO io(*model);
                return model;
            });
        },
        [this, generation](Expected<std::shared_ptr<const TorchModel>> loaded) {
            finishLoad(generation, std::move(loaded));
        });
}

void ModelManager::finishLoad(quint64 generation,
                              Expected<std::shared_ptr<const TorchModel>> loaded) {
    if (generation != generation_ || state_.kind != State::Kind::loading) {
        return;
    }
    if (!loaded) {
        model_.reset();
        setState(State::failed(ModelText::installedCouldNotLoad(loaded.error())));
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
    auto d = std::make_unique<Download>();
    d->file.setFileName(QDir::tempPath() + QStringLiteral("/quillo-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                        QStringLiteral(".pt"));
    if (!d->file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        fail(QStringLiteral("Couldn't store the downloaded model: ") + d->file.errorString());
        return;
    }
    if (url == defaultUrl_ && !defaultMd5_.isEmpty()) {
        d->md5.emplace(QCryptographicHash::Md5);
        d->expectedMd5 = defaultMd5_;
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
    d->reply = reply;
    download_ = std::move(d);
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
    if (d->file.isOpen() || d->file.exists()) {
        d->file.close();
        d->file.remove();
    }
}

bool ModelManager::isCurrent(const QNetworkReply* reply) const {
    return download_ && download_->reply == reply;
}

void ModelManager::onReadyRead(QNetworkReply* reply) {
    if (!isCurrent(reply)) {
        return;
    }
    const QByteArray chunk = reply->readAll();
    // The body of an error answer is not the model.
    if (!statusIsSuccess(reply)) {
        return;
    }
    Download& d = *download_;
    if (d.md5) {
        d.md5->addData(chunk);
    }
    if (d.file.write(chunk) != chunk.size()) {
        fail(QStringLiteral("Couldn't store the downloaded model: ") + d.file.errorString());
    }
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
        fail(QStringLiteral("The download failed: ") + reply->errorString());
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusIsSuccess(reply)) {
        fail(QStringLiteral("The download failed (server answered HTTP %1).").arg(status.toInt()));
        return;
    }
    if (error != QNetworkReply::NoError) {
        fail(QStringLiteral("The download failed: ") + reply->errorString());
        return;
    }
    onReadyRead(reply);
    if (!isCurrent(reply)) {
        return;
    }
    Download& d = *download_;
    if (!d.file.flush()) {
        fail(QStringLiteral("Couldn't store the downloaded model: ") + d.file.errorString());
        return;
    }
    d.file.close();
    if (d.md5 && d.md5->result().toHex() != d.expectedMd5) {
        fail(damaged);
        return;
    }
    // The file now belongs to the installation, which removes it on every path.
    const QString stored = d.file.fileName();
    d.file.setFileName(QString());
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
        fail(ModelText::notAModel(installed.error()));
        return;
    }
    loadModel();
}

} // namespace quillo
