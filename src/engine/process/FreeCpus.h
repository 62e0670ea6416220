#pragma once

#include <optional>
#include <string>

namespace quillo {

// How many of the engine's CPUs nobody else is using at the moment a prediction starts. Its
// threads spin a little while they wait for each other, which is what makes them fast; a thread
// that shares its CPU with another program stalls the rest at every step instead. So a
// prediction runs on the CPUs that are free, all of them on an idle machine.
class FreeCpus {
public:
    FreeCpus() = delete;

    // Threads for a prediction within budget: the budget less the other runnable tasks, at
    // least 1.
    static int threadsFor(int budget);

    // The other runnable tasks in one /proc/loadavg text ("0.50 0.40 0.30 3/236 2811"), the
    // reading thread not counted; none when the text doesn't say.
    static std::optional<int> othersRunnable(const std::string& loadavg);
};

} // namespace quillo
