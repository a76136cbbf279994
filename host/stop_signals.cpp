#include "host/stop_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/signalfd.h>
#include <unistd.h>

namespace host {

StopSignals::StopSignals() {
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
    }
}

StopSignals::~StopSignals() {
    if (fd_ < 0) return;
    (void)Received();  // taken here, a signal cannot strike when the mask is restored
    ::close(fd_);
    ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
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
