// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/TorchModel.h"
#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFutureWatcherBase;

namespace quillo {

// The erase's background run: one inpainting at a time on the shared thread pool, its result
// handed back on the thread that started it. Destroying the job drops a result still to come.
class EraseJob : public QObject {
public:
    using Done = std::function<void(Expected<PixelImage>)>;

    explicit EraseJob(QObject* parent = nullptr);
    // Cancels a running erase: nobody is left to want it, and the thread pool would wait for it.
    ~EraseJob() override;

    // From start() until just before done is called.
    bool isRunning() const { return running_ != nullptr; }

    // Inpaints the painted area of image with model; done receives the new image, or the
    // failure's message, once. Does nothing while a run is in progress.
    void start(PixelImage image, std::vector<std::uint8_t> mask,
               std::shared_ptr<const TorchModel> model, Done done);

    // Ends a run at once: its engine is stopped (the next run starts a new one) and its result
    // is dropped; done is not called.
    void cancel();

private:
    QFutureWatcherBase* running_ = nullptr;
    std::shared_ptr<const TorchModel> model_;
    std::shared_ptr<TorchModel::Cancellation> cancellation_;
};

} // namespace quillo
