// Grey pictures as PNG files, through libpng: 8- or 16-bit grey, non-interlaced, deflated at the
// fastest level with the filter of the pixel to the left, which keeps a smooth sky small. The
// file is written and put in place as the screen's capture is (host/png_capture.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/opened_files.h"
#include "host/png_capture.h"

namespace host {

// A picture in grey: `width` x `height` pixels, row by row, of 8 bits (grey8) or 16 (grey16).
struct GreyPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 8;
    std::span<const std::uint8_t> grey8 = {};
    std::span<const std::uint16_t> grey16 = {};
};

// Writes `picture` to `path` as a non-interlaced grey PNG of its bits, in the same safe way as
// the screen: a fresh file renamed into place, links followed, never over one of `inputs` nor
// over anything but a regular file; an existing file is replaced only with `replace` ("it
// exists" otherwise). Answers why nothing was written there, if it was not.
PngResult WriteGreyPng(const std::string& path, const GreyPicture& picture, bool replace,
                       const OpenedFiles* inputs = nullptr);

}  // namespace host
