// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"
#include "provisioning/ModelDownload.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <memory>

class QFileSystemWatcher;

namespace quillo {

class TorchModel;

// The lifecycle of the one inpainting model: where it is installed, loading it, downloading
// and installing it, and removing it. Main thread only; background work hands its results back.
class ModelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)

public:
    struct State {
        enum class Kind { notDownloaded, downloading, loading, ready, failed };
        Kind kind = Kind::notDownloaded;
        QString message; // only for failed
        QString detail;  // what the failing library said, when the message says it plainly

        static State of(Kind kind) { return {kind, {}, {}}; }
        static State failed(QString message, QString detail = {}) {
            return {Kind::failed, std::move(message), std::move(detail)};
        }
        bool operator==(const State&) const = default;
    };

    // Starts loading at once when something is installed at compiledPath(). Watches the model's
    // folder from then on: a model another process installs or deletes is loaded or dropped.
    explicit ModelManager(QObject* parent = nullptr);
    ~ModelManager() override;

    const State& state() const { return state_; }
    double downloadProgress() const { return downloadProgress_; }
    // The loaded model; present only after a successful load.
    std::shared_ptr<const TorchModel> model() const { return model_; }

    // <AppData>/LaMa.ptc, computed afresh on every call.
    static QString compiledPath();

    // Certificate authorities trusted by this manager's downloads in addition to the system's
    // (quillo-cli's --cacert, tests against a local server).
    void addTrustedCertificates(const QList<QSslCertificate>& certificates);
    // The location used when no custom one is set, with the MD5 (hex) its file must have and
    // the most bytes it may have (-1: unknown); LamaSource's built-in values unless replaced
    // (tests serve their own file).
    void setDefaultSource(const QUrl& url, const QByteArray& md5, qint64 maxBytes = -1);

    // When a download gives up.
    using DownloadLimits = ModelDownload::Limits;
    void setDownloadLimits(const DownloadLimits& limits) { limits_ = limits; }

    void loadModel();
    void deleteModel();
    void download();
    void cancelDownload();
    // Installs a stored download (a model file or a zip holding one), then loads it.
    // sourceName: the name failures give the file when the user named it, not downloaded.
    void compileAndInstall(const QString& file, const QString& sourceName = {});
    // Installs a copy of a file the user names (quillo-cli's model install), then loads it.
    void installFile(const QString& path);

Q_SIGNALS:
    void stateChanged();
    void downloadProgressChanged();

private:
    void setState(State s);
    void setDownloadProgress(double p);
    void fail(const QString& message);
    void dropDownload();
    struct LoadOutcome {
        Expected<std::shared_ptr<const TorchModel>> model;
        QString detail; // what the runtime said when it could not read the file
        QString stamp;  // what was installed when it was read
    };
    void finishLoad(quint64 generation, LoadOutcome outcome);
    void finishInstall(quint64 generation, const Expected<void>& installed);
    void watchFolder();
    void onFolderChanged();

    State state_;
    double downloadProgress_ = 0;
    std::shared_ptr<const TorchModel> model_;
    bool cancelled_ = false;
    ModelDownload* download_ = nullptr;
    // Bumped by every load, installation and deletion; a background result that finds a newer
    // one has been overtaken and is dropped.
    quint64 generation_ = 0;
    QList<QSslCertificate> trustedCertificates_;
    QUrl defaultUrl_;
    QByteArray defaultMd5_;
    qint64 defaultMaxBytes_ = -1;
    DownloadLimits limits_;
    QFileSystemWatcher* watcher_ = nullptr;
    // What was installed when this manager last loaded or deleted the model: size, time and
    // inode, or empty when nothing was; a change from another process differs from it.
    QString installedStamp_;
};

} // namespace quillo
