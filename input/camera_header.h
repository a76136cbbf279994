// The camera image file: a 2048-byte text header, then raw or delta-compressed rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/run_state.h"
#include "pc/dos/runtime.h"

namespace input {

// The rows start at this byte, whatever the length of the header text.
inline constexpr std::uint32_t kCameraRowsStart = 2048;

// CameraFile's records: one byte for compressed rows, one pixel for raw rows.
inline std::uint32_t CameraRecordSize(bool compressed) {
    return compressed ? 1 : 2;
}

class CameraHeader {
public:
    CameraHeader(core::RunState& run, pc::dos::Runtime& dos) : run_(run), dos_(dos) {}

    // Finds the file, reads its header into the run state and leaves CameraFile open at the
    // first row. False, changing nothing, when the file was not found (the lookup has said so).
    bool ReadCameraHeader(std::string_view name);

private:
    core::RunState& run_;
    pc::dos::Runtime& dos_;
};

}  // namespace input
