#pragma once

#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QFutureWatcher>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillo {

class TorchModel;

// The erase's background run: one inpainting at a time on the shared thread pool, its result
// handed back on the thread that started it. Destroying the job drops a result still to come.
class EraseJob {
public:
    using Done = std::function<void(Expected<PixelImage>)>;

    EraseJob();
    ~EraseJob();

    // From start() until just before done is called.
    bool isRunning() const { return watcher_ != nullptr; }

    // Inpaints the painted area of image with model; done receives the new image, or the
    // failure's message, once. Does nothing while a run is in progress.
    void start(PixelImage image, std::vector<std::uint8_t> mask,
               std::shared_ptr<const TorchModel> model, Done done);

    // Ending a run early (cancel()) belongs here: stop the worker, then drop watcher_.

private:
    std::unique_ptr<QFutureWatcher<Expected<PixelImage>>> watcher_;
};

} // namespace quillo
