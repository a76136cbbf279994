// The cards of a FITS header as they stand in the file, and the signs in a header that a file is
// a standard FITS file as today's tools write it rather than a file of the viewer's own reading.
//
// The FITS reader (fits_reader.h) recognises its images by five leading cards and END; a file
// written by a standard tool can pass that test and still be no image of that reading: its
// pixels are most significant byte first, scaled by BZERO and BSCALE, or compressed. The signs
// below tell such a file from a DOS-era one. greyview (a note on a likely misread file),
// greyview-export (which skips such files) and greyview-look (which reads such files the
// standard way) all ask FindStandardSign; it is the one place these signs are decided.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/runtime.h"
#include "pc/fits_units.h"

namespace fits {

using pc::kFitsBlockBytes;
using pc::kFitsCardBytes;
inline constexpr std::size_t kFitsCardsPerBlock = kFitsBlockBytes / kFitsCardBytes;
// The cards the FITS reader takes the geometry from, in this order at the start of the header:
// SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2.
inline constexpr std::size_t kFitsLeadingCards = 5;

// Calls `visit` with each card (80 characters) of the header that starts at byte `offset` of
// `file`, a file opened in records of one byte, from its first card to the card before END.
// `visit` answers false to stop early. Answers true when an END card was reached; false when
// the file ended first, `visit` stopped, or the header would pass 65535 blocks (the most the
// FITS reader takes).
bool ForEachHeaderCard(pc::dos::Runtime& dos, pc::dos::File& file, std::uint64_t offset,
                       const std::function<bool(std::string_view card)>& visit);

// The cards of the primary header of the file named `file_name` (taken as it stands), from
// card 1 up to the card before END; empty when the file cannot be opened. A failing device is
// run-time error 100, as at any read.
std::vector<std::string> ReadHeaderCards(pc::dos::Runtime& dos, std::string_view file_name);

// The value of a card: columns 11 to 80 up to a comment ("/" outside a quoted string), blanks
// trimmed; a string keeps its quotes. A CONTINUE card's value is its string in the same columns.
// Empty for a card without "= " in columns 9 and 10, and for the commentary keywords (COMMENT,
// HISTORY, blank), which have no value.
std::string_view CardValue(std::string_view card);

// What the FITS standard's syntax makes of an 80-column card.
enum class CardSyntax : std::uint8_t {
    kInvalid,     // not printable ASCII, an illegal keyword, or a value of no FITS type
    kCommentary,  // COMMENT, HISTORY, a blank keyword, or any keyword without "= ": free text
    kValue,       // KEYWORD = value / comment, the value of one of the types below or none
    kContinue,    // CONTINUE  'the rest of a long string' / comment
};

// Checks a card against the FITS standard's syntax: a keyword of A-Z, 0-9, "-" and "_",
// left-justified and padded with blanks; for a card with "= " in columns 9 and 10 a value from
// column 11 that is a string ('text', a quote within it written ''), a logical (T or F), an
// integer ([+-]digits), a real ([+-]digits with a point and digits on either side, or both,
// and an exponent E or D [+-]digits), a complex ((real, real)), or nothing at all (undefined),
// then only blanks or a comment that starts with "/". The DATE keywords (DATE, DATE-OBS,
// DATE-END and every other DATE...) hold a date: 'YYYY-MM-DD', optionally with 'Thh:mm:ss' and
// a fraction of the second, or the old 'DD/MM/YY'.
CardSyntax CheckCardSyntax(std::string_view card);

// The text of a string value (its quotes removed, '' made one quote, trailing blanks dropped);
// empty when `value` is no string.
std::string StringValueText(std::string_view value);

enum class StandardSign : std::uint8_t {
    kNone,            // no sign: a FITS file as the viewer's own reading knows them, or no FITS
    kGzip,            // the file is gzip-compressed (it starts with the bytes 1F 8B)
    kExportOrigin,    // ORIGIN = 'greyview-export': written by greyview-export
    kTileCompressed,  // an extension holds a tile-compressed image (ZIMAGE = T)
    kExtension,       // XTENSION starts the file, or EXTEND = T and an extension follows the data
    kBzero,           // BZERO: stored values are shifted
    kBscale,          // BSCALE: stored values are scaled
    kBlank,           // BLANK: a stored value marks undefined pixels
    kAxes,            // NAXIS other than 2
    kBitpix,          // BITPIX other than 16
};

struct StandardSignFound {
    StandardSign sign = StandardSign::kNone;
    std::string text = {};  // the sign as the file shows it: "BZERO 32768", "NAXIS 3", ...
};

// The first sign, in the order of the enum, that the file named `file_name` (taken as it
// stands) is a standard FITS file; kNone for a file that cannot be opened or does not start
// with a SIMPLE or XTENSION card (nor with gzip's bytes). Reads the primary header and, after
// EXTEND = T, the header that follows the primary data. A failing device is run-time error 100.
StandardSignFound FindStandardSign(pc::dos::Runtime& dos, std::string_view file_name);

}  // namespace fits
