// The signals that ask the program to stop: SIGINT, SIGTERM and SIGHUP. They are blocked and
// read from a descriptor instead of interrupting the program, so they arrive as data: where the
// program waits for a line or for room on its output, the console sees them at once, and a
// watcher thread raises a flag that the busy work (every block read, the loops whose length the
// input decides) looks at between two steps. Either way the run ends through the runtime, the
// exit hooks leave graphics (the capture is written, the window closes) and the exit code is 128
// plus the signal's number. A signal that was ignored when the program started (as under nohup)
// stays ignored.
#pragma once

#include <atomic>
#include <memory>
#include <pthread.h>
#include <signal.h>

#include "host/posix.h"

namespace host {

class StopSignals {
public:
    // What becomes of the signals when this object goes: the program keeps them blocked until it
    // has exited, so that a second signal on the way out is never acted on by the kernel and
    // the exit code stays the first one's; tests put the previous mask back. A program ending
    // with no signal received leaves the watcher asleep, to end with the process, instead of
    // waking it and waiting for it (on a busy machine, that wait for it to be run again was a
    // good part of a small image's run); tests, and a program that has received one, wait for
    // it to end.
    enum class AtEnd { kKeepBlocked, kRestoreMask };

    // Blocks the stop signals and opens their descriptor. Must come before any other thread
    // starts, so that every thread keeps them blocked.
    explicit StopSignals(AtEnd at_end = AtEnd::kKeepBlocked);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable while a stop signal is waiting; -1 when none can arrive this way.
    int fd() const { return shared_->fd.get(); }

    // The first stop signal received so far, or 0. Takes what is waiting without blocking.
    int Received();

    // Cheap enough for any loop: true once a stop signal sent to the process is waiting or has
    // been received. A signal raised by a thread for itself shows only through Received().
    bool Arrived() const { return shared_->received.load(std::memory_order_relaxed) != 0; }

    // A run that has not ended `milliseconds` after a stop signal arrived is stuck where it
    // cannot look at the flag (inside a library, on a damaged file it never returns from): the
    // watcher then says so in one line and ends the process at once with 128 plus the signal's
    // number, without leaving graphics. 0, the default, waits for the run however long it takes.
    void EndStuckRunAfter(int milliseconds) { shared_->stuck_after_ms.store(milliseconds); }

private:
    // What the watcher shares with this object, held by both, so that a watcher left to end
    // with the process never reaches into an object that is gone.
    struct Shared {
        UniqueFd fd;
        UniqueFd wake_fd;  // written when the watcher must end, or look at the record
        // The one record of the first stop signal, 0 until one arrives: set by the watcher when
        // it sees a signal sent to the process, or by Received() when it takes one from the
        // descriptor, whichever comes first; read by both and by every Arrived().
        std::atomic<int> received = 0;
        std::atomic<bool> ending = false;  // the object is going: the watcher ends
        std::atomic<int> stuck_after_ms = 0;
        sigset_t blocked = {};

        // Records `number` as the signal received unless one is already; true when it is the
        // first.
        bool Record(int number);
    };

    // The thread's body; `held` is a std::shared_ptr<Shared> made for it, which it takes over.
    static void* Watch(void* held);

    AtEnd at_end_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    pthread_t watcher_ = {};
    bool watching_ = false;
    sigset_t previous_mask_ = {};
};

}  // namespace host
