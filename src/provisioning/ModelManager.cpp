// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelManager.h"

#include "engine/EngineCall.h"
#include "engine/TorchModel.h"
#include "provisioning/FolderLock.h"
#include "provisioning/LamaSource.h"
#include "provisioning/ModelChecksum.h"
#include "provisioning/ModelInstaller.h"
#include "provisioning/ModelLoader.h"
#include "provisioning/ModelPaths.h"
#include "provisioning/ModelText.h"
#include "provisioning/RunInBackground.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace quillo {

using ModelPaths::toPath;

namespace {

// What identifies the installed pair as it is now; empty when no model is there.
QString stampOfInstalled() {
    const QString model = ModelManager::compiledPath();
    QString stamp;
    for (const QString& path : {model, ModelChecksum::pathFor(model)}) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            if (path == model) {
                return {};
            }
            continue;
        }
        stamp += QStringLiteral("%1:%2:%3.%4;")
                     .arg(st.st_ino)
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_sec)
                     .arg(st.st_mtim.tv_nsec);
    }
    return stamp;
}

} // namespace

ModelManager::ModelManager(QObject* parent)
    : QObject(parent), defaultUrl_(LamaSource::defaultUrl()), defaultMd5_(LamaSource::defaultMd5()),
      defaultMaxBytes_(LamaSource::defaultMaxBytes()) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(toPath(compiledPath()), ec))) {
        loadModel();
    }
    watchFolder();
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

void ModelManager::watchFolder() {
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
                &ModelManager::onFolderChanged);
    }
    // The model's folder, or while it doesn't exist the nearest folder above it, to see it made.
    QString folder = QFileInfo(compiledPath()).absolutePath();
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder) {
        folder = QFileInfo(folder).absolutePath();
    }
    const QStringList watched = watcher_->directories();
    if (watched != QStringList{folder}) {
        if (!watched.isEmpty()) {
            watcher_->removePaths(watched);
        }
        watcher_->addPath(folder);
    }
}

void ModelManager::onFolderChanged() {
    watchFolder();
    // This manager's own work settles the state itself when it ends.
    if (state_.kind == State::Kind::downloading || state_.kind == State::Kind::loading) {
        return;
    }
    const QString stamp = stampOfInstalled();
    if (stamp == installedStamp_) {
        return;
    }
    if (stamp.isEmpty()) {
        ++generation_;
        installedStamp_.clear();
        model_.reset();
        setState(State::of(State::Kind::notDownloaded));
        setDownloadProgress(0);
        return;
    }
    loadModel();
}

void ModelManager::loadModel() {
    setState(State::of(State::Kind::loading));
    const quint64 generation = ++generation_;
    const std::string path = compiledPath().toStdString();
    runInBackground(
        this,
        [path]() -> LoadOutcome {
            // Checked before any engine parses the file; the engine starts meanwhile. Shared
            // with other loads, and kept out while an installation puts a new pair in place.
            TorchModel::startEngineAhead();
            const FolderLock lock(QFileInfo(QString::fromStdString(path)).absolutePath(),
                                  FolderLock::Mode::shared);
            const QString stamp = stampOfInstalled();
            const Expected<void> intact = ModelChecksum::verify(QString::fromStdString(path));
            if (!intact) {
                TorchModel::endEngineAhead();
                return {failure(intact.error()), {}, stamp};
            }
            const Expected<std::shared_ptr<const TorchModel>> read = engineCall(
                [&]() -> std::shared_ptr<const TorchModel> { return TorchModel::load(path); });
            if (!read) {
                // The runtime could not read the file; its words mean nothing to the user and
                // stay as the detail.
                return {failure(ModelText::damagedOrNotAModel()), read.error(), stamp};
            }
            // A binding failure is already said in the user's words.
            return {engineCall([&] {
                        ModelLoader::prepare(**read, ModelLoader::Check::warmUp);
                        return *read;
                    }),
                    {},
                    stamp};
        },
        [this, generation](LoadOutcome outcome) { finishLoad(generation, std::move(outcome)); });
}

void ModelManager::finishLoad(quint64 generation, LoadOutcome outcome) {
    if (generation != generation_ || state_.kind != State::Kind::loading) {
        return;
    }
    installedStamp_ = outcome.stamp;
    if (!outcome.model) {
        model_.reset();
        setState(
            State::failed(ModelText::installedCouldNotLoad(outcome.model.error()), outcome.detail));
    } else {
        model_ = std::move(outcome.model).value();
        setState(State::of(State::Kind::ready));
    }
    // Another process may have put a model in place or taken it away meanwhile.
    onFolderChanged();
}

void ModelManager::deleteModel() {
    if (state_.kind == State::Kind::downloading) {
        cancelDownload();
    }
    ++generation_;
    model_.reset();
    const Expected<void> removed = ModelInstaller::uninstall(compiledPath());
    installedStamp_ = stampOfInstalled();
    if (!removed) {
        setState(State::failed(removed.error()));
        setDownloadProgress(0);
        return;
    }
    setState(State::of(State::Kind::notDownloaded));
    setDownloadProgress(0);
}

void ModelManager::download() {
    if (state_.kind == State::Kind::downloading || state_.kind == State::Kind::loading) {
        return;
    }
    cancelled_ = false;
    setDownloadProgress(0);
    setState(State::of(State::Kind::downloading));
    dropDownload();

    ModelDownload::Source source;
    source.url = LamaSource::url(defaultUrl_);
    // What is known of the built-in file does not hold for the user's own location.
    if (source.url == defaultUrl_) {
        source.md5 = defaultMd5_;
        source.maxBytes = defaultMaxBytes_;
    }
    download_ = new ModelDownload(source, limits_, trustedCertificates_, this);
    connect(download_, &ModelDownload::progress, this, [this](double fraction) {
        if (state_.kind == State::Kind::downloading) {
            setDownloadProgress(fraction);
        }
    });
    connect(download_, &ModelDownload::failed, this, &ModelManager::fail);
    connect(download_, &ModelDownload::finished, this, [this](const QString& file) {
        // The file now belongs to the installation, which removes it on every path.
        compileAndInstall(file);
    });
    download_->start();
}

void ModelManager::cancelDownload() {
    cancelled_ = true;
    dropDownload();
    setState(State::of(State::Kind::notDownloaded));
    setDownloadProgress(0);
}

void ModelManager::dropDownload() {
    if (!download_) {
        return;
    }
    ModelDownload* d = std::exchange(download_, nullptr);
    disconnect(d, nullptr, this, nullptr);
    d->cancel();
    // Later: this may run inside one of its own reports.
    d->deleteLater();
}

void ModelManager::compileAndInstall(const QString& file, const QString& sourceName) {
    if (cancelled_) {
        QFile::remove(file);
        return;
    }
    setState(State::of(State::Kind::loading));
    const quint64 generation = ++generation_;
    const QString destination = compiledPath();
    runInBackground(
        this,
        [file, destination, sourceName] {
            return ModelInstaller::install(file, destination, sourceName);
        },
        [this, generation](Expected<void> installed) { finishInstall(generation, installed); });
}

void ModelManager::installFile(const QString& path) {
    if (state_.kind == State::Kind::downloading || state_.kind == State::Kind::loading) {
        return;
    }
    cancelled_ = false;
    setState(State::of(State::Kind::loading));
    const quint64 generation = ++generation_;
    const QString destination = compiledPath();
    const std::optional<qint64> reserve = limits_.diskReserve;
    runInBackground(
        this,
        [path, destination, reserve]() -> Expected<void> {
            // The installation removes its input, so it is given a copy.
            const Expected<QString> stored = ModelInstaller::storeCopy(path, reserve);
            if (!stored) {
                return failure(stored.error());
            }
            return ModelInstaller::install(*stored, destination, QFileInfo(path).fileName());
        },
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
