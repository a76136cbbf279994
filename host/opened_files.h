// The files a run has opened to read (its image, the graphics driver file), known by device
// and inode rather than by name, so that whatever name reaches them (a link, a path through
// other folders) is known for one of them. Files the program writes are never put over them.
#pragma once

#include <algorithm>
#include <sys/types.h>
#include <vector>

namespace host {

class OpenedFiles {
public:
    void Add(dev_t device, ino_t inode) {
        if (!Holds(device, inode)) files_.push_back({device, inode});
    }

    bool Holds(dev_t device, ino_t inode) const {
        return std::any_of(files_.begin(), files_.end(), [&](const Identity& file) {
            return file.device == device && file.inode == inode;
        });
    }

private:
    struct Identity {
        dev_t device;
        ino_t inode;
    };

    std::vector<Identity> files_;
};

}  // namespace host
