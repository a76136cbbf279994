// The camera image file: a 2048-byte text header, then raw or delta-compressed rows.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "pc/dos/runtime.h"

namespace input {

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
