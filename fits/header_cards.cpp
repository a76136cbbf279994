// FITS header cards read as they stand, and the signs of a standard FITS file.
//
// A header is a run of 2880-byte blocks of 36 cards; the END card closes it and the rest of its
// block is blank. The data unit follows at the next block: |BITPIX| / 8 bytes times the product
// of NAXIS1 .. NAXISn (none when NAXIS is 0), padded to whole blocks. An extension, when the
// primary header says EXTEND = T, starts right after that padding with a XTENSION card.
#include "fits/header_cards.h"

#include <algorithm>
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
// At 2880 bytes a block this is 188,740,800 bytes, the point where ForEachHeaderCard gives up on a
// file that never shows an END card.
constexpr std::uint64_t kMostHeaderBlocks = 65535;
constexpr std::uint8_t kGzipMagic[2] = {0x1F, 0x8B};

// The result is a view into the card, so it lives only as long as the card's own bytes. Only
// trailing blanks go: "NAXIS   " becomes "NAXIS", and a blank keyword becomes an empty view, which
// callers test for.
std::string_view Keyword(std::string_view card) {
    std::string_view keyword = card.substr(0, kKeywordBytes);
    while (!keyword.empty() && keyword.back() == ' ')
        keyword.remove_suffix(1);
    return keyword;
}

// Strips blanks alone, not tabs or other white space, and copies nothing.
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
    // Eighteen digits stay below 2^63 (about 9.2 * 10^18), so the sum below cannot overflow and
    // callers may negate the result freely. Leading zeros count towards the eighteen.
    if (value.empty() || value.size() > 18) return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
    }
    return negative ? -magnitude : magnitude;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits from `at` on; answers how many.
std::size_t Digits(std::string_view text, std::size_t at) {
    // A start at or past the end of the text answers 0, so callers may step past a sign or a point
    // without checking the length first.
    std::size_t n = 0;
    while (at + n < text.size() && IsDigit(text[at + n]))
        ++n;
    return n;
}

// Judges form only and sets no limit on length, so it accepts long numbers that IntegerValue turns
// down.
bool IsInteger(std::string_view text) {
    std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return Digits(text, at) > 0 && at + Digits(text, at) == text.size();
}

bool IsReal(std::string_view text) {
    std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const std::size_t whole = Digits(text, at);
    at += whole;
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        fraction = Digits(text, at + 1);
        at += 1 + fraction;
    }
    // One digit on either side of the point is enough: "1." and ".5" pass, a lone "." or sign does
    // not.
    if (whole + fraction == 0) return false;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'D')) {
        // The exponent must be a whole integer up to the end of the text: "1.5E+03" leaves "+03",
        // which passes, while "1.5E" leaves nothing and fails.
        return IsInteger(text.substr(at + 1));
    }
    return at == text.size();
}

bool IsComplex(std::string_view text) {
    // The shortest complex value is five characters, such as "(1,2)".
    if (text.size() < 5 || text.front() != '(' || text.back() != ')') return false;
    const std::string_view inside = text.substr(1, text.size() - 2);
    const auto comma = inside.find(',');
    if (comma == std::string_view::npos) return false;
    // The split is at the first comma, so a second one lands in the right-hand part and makes
    // IsReal refuse it.
    return IsReal(Trimmed(inside.substr(0, comma))) && IsReal(Trimmed(inside.substr(comma + 1)));
}

// Two digits at `at` forming a number from `low` to `high`.
bool Number2(std::string_view text, std::size_t at, int low, int high) {
    // The length test comes first and guards both index reads, so a position near the end answers
    // false.
    if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
    const int n = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return n >= low && n <= high;
}

bool IsDate(std::string_view text) {
    if (text.size() == 8 && text[2] == '/' && text[5] == '/') {  // DD/MM/YY
        return Number2(text, 0, 1, 31) && Number2(text, 3, 1, 12) && Number2(text, 6, 0, 99);
    }
    // The length test must stay first, since the fixed positions after it are read without further
    // checks. Digits counts the whole run from the start, so the year has exactly four digits.
    if (text.size() < 10 || Digits(text, 0) != 4 || text[4] != '-' || text[7] != '-' ||
        !Number2(text, 5, 1, 12) || !Number2(text, 8, 1, 31)) {
        return false;
    }
    if (text.size() == 10) return true;
    // Seconds run to 60 to admit a leap second.
    if (text.size() < 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        !Number2(text, 11, 0, 23) || !Number2(text, 14, 0, 59) || !Number2(text, 17, 0, 60)) {
        return false;
    }
    if (text.size() == 19) return true;
    // Here the text is at least 20 characters long, so index 19 exists. The fraction needs at
    // least one digit and must reach the end; a zone letter after the time is refused.
    return text[19] == '.' && Digits(text, 20) > 0 && 20 + Digits(text, 20) == text.size();
}

// The end of a string value that starts with a quote at `at` (the position after its closing
// quote); npos when it is never closed.
std::size_t StringEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != '\'') continue;
        // A doubled quote stands for one quote inside the string, so both are skipped. In
        // 'O''HARA' the quotes at 2 and 3 are passed over, the one at 8 closes the string, and the
        // answer is 9.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

// Columns 1 to 8: the keyword's characters, then only blanks.
bool IsKeyword(std::string_view field) {
    // Without a blank, find gives npos and the minimum makes the length the full field. An
    // entirely blank field has length 0 and passes, which CheckCardSyntax then takes as
    // commentary.
    const std::size_t length = std::min(field.find(' '), field.size());
    // A character after the first blank means the keyword has a gap or does not start in column 1.
    if (field.find_first_not_of(' ', length) != std::string_view::npos) return false;
    for (const char c : field.substr(0, length)) {
        const bool allowed = (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// The value field (columns 11 to 80) holds one value of a FITS type, or none, then only blanks
// or a comment. A date keyword's value is a string that holds a date, or none.
bool IsValueField(std::string_view field, bool date) {
    // The first character that is not blank selects the form: a quote for a string, "(" for a
    // complex value, anything else for a logical or a number. Each branch leaves `end` just past
    // the value, for the common check of what follows.
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ')
        ++at;
    std::size_t end = at;
    if (at < field.size() && field[at] == '\'') {
        end = StringEnd(field, at);
        if (end == std::string_view::npos) return false;
        if (date && !IsDate(StringValueText(field.substr(at, end - at)))) return false;
    } else if (at < field.size() && field[at] == '(') {
        end = field.find(')', at);
        if (date || end == std::string_view::npos) return false;
        ++end;
        if (!IsComplex(field.substr(at, end - at))) return false;
    } else {
        // A bare value stops at a blank or a slash, so "12/ note" yields "12". A blank field or
        // one that opens with a comment yields an empty value, which is accepted as undefined, for
        // date keywords too.
        while (end < field.size() && field[end] != ' ' && field[end] != '/')
            ++end;
        const std::string_view value = field.substr(at, end - at);
        if (!value.empty() &&
            (date || (value != "T" && value != "F" && !IsInteger(value) && !IsReal(value)))) {
            return false;
        }
    }
    while (end < field.size() && field[end] == ' ')
        ++end;
    // After the value only a comment may follow: "12 34" stops at the 3 and is refused.
    return end == field.size() || field[end] == '/';
}

// What one header tells about its HDU.
struct HeaderFacts {
    // Stays empty when no card was read, which callers take as no header at all.
    std::string first_keyword;
    // Empty both when the card is absent and when its value is not an integer; the same holds for
    // naxis.
    std::optional<std::int64_t> bitpix;
    std::optional<std::int64_t> naxis;
    std::vector<std::int64_t> axes;  // NAXIS1, NAXIS2, ... as far as they were given
    bool extend = false;
    bool tile_compressed = false;
    std::string xtension;  // its value, quotes kept
    // The first value that is not empty is kept, and an empty string means none was found. All but
    // origin are the text as it stands in the card; origin has its quotes removed.
    std::string bzero, bscale, blank, origin;
    bool ended = false;
    // Whole blocks, the one with the END card included; meaningful only when `ended` is true.
    std::uint64_t header_bytes = 0;
};

// Takes one card into the facts. Values are copied into strings, because the card is a view of a
// block that the next read overwrites.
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
        // Lengths are taken only in rising order, so axes[i] is always NAXIS(i+1). A repeated or
        // out-of-order card is dropped, and HduEnd then sees a count that differs from NAXIS.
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
        facts.origin = StringValueText(value);
    }
}

// Gathers the facts of one header by running TakeCard over its cards. When the scan stops early,
// the facts gathered so far are still returned, with `ended` false.
HeaderFacts ReadFacts(pc::dos::Runtime& dos, pc::dos::File& file, std::uint64_t offset) {
    HeaderFacts facts;
    std::uint64_t cards = 0;
    facts.ended = ForEachHeaderCard(dos, file, offset, [&](std::string_view card) {
        TakeCard(facts, card);
        ++cards;
        // A header begins with SIMPLE or XTENSION; anything else (a camera image file) is read
        // no further than its first card.
        return cards > 1 || facts.first_keyword == "SIMPLE" || facts.first_keyword == "XTENSION";
    });
    // The count leaves out the END card, hence the plus one after the division. With 35 cards END
    // is the last of block 1 and 35 / 36 + 1 = 1; with 36 it opens block 2 and the result is 2.
    facts.header_bytes = (cards / kFitsCardsPerBlock + 1) * kFitsBlockBytes;
    return facts;
}

// Where the HDU of `facts` at `offset` ends (its data padded to whole blocks); nothing when its
// geometry is incomplete or the sum passes 64 bits.
std::optional<std::uint64_t> HduEnd(const HeaderFacts& facts, std::uint64_t offset) {
    // A header without END has no known length, so nothing can be placed after it.
    if (!facts.ended || !facts.bitpix || !facts.naxis || *facts.naxis < 0) return std::nullopt;
    // Each axis must have given its length, or the product would be too small. NAXIS 0 is let
    // through whatever axis cards there are, since the product then starts at zero.
    if (static_cast<std::size_t>(*facts.naxis) != facts.axes.size() && *facts.naxis != 0) {
        return std::nullopt;
    }
    const std::int64_t bits = *facts.bitpix < 0 ? -*facts.bitpix : *facts.bitpix;
    std::uint64_t bytes = *facts.naxis == 0 ? 0 : static_cast<std::uint64_t>(bits / 8);
    for (const std::int64_t length : facts.axes) {
        if (length < 0) return std::nullopt;
        // The builtin answers true when the product does not fit 64 bits, so a wrapped size never
        // becomes a file position.
        if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(length), &bytes)) {
            return std::nullopt;
        }
    }
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / 4;
    // Three terms of at most a quarter of the range each, plus less than one block of rounding,
    // cannot wrap in the sum below.
    if (bytes > kLargest || facts.header_bytes > kLargest || offset > kLargest) return std::nullopt;
    // Rounds the data up to whole blocks. A 512 by 512 image of 16 bits has 524288 bytes, which
    // fill 183 blocks or 527040 bytes; after a header of one block the next HDU starts at 529920.
    return offset + facts.header_bytes +
           (bytes + kFitsBlockBytes - 1) / kFitsBlockBytes * kFitsBlockBytes;
}

std::string Shown(std::string_view keyword, std::string_view value) {
    return std::string(keyword) + " " + std::string(value);
}

}  // namespace

std::string StringValueText(std::string_view value) {
    std::string text;
    // A value that does not open with a quote is no string and gives an empty text.
    if (value.size() < 2 || value.front() != '\'') return text;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] != '\'') {
            text += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '\'') {
            // Two quotes give one, and the step past the second keeps it from being taken as the
            // closing quote.
            text += '\'';
            ++i;
        } else {
            break;
        }
    }
    // Blanks at the end are padding, so 'IMAGE   ' and 'IMAGE' compare equal; leading blanks are
    // kept.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool ForEachHeaderCard(pc::dos::Runtime& dos, pc::dos::File& file, std::uint64_t offset,
                       const std::function<bool(std::string_view card)>& visit) {
    // One buffer serves all blocks, and each card handed to `visit` is a view into it. A visitor
    // must copy whatever it keeps beyond its own call.
    std::array<std::uint8_t, kFitsBlockBytes> block = {};
    dos.Seek(file, offset);
    for (std::uint64_t b = 0; b < kMostHeaderBlocks; ++b) {
        // A block that comes up short ends the scan, and none of its cards is visited.
        if (dos.BlockRead(file, block, kFitsBlockBytes) != kFitsBlockBytes) return false;
        for (std::size_t k = 0; k < kFitsCardsPerBlock; ++k) {
            const std::string_view card(
                reinterpret_cast<const char*>(block.data()) + k * kFitsCardBytes, kFitsCardBytes);
            // All eight keyword columns are compared, so a keyword that merely begins with END
            // does not close the header. The test precedes the visit, so the END card itself is
            // never passed on.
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
    // Records of one byte make the positions and counts in ForEachHeaderCard plain byte numbers.
    if (dos.TryReset(file, 1) != pc::dos::DosError::kNone) return cards;
    // The answer is not used: without an END card the cards read up to that point are still
    // returned.
    ForEachHeaderCard(dos, file, 0, [&](std::string_view card) {
        cards.emplace_back(card);
        return true;
    });
    dos.Close(file);
    return cards;
}

// The result is a view into `card` and must not outlive it.
std::string_view CardValue(std::string_view card) {
    if (card.size() <= kValueStart) return {};
    const std::string_view keyword = Keyword(card);
    const bool continued = keyword == "CONTINUE" && card.substr(8, 2) == "  ";
    // CONTINUE is the one keyword whose value needs no "= "; it has two blanks in those columns
    // instead.
    if (!continued && card.substr(8, 2) != "= ") return {};
    if (keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY") return {};
    std::string_view value = card.substr(kValueStart);
    bool quoted = false;
    // A slash counts as the start of a comment only outside quotes: 'a/b' / note gives 'a/b'.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\'') quoted = !quoted;  // '' inside a string toggles twice
        if (value[i] == '/' && !quoted) {
            value = value.substr(0, i);
            break;
        }
    }
    return Trimmed(value);
}

CardSyntax CheckCardSyntax(std::string_view card) {
    if (card.size() != kFitsCardBytes) return CardSyntax::kInvalid;
    for (const char c : card) {
        // Where char is signed, bytes from 80h up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) return CardSyntax::kInvalid;
    }
    const std::string_view field = card.substr(0, kKeywordBytes);
    if (!IsKeyword(field)) return CardSyntax::kInvalid;
    const std::string_view keyword = Keyword(card);
    // This must come before the general test for "= ", which would class every proper CONTINUE
    // card as commentary.
    if (keyword == "CONTINUE") {
        if (card.substr(8, 2) != "  ") return CardSyntax::kCommentary;
        const std::string_view value = Trimmed(card.substr(kValueStart));
        // A continuation carries a string and nothing else, so an empty value, which IsValueField
        // alone would accept, is refused here.
        if (value.empty() || value.front() != '\'') return CardSyntax::kInvalid;
        return IsValueField(card.substr(kValueStart), false) ? CardSyntax::kContinue
                                                             : CardSyntax::kInvalid;
    }
    if (keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY" ||
        card.substr(8, 2) != "= ") {
        return CardSyntax::kCommentary;
    }
    return IsValueField(card.substr(kValueStart), keyword.starts_with("DATE"))
               ? CardSyntax::kValue
               : CardSyntax::kInvalid;
}

StandardSignFound FindStandardSign(pc::dos::Runtime& dos, std::string_view file_name) {
    pc::dos::File file;
    dos.Assign(file, file_name);
    if (dos.TryReset(file, 1) != pc::dos::DosError::kNone) return {};
    std::array<std::uint8_t, 2> magic = {};
    // The compressed bytes hold no cards, so this is settled before any header is read. The two
    // bytes need no rewinding, since ForEachHeaderCard seeks to its own offset; a file too short
    // for them goes on and yields no first keyword.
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
    // Stays at its defaults when there is nothing to follow, so the later tests on it simply fail.
    HeaderFacts following;
    // The second header is read only when the first announces extensions and its data size is
    // known. If what stands there is no header, ReadFacts stops after one card. Further extensions
    // are not looked at.
    if (const std::optional<std::uint64_t> end = HduEnd(primary, 0); primary.extend && end) {
        following = ReadFacts(dos, file, *end);
    }
    // The facts own their text, so the file can be closed before they are judged.
    dos.Close(file);

    if (primary.origin == "greyview-export") {
        return {StandardSign::kExportOrigin, "ORIGIN 'greyview-export'"};
    }
    // Must precede the two extension tests: a tile-compressed image sits in an extension and would
    // otherwise be reported as a plain one.
    if (primary.tile_compressed || following.tile_compressed) {
        return {StandardSign::kTileCompressed, "a tile-compressed image"};
    }
    if (!primary.xtension.empty()) {
        return {StandardSign::kExtension, Shown("XTENSION", primary.xtension)};
    }
    if (following.first_keyword == "XTENSION") {
        return {StandardSign::kExtension, "an extension, " + Shown("XTENSION", following.xtension)};
    }
    // The presence of a value counts, not its size: even a BZERO of 0 is a sign. The same goes for
    // BSCALE and BLANK.
    if (!primary.bzero.empty()) return {StandardSign::kBzero, Shown("BZERO", primary.bzero)};
    if (!primary.bscale.empty()) return {StandardSign::kBscale, Shown("BSCALE", primary.bscale)};
    if (!primary.blank.empty()) return {StandardSign::kBlank, Shown("BLANK", primary.blank)};
    // A missing or unreadable NAXIS is no sign; only a number other than 2 is, and BITPIX below is
    // treated alike.
    if (primary.naxis && *primary.naxis != 2) {
        return {StandardSign::kAxes, "NAXIS " + std::to_string(*primary.naxis)};
    }
    if (primary.bitpix && *primary.bitpix != 16) {
        return {StandardSign::kBitpix, "BITPIX " + std::to_string(*primary.bitpix)};
    }
    return {};
}

}  // namespace fits
