// A folder watched for new files through inotify: a file counts once it has been closed after
// writing (IN_CLOSE_WRITE) or moved into the folder (IN_MOVED_TO, the way a camera program
// publishes a frame it wrote under another name). Names that start with a point are left out:
// they are the hidden files such programs write first and rename.
#pragma once

#include <string>
#include <vector>

namespace host {

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching `folder`; false, with the reason in `why`, when it cannot be watched.
    bool Open(const std::string& folder, std::string& why);

    // Readable while events wait; -1 when nothing is watched.
    int fd() const { return fd_; }

    // The paths of the files that arrived since the last call, in the order they arrived,
    // as the folder's name joined with the file's. Never blocks.
    std::vector<std::string> TakeArrivals();

private:
    int fd_ = -1;
    std::string folder_;
};

}  // namespace host
