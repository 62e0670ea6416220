#include "engine/process/FreeCpus.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillo {

std::optional<int> FreeCpus::othersRunnable(const std::string& loadavg) {
    std::istringstream in(loadavg);
    double one = 0, five = 0, fifteen = 0;
    int running = 0;
    char slash = 0;
    int total = 0;
    if (!(in >> one >> five >> fifteen >> running >> slash >> total) || slash != '/' ||
        running < 1) {
        return std::nullopt;
    }
    return running - 1;
}

int FreeCpus::threadsFor(int budget) {
    budget = std::max(1, budget);
    // The count is of this instant; the least of a few readings leaves out short-lived tasks
    // (a shell, a compositor's frame) that would not take a CPU for the whole prediction.
    std::optional<int> others;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::ifstream file("/proc/loadavg");
        std::stringstream text;
        text << file.rdbuf();
        if (const auto n = othersRunnable(text.str())) {
            others = others ? std::min(*others, *n) : *n;
        }
    }
    return std::clamp(budget - others.value_or(0), 1, budget);
}

} // namespace quillo
