// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/ModelTypes.h"

#include <c10/util/Exception.h>
#include <new>
#include <stdexcept>
#include <string>

// libtorch's errors as the one line a user reads.
namespace quillo::RuntimeErrors {

// How the message for a model that wants more memory than the engine may take begins.
extern const char* const needsMoreMemory;

// The line of a libtorch error text that tells what went wrong.
std::string describe(const std::string& text);

// The message itself, or for the allocator's failure needsMoreMemory with the size it asked for.
std::string outOfMemory(const std::string& message);

// Runs body; whatever libtorch, the allocator or the model throws comes out as
// ModelRuntimeError with one line.
template <typename F> auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const c10::Error& e) {
        throw ModelRuntimeError(outOfMemory(describe(e.what_without_backtrace())));
    } catch (const ModelRuntimeError& e) {
        throw ModelRuntimeError(outOfMemory(e.what()));
    } catch (const std::bad_alloc&) {
        throw ModelRuntimeError(std::string(needsMoreMemory) + ".");
    } catch (const std::exception& e) {
        throw ModelRuntimeError(outOfMemory(describe(e.what())));
    }
}

} // namespace quillo::RuntimeErrors
