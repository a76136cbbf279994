// The signals that ask the program to stop: SIGINT, SIGTERM and SIGHUP. They are blocked and
// read from a descriptor instead of interrupting the program, so they arrive as data where the
// program waits for a line: the console then ends the run through the runtime, the exit hooks
// leave graphics (the capture is written, the window closes) and the exit code is 128 plus the
// signal's number. A signal that arrives while the program is busy waits for the next wait for a
// line, or for the end of the run. A signal that was ignored when the program started (as under
// nohup) stays ignored.
#pragma once

#include <signal.h>

namespace host {

class StopSignals {
public:
    // Blocks the stop signals and opens their descriptor. Must come before any thread starts,
    // so that every thread keeps them blocked.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable while a stop signal is waiting; -1 when none can arrive this way.
    int fd() const { return fd_; }

    // The first stop signal received so far, or 0. Takes what is waiting without blocking.
    int Received();

private:
    int fd_ = -1;
    int received_ = 0;
    sigset_t blocked_ = {};
    sigset_t previous_mask_ = {};
};

}  // namespace host
