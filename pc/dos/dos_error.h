// DOS error numbers, the codes the runtime reports and ends a run with.
#pragma once

#include <cstdint>

namespace pc::dos {

enum class DosError : std::uint16_t {
    kNone = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kDiskReadError = 100,   // a read that must be whole is not, or the device failed
    kDiskWriteError = 101,  // a write that did not complete
    kFileNotOpen = 103,
};

inline int Code(DosError error) {
    return static_cast<int>(error);
}

// Run-time error 203: memory could not be had.
inline constexpr int kHeapOverflow = 203;

// What the error number `code` means, in a few words ("disk read error"); "error" for a number
// that is none of the above.
inline const char* DosErrorText(int code) {
    if (code == kHeapOverflow) return "out of memory";
    switch (static_cast<DosError>(code)) {
    case DosError::kNone: return "no error";
    case DosError::kFileNotFound: return "file not found";
    case DosError::kPathNotFound: return "path not found";
    case DosError::kTooManyOpenFiles: return "too many open files";
    case DosError::kAccessDenied: return "access denied";
    case DosError::kDiskReadError: return "disk read error";
    case DosError::kDiskWriteError: return "disk write error";
    case DosError::kFileNotOpen: return "file not open";
    }
    return "error";
}

}  // namespace pc::dos
