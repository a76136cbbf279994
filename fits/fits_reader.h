// The FITS reader: recognises a FITS primary image by its five leading cards and its END card,
// and gives access to the rows of its data, byte for byte as they stand in the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/dos/runtime.h"

namespace fits {

struct FitsState {                   // the FITS reader's file and geometry
    bool FitsOpen = false;           // a FITS file is open
    std::uint8_t FitsBitpix = 0;     // low 8 bits of the BITPIX value
    std::uint16_t FitsRowBytes = 0;  // bytes per data row
    std::int32_t FitsRows = 0;       // number of data rows (NAXIS2)
    std::int32_t FitsDataStart = 0;  // byte offset of the first data row
    pc::dos::File FitsFile = {};
};

// The name a FITS file is opened by: `name` as typed, with ".fit" appended when it holds no
// point anywhere (a point in a folder name counts).
std::string FitsFileName(std::string_view name);

class FitsReader {
public:
    explicit FitsReader(pc::dos::Runtime& dos) : dos_(dos) {}

    void InitFitsReader();
    // True when `name` (".fit" appended when it holds no ".") is a FITS primary image this
    // reader accepts; the file is then open for row access. False, quietly, in every other case.
    bool ReadFitsHeader(std::string_view name);
    // Row n (from 1) into the first FitsRowBytes bytes of `buffer`; false, touching nothing,
    // when n is outside 1..FitsRows. A row cut short by the end of the file is run-time error 100.
    bool ReadFitsRow(std::int32_t n, std::span<std::uint8_t> buffer);
    void CloseFits();

    FitsState state;

private:
    // HeaderBlock, HeaderBlocks, CardIndex, CardKeyword and the file of the first opening:
    // the scan state of one ReadFitsHeader call.
    struct HeaderScan;
    bool ReadHeaderBlock(HeaderScan& scan);
    void NextCard(HeaderScan& scan);
    static std::int32_t CardIntegerValue(const HeaderScan& scan);
    bool SkipToEndCard(HeaderScan& scan);

    pc::dos::Runtime& dos_;
};

}  // namespace fits
