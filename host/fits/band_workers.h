// The decoder's threads: bands of an image shared among workers, the calling thread one of
// them, each band taken by the next worker free. What a band gives is the same whichever worker
// decodes it and in whatever order, and a failure is the one of the lowest band that fails, as
// a decoding band after band in one thread would report it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace host {

// Runs `task(worker)` for workers 0 to `workers` - 1 at once, worker 0 on the calling thread,
// and returns when all have returned. A thread that cannot be started (the system refuses it)
// leaves its work to the others: a task takes its work from a shared queue and never counts on
// another worker being there.
void RunWorkers(unsigned workers, const std::function<void(unsigned worker)>& task);

// Bands 0 to bands - 1, handed out in order.
class BandQueue {
public:
    explicit BandQueue(std::size_t bands) : bands_(bands) {}

    // The next band to decode; none when every band is taken, or when a band before every band
    // left has failed (nothing after it is reported).
    std::optional<std::size_t> Next();

    // Band `band` failed with CFITSIO's `status`: the lowest band's failure is kept.
    void Fail(std::size_t band, int status);

    // 0 when no band failed, else the failure of the lowest band that did.
    int status() const;

private:
    const std::size_t bands_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> failed_band_{static_cast<std::size_t>(-1)};
    mutable std::mutex failure_;
    int status_ = 0;  // of failed_band_, under failure_
};

}  // namespace host
