#include "engine/process/FreeCpus.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillo {

namespace {

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// Its OpenMP and thread-pool workers still spinning after their last task are no other
// program's work.
int FreeCpus::ownRunnable() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return 1;
    }
    int running = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the
        // last ')'.
        const std::string stat =
            readText(std::string("/proc/self/task/") + entry->d_name + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') {
            ++running;
        }
    }
    closedir(dir);
    return std::max(1, running);
}

std::optional<int> FreeCpus::runnable(const std::string& loadavg) {
    std::istringstream in(loadavg);
    double one = 0, five = 0, fifteen = 0;
    int running = 0;
    char slash = 0;
    int total = 0;
    if (!(in >> one >> five >> fifteen >> running >> slash >> total) || slash != '/' ||
        running < 1) {
        return std::nullopt;
    }
    return running;
}

int FreeCpus::threadsFor(int budget) {
    budget = std::max(1, budget);
    // The count is of this instant; the least of readings over 20 ms leaves out short-lived
    // tasks (a shell, a compositor's frame, the OpenMP threads of a program that has just
    // finished its work spinning down) that would not take a CPU for the whole prediction.
    int threads = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        if (const auto all = runnable(readText("/proc/loadavg"))) {
            threads = std::max(threads, threadsFor(budget, *all, ownRunnable()));
        }
    }
    return threads > 0 ? threads : std::max(1, budget);
}

int FreeCpus::threadsFor(int budget, int systemRunnable, int ownRunnable) {
    budget = std::max(1, budget);
    const int others = std::max(0, systemRunnable - ownRunnable);
    return std::clamp(budget - others, 1, budget);
}

} // namespace quillo
