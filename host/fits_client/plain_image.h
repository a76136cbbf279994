// The one kind of standard FITS file read without the decoder process: a plain unsigned 16-bit
// image as cameras write it. Its header is checked by our own plain code, its rows are read
// straight from the file into pixels (the stored big-endian value s is the pixel s + 32768), and
// CFITSIO is not needed at all. Every other file goes through the decoder, and so does any file
// whose header differs from the plain form in the least (the two readings give the same
// pixels: tests/standard_fits_test.cpp holds a table of files read both ways).
//
// The plain form: the primary header's first five cards SIMPLE = T, BITPIX = 16, NAXIS = 2,
// NAXIS1 and NAXIS2 of 1 to 65535; BZERO = 32768 and, if given, BSCALE = 1, each once, written
// as an integer; no BLANK; an END card in the first 100 blocks; and the file ending with the
// data's last block, padded whole (no extension).
#pragma once

#include <cstdint>
#include <optional>

namespace host {

struct PlainImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint64_t data_start = 0;
};

// The plain image in the file open on `fd`, or nullopt when it is not one (or cannot be read).
std::optional<PlainImage> FindPlainImage(int fd);

}  // namespace host
