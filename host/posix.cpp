/*
 * Thin layer over POSIX calls that hides their partial results. The read and write loops advance
 * past what each call moved and go round again until the request is met, the file ends or a real
 * error appears, while an interrupted call is simply retried. The two writers answer an errno
 * directly, whereas the positioned read leaves it in errno. Path splitting works on views into the
 * caller's string, so that string must outlive the parts.
 */
#include "host/posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <system_error>
#include <unistd.h>

namespace host {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::Close() {
    if (fd_ < 0) return EBADF;
    // Release() runs first, so fd_ is already -1 whatever close answers and the destructor cannot
    // close the same number twice.
    return ::close(Release()) == 0 || errno == EINTR ? 0 : errno;
}

ssize_t ReadAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
    std::size_t got = 0;
    auto* into = static_cast<unsigned char*>(buffer);
    while (got < bytes) {
        const ssize_t n = ::pread(fd, into + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // Bytes already read are not reported when a later pread fails; the caller sees only -1.
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int WriteAll(int fd, std::string_view bytes, const BeforeWrite& before_write) {
    while (!bytes.empty()) {
        // Asked again after an interrupted or partial write too, so a stop that came with the
        // interrupting signal is seen before the next attempt.
        if (before_write && !before_write()) return ECANCELED;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int WriteAll(int fd, std::span<iovec> pieces) {
    for (;;) {
        // Empty pieces go first: a writev of nothing but empty pieces returns 0, which would be
        // taken for ENOSPC below.
        while (!pieces.empty() && pieces.front().iov_len == 0)
            pieces = pieces.subspan(1);
        if (pieces.empty()) return 0;
        // writev refuses more than IOV_MAX pieces in one call; the rest wait for the next round.
        const std::size_t count = std::min<std::size_t>(pieces.size(), IOV_MAX);
        const ssize_t n = ::writev(fd, pieces.data(), static_cast<int>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        // Past the pieces written whole, into the one written in part.
        auto written = static_cast<std::size_t>(n);
        while (!pieces.empty() && written >= pieces.front().iov_len) {
            written -= pieces.front().iov_len;
            pieces = pieces.subspan(1);
        }
        // With pieces of 5 and 10 bytes and 8 written, the first is dropped and 3 remain, so the
        // second starts 3 bytes further on with 7 left.
        if (written > 0) {
            pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + written;
            pieces.front().iov_len -= written;
        }
    }
}

std::string ErrnoText(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

PathParts SplitPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {.head = {}, .name = path};
    return {.head = path.substr(0, slash + 1), .name = path.substr(slash + 1)};
}

std::string PathParts::Folder() const {
    // For "a/b" the head is "a/" and the folder "a"; a head of "/" alone must keep its slash, or
    // the root would become an empty string.
    if (head.empty()) return ".";
    if (head.size() == 1) return "/";
    return std::string(head.substr(0, head.size() - 1));
}

}  // namespace host
