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

}  // namespace pc::dos
