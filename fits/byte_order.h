// Which byte order the pixels of a plain 16-bit FITS image are stored in, judged from the pixels
// themselves. A file with BITPIX 16, NAXIS 2 and none of the signs of header_cards.h is read by
// both the viewer's own reading (least significant byte first, unsigned, as the DOS-era camera
// software wrote them) and the standard one (most significant byte first, signed, as FITS
// prescribes). Read in the wrong order, a pixel's two bytes trade places and neighbouring
// pixels of a smooth sky, which differ in their low bytes, come out as values that jump about
// by hundreds or thousands. So the order under which neighbouring pixels differ less is the
// file's order.
//
// The evidence: up to kEvidenceRows rows spread evenly over the image, each read whole; for
// every pair of neighbouring pixels along a row, |a - b| under each reading, summed. The sums,
// the pairs and the rows are kept, so whoever reports the choice can show its figures. This is
// the one place the judgement is made: greyview-look's choice of reading and greyview's note on
// a file it is likely misreading both ask it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fits/fits_reader.h"

namespace fits {

inline constexpr std::int32_t kEvidenceRows = 64;

struct ByteOrderEvidence {
    std::uint64_t standard = 0;  // sum of |a - b|, pixels read most significant byte first
    std::uint64_t dos_era = 0;   // the same, least significant byte first
    std::uint64_t pairs = 0;     // neighbouring pairs compared
    std::uint32_t rows = 0;      // rows looked at
};

enum class ByteOrder : std::uint8_t {
    kStandard,   // neighbours differ less read most significant byte first
    kDosEra,     // neighbours differ less read least significant byte first
    kUndecided,  // no pair to compare, or both sums equal (a flat image)
};

// Adds the neighbouring pairs of one row of 16-bit pixels, as its bytes stand in the file.
void AddRowEvidence(std::span<const std::uint8_t> row, ByteOrderEvidence& evidence);

// The rows (from 1) the evidence of an image of `rows` rows is taken from: all of them up to
// kEvidenceRows, else kEvidenceRows spread evenly from the first to the last.
std::int32_t EvidenceRow(std::int32_t rows, std::int32_t k);
std::int32_t EvidenceRowCount(std::int32_t rows);

// The evidence of the image open in `reader` (BITPIX 16), its rows read through the reader: a
// row cut short by the end of the file is run-time error 100, as at any row.
ByteOrderEvidence WeighByteOrder(FitsReader& reader);

// The order the evidence speaks for.
ByteOrder Verdict(const ByteOrderEvidence& evidence);

// The figures for a person: "neighbouring pixels differ by 3.2 on average read least
// significant byte first, by 4471.9 most significant byte first (64 rows, 51200 pairs)".
std::string EvidenceText(const ByteOrderEvidence& evidence);

}  // namespace fits
