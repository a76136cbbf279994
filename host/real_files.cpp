/*
 * Opens host files for the emulated DOS and turns host errno values into DOS errors. A name goes
 * through RealFiles::Open, which checks write permission if asked, to OpenRegularFile, which vets
 * the file and hands back a bare descriptor that a RealFile then owns. Relative names resolve
 * against root_fd_, fixed at construction. Attribute queries use the same folder but open nothing.
 */
#include "host/real_files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

using pc::dos::DosError;

// Several host errors share one DOS error: EISDIR counts as a missing file, and a value not
// listed, such as EIO, becomes a disk read error.
DosError DosErrorOf(int error_number) {
    switch (error_number) {
    case 0: return DosError::kNone;
    case ENOENT:
    case EISDIR:
    case ENXIO:
    case ENODEV: return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE: return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return DosError::kAccessDenied;
    case EBADF: return DosError::kFileNotOpen;
    default: return DosError::kDiskReadError;
    }
}

namespace {

class RealFile : public pc::dos::PositionedFile {
public:
    explicit RealFile(int fd) : fd_(fd) {}

    // Reads with pread, so the descriptor's own offset plays no part. Reaching the end of the file
    // is not an error: kNone comes back with got below the buffer's size. After a failure got
    // still counts the bytes that arrived before it.
    DosError ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer,
                    std::size_t& got) const override {
        got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::pread(fd_.get(), buffer.data() + got, buffer.size() - got,
                                      static_cast<off_t>(position + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return DosError::kDiskReadError;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return DosError::kNone;
    }

    DosError Size(std::uint64_t& bytes) const override {
        struct stat info = {};
        if (::fstat(fd_.get(), &info) != 0) return DosErrorOf(errno);
        bytes = static_cast<std::uint64_t>(info.st_size);
        return DosError::kNone;
    }

    DosError Seek(std::uint64_t position) override {
        // Reads cast the position to the signed off_t, so anything beyond INT64_MAX is refused
        // here, before the base class is given it.
        if (position > static_cast<std::uint64_t>(INT64_MAX)) return DosError::kDiskReadError;
        return PositionedFile::Seek(position);
    }

    DosError Close() override { return DosErrorOf(fd_.Close()); }

private:
    UniqueFd fd_;
};

}  // namespace

RealFiles::RealFiles(const std::string& root) : root_fd_(AT_FDCWD) {
    if (!root.empty()) {
        // If the folder cannot be opened, root_fd_ becomes -1 and no longer AT_FDCWD, so relative
        // names fail with EBADF instead of quietly resolving in the current directory.
        root_fd_.Reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_fd_.valid() && root_fd_.get() < 3) {
            // The duplicate is made before Reset closes the low descriptor: a root opened as 0
            // moves to 3 or above, and 0 is then free again.
            root_fd_.Reset(::fcntl(root_fd_.get(), F_DUPFD_CLOEXEC, 3));
        }
    }
}

std::unique_ptr<pc::dos::HostFile> RealFiles::Open(std::string_view name, pc::dos::Access access,
                                                   DosError& error) {
    error = DosError::kNone;
    const std::string path(name);
    // c_str() would end at an embedded NUL and name a different file, so such a name counts as
    // missing.
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = DosError::kFileNotFound;
        return nullptr;
    }
    // Nothing in the program writes a file, so no descriptor that could is ever held: an
    // opening for reading and writing checks that the file may be written, and the descriptor
    // it takes can only read.
    if (access == pc::dos::Access::kReadWrite &&
        ::faccessat(root_fd_.get(), path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        // A file without write permission ends here with kAccessDenied. A missing one (ENOENT)
        // passes the check and is reported by OpenRegularFile.
        error = DosErrorOf(errno);
        return nullptr;
    }
    const int fd = OpenRegularFile(root_fd_.get(), path, error, &opened_);
    if (fd < 0) return nullptr;
    // Reached only after a successful opening, so a failed one leaves the earlier flags in place.
    last_open_flags_ = ::fcntl(fd, F_GETFL);
    return std::make_unique<RealFile>(fd);
}

int OpenRegularFile(int dir_fd, const std::string& path, DosError& error, OpenedFiles* opened) {
    error = DosError::kNone;
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = DosError::kFileNotFound;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO without a writer must not wait; it is refused below anyway.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Held by a UniqueFd so that each early return below closes it.
    UniqueFd fd(::openat(dir_fd, path.c_str(), flags));
    if (!fd.valid()) {
        error = DosErrorOf(errno);
        return -1;
    }
    struct stat info = {};
    // The check looks at the open descriptor, not the path, so the file examined is the very one
    // that will be read, even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = DosError::kFileNotFound;
        return -1;
    }
    if (fd.get() < 3) {
        // Descriptors 0 to 2 belong to the console, even when it closed them.
        const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
        // Saved at once, because the close inside Reset may change errno before it is looked at.
        const int error_number = errno;
        fd.Reset(moved);
        if (!fd.valid()) {
            error = DosErrorOf(error_number);
            return -1;
        }
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Recorded only once nothing can fail any more. A move to a higher descriptor does not matter:
    // device and inode stay the same.
    if (opened != nullptr) opened->Add(info.st_dev, info.st_ino);
    return fd.Release();
}

// Links are followed, so the answer describes their target. A directory gets only the directory
// bit, and anything else that is not a regular file counts as missing. On an error, attributes is
// left untouched.
DosError RealFiles::GetAttributes(std::string_view name, std::uint8_t& attributes) {
    const std::string path(name);
    if (path.empty() || path.find('\0') != std::string::npos) return DosError::kFileNotFound;
    struct stat info = {};
    if (::fstatat(root_fd_.get(), path.c_str(), &info, 0) != 0) return DosErrorOf(errno);
    if (S_ISDIR(info.st_mode)) {
        attributes = pc::dos::kAttrDirectory;
        return DosError::kNone;
    }
    if (!S_ISREG(info.st_mode)) return DosError::kFileNotFound;
    attributes = pc::dos::kAttrArchive;
    // AT_EACCESS asks for the effective user, the identity an actual opening would be judged by.
    if (::faccessat(root_fd_.get(), path.c_str(), W_OK, AT_EACCESS) != 0) {
        attributes = static_cast<std::uint8_t>(attributes | pc::dos::kAttrReadOnly);
    }
    return DosError::kNone;
}

}  // namespace host
