// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace quillo::test {

// A small HTTP/1.1 server on 127.0.0.1 for download tests: HTTPS with a self-signed
// certificate made at run time, or plain HTTP. It answers each path with a canned response.
class TestHttpsServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Without a length: the body is sent in chunks.
        bool chunked = false;
        // When >= 0: only this many bytes of the body are sent, then the connection stays
        // open and silent (a transfer in progress).
        qint64 stallAfter = -1;
        // With stallAfter: the connection is closed there instead.
        bool closeAtStall = false;
        // Sends the body a piece at a time, so that it arrives in many reads.
        bool paced = false;
        // Accepts the request and never answers.
        bool silent = false;
        // When > 0: after the head, the body goes out one byte every trickleMs.
        int trickleMs = 0;
        // Chunked, and the body is repeated without end until the client goes away.
        bool endless = false;
    };

    // Makes a key and certificate in dir with openssl; false when that fails.
    static bool makeCertificate(const QString& dir);
    static QString certificatePath(const QString& dir) { return dir + "/cert.pem"; }

    // TLS with the certificate made in certificateDir, or plain HTTP when it is empty.
    explicit TestHttpsServer(const QString& certificateDir = QString());
    ~TestHttpsServer() override;

    bool isListening() const;
    QList<QSslCertificate> certificate() const;
    void route(const QString& path, Response response);
    QUrl url(const QString& path) const;
    int requests(const QString& path) const { return requests_.value(path); }
    int connections() const { return connections_; }
    // Connections not yet closed by either side.
    int openConnections() const { return openConnections_; }

private:
    void accept();
    void serve(QTcpSocket* socket, const QByteArray& head);
    void streamBody(QTcpSocket* socket, const Response& r);

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    QString certificateDir_;
    QHash<QString, Response> routes_;
    QHash<QString, int> requests_;
    int connections_ = 0;
    int openConnections_ = 0;
};

} // namespace quillo::test
