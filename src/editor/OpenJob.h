// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"
#include "image/ImageCodec.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

class QFutureWatcherBase;

namespace quillo {

// Decoding a photo off the GUI thread, one at a time: a new start stops the one before, whose
// result is dropped. Decodes run one after another on a thread of their own, since libvips
// reports a failure through one buffer for the whole process.
class OpenJob : public QObject {
public:
    using Done = std::function<void(Expected<ImageCodec::Decoded>)>;

    explicit OpenJob(QObject* parent = nullptr);
    // Stops a running decode and waits for it to notice, which takes one band of rows.
    ~OpenJob() override;

    bool isRunning() const { return running_ != nullptr; }

    // Decodes the file (or the bytes) as the editor opens photos; done receives the result
    // once, on this object's thread, unless a later start or cancel comes first.
    void start(const QString& path, Done done);
    void start(const QByteArray& bytes, Done done);

    // Stops the running decode; done is not called.
    void cancel();

private:
    void run(std::function<Expected<ImageCodec::Decoded>(const std::atomic<bool>*)> decode,
             Done done);

    QThreadPool pool_;
    QFutureWatcherBase* running_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stop_;
};

} // namespace quillo
