// The machine's own files as the PC's DOS sees them. Only regular files open; a directory,
// FIFO or device fails as a missing file does, at once and without blocking. No file lands on
// descriptors 0 to 2.
#pragma once

#include <string>

#include "host/opened_files.h"
#include "host/posix.h"
#include "pc/dos/host_files.h"

namespace host {

class RealFiles : public pc::dos::HostFiles {
public:
    // Relative names are taken from `root` when given, else from the current directory.
    explicit RealFiles(const std::string& root = {});
    ~RealFiles() override = default;
    RealFiles(const RealFiles&) = delete;
    RealFiles& operator=(const RealFiles&) = delete;

    std::unique_ptr<pc::dos::HostFile> Open(std::string_view name, pc::dos::Access access,
                                            pc::dos::DosError& error) override;
    pc::dos::DosError GetAttributes(std::string_view name, std::uint8_t& attributes) override;

    // Open flags of the last successful opening, for tests that check no writable descriptor
    // is opened on an input file.
    int last_open_flags() const { return last_open_flags_; }

    // Every file opened so far, by device and inode.
    OpenedFiles& opened() { return opened_; }

private:
    UniqueFd root_fd_;
    int last_open_flags_ = 0;
    OpenedFiles opened_;
};

// Opens `path` (relative to `dir_fd`, or the current directory for AT_FDCWD) as the PC's files
// open: a regular file only, for reading only, never on descriptors 0 to 2, and without waiting
// on a FIFO. Answers the descriptor, or -1 with `error` set.
int OpenRegularFile(int dir_fd, const std::string& path, pc::dos::DosError& error,
                    OpenedFiles* opened = nullptr);

// The DOS error number for a host errno.
pc::dos::DosError DosErrorOf(int error_number);

}  // namespace host
