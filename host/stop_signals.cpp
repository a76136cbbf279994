#include "host/stop_signals.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace host {

namespace {

constexpr std::size_t kWatcherStackBytes = std::size_t{1} << 16;

}  // namespace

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
    // A small stack: the watcher only waits, and a process under a tight memory limit should
    // still have it.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, kWatcherStackBytes);
    watching_ = ::pthread_create(&watcher_, &attributes, &StopSignals::Watch, this) == 0;
    ::pthread_attr_destroy(&attributes);
}

StopSignals::~StopSignals() {
    if (watching_) {
        const std::uint64_t one = 1;
        while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {}
        ::pthread_join(watcher_, nullptr);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (fd_ < 0) return;
    ::close(fd_);
    // Kept blocked, a signal that comes from here on stays pending and goes with the process.
    if (at_end_ == AtEnd::kRestoreMask) ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

// Sleeps until a stop signal is waiting, raises the flag and ends; the signal itself stays
// waiting on the descriptor for the console's waits and for Received(). With a time set for a
// stuck run, it first waits that long for the program to end it.
void* StopSignals::Watch(void* self) {
    auto& signals = *static_cast<StopSignals*>(self);
    pollfd waits[2] = {{.fd = signals.fd_, .events = POLLIN, .revents = 0},
                       {.fd = signals.wake_fd_, .events = POLLIN, .revents = 0}};
    while (::poll(waits, 2, -1) < 0 && errno == EINTR) {}
    if (waits[0].revents == 0) return nullptr;
    signals.arrived_.store(true, std::memory_order_relaxed);
    const int stuck_after_ms = signals.stuck_after_ms_.load();
    if (stuck_after_ms <= 0) return nullptr;
    pollfd wake = {.fd = signals.wake_fd_, .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&wake, 1, stuck_after_ms)) < 0 && errno == EINTR) {}
    if (ready != 0) return nullptr;  // the run ended: the object is going
    signalfd_siginfo info = {};
    int number = SIGTERM;
    if (::read(signals.fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        number = static_cast<int>(info.ssi_signo);
    }
    static constexpr char kStuck[] =
        "greyview: stopped by a signal while busy where the run cannot end itself; it ends at "
        "once\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kStuck, sizeof kStuck - 1);
    ::_exit(128 + number);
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
