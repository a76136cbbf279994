// The few POSIX pieces the host edge uses everywhere: a descriptor that closes itself, a write
// that goes on until everything is written, errno in words, and a path split at its last '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <utility>

namespace host {

// An owned file descriptor, closed when it goes out of scope or is replaced. A negative value
// (none, or AT_FDCWD) is never closed.
class UniqueFd {
public:
    UniqueFd() = default;

    explicit UniqueFd(int fd) : fd_(fd) {}

    ~UniqueFd() { Reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}

    UniqueFd& operator=(UniqueFd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }

    bool valid() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }

    void Reset(int fd = -1);

    // Closes it now: 0, or the errno of a close that failed (a failed write of a file on some
    // file systems shows only here; EBADF when there is none). An interrupted close has closed
    // the descriptor.
    int Close();

private:
    int fd_ = -1;
};

// Before each write: false stops the writing (the caller's own reason, such as a stop signal).
using BeforeWrite = std::function<bool()>;

// Writes all of `bytes` to `fd`, going on after partial writes and interrupting signals. Answers
// 0, or the errno of the write that failed (ENOSPC for one that took nothing, ECANCELED when
// `before_write` stopped it).
int WriteAll(int fd, std::string_view bytes, const BeforeWrite& before_write = {});

// Writes the pieces one after another to `fd` in as few calls as the system allows, going on
// after partial writes and interrupting signals; `pieces` is used up on the way. Answers as
// WriteAll does (ENOSPC for a write that took nothing).
int WriteAll(int fd, std::span<iovec> pieces);

// Reads `bytes` bytes at `offset` of `fd` with pread, going on after partial reads and
// interrupting signals: how many came (fewer only where the file ends), or -1 with errno set.
ssize_t ReadAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset);

// The words for an errno value ("No such file or directory").
std::string ErrnoText(int error_number);

// A path split at its last '/'.
struct PathParts {
    std::string_view head;  // up to and with the last '/'; empty when there is none
    std::string_view name;  // the last component, after it; empty when the path ends in '/'

    // The folder that holds `name`: "." when the path has no '/', "/" for a name in the root.
    std::string Folder() const;
};

PathParts SplitPath(std::string_view path);

}  // namespace host
