// The FITS header reader: accepts a file as a FITS primary image this viewer can show, and takes
// its row geometry from the header.
//
// The file is read in blocks of 2880 bytes. A header block holds 36 cards of 80 characters;
// card k (from 1) of a block is bytes (k - 1) * 80 to (k - 1) * 80 + 79, and column c (from 1)
// of a card is its byte c - 1. Columns 1..8 of a card hold its keyword, space-padded on the
// right. The reader knows only these cards, which must be cards 1 to 5 of the first block, in
// this order:
//
//     SIMPLE  =                    T      "T" in column 30
//     BITPIX  =                   16      bits per pixel; kept as its low 8 bits
//     NAXIS   =                    2      two axes, nothing else
//     NAXIS1  =                  512      pixels per row
//     NAXIS2  =                  480      rows
//
// and the END card, anywhere after them, in this block or a later one. Every card between is
// passed unread (BZERO and BSCALE included). The data starts at the block after the END card's.
//
// Every refusal, a missing or short file included, is a quiet false: the name then goes on to
// the camera image reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fits/fits_reader.h"
#include "fits/header_cards.h"

namespace fits {

namespace {

constexpr std::size_t kKeywordBytes = 8;
constexpr std::size_t kSimpleColumn = 30;  // where SIMPLE's "T" must stand
constexpr std::size_t kValueFirstColumn = 10;
constexpr std::size_t kValueLastColumn = 31;
// HeaderBlocks is 16 bits wide: a header that would need a 65536th block is refused rather
// than let the count wrap and place the data in the wrong block.
constexpr std::uint16_t kMostHeaderBlocks = 65535;

}  // namespace

struct FitsReader::HeaderScan {
    std::array<std::uint8_t, kFitsBlockBytes> HeaderBlock = {};  // the block being examined
    std::uint16_t HeaderBlocks = 0;     // whole blocks read so far in this call
    std::uint8_t CardIndex = 0;         // 0 before card 1, 1..36, 37 when the block is used up
    std::string_view CardKeyword = {};  // columns 1..8 of the current card, within HeaderBlock
    pc::dos::File file = {};  // the first opening, in records of one block; closed with the scan

    std::string_view Card() const {
        return {
            reinterpret_cast<const char*>(HeaderBlock.data()) + (CardIndex - 1) * kFitsCardBytes,
            kFitsCardBytes};
    }

    // Column c (from 1) of the current card.
    char Column(std::size_t c) const { return Card()[c - 1]; }

    void TakeKeyword() { CardKeyword = Card().substr(0, kKeywordBytes); }
};

std::string FitsFileName(std::string_view name) {
    std::string file_name(name);
    if (file_name.find('.') == std::string::npos) file_name += ".fit";
    return file_name;
}

bool FitsReader::ReadFitsHeader(std::string_view name) {
    if (state.FitsOpen) return false;
    pc::dos::Runtime::Place place(dos_, "ReadFitsHeader");
    HeaderScan scan;

    const std::string file_name = FitsFileName(name);

    dos_.Assign(scan.file, file_name);
    if (dos_.TryReset(scan.file, kFitsBlockBytes) != pc::dos::DosError::kNone) return false;

    const bool delivered = ReadHeaderBlock(scan);
    scan.CardIndex = 0;
    if (!delivered) return false;

    NextCard(scan);
    if (scan.CardKeyword != "SIMPLE  " || scan.Column(kSimpleColumn) != 'T') return false;

    NextCard(scan);
    if (scan.CardKeyword != "BITPIX  ") return false;
    // Every BITPIX is taken; only 16 changes the row length.
    state.FitsBitpix = static_cast<std::uint8_t>(CardIntegerValue(scan));

    NextCard(scan);
    if (scan.CardKeyword != "NAXIS   " || CardIntegerValue(scan) != 2) return false;

    NextCard(scan);
    if (scan.CardKeyword != "NAXIS1  ") return false;
    state.FitsRowBytes = static_cast<std::uint16_t>(CardIntegerValue(scan));
    if (state.FitsBitpix == 16) {
        // Two bytes a pixel; a row longer than 65535 bytes wraps, as its 16 bits do.
        state.FitsRowBytes = static_cast<std::uint16_t>(state.FitsRowBytes + state.FitsRowBytes);
    }

    NextCard(scan);
    if (scan.CardKeyword != "NAXIS2  ") return false;
    state.FitsRows = CardIntegerValue(scan);

    if (!SkipToEndCard(scan)) return false;
    state.FitsDataStart =
        static_cast<std::int32_t>(scan.HeaderBlocks) * static_cast<std::int32_t>(kFitsBlockBytes);

    // From here on the file is addressed in single bytes. The first opening is released first;
    // nothing reads through it again.
    scan.file.handle.reset();
    dos_.Assign(state.FitsFile, file_name);
    dos_.Reset(state.FitsFile, 1);
    state.FitsOpen = true;
    return true;
}

bool FitsReader::ReadHeaderBlock(HeaderScan& scan) {
    if (scan.HeaderBlocks == kMostHeaderBlocks) return false;
    // The end of the file is no error here; a block cut short by it counts as not delivered.
    if (dos_.BlockRead(scan.file, scan.HeaderBlock, 1) != 1) return false;
    scan.HeaderBlocks = static_cast<std::uint16_t>(scan.HeaderBlocks + 1);
    scan.CardIndex = 1;
    return true;
}

// Steps to the next card of the block in hand; it serves the five leading cards only.
void FitsReader::NextCard(HeaderScan& scan) {
    scan.CardIndex = static_cast<std::uint8_t>(scan.CardIndex + 1);
    scan.TakeKeyword();
}

// The integer in columns 10 to 31 of the current card, spaces dropped: an optional sign, then
// digits. Anything else, nothing at all, or a number outside 32 bits reads as 0, so a value
// followed by a comment within these columns is 0.
std::int32_t FitsReader::CardIntegerValue(const HeaderScan& scan) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // magnitude of the lowest value
    bool negative = false;
    bool any_digit = false;
    bool any_character = false;
    std::int64_t magnitude = 0;
    for (std::size_t c = kValueFirstColumn; c <= kValueLastColumn; ++c) {
        const char ch = scan.Column(c);
        if (ch == ' ') continue;
        const bool first = !any_character;
        any_character = true;
        if (first && (ch == '+' || ch == '-')) {
            negative = ch == '-';
        } else if (ch >= '0' && ch <= '9') {
            any_digit = true;
            magnitude = magnitude * 10 + (ch - '0');
            if (magnitude > kLimit) return 0;
        } else {
            return 0;
        }
    }
    if (!any_digit) return 0;
    if (negative) return static_cast<std::int32_t>(-magnitude);
    if (magnitude == kLimit) return 0;
    return static_cast<std::int32_t>(magnitude);
}

// Passes the cards after NAXIS2, reading further blocks as needed, up to the first card whose
// keyword is END. False when the file ends first.
bool FitsReader::SkipToEndCard(HeaderScan& scan) {
    do {
        scan.CardIndex = static_cast<std::uint8_t>(scan.CardIndex + 1);
        if (scan.CardIndex == kFitsCardsPerBlock + 1 && !ReadHeaderBlock(scan)) return false;
        scan.TakeKeyword();
    } while (scan.CardKeyword != "END     ");
    return true;
}

}  // namespace fits
