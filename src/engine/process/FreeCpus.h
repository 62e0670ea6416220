#pragma once

#include <optional>
#include <string>

namespace quillo {

// How many of the engine's CPUs other programs leave free at the moment a prediction starts.
// Its threads spin a little while they wait for each other, which is what makes them fast; a
// thread that shares its CPU with another program stalls the rest at every step instead. So a
// prediction runs on the CPUs that are free, all of them on an idle machine.
class FreeCpus {
public:
    FreeCpus() = delete;

    // Threads for a prediction within budget: the budget less the runnable tasks of other
    // processes, at least 1.
    static int threadsFor(int budget);

    // The same from the counts: runnable tasks of the whole system and of this process.
    static int threadsFor(int budget, int systemRunnable, int ownRunnable);

    // This process's runnable threads, the caller among them.
    static int ownRunnable();

    // The runnable tasks of the whole system in one /proc/loadavg text
    // ("0.50 0.40 0.30 3/236 2811"); none when the text doesn't say.
    static std::optional<int> runnable(const std::string& loadavg);
};

} // namespace quillo
