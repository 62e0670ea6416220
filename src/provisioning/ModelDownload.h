// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillo {

class StorageFile;

// One HTTPS download of the model into a new file in the temporary folder: a URL, its limits
// and the certificates to trust go in; progress, then the stored file or a failure, come out.
// Every failure is a whole sentence for the user. Main thread only.
class ModelDownload : public QObject {
    Q_OBJECT

public:
    // When a download gives up. The defaults are for real servers; tests shorten the times.
    struct Limits {
        // Stalled: fewer than stallBytes arrived within stallTime.
        std::chrono::milliseconds stallTime{30000};
        qint64 stallBytes = 1024;
        // Too slow: fewer than slowBytes arrived within one slowTime, however steadily: at
        // about 3 kB/s the built-in model would take most of a day.
        std::chrono::milliseconds slowTime{std::chrono::minutes(5)};
        qint64 slowBytes = qint64(1) << 20;
        // Left free on the disk of the temporary folder; none: the disk's default.
        std::optional<qint64> diskReserve;
    };

    // What is fetched, and what is known of it in advance.
    struct Source {
        QUrl url;
        // The MD5 (hex) the body must have; empty: not checked.
        QByteArray md5;
        // The most bytes the body may have; -1: only what the server announces.
        qint64 maxBytes = -1;
    };

    ModelDownload(Source source, Limits limits, QList<QSslCertificate> trusted,
                  QObject* parent = nullptr);
    // Cancels a download still running.
    ~ModelDownload() override;

    // Starts the request; a failure may be reported before it returns.
    void start();
    // Stops at once with no report: the connection is closed (never reused by a later
    // download) and the partial file removed.
    void cancel();

Q_SIGNALS:
    // The fraction received, 0 to 1; only when the server announced the length.
    void progress(double fraction);
    // The whole body is stored in file, which now belongs to the receiver.
    void finished(const QString& file);
    // The download ended without a model; nothing of it is left on disk.
    void failed(const QString& message);

private:
    void fail(const QString& message);
    void onMetaData();
    void onReadyRead();
    void onStalled();
    void onSlowCheck();
    void onFinished();
    bool statusIsFinal() const;

    Source source_;
    Limits limits_;
    QList<QSslCertificate> trusted_;
    // One per download, so that closing it closes every connection this download opened.
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    std::unique_ptr<StorageFile> file_;
    qint64 announced_ = -1;
    struct Timers;
    std::unique_ptr<Timers> timers_;
    struct Digest;
    std::unique_ptr<Digest> md5_;
};

} // namespace quillo
