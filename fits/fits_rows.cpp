#include "fits/fits_reader.h"

namespace fits {

void FitsReader::InitFitsReader() { state.FitsOpen = false; }

bool FitsReader::ReadFitsRow(std::int32_t n, std::span<std::uint8_t> buffer) {
    (void)n;
    (void)buffer;
    return false;  // placeholder until the FITS reader lands
}

void FitsReader::CloseFits() {
    pc::dos::Runtime::Place place(dos_, "CloseFits");
    if (state.FitsOpen) dos_.Close(state.FitsFile);
    state.FitsOpen = false;
}

}  // namespace fits
