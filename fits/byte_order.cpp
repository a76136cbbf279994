/*
 * Samples rows of an open image and totals how far neighbouring pixels lie apart under both byte
 * orders. WeighByteOrder picks the rows, reads each into one reused buffer and has AddRowEvidence
 * add it to a running total. Verdict and EvidenceText only read that total, so they may be called
 * in either order.
 */
#include "fits/byte_order.h"

#include <cstdio>
#include <vector>

namespace fits {

void AddRowEvidence(std::span<const std::uint8_t> row, ByteOrderEvidence& evidence) {
    // An odd last byte is dropped.
    const std::size_t pixels = row.size() / 2;
    if (pixels == 0) return;
    ++evidence.rows;
    // Bytes 00 FF 01 00 are 255 and 256 here, 1 apart; dos_era makes them 65280 and 1, 65279
    // apart.
    const auto standard = [&](std::size_t i) {
        return static_cast<std::int32_t>(static_cast<std::int16_t>(
            static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1])));
    };
    const auto dos_era = [&](std::size_t i) {
        return static_cast<std::int32_t>(row[2 * i] | row[2 * i + 1] << 8);
    };
    std::uint64_t standard_sum = 0;
    std::uint64_t dos_sum = 0;
    for (std::size_t i = 1; i < pixels; ++i) {
        const std::int32_t s = standard(i) - standard(i - 1);
        const std::int32_t d = dos_era(i) - dos_era(i - 1);
        standard_sum += static_cast<std::uint32_t>(s < 0 ? -s : s);
        dos_sum += static_cast<std::uint32_t>(d < 0 ? -d : d);
    }
    evidence.standard += standard_sum;
    evidence.dos_era += dos_sum;
    // Cannot wrap, as a row without a whole pixel has already returned; a single pixel adds a row
    // but no pair.
    evidence.pairs += pixels - 1;
}

std::int32_t EvidenceRowCount(std::int32_t rows) {
    return rows < kEvidenceRows ? (rows < 0 ? 0 : rows) : kEvidenceRows;
}

std::int32_t EvidenceRow(std::int32_t rows, std::int32_t k) {
    if (rows <= kEvidenceRows) return k + 1;
    // For 480 rows, k = 0, 1 and 63 give rows 1, 8 and 480. The product is 64-bit because rows - 1
    // times 63 can exceed 32 bits.
    return static_cast<std::int32_t>(1 + std::int64_t{rows - 1} * k / (kEvidenceRows - 1));
}

ByteOrderEvidence WeighByteOrder(FitsReader& reader) {
    ByteOrderEvidence evidence;
    std::vector<std::uint8_t> row(reader.state.FitsRowBytes);
    const std::int32_t rows = reader.state.FitsRows;
    for (std::int32_t k = 0; k < EvidenceRowCount(rows); ++k) {
        // A row answered with false leaves the totals untouched.
        if (reader.ReadFitsRow(EvidenceRow(rows, k), row)) AddRowEvidence(row, evidence);
    }
    return evidence;
}

ByteOrder Verdict(const ByteOrderEvidence& evidence) {
    // Plain sums compare fairly, since both cover the same pairs.
    if (evidence.standard < evidence.dos_era) return ByteOrder::kStandard;
    if (evidence.dos_era < evidence.standard) return ByteOrder::kDosEra;
    return ByteOrder::kUndecided;
}

std::string EvidenceText(const ByteOrderEvidence& evidence) {
    // Without pairs both sums are 0, and dividing by 1 prints 0.0.
    const double pairs = evidence.pairs == 0 ? 1 : static_cast<double>(evidence.pairs);
    char text[200];
    std::snprintf(text, sizeof text,
                  "neighbouring pixels differ by %.1f on average read least significant byte "
                  "first, by %.1f most significant byte first (%u rows, %llu pairs)",
                  static_cast<double>(evidence.dos_era) / pairs,
                  static_cast<double>(evidence.standard) / pairs, evidence.rows,
                  static_cast<unsigned long long>(evidence.pairs));
    return text;
}

}  // namespace fits
