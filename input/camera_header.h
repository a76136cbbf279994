// The camera image file: a 2048-byte text header, then raw or delta-compressed rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"
#include "pc/dos/runtime.h"

namespace input {

// The rows start at this byte, whatever the length of the header text.
inline constexpr std::uint32_t kCameraRowsStart = 2048;

// CameraFile's records: one byte for compressed rows, one pixel for raw rows.
inline std::uint32_t CameraRecordSize(bool compressed) {
    return compressed ? 1 : 2;
}

// The text lines of a camera file's header, for a person to read or a program to copy: the
// lines of the first 2048 bytes (`header`, fewer when the file is shorter) as the header reader
// splits them, a line ending at CR, an LF right after it belonging to the line end, the text
// ending at Ctrl-Z; the filler after the last line (NUL bytes, blanks, CR and LF) is left out.
// Lines keep every byte of their text, however long.
std::vector<std::string> CameraHeaderLines(std::span<const std::uint8_t> header);

class CameraHeader {
public:
    CameraHeader(core::RunState& run, pc::dos::Runtime& dos) : run_(run), dos_(dos) {}

    // Finds the file, reads its header into the run state and leaves CameraFile open at the
    // first row. False, changing nothing, when the file was not found (the lookup has said so).
    bool ReadCameraHeader(std::string_view name);

    // CameraHeaderLines of the open CameraFile's header, read through a second opening of it.
    std::vector<std::string> ReadHeaderLines();

    // Whether the header last read had a key line for Width and one for Height: a file without
    // them is hardly a camera image file, whatever its name.
    bool HadWidthAndHeight() const { return had_width_ && had_height_; }

private:
    core::RunState& run_;
    pc::dos::Runtime& dos_;
    bool had_width_ = false;
    bool had_height_ = false;
};

}  // namespace input
