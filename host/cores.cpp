/*
 * Counts the cores the process may run on, asking the system afresh at each call, and caps the
 * count with one atomic limit shared by the whole process.
 */
#include "host/cores.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <unistd.h>

namespace host {

namespace {

std::atomic<unsigned> limit{0};

unsigned CoresOfTheMachine() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace

unsigned UsableCores() {
    const unsigned most = limit.load(std::memory_order_relaxed);
    const unsigned cores = CoresOfTheMachine();
    // With 8 cores, a limit of 4 gives 4 and one of 16 gives 8.
    return most == 0 ? cores : std::min(cores, most);
}

void LimitUsableCores(unsigned most) {
    limit.store(most, std::memory_order_relaxed);
}

}  // namespace host
