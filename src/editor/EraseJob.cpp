#include "editor/EraseJob.h"

#include "engine/Inpainter.h"

#include <QtConcurrent/QtConcurrentRun>
#include <exception>

namespace quillo {

EraseJob::EraseJob() = default;

EraseJob::~EraseJob() = default;

void EraseJob::start(PixelImage image, std::vector<std::uint8_t> mask,
                     std::shared_ptr<const TorchModel> model, Done done) {
    if (watcher_) {
        return;
    }
    watcher_ = std::make_unique<QFutureWatcher<Expected<PixelImage>>>();
    QFutureWatcher<Expected<PixelImage>>* watcher = watcher_.get();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, done = std::move(done)] {
                         Expected<PixelImage> result = watcher->result();
                         // Idle before done runs, so that done may start the next erase.
                         watcher_.release()->deleteLater();
                         done(std::move(result));
                     });
    watcher->setFuture(QtConcurrent::run(
        [image = std::move(image), mask = std::move(mask), model]() -> Expected<PixelImage> {
            try {
                return Inpainter::run(image, mask, *model);
            } catch (const std::exception& e) {
                return failure(QString::fromUtf8(e.what()));
            } catch (...) {
                return failure(QStringLiteral("Unknown error."));
            }
        }));
}

} // namespace quillo
