// A finished file put in its place: a file written under a temporary name in a folder is given
// its final name in the same folder, where nothing stands or, when asked, over a regular file
// that is none of the program's inputs (known by device and inode). Never over a device, a
// FIFO, a socket, a symbolic link or a folder, and without a moment in which another kind of
// file put there meanwhile could be replaced: the look at what stands there and the replacement
// are one exchange of the two names, and what came out is looked at again.
#pragma once

#include <cstdint>
#include <string>

#include "host/opened_files.h"

namespace host {

enum class Existing : std::uint8_t {
    kKeep,     // a name that is taken stays as it is
    kReplace,  // a regular file there, none of the inputs, is replaced
};

enum class PlaceError : std::uint8_t {
    kNone,
    kExists,    // the name is taken (kKeep)
    kIsInput,   // a regular file there is one of the inputs
    kDevice,    // a character or block device stands there
    kFifo,      // a FIFO stands there
    kSocket,    // a socket stands there
    kLink,      // a symbolic link stands there
    kFolder,    // a folder stands there
    kChanging,  // what stands there kept changing while the file was placed
    kSystem,    // a system call failed: `error_number` says why
};

struct PlaceResult {
    PlaceError error = PlaceError::kNone;
    int error_number = 0;  // for kSystem

    bool ok() const { return error == PlaceError::kNone; }
};

// Why `mode` (a stat's st_mode) at the place, of the file (`device`, `inode`), refuses a
// replacement; kNone when a regular file none of `inputs` may be replaced.
PlaceError ReplaceRefusal(unsigned mode, dev_t device, ino_t inode, const OpenedFiles* inputs);

// Gives `temporary` in the folder open as `folder` the name `name` in the same folder.
// kReplace takes the place of a regular file that is none of `inputs` (which may be null).
// What may never be replaced is refused as such (kDevice, kIsInput, ...) before a name that is
// taken is kExists.
// On success `temporary` is gone; on failure it stays, for the caller to remove.
PlaceResult PlaceFile(int folder, const std::string& temporary, const std::string& name,
                      Existing existing, const OpenedFiles* inputs);

// Flushes the names of the folder `folder` to disk, so that what PlaceFile put there lasts a
// crash. Answers 0, or the errno of the opening or flush that failed.
int SyncFolder(const std::string& folder);

}  // namespace host
