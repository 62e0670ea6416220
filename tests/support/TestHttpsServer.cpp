// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestHttpsServer.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace quillo::test {

namespace {
// Listens on a loopback port and answers requests from a table of canned responses, over TLS or
// plain TCP. accept hooks up new sockets and gathers bytes until a request head is complete; serve
// then counts the request, looks up its path and writes the answer at once, in timed pieces or
// through streamBody. Everything runs on signals and timers, so a Qt event loop must be turning.
// Routes are looked up when a request arrives, so they can change between requests.
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

bool TestHttpsServer::makeCertificate(const QString& dir) {
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              dir + "/key.pem", "-out", certificatePath(dir), "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

TestHttpsServer::TestHttpsServer(const QString& certificateDir)
    : tls_(!certificateDir.isEmpty()), certificateDir_(certificateDir) {
    if (tls_) {
        auto ssl = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile keyFile(certificateDir + "/key.pem");
        keyFile.open(QIODevice::ReadOnly);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        config.setLocalCertificateChain(certificate());
        // Clients are not asked for a certificate of their own.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(config);
        server_ = std::move(ssl);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // With QSslServer this signal comes once the handshake is done and the socket is queued, so
    // accept finds sockets ready for use.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpsServer::accept);
    // Port 0 lets the system pick a free one; url() reads it back.
    server_->listen(QHostAddress::LocalHost, 0);
}

TestHttpsServer::~TestHttpsServer() = default;

bool TestHttpsServer::isListening() const {
    return server_->isListening();
}

QList<QSslCertificate> TestHttpsServer::certificate() const {
    return QSslCertificate::fromPath(certificatePath(certificateDir_), QSsl::Pem);
}

void TestHttpsServer::route(const QString& path, Response response) {
    routes_.insert(path, std::move(response));
}

QUrl TestHttpsServer::url(const QString& path) const {
    return QUrl(QString("%1://127.0.0.1:%2%3")
                    .arg(tls_ ? "https" : "http")
                    .arg(server_->serverPort())
                    .arg(path));
}

void TestHttpsServer::accept() {
    // One signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connections_;
        ++openConnections_;
        // Otherwise the socket would belong to server_ and be deleted with it.
        socket->setParent(this);
        // Shared with the lambda, because the head may arrive over several reads after accept has
        // returned.
        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
            // The head was cut right after its blank line, so this ending means it has been
            // served. Later bytes are dropped: one request per connection.
            if (head->endsWith("\r\n\r\n")) {
                socket->readAll();
                return;
            }
            *head += socket->readAll();
            if (head->contains("\r\n\r\n")) {
                *head = head->left(head->indexOf("\r\n\r\n") + 4);
                serve(socket, *head);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { --openConnections_; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came before readyRead was connected raise no new signal, so it is raised by
        // hand.
        if (socket->bytesAvailable() > 0) {
            Q_EMIT socket->readyRead();
        }
    }
}

void TestHttpsServer::serve(QTcpSocket* socket, const QByteArray& head) {
    // "GET /a HTTP/1.1" splits into three parts and the second is the path. A query string stays
    // part of it, so a route must include it.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    // Counted before the lookup, so unknown and silent paths count too.
    requests_[path] += 1;
    Response r = routes_.value(path, Response{404, "no such file"});
    if (r.silent) {
        return;
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
    for (const auto& [name, value] : r.headers) {
        out += name + ": " + value + "\r\n";
    }
    const QByteArray body = r.stallAfter >= 0 ? r.body.left(r.stallAfter) : r.body;
    if (r.endless || r.trickleMs > 0) {
        out += r.endless ? QByteArray("Transfer-Encoding: chunked\r\n")
                         : "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        socket->write(out);
        streamBody(socket, r);
        return;
    }
    if (r.chunked) {
        out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // A 2500-byte body goes out as chunks of 1000, 1000 and 500, with the sizes in hex: 3e8,
        // 3e8, 1f4.
        for (qsizetype at = 0; at < body.size(); at += 1000) {
            const QByteArray piece = body.mid(at, 1000);
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        // Without the closing zero chunk the client knows that the body is unfinished.
        if (r.stallAfter < 0) {
            out += "0\r\n\r\n";
        }
    } else {
        // The full length is announced even when the body is cut: with 1000 bytes and stallAfter
        // 300, the client still waits for 700.
        out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += body;
    }
    if (!r.paced) {
        socket->write(out);
        if (r.stallAfter < 0 || r.closeAtStall) {
            // Qt closes after the bytes still waiting have been written.
            socket->disconnectFromHost();
        }
        return;
    }
    auto rest = std::make_shared<QByteArray>(out);
    // The function holds a pointer to itself, which keeps it alive between timer shots.
    auto next = std::make_shared<std::function<void()>>();
    *next = [socket = QPointer<QTcpSocket>(socket), rest, next] {
        if (!socket) {
            return;
        }
        socket->write(rest->left(64 * 1024));
        rest->remove(0, 64 * 1024);
        if (rest->isEmpty()) {
            socket->disconnectFromHost();
            *next = nullptr; // ends the self-reference
        } else {
            // With the socket as context, the shot is dropped if the socket is deleted first.
            QTimer::singleShot(2, socket, *next);
        }
    };
    (*next)();
}

// Endless: the body as one chunk, again and again, as fast as the client takes it. Trickling: the
// body a byte at a time. Either ends when the client disconnects.
void TestHttpsServer::streamBody(QTcpSocket* socket, const Response& r) {
    // A non-empty piece also tells the timer below that this is the endless case.
    const QByteArray piece =
        r.endless ? QByteArray::number(r.body.size(), 16) + "\r\n" + r.body + "\r\n" : QByteArray();
    auto at = std::make_shared<qsizetype>(0);
    // A child of the socket, so it is deleted along with it.
    auto timer = new QTimer(socket);
    timer->setInterval(r.endless ? 1 : r.trickleMs);
    connect(timer, &QTimer::timeout, socket, [socket, timer, piece, at, body = r.body] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        if (!piece.isEmpty()) {
            // Only as much as the client has taken, so that memory stays flat.
            if (socket->bytesToWrite() < 4 * piece.size()) {
                socket->write(piece);
            }
            return;
        }
        if (*at < body.size()) {
            socket->write(body.mid((*at)++, 1));
        }
    });
    timer->start();
}

} // namespace quillo::test
