// The plane of an uncompressed image converted from the file's own bytes (big-endian, as FITS
// stores them), band by band of rows on the cores, each value as CFITSIO gives it:
//   - integers are the stored values; a pixel whose stored value is BLANK has none;
//   - floats whose exponent is all ones (NaN and the infinities) have no value; those whose
//     exponent is zero (zero and the subnormal numbers) are BZERO; any other is
//     f x BSCALE + BZERO in double precision (f itself without scaling).
// greyview's 16-bit pixels take two passes over the stored bytes (m and M, then the pixels;
// 8- and 16-bit data through a table of one entry per stored value); physical values one.
#pragma once

#include <cstdint>
#include <optional>

namespace host {

// Where the stored bytes of one plane lie: in the file open on `fd`, read with pread, or in
// memory (the inflated content of a compressed file) when `content` is not null.
struct StoredPlane {
    int bitpix = 16;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int fd = -1;
    const unsigned char* content = nullptr;
    std::uint64_t offset = 0;  // of the plane's first byte (image row 1, the picture's bottom)
};

// What makes physical values of stored ones: v = zero + scale x s.
struct StoredScaling {
    double scale = 1;
    double zero = 0;
    std::optional<std::int64_t> blank;  // integer data: the stored value of a pixel without one
};

enum class StoredRead : std::uint8_t {
    kDone,
    kReadError,  // the device failed
    kFileEnds,   // the file ends inside the plane
};

// greyview's 16-bit pixels of the plane into `plane` (zeroed, width x height, the picture's
// top row first). `integers`: integer data with BSCALE 1 and an integer BZERO, whose values
// in 0 to 65535 are their own pixels. 64-bit integers with `exact` are combined with BZERO
// exactly (BSCALE 1, an integer BZERO), else in double precision.
StoredRead StoredPixels16(const StoredPlane& stored, const StoredScaling& scaling, bool integers,
                          bool exact, std::uint16_t* plane);

// The physical values of 8- and 16-bit integers (float, in double precision made float),
// 32-bit floats (float) and 64-bit integers combined exactly (double) into `plane`, NaN where a
// pixel has none; false, with nothing read, for data of any other kind.
bool StoredPhysicalKnown(int bitpix, bool exact);
StoredRead StoredPhysical(const StoredPlane& stored, const StoredScaling& scaling, bool exact,
                          void* plane);

}  // namespace host
