// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"

#include <QCoreApplication>
#include <QString>
#include <exception>
#include <type_traits>
#include <utility>

namespace quillo {

// The one place where the engine's exceptions (LamaError, ModelRuntimeError and whatever the
// runtime throws) become a failure: runs call and gives back its value, or the exception's
// message. Callers above the engine see only Expected.
template <typename Call> auto engineCall(Call&& call) -> Expected<std::invoke_result_t<Call>> {
    using Value = std::invoke_result_t<Call>;
    try {
        if constexpr (std::is_void_v<Value>) {
            std::forward<Call>(call)();
            return {};
        } else {
            return std::forward<Call>(call)();
        }
    } catch (const std::exception& e) {
        // The engine's own sentences are marked for translation where they are thrown.
        return failure(QCoreApplication::translate("Engine", e.what()));
    } catch (...) {
        return failure(QCoreApplication::translate("Engine", "Unknown error."));
    }
}

} // namespace quillo
