// Rows of an accepted FITS primary image, and its close.
//
// Row n (from 1) is the FitsRowBytes bytes from FitsDataStart + (n - 1) * FitsRowBytes, with no
// gap between rows; the padding of the last data block is never read. The bytes reach the caller
// exactly as they stand: no byte order is changed and no BZERO or BSCALE applied, so a standard
// big-endian 16-bit pixel looks byte-swapped to a reader that takes the low byte first.
//
// This is the original reading. A standard FITS file (big-endian, BZERO and BSCALE, every
// BITPIX, compressed) becomes pixels elsewhere, when GREYVIEW_FITS=standard asks for it: the row
// reader (input/row_reader.cpp) then takes its rows from pc::StandardFits (pc/standard_fits.h),
// which names the rest of that path.
#include <cassert>
#include <cstdint>

#include "fits/fits_reader.h"

namespace fits {

void FitsReader::InitFitsReader() {
    state.FitsOpen = false;
}

bool FitsReader::ReadFitsRow(std::int32_t n, std::span<std::uint8_t> buffer) {
    if (n > state.FitsRows || n < 1) return false;
    if (state.FitsRowBytes == 0) return true;  // an empty row: nothing to read
    assert(buffer.size() >= state.FitsRowBytes);
    pc::dos::Runtime::Place place(dos_, "ReadFitsRow");
    // Every row is positioned afresh, so rows can be read in any order. The position is taken in
    // 64 bits, so the rows of a file beyond 4 GiB are read where they stand.
    const std::uint64_t position =
        static_cast<std::uint64_t>(state.FitsDataStart) + std::uint64_t(n - 1) * state.FitsRowBytes;
    dos_.Seek(state.FitsFile, position);
    dos_.BlockReadExact(state.FitsFile, buffer.first(state.FitsRowBytes), state.FitsRowBytes);
    return true;
}

void FitsReader::CloseFits() {
    pc::dos::Runtime::Place place(dos_, "CloseFits");
    if (state.FitsOpen) dos_.Close(state.FitsFile);
    state.FitsOpen = false;
}

}  // namespace fits
