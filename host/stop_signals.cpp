#include "host/stop_signals.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace host {

namespace {

constexpr std::size_t kWatcherStackBytes = std::size_t{1} << 16;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Makes the eventfd `fd` readable.
void Wake(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

}  // namespace

StopSignals::StopSignals(AtEnd at_end) : at_end_(at_end) {
    Shared& shared = *shared_;
    sigemptyset(&shared.blocked);
    for (const int number : kStopSignals) {
        struct sigaction current = {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&shared.blocked, number);
    }
    if (::sigprocmask(SIG_BLOCK, &shared.blocked, &previous_mask_) != 0) return;
    shared.fd.Reset(::signalfd(-1, &shared.blocked, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!shared.fd.valid()) {
        // Without the descriptor the signals keep their usual effect.
        ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        return;
    }
    shared.wake_fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared.wake_fd.valid()) return;  // the waits see the signals; busy work does not
    // A small stack: the watcher only waits, and a process under a tight memory limit should
    // still have it.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, kWatcherStackBytes);
    auto* held = new std::shared_ptr<Shared>(shared_);
    watching_ = ::pthread_create(&watcher_, &attributes, &StopSignals::Watch, held) == 0;
    if (!watching_) delete held;
    ::pthread_attr_destroy(&attributes);
}

StopSignals::~StopSignals() {
    if (watching_) {
        shared_->ending.store(true);
        if (at_end_ == AtEnd::kKeepBlocked && shared_->received.load() == 0) {
            ::pthread_detach(watcher_);
        } else {
            Wake(shared_->wake_fd.get());
            ::pthread_join(watcher_, nullptr);
        }
    }
    // Kept blocked, a signal that comes from here on stays pending and goes with the process.
    if (shared_->fd.valid() && at_end_ == AtEnd::kRestoreMask) {
        ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
}

bool StopSignals::Shared::Record(int number) {
    int none = 0;
    return received.compare_exchange_strong(none, number);
}

// Sleeps until a stop signal is waiting and records which one it is, without taking it (the
// signal stays waiting on the descriptor for the console's waits and for Received()), or until
// Received() has taken one first and recorded it. With a time set for a stuck run, it then waits
// that long for the program to end it.
void* StopSignals::Watch(void* held) {
    const std::shared_ptr<Shared> kept = std::move(*static_cast<std::shared_ptr<Shared>*>(held));
    delete static_cast<std::shared_ptr<Shared>*>(held);
    Shared& signals = *kept;
    pollfd waits[2] = {{.fd = signals.fd.get(), .events = POLLIN, .revents = 0},
                       {.fd = signals.wake_fd.get(), .events = POLLIN, .revents = 0}};
    while (::poll(waits, 2, -1) < 0 && errno == EINTR) {}
    if (signals.ending.load()) return nullptr;
    std::uint64_t count = 0;
    (void)!::read(signals.wake_fd.get(), &count, sizeof count);  // Received()'s call, if any
    if (signals.ending.load()) return nullptr;
    // What is waiting for the process, the lowest number first as the descriptor hands them
    // out. Nothing is waiting any more only when Received() has just taken it, and recorded it.
    sigset_t pending;
    if (::sigpending(&pending) == 0) {
        for (int number = 1; number < NSIG; ++number) {
            if (sigismember(&signals.blocked, number) == 1 && sigismember(&pending, number) == 1) {
                signals.Record(number);
                break;
            }
        }
    }
    const int stuck_after_ms = signals.stuck_after_ms.load();
    if (stuck_after_ms <= 0) return nullptr;
    pollfd wake = {.fd = signals.wake_fd.get(), .events = POLLIN, .revents = 0};
    for (;;) {
        const int ready = ::poll(&wake, 1, stuck_after_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (signals.ending.load()) return nullptr;  // the run ended: the object is going
        (void)!::read(signals.wake_fd.get(), &count, sizeof count);  // Received()'s late call
    }
    static constexpr char kStuck[] =
        "greyview: stopped by a signal while busy where the run cannot end itself; it ends at "
        "once\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kStuck, sizeof kStuck - 1);
    ::_exit(128 + signals.received.load());
}

int StopSignals::Received() {
    Shared& shared = *shared_;
    if (!shared.fd.valid()) return shared.received.load();
    signalfd_siginfo info = {};
    for (;;) {
        const ssize_t n = ::read(shared.fd.get(), &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof info)) break;
        if (shared.Record(static_cast<int>(info.ssi_signo)) && watching_) {
            Wake(shared.wake_fd.get());
        }
    }
    return shared.received.load();
}

}  // namespace host
