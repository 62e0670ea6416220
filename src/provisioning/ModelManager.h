#pragma once

#include <QObject>
#include <QString>

#include <memory>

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

        static State failed(QString message) { return {Kind::failed, std::move(message)}; }
        bool operator==(const State&) const = default;
    };

    // Starts loading at once when something is installed at compiledPath().
    explicit ModelManager(QObject* parent = nullptr);
    ~ModelManager() override;

    const State& state() const { return state_; }
    double downloadProgress() const { return downloadProgress_; }
    // The loaded model; present only after a successful load.
    std::shared_ptr<const TorchModel> model() const { return model_; }

    // <AppData>/LaMa.ptc, computed afresh on every call.
    static QString compiledPath();

    void loadModel();
    void deleteModel();
    void download();
    void cancelDownload();
    // Installs a stored download (a model file or a zip holding one), then loads it.
    void compileAndInstall(const QString& file);

signals:
    void stateChanged();
    void downloadProgressChanged();

private:
    void setState(State s);
    void setDownloadProgress(double p);
    void fail(const QString& message);

    State state_;
    double downloadProgress_ = 0;
    std::shared_ptr<const TorchModel> model_;
    bool cancelled_ = false;
    struct Download;
    std::unique_ptr<Download> download_;
};

} // namespace quillo
