// An image as greyview-look holds it: the physical values of one plane, the picture's top row
// first, a float per pixel (NaN is a pixel without a value: a FITS BLANK, a NaN of the file), or
// for an image of whole values from 0 to 65535 without blanks (an unsigned 16-bit FITS file as
// cameras write it), those values in 16 bits, which halves the memory a large image takes.
// The picture is kept in the order it is shown whatever order the file stores its rows in;
// `rows` says how the file counts them, for the readout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace look {

// How the file numbers its rows: camera files and DOS-era FITS files from the top, standard FITS
// files from the bottom (row 1 is the lowest row of the picture).
enum class RowOrder : std::uint8_t { kFromTop, kFromBottom };

// The levels a camera file's header names: black at Background, white at Background + Range.
struct HeaderLevels {
    double background = 0;
    double range = 0;
};

// The values are held by `storage`, whatever owns them (a vector, a decoded plane in shared
// memory), so a plane is shown where it was decoded, without a copy.
struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::span<const float> values = {};  // width * height, row by row, the picture's top row first
    std::span<const std::uint16_t> values16 = {};  // or these, when `values` is empty
    std::shared_ptr<const void> storage = {};      // keeps `values` alive
    // The values exactly, where a float cannot hold them (32- and 64-bit data): what the readout
    // says. Empty when `values` are exact. Kept alive by `storage` too.
    std::span<const double> exact_values = {};
    RowOrder rows = RowOrder::kFromTop;
    std::vector<std::string> header = {};            // FITS cards or camera header lines
    std::optional<HeaderLevels> header_levels = {};  // camera files only

    float At(std::size_t x, std::size_t y) const {
        const std::size_t i = y * width + x;
        return values16.empty() ? values[i] : static_cast<float>(values16[i]);
    }

    // The value of pixel (x, y) as the file gives it.
    double ExactAt(std::size_t x, std::size_t y) const {
        return exact_values.empty() ? At(x, y) : exact_values[y * width + x];
    }

    // Whether every pixel has a value, as a 16-bit image's all have.
    bool WithoutBlanks() const { return !values16.empty(); }
};

// An image of `width` x `height` values held in a vector of its own.
Image ImageOfValues(std::size_t width, std::size_t height, std::vector<float> values,
                    RowOrder rows = RowOrder::kFromTop);

}  // namespace look
