// Reads a PNG file as it is stored, for tests of the screen capture: the header fields, the
// palette, and the pixels of an 8-bit image (indices of a palette image, or greys) or of a
// 16-bit grey image, row after row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct PngFile {
    std::string error;  // empty when the file was read
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0;
    int color_type = 0;  // PNG_COLOR_TYPE_...
    int interlace = 0;   // PNG_INTERLACE_...
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::vector<std::uint8_t> pixels;  // width x height samples of an 8-bit palette or grey image
    std::vector<std::uint16_t> samples16;  // width x height samples of a 16-bit grey image

    std::uint8_t At(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

PngFile ReadPngFile(const std::string& path);

}  // namespace test
