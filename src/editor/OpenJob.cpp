// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/OpenJob.h"

#include "document/ImageFile.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace quillo {

OpenJob::OpenJob(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(1);
}

// The stop flag has to be raised before the wait, or the wait would last for the whole decode.
OpenJob::~OpenJob() {
    cancel();
    pool_.waitForDone();
}

void OpenJob::start(const QString& path, Done done) {
    run(
        [path](const std::atomic<bool>* stop) {
            return ImageFile::decode(path, ImageCodec::maxSide, stop);
        },
        std::move(done));
}

void OpenJob::start(const QByteArray& bytes, Done done) {
    run(
        [bytes](const std::atomic<bool>* stop) {
            return ImageFile::decode(bytes, ImageCodec::maxSide, stop);
        },
        std::move(done));
}

void OpenJob::run(std::function<Expected<ImageCodec::Decoded>(const std::atomic<bool>*)> decode,
                  Done done) {
    cancel();
    // Shared with the worker's lambda, so the flag outlives the reset of stop_ in cancel() while a
    // stopped decode still polls it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_ = stop;
    using Result = Expected<ImageCodec::Decoded>;
    auto* watcher = new QFutureWatcher<Result>(this);
    running_ = watcher;
    // Connected before setFuture(), so that even a decode that ends at once is noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done = std::move(done)] {
        watcher->deleteLater();
        // A stopped decode still finishes; by then running_ is null or a newer watcher, and the
        // result is dropped.
        if (running_ != watcher) {
            return;
        }
        // Cleared before done runs, so the callback sees isRunning() as false and may start
        // another decode.
        running_ = nullptr;
        stop_.reset();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        &pool_, [decode = std::move(decode), stop] { return decode(stop.get()); }));
}

void OpenJob::cancel() {
    if (!running_) {
        return;
    }
    *stop_ = true;
    // The watcher stays until its decode ends, and then drops the result.
    running_ = nullptr;
    stop_.reset();
}

} // namespace quillo
