// FITS header cards read as they stand, and the signs of a standard FITS file.
//
// A header is a run of 2880-byte blocks of 36 cards; the END card closes it and the rest of its
// block is blank. The data unit follows at the next block: |BITPIX| / 8 bytes times the product
// of NAXIS1 .. NAXISn (none when NAXIS is 0), padded to whole blocks. An extension, when the
// primary header says EXTEND = T, starts right after that padding with a XTENSION card.
#include "fits/header_cards.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace fits {

namespace {

constexpr std::size_t kKeywordBytes = 8;
constexpr std::size_t kValueStart = 10;  // columns 11 to 80, from 0
constexpr std::uint64_t kMostHeaderBlocks = 65535;
constexpr std::uint8_t kGzipMagic[2] = {0x1F, 0x8B};

std::string_view Keyword(std::string_view card) {
    std::string_view keyword = card.substr(0, kKeywordBytes);
    while (!keyword.empty() && keyword.back() == ' ')
        keyword.remove_suffix(1);
    return keyword;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A whole decimal integer value with an optional sign; nothing for anything else.
std::optional<std::int64_t> IntegerValue(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const bool negative = value.front() == '-';
    if (value.front() == '+' || value.front() == '-') value.remove_prefix(1);
    if (value.empty() || value.size() > 18) return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
    }
    return negative ? -magnitude : magnitude;
}

// The text of a string value without its quotes and trailing blanks ('' stands for one quote).
std::string StringText(std::string_view value) {
    std::string text;
    if (value.size() < 2 || value.front() != '\'') return text;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] != '\'') {
            text += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '\'') {
            text += '\'';
            ++i;
        } else {
            break;
        }
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// What one header tells about its HDU.
struct HeaderFacts {
    std::string first_keyword;
    std::optional<std::int64_t> bitpix;
    std::optional<std::int64_t> naxis;
    std::vector<std::int64_t> axes;  // NAXIS1, NAXIS2, ... as far as they were given
    bool extend = false;
    bool tile_compressed = false;
    std::string xtension;  // its value, quotes kept
    std::string bzero, bscale, blank, origin;
    bool ended = false;
    std::uint64_t header_bytes = 0;
};

void TakeCard(HeaderFacts& facts, std::string_view card) {
    const std::string_view keyword = Keyword(card);
    const std::string_view value = CardValue(card);
    if (facts.first_keyword.empty()) facts.first_keyword = std::string(keyword);
    if (keyword == "BITPIX") {
        facts.bitpix = IntegerValue(value);
    } else if (keyword == "NAXIS") {
        facts.naxis = IntegerValue(value);
    } else if (keyword.starts_with("NAXIS") && keyword.size() > 5) {
        const std::optional<std::int64_t> axis = IntegerValue(keyword.substr(5));
        const std::optional<std::int64_t> length = IntegerValue(value);
        if (axis && length && *axis == static_cast<std::int64_t>(facts.axes.size()) + 1) {
            facts.axes.push_back(*length);
        }
    } else if (keyword == "EXTEND") {
        facts.extend = value == "T";
    } else if (keyword == "ZIMAGE") {
        facts.tile_compressed = value == "T";
    } else if (keyword == "XTENSION") {
        facts.xtension = std::string(value);
    } else if (keyword == "BZERO" && facts.bzero.empty()) {
        facts.bzero = std::string(value);
    } else if (keyword == "BSCALE" && facts.bscale.empty()) {
        facts.bscale = std::string(value);
    } else if (keyword == "BLANK" && facts.blank.empty()) {
        facts.blank = std::string(value);
    } else if (keyword == "ORIGIN" && facts.origin.empty()) {
        facts.origin = StringText(value);
    }
}

HeaderFacts ReadFacts(pc::dos::Runtime& dos, pc::dos::File& file, std::uint64_t offset) {
    HeaderFacts facts;
    std::uint64_t cards = 0;
    facts.ended = ForEachHeaderCard(dos, file, offset, [&](std::string_view card) {
        TakeCard(facts, card);
        ++cards;
        return true;
    });
    facts.header_bytes = (cards / kFitsCardsPerBlock + 1) * kFitsBlockBytes;
    return facts;
}

// Where the HDU of `facts` at `offset` ends (its data padded to whole blocks); nothing when its
// geometry is incomplete or the sum passes 64 bits.
std::optional<std::uint64_t> HduEnd(const HeaderFacts& facts, std::uint64_t offset) {
    if (!facts.ended || !facts.bitpix || !facts.naxis || *facts.naxis < 0) return std::nullopt;
    if (static_cast<std::size_t>(*facts.naxis) != facts.axes.size() && *facts.naxis != 0) {
        return std::nullopt;
    }
    const std::int64_t bits = *facts.bitpix < 0 ? -*facts.bitpix : *facts.bitpix;
    std::uint64_t bytes = *facts.naxis == 0 ? 0 : static_cast<std::uint64_t>(bits / 8);
    for (const std::int64_t length : facts.axes) {
        if (length < 0) return std::nullopt;
        if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(length), &bytes)) {
            return std::nullopt;
        }
    }
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / 4;
    if (bytes > kLargest || facts.header_bytes > kLargest || offset > kLargest) return std::nullopt;
    return offset + facts.header_bytes +
           (bytes + kFitsBlockBytes - 1) / kFitsBlockBytes * kFitsBlockBytes;
}

std::string Shown(std::string_view keyword, std::string_view value) {
    return std::string(keyword) + " " + std::string(value);
}

}  // namespace

bool ForEachHeaderCard(pc::dos::Runtime& dos, pc::dos::File& file, std::uint64_t offset,
                       const std::function<bool(std::string_view card)>& visit) {
    std::array<std::uint8_t, kFitsBlockBytes> block = {};
    dos.Seek(file, offset);
    for (std::uint64_t b = 0; b < kMostHeaderBlocks; ++b) {
        if (dos.BlockRead(file, block, kFitsBlockBytes) != kFitsBlockBytes) return false;
        for (std::size_t k = 0; k < kFitsCardsPerBlock; ++k) {
            const std::string_view card(
                reinterpret_cast<const char*>(block.data()) + k * kFitsCardBytes, kFitsCardBytes);
            if (card.starts_with("END     ")) return true;
            if (!visit(card)) return false;
        }
    }
    return false;
}

std::vector<std::string> ReadHeaderCards(pc::dos::Runtime& dos, std::string_view file_name) {
    std::vector<std::string> cards;
    pc::dos::File file;
    dos.Assign(file, file_name);
    if (dos.TryReset(file, 1) != pc::dos::DosError::kNone) return cards;
    ForEachHeaderCard(dos, file, 0, [&](std::string_view card) {
        cards.emplace_back(card);
        return true;
    });
    dos.Close(file);
    return cards;
}

std::string_view CardValue(std::string_view card) {
    if (card.size() <= kValueStart || card.substr(8, 2) != "= ") return {};
    const std::string_view keyword = Keyword(card);
    if (keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY") return {};
    std::string_view value = card.substr(kValueStart);
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\'') quoted = !quoted;  // '' inside a string toggles twice
        if (value[i] == '/' && !quoted) {
            value = value.substr(0, i);
            break;
        }
    }
    return Trimmed(value);
}

StandardSignFound FindStandardSign(pc::dos::Runtime& dos, std::string_view file_name) {
    pc::dos::File file;
    dos.Assign(file, file_name);
    if (dos.TryReset(file, 1) != pc::dos::DosError::kNone) return {};
    std::array<std::uint8_t, 2> magic = {};
    if (dos.BlockRead(file, magic, 2) == 2 && magic[0] == kGzipMagic[0] &&
        magic[1] == kGzipMagic[1]) {
        dos.Close(file);
        return {StandardSign::kGzip, "gzip-compressed"};
    }
    const HeaderFacts primary = ReadFacts(dos, file, 0);
    if (primary.first_keyword != "SIMPLE" && primary.first_keyword != "XTENSION") {
        dos.Close(file);
        return {};
    }
    HeaderFacts following;
    if (const std::optional<std::uint64_t> end = HduEnd(primary, 0); primary.extend && end) {
        following = ReadFacts(dos, file, *end);
    }
    dos.Close(file);

    if (primary.origin == "greyview-export") {
        return {StandardSign::kExportOrigin, "ORIGIN 'greyview-export'"};
    }
    if (primary.tile_compressed || following.tile_compressed) {
        return {StandardSign::kTileCompressed, "a tile-compressed image"};
    }
    if (!primary.xtension.empty()) {
        return {StandardSign::kExtension, Shown("XTENSION", primary.xtension)};
    }
    if (following.first_keyword == "XTENSION") {
        return {StandardSign::kExtension, "an extension (XTENSION " + following.xtension + ")"};
    }
    if (!primary.bzero.empty()) return {StandardSign::kBzero, Shown("BZERO", primary.bzero)};
    if (!primary.bscale.empty()) return {StandardSign::kBscale, Shown("BSCALE", primary.bscale)};
    if (!primary.blank.empty()) return {StandardSign::kBlank, Shown("BLANK", primary.blank)};
    if (primary.naxis && *primary.naxis != 2) {
        return {StandardSign::kAxes, "NAXIS " + std::to_string(*primary.naxis)};
    }
    if (primary.bitpix && *primary.bitpix != 16) {
        return {StandardSign::kBitpix, "BITPIX " + std::to_string(*primary.bitpix)};
    }
    return {};
}

}  // namespace fits
