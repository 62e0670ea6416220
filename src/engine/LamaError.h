// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace quillo {

// The engine's one error with a user-facing message; what() is that message.
class LamaError : public std::runtime_error {
public:
    explicit LamaError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace quillo
