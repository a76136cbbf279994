/*
 * Reads lines and writes text on raw descriptors. ReadLine is a loop that tries its sources in a
 * fixed order: a stop signal, bytes already buffered, the recorded end of input, a line typed on
 * the screen, and only then poll and read; what gives no answer goes back to the top, where a stop
 * is checked first. Both output methods go through WriteOrStop. GuardStandardDescriptors stands
 * apart and has to run before the program opens files of its own.
 */
#include "host/fd_console.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "host/posix.h"

namespace host {

pc::dos::Console::ReadResult FdConsole::ReadLine(std::string& line) {
    for (;;) {
        if (Stopped()) return ReadResult::kStopped;
        if (start_ < end_) {
            bool complete = false;
            // Feed answers how many bytes it took, so what follows a line's end stays in the
            // buffer for the next call.
            start_ += splitter_.Feed(std::string_view(buffer_.data() + start_, end_ - start_),
                                     complete, line);
            if (complete) return ReadResult::kLine;
            continue;
        }
        if (at_end_) {
            if (auto last = splitter_.Finish()) {
                line = std::move(*last);
                return ReadResult::kLine;
            }
            line.clear();
            return ReadResult::kEnd;
        }
        int timeout = -1;
        if (screen != nullptr) {
            screen->Service();
            if (auto typed = screen->TakeTypedLine()) {
                line = std::move(*typed);
                if (line.size() > pc::dos::kMaxLine) line.resize(pc::dos::kMaxLine);
                return ReadResult::kLine;
            }
            if (screen->Closed()) {
                at_end_ = true;
                continue;
            }
            timeout = screen->ServiceInterval();
        }
        // poll skips an entry with a negative descriptor, so having no stop signals needs no
        // separate case.
        const int stop_fd = stop_signals != nullptr ? stop_signals->fd() : -1;
        pollfd waits[2] = {{.fd = in_, .events = POLLIN, .revents = 0},
                           {.fd = stop_fd, .events = POLLIN, .revents = 0}};
        const int ready = ::poll(waits, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadResult::kError;
        }
        const pollfd& wait = waits[0];
        // A timeout or a stop signal alone: the next turn services the screen or answers kStopped.
        if (ready == 0 || wait.revents == 0) continue;
        if ((wait.revents & POLLNVAL) != 0) {
            at_end_ = true;
            continue;
        }
        // Reached only when start_ equals end_, so no unread byte is overwritten.
        const ssize_t n = ::read(in_, buffer_.data(), buffer_.size());
        if (n > 0) {
            start_ = 0;
            end_ = static_cast<std::size_t>(n);
        } else if (n == 0) {
            at_end_ = true;
        } else if (errno == EINTR || errno == EAGAIN) {
            continue;
        } else if (errno == EBADF) {
            at_end_ = true;  // a closed standard input is the end of input
        } else {
            return ReadResult::kError;
        }
    }
}

bool FdConsole::WriteOrStop(int fd, std::string_view text) {
    const int stop_fd = stop_signals != nullptr ? stop_signals->fd() : -1;
    const auto writable = [&] {
        // A negative `fd` must not be polled: poll would ignore it and could wait for good, while
        // the write fails at once.
        if (stop_fd < 0 || fd < 0) return true;
        for (;;) {
            pollfd waits[2] = {{.fd = fd, .events = POLLOUT, .revents = 0},
                               {.fd = stop_fd, .events = POLLIN, .revents = 0}};
            // After a stop the poll only looks, without waiting: a ready output is still written,
            // a blocked one gives up.
            if (::poll(waits, 2, Stopped() ? 0 : -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (waits[0].revents != 0) return true;
            if (Stopped()) return false;
        }
    };
    return WriteAll(fd, text, writable) == 0;
}

bool FdConsole::Write(std::string_view text) {
    return WriteOrStop(out_, text);
}

void FdConsole::WriteError(std::string_view text) {
    (void)WriteOrStop(err_, text);
}

int FdConsole::StopExitCode() const {
    // The shell's convention: SIGINT, signal 2, gives 130.
    return Stopped() ? 128 + stop_signals->Received() : 0;
}

void GuardStandardDescriptors() {
    // Rising order matters, as open takes the lowest free descriptor: with 0 and 1 closed, 0 is
    // filled first and 1 next.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Standard input gets a write-only descriptor, the outputs read-only ones.
        UniqueFd opened(::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
        if (opened.get() == fd) {
            (void)opened.Release();  // it landed where it belongs
        } else if (opened.valid()) {
            ::dup2(opened.get(), fd);
        }
    }
}

}  // namespace host
