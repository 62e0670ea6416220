#include "editor/EraseJob.h"

#include "engine/EngineCall.h"
#include "engine/Inpainter.h"
#include "provisioning/RunInBackground.h"

namespace quillo {

EraseJob::EraseJob(QObject* parent) : QObject(parent) {}

void EraseJob::start(PixelImage image, std::vector<std::uint8_t> mask,
                     std::shared_ptr<const TorchModel> model, Done done) {
    if (running_) {
        return;
    }
    running_ = runInBackground(
        this,
        [image = std::move(image), mask = std::move(mask), model] {
            return engineCall([&] { return Inpainter::run(image, mask, *model); });
        },
        [this, done = std::move(done)](Expected<PixelImage> result) {
            // Idle before done runs, so that done may start the next erase.
            running_ = nullptr;
            done(std::move(result));
        });
}

} // namespace quillo
