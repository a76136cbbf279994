#include "host/file_placing.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix.h"

namespace host {

namespace {

// How often a name that changes between the look and the move is looked at again.
constexpr int kAttempts = 8;

bool Unsupported(int error_number) {
    return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP;
}

PlaceResult System(int error_number) {
    return {PlaceError::kSystem, error_number};
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where nothing stood at the look: a move that fails when the name is taken meanwhile.
// Answers kExists when it was taken.
PlaceResult PlaceNew(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return {PlaceError::kExists};
    if (!Unsupported(errno)) return System(errno);
    // A file system without that move: a hard link fails the same way when the name is taken.
    if (::linkat(folder, from, folder, to, 0) != 0) {
        return errno == EEXIST ? PlaceResult{PlaceError::kExists} : System(errno);
    }
    ::unlinkat(folder, from, 0);
    return {};
}

}  // namespace

PlaceError ReplaceRefusal(unsigned mode, dev_t device, ino_t inode, const OpenedFiles* inputs) {
    if (S_ISREG(mode)) {
        return inputs != nullptr && inputs->Holds(device, inode) ? PlaceError::kIsInput
                                                                 : PlaceError::kNone;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PlaceError::kDevice;
    if (S_ISFIFO(mode)) return PlaceError::kFifo;
    if (S_ISSOCK(mode)) return PlaceError::kSocket;
    if (S_ISLNK(mode)) return PlaceError::kLink;
    return PlaceError::kFolder;
}

PlaceResult PlaceFile(int folder, const std::string& temporary, const std::string& name,
                      Existing existing, const OpenedFiles* inputs) {
    const char* from = temporary.c_str();
    const char* to = name.c_str();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat there = {};
        if (::fstatat(folder, to, &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return System(errno);
            const PlaceResult placed = PlaceNew(folder, from, to);
            if (placed.error != PlaceError::kExists || existing == Existing::kKeep) return placed;
            continue;  // made meanwhile: look at it
        }
        if (const PlaceError refusal =
                ReplaceRefusal(there.st_mode, there.st_dev, there.st_ino, inputs);
            refusal != PlaceError::kNone) {
            return {refusal};
        }
        if (existing == Existing::kKeep) return {PlaceError::kExists};
        if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile: look again
            if (!Unsupported(errno)) return System(errno);
            // A file system without the exchange: a plain move right after the look.
            return ::renameat(folder, from, folder, to) == 0 ? PlaceResult{} : System(errno);
        }
        struct stat swapped = {};
        if (::fstatat(folder, from, &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(swapped, there)) {
            ::unlinkat(folder, from, 0);  // the file replaced
            return {};
        }
        // Another file was put there between the look and the exchange: it goes back.
        if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) != 0) return System(errno);
    }
    return {PlaceError::kChanging};
}

int SyncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace host
