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

// The rows of a 16-bit image without blanks left where they are (in its file) and read as a
// picture needs them: a large image drawn once is then read once, through a little memory,
// instead of held whole. Read from several threads at once.
class RowSource {
public:
    virtual ~RowSource() = default;

    // Columns [x, x + columns) of the picture's rows [y, y + rows) (top row first) into `into`,
    // row after row. False when they cannot be read: `into` is then left undefined, and the
    // first failure is kept for Failure().
    virtual bool Read(std::size_t x, std::size_t columns, std::size_t y, std::size_t rows,
                      std::uint16_t* into) const = 0;

    // Why the first read that failed did; empty while none has.
    virtual std::string Failure() const = 0;
};

// The values are held by `storage`, whatever owns them (a vector, a decoded plane in shared
// memory), so a plane is shown where it was decoded, without a copy. An image in its file holds
// none: its `source` reads them (look/render.h draws it; LoadValues reads it whole).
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
    std::shared_ptr<const RowSource> source = {};    // an image in its file: where its values are

    float At(std::size_t x, std::size_t y) const {
        const std::size_t i = y * width + x;
        return values16.empty() ? values[i] : static_cast<float>(values16[i]);
    }

    // The value of pixel (x, y) as the file gives it.
    double ExactAt(std::size_t x, std::size_t y) const {
        return exact_values.empty() ? At(x, y) : exact_values[y * width + x];
    }

    // Whether every pixel has a value, as a 16-bit image's all have.
    bool WithoutBlanks() const { return !values16.empty() || InItsFile(); }

    // Whether the values are left in the file, read through `source`; At() is not for such an
    // image.
    bool InItsFile() const { return values.empty() && values16.empty() && source != nullptr; }
};

// Reads an image in its file whole, in bands of rows on up to `threads` threads, into 16-bit
// values it then holds (the source is let go). False, with why in `reason`, when the rows cannot
// be read or there is no memory for them; the image is then left as it was.
bool LoadValues(Image& image, unsigned threads, std::string& reason);

// An image of `width` x `height` values held in a vector of its own.
Image ImageOfValues(std::size_t width, std::size_t height, std::vector<float> values,
                    RowOrder rows = RowOrder::kFromTop);

}  // namespace look
