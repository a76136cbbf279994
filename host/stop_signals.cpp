#include "host/stop_signals.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace host {

StopSignals::StopSignals(AtEnd at_end) : at_end_(at_end) {
    sigemptyset(&blocked_);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current = {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&blocked_, number);
    }
    if (::sigprocmask(SIG_BLOCK, &blocked_, &previous_mask_) != 0) return;
    fd_ = ::signalfd(-1, &blocked_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        // Without the descriptor the signals keep their usual effect.
        ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        return;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return;  // the waits still see the signals, only busy work does not
    try {
        watcher_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
}

StopSignals::~StopSignals() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {}
        watcher_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (fd_ < 0) return;
    ::close(fd_);
    // Kept blocked, a signal that comes from here on stays pending and goes with the process.
    if (at_end_ == AtEnd::kRestoreMask) ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

// Sleeps until a stop signal is waiting, raises the flag and ends; the signal itself stays
// waiting on the descriptor for the console's waits and for Received().
void StopSignals::Watch() {
    pollfd waits[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                       {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[0].revents != 0) arrived_.store(true, std::memory_order_relaxed);
        return;
    }
}

int StopSignals::Received() {
    if (fd_ < 0) return received_;
    signalfd_siginfo info = {};
    for (;;) {
        const ssize_t n = ::read(fd_, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof info)) break;
        if (received_ == 0) received_ = static_cast<int>(info.ssi_signo);
    }
    return received_;
}

}  // namespace host
