#pragma once

#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFutureWatcherBase;

namespace quillo {

class TorchModel;

// The erase's background run: one inpainting at a time on the shared thread pool, its result
// handed back on the thread that started it. Destroying the job drops a result still to come.
class EraseJob : public QObject {
public:
    using Done = std::function<void(Expected<PixelImage>)>;

    explicit EraseJob(QObject* parent = nullptr);

    // From start() until just before done is called.
    bool isRunning() const { return running_ != nullptr; }

    // Inpaints the painted area of image with model; done receives the new image, or the
    // failure's message, once. Does nothing while a run is in progress.
    void start(PixelImage image, std::vector<std::uint8_t> mask,
               std::shared_ptr<const TorchModel> model, Done done);

    // Ending a run early (cancel()) belongs here: stop the worker, then delete running_, which
    // drops its result.

private:
    QFutureWatcherBase* running_ = nullptr;
};

} // namespace quillo
