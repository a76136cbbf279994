/*
 * Runs one task on several threads and deals out band numbers from an atomic counter, which a
 * recorded failure cuts short.
 */
#include "host/fits/band_workers.h"

#include <system_error>
#include <thread>
#include <vector>

namespace host {

void RunWorkers(unsigned workers, const std::function<void(unsigned worker)>& task) {
    // Destroying this vector joins the threads, so `task`, held by reference, outlives them.
    std::vector<std::jthread> others;
    others.reserve(workers > 1 ? workers - 1 : 0);
    for (unsigned worker = 1; worker < workers; ++worker) {
        try {
            others.emplace_back([&task, worker] { task(worker); });
        } catch (const std::system_error&) {
            break;  // the workers started so far and this thread share the work
        }
    }
    task(0);
}

std::optional<std::size_t> BandQueue::Next() {
    const std::size_t band = next_.fetch_add(1, std::memory_order_relaxed);
    if (band >= bands_ || band > failed_band_.load(std::memory_order_relaxed)) return std::nullopt;
    return band;
}

void BandQueue::Fail(std::size_t band, int status) {
    const std::lock_guard lock(failure_);
    // Bands are taken in rising order: when band 5 fails, 0 to 4 are already taken, and one of
    // them may still replace its status.
    if (band < failed_band_.load(std::memory_order_relaxed)) {
        failed_band_.store(band, std::memory_order_relaxed);
        status_ = status;
    }
}

int BandQueue::status() const {
    const std::lock_guard lock(failure_);
    return status_;
}

}  // namespace host
