// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/RuntimeErrors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quillo::RuntimeErrors {

const char* const needsMoreMemory = "The model needs more memory than it may use";

namespace {

// libtorch's texts can run to a page (backtraces, TorchScript tracebacks); the user gets the
// one line that says what went wrong.
std::string firstLine(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            return line;
        }
        start = end + 1;
    }
    return "Unknown model runtime error.";
}

// "RuntimeError: ", "ValueError: ", "torch.jit.Error: ": the Python type of a re-raised error.
std::size_t typePrefix(const std::string& line) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon < 5 || line.compare(colon - 5, 5, "Error") != 0) {
        return 0;
    }
    const bool name = std::all_of(line.begin(), line.begin() + long(colon),
                                  [](unsigned char c) { return std::isalnum(c) || c == '.'; });
    return name ? colon + 2 : 0;
}

} // namespace

// Errors raised inside a TorchScript function are wrapped in a report whose first line only
// says that an operation failed; the original error follows the traceback, behind the name of
// its Python type, and its first line is the one that tells.
std::string describe(const std::string& text) {
    static const std::string wrapper = "The following operation failed in the TorchScript";
    if (text.rfind(wrapper, 0) != 0) {
        return firstLine(text);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (const std::size_t skip = typePrefix(*line)) {
            return firstLine(line->substr(skip));
        }
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->find_first_not_of(" \t\r") != std::string::npos) {
            return *line;
        }
    }
    return firstLine(text);
}

// The allocator's own text names a byte count; the user learns why, and how much.
std::string outOfMemory(const std::string& message) {
    if (message.find("DefaultCPUAllocator") == std::string::npos &&
        message.find("not enough memory") == std::string::npos) {
        return message;
    }
    std::string text = needsMoreMemory;
    static const std::string asked = "tried to allocate ";
    const std::size_t at = message.find(asked);
    if (at != std::string::npos) {
        const double bytes = std::strtod(message.c_str() + at + asked.size(), nullptr);
        char size[64];
        std::snprintf(size, sizeof size, " (it asked for %.1f GB at once)", bytes / 1e9);
        text += size;
    }
    return text + ".";
}

} // namespace quillo::RuntimeErrors
