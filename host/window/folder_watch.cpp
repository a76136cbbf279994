#include "host/window/folder_watch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace host {

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::Open(const std::string& folder, std::string& why) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // IN_ONLYDIR refuses anything but a folder; IN_DONT_FOLLOW is not set, so a link to a folder
    // is watched as the folder it names.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        why = errno == ENOTDIR ? "not a folder" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    folder_ = folder;
    if (!folder_.ends_with('/')) folder_ += '/';
    return true;
}

std::vector<std::string> FolderWatch::TakeArrivals() {
    std::vector<std::string> arrivals;
    if (fd_ < 0) return arrivals;
    // Room for many events at once; each is an inotify_event and its name, aligned.
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;  // EAGAIN: nothing more waits
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event = {};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.len == 0 || (event.mask & IN_ISDIR) != 0 || name[0] == '.') continue;
            arrivals.push_back(folder_ + std::string(name, ::strnlen(name, event.len)));
        }
    }
    return arrivals;
}

}  // namespace host
