// The loadable driver file of the graphics library (for example SVGA256.BGI): which driver it is
// and the graphics modes it offers. All numbers are little-endian.
//
//   offset  size  field
//   0       8     magic: 'G' 'V' 'B' 'G' 'I' 0Dh 0Ah 1Ah (a copy made in text mode breaks it)
//   8       2     format version, 1
//   10      8     driver name: 1 to 8 of 'A'-'Z', '0'-'9', '_', padded with 00h ("SVGA256")
//   18      2     number of modes, n: 1 to 16
//   20      12n   one record per mode:
//                   +0 mode number    +2 width in pixels     +4 height in pixels
//                   +6 highest colour number (255 for 256 colours)
//                   +8 bytes per row  +10 size of a display-memory bank in KB
//   20+12n  4     CRC-32 (the polynomial of zlib and PNG) of bytes 0 to 19+12n
//
// The file is exactly 24 + 12n bytes long; anything else, a wrong magic, version or check value,
// a malformed name or a repeated mode number makes it a damaged file.
//
// The driver's source is a text file (drivers/SVGA256.txt) that the build turns into the file:
//   # a comment; blank lines are ignored
//   driver SVGA256
//   mode NUMBER WIDTH HEIGHT COLOURS BYTES-PER-ROW BANK-KB
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::bgi {

inline constexpr std::uint16_t kDriverFormatVersion = 1;
inline constexpr std::size_t kDriverNameSize = 8;
inline constexpr std::size_t kMaxDriverModes = 16;
inline constexpr std::size_t kDriverHeaderSize = 20;
inline constexpr std::size_t kDriverModeSize = 12;
inline constexpr std::size_t kDriverCheckSize = 4;
inline constexpr std::size_t kMaxDriverFileSize =
    kDriverHeaderSize + kMaxDriverModes * kDriverModeSize + kDriverCheckSize;

struct DriverMode {
    std::uint16_t number = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t max_colour = 0;
    std::uint16_t bytes_per_row = 0;
    std::uint16_t bank_kb = 0;
    bool operator==(const DriverMode&) const = default;
};

struct DriverImage {
    std::string name;
    std::vector<DriverMode> modes;
    bool operator==(const DriverImage&) const = default;
};

// CRC-32 as zlib computes it (reflected polynomial EDB88320h, starting and ending inverted).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// A name the file can hold: 1 to 8 of 'A'-'Z', '0'-'9', '_'.
bool IsDriverName(std::string_view name);

// Why a driver description cannot become a file; empty when it can.
std::string DriverImageProblem(const DriverImage& image);

// The bytes of the file. `image` must be one that DriverImageProblem finds nothing wrong with.
std::vector<std::uint8_t> EncodeDriverFile(const DriverImage& image);

// The driver a file holds, or nothing when it is damaged.
std::optional<DriverImage> DecodeDriverFile(std::span<const std::uint8_t> bytes);

// The driver described by a source text; on failure nothing, and `error` says what is wrong
// and on which line.
std::optional<DriverImage> ParseDriverSource(std::string_view text, std::string& error);

}  // namespace pc::bgi
