// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelDownload.h"

#include "provisioning/ModelPaths.h"
#include "provisioning/ModelText.h"
#include "provisioning/StorageFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace quillo {

namespace {

// Qt's own description, completed where it stops at a colon (a compressed body it refuses).
QString describeReplyError(const QNetworkReply* reply) {
    QString text = reply->errorString().trimmed();
    if (text.endsWith(':')) {
        text += QCoreApplication::translate(
            "ModelDownload", " the server's compressed answer is damaged or too large.");
    }
    return text;
}

// Errors of the connection itself, as opposed to an HTTP answer the server gave.
bool isTransportError(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

QVariant statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
}

bool statusIsSuccess(const QNetworkReply* reply) {
    const QVariant status = statusOf(reply);
    if (!status.isValid()) {
        return true;
    }
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

} // namespace

struct ModelDownload::Timers {
    // Restarted whenever stallBytes more have arrived.
    QTimer stall;
    qint64 sinceStallCheck = 0;
    // Fires every slowTime; the body must have grown by slowBytes since the last time.
    QTimer slow;
    qint64 sinceSlowCheck = 0;
};

struct ModelDownload::Digest {
    QCryptographicHash md5{QCryptographicHash::Md5};
};

ModelDownload::ModelDownload(Source source, Limits limits, QList<QSslCertificate> trusted,
                             QObject* parent)
    : QObject(parent), source_(std::move(source)), limits_(limits), trusted_(std::move(trusted)),
      timers_(std::make_unique<Timers>()) {}

ModelDownload::~ModelDownload() {
    cancel();
}

void ModelDownload::start() {
    file_ = std::make_unique<StorageFile>(ModelPaths::storedDownload(), limits_.diskReserve);
    if (const Expected<void> created = file_->create(); !created) {
        fail(ModelText::couldNotStore(created.error()));
        return;
    }
    if (!source_.md5.isEmpty()) {
        md5_ = std::make_unique<Digest>();
    }

    QNetworkRequest request(source_.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!trusted_.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(trusted_);
        request.setSslConfiguration(ssl);
    }
    network_ = new QNetworkAccessManager(this);
    reply_ = network_->get(request);
    // Qt would otherwise read ahead without bound while the disk lags behind the network.
    reply_->setReadBufferSize(4 << 20);
    // Without them a server that goes silent, or sends a byte now and then, keeps the
    // download open for ever.
    timers_->stall.setSingleShot(true);
    timers_->stall.setInterval(limits_.stallTime);
    connect(&timers_->stall, &QTimer::timeout, this, &ModelDownload::onStalled);
    timers_->stall.start();
    timers_->slow.setInterval(limits_.slowTime);
    connect(&timers_->slow, &QTimer::timeout, this, &ModelDownload::onSlowCheck);
    timers_->slow.start();
    connect(reply_, &QNetworkReply::metaDataChanged, this, &ModelDownload::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &ModelDownload::onReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Qt announces the received size as the total at the end of a body without a length;
        // only the server's own announcement counts.
        if (total >= 1 && reply_->header(QNetworkRequest::ContentLengthHeader).isValid()) {
            Q_EMIT progress(double(received) / double(total));
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &ModelDownload::onFinished);
}

void ModelDownload::cancel() {
    timers_->stall.stop();
    timers_->slow.stop();
    if (reply_) {
        // Disconnected first: abort() reports an error and a finish at once, and neither is ours
        // to handle any more.
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    if (network_) {
        // An aborted request can leave its connection open for the next one: over HTTP/2 the
        // request is only one stream of it, and "Try again" after a stall would then wait on
        // the same dead connection.
        network_->clearConnectionCache();
        network_->deleteLater();
        network_ = nullptr;
    }
    if (file_) {
        file_->remove();
    }
}

void ModelDownload::fail(const QString& message) {
    cancel();
    Q_EMIT failed(message);
}

bool ModelDownload::statusIsFinal() const {
    // A redirect that Qt follows is answered by the next response; any other status is the
    // server's last word, whatever its body.
    const int code = statusOf(reply_).toInt();
    return code < 300 || code > 399 || !reply_->hasRawHeader("Location");
}

void ModelDownload::onMetaData() {
    if (!statusIsSuccess(reply_)) {
        // The body of an error answer is not read: it may never end.
        if (statusIsFinal()) {
            fail(ModelText::serverAnswered(statusOf(reply_).toInt()));
        }
        return;
    }
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // A compressed body is unpacked as it arrives, so its announced length is not the size
    // written to disk.
    const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
    if (!length.isValid() || !(encoding.isEmpty() || encoding == "identity")) {
        return;
    }
    announced_ = length.toLongLong();
    if (source_.maxBytes >= 0 && announced_ > source_.maxBytes) {
        fail(ModelText::announcedMoreThanModel(announced_, source_.maxBytes));
        return;
    }
    if (const Expected<void> room = file_->makeRoomFor(announced_); !room) {
        fail(ModelText::couldNotStore(room.error()));
    }
}

void ModelDownload::onReadyRead() {
    if (!statusIsSuccess(reply_)) {
        reply_->skip(reply_->bytesAvailable());
        return;
    }
    const QByteArray chunk = reply_->readAll();
    Timers& t = *timers_;
    t.sinceStallCheck += chunk.size();
    t.sinceSlowCheck += chunk.size();
    if (t.sinceStallCheck >= limits_.stallBytes) {
        t.sinceStallCheck = 0;
        t.stall.start();
    }
    const qint64 total = file_->size() + chunk.size();
    if (source_.maxBytes >= 0 && total > source_.maxBytes) {
        fail(ModelText::sentMoreThanModel(source_.maxBytes));
        return;
    }
    if (announced_ >= 0 && total > announced_) {
        fail(ModelText::sentMoreThanAnnounced(announced_));
        return;
    }
    if (md5_) {
        md5_->md5.addData(chunk);
    }
    if (const Expected<void> stored = file_->append(chunk.constData(), chunk.size()); !stored) {
        fail(ModelText::couldNotStore(stored.error()));
    }
}

void ModelDownload::onStalled() {
    fail(ModelText::stalled(limits_.stallTime));
}

void ModelDownload::onSlowCheck() {
    if (timers_->sinceSlowCheck < limits_.slowBytes) {
        fail(ModelText::tooSlow(limits_.slowBytes, limits_.slowTime));
        return;
    }
    timers_->sinceSlowCheck = 0;
}

void ModelDownload::onFinished() {
    const QNetworkReply::NetworkError error = reply_->error();
    if (isTransportError(error)) {
        fail(ModelText::downloadFailed(describeReplyError(reply_)));
        return;
    }
    if (!statusIsSuccess(reply_)) {
        fail(ModelText::serverAnswered(statusOf(reply_).toInt()));
        return;
    }
    if (error != QNetworkReply::NoError) {
        fail(ModelText::downloadFailed(describeReplyError(reply_)));
        return;
    }
    onReadyRead();
    if (!reply_) {
        return;
    }
    timers_->stall.stop();
    timers_->slow.stop();
    if (const Expected<void> closed = file_->close(); !closed) {
        fail(ModelText::couldNotStore(closed.error()));
        return;
    }
    if (md5_ && md5_->md5.result().toHex() != source_.md5.toLower()) {
        fail(ModelText::downloadDamaged());
        return;
    }
    reply_->deleteLater();
    reply_ = nullptr;
    // The file now belongs to the receiver, which removes it on every path.
    Q_EMIT finished(file_->release());
}

} // namespace quillo
