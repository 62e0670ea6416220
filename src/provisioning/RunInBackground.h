// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

namespace quillo {

// Runs work on the shared thread pool and hands its result to apply on owner's thread. The
// watcher that waits for it is owner's child: when owner goes first, the result is dropped.
// Returns that watcher, which deletes itself once apply has run.
template <typename Work, typename Apply>
QFutureWatcher<std::invoke_result_t<Work>>* runInBackground(QObject* owner, Work work,
                                                            Apply apply) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, apply = std::move(apply)]() mutable {
                         watcher->deleteLater();
                         apply(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
    return watcher;
}

} // namespace quillo
