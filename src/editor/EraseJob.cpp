// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EraseJob.h"

#include "engine/EngineCall.h"
#include "engine/Inpainter.h"
#include "engine/TorchModel.h"
#include "provisioning/RunInBackground.h"

namespace quillo {

EraseJob::EraseJob(QObject* parent) : QObject(parent) {}

EraseJob::~EraseJob() {
    cancel();
}

void EraseJob::start(PixelImage image, std::vector<std::uint8_t> mask,
                     std::shared_ptr<const TorchModel> model, Done done) {
    if (running_) {
        return;
    }
    model_ = model;
    cancellation_ = std::make_shared<TorchModel::Cancellation>();
    running_ = runInBackground(
        this,
        [image = std::move(image), mask = std::move(mask), model,
         cancellation = std::shared_ptr<const TorchModel::Cancellation>(cancellation_)] {
            const TorchModel::Cancellation::Scope scope(cancellation);
            return engineCall([&] { return Inpainter::run(image, mask, *model); });
        },
        [this, done = std::move(done)](Expected<PixelImage> result) {
            // Idle before done runs, so that done may start the next erase.
            running_ = nullptr;
            model_.reset();
            cancellation_.reset();
            done(std::move(result));
        });
}

void EraseJob::cancel() {
    if (!running_) {
        return;
    }
    // Also fails the calls the worker has not made yet, so it cannot start a new engine.
    model_->cancel(*cancellation_);
    // The worker returns as soon as it notices; nobody waits for it.
    delete running_;
    running_ = nullptr;
    model_.reset();
    cancellation_.reset();
}

} // namespace quillo
