/*
 * Finds the HDU to decode by reading FITS headers block by block, and refuses those whose numbers
 * are out of range. ChooseHdu starts at byte 0 and lets a Walk collect each header's cards up to
 * END; Layout derives the axes and the data size from them, and CompressedLayout the tiles. The
 * data size gives the start of the next header, so HDUs are read in file order and one that cannot
 * be measured ends the search. kRefused carries a reason, kReadError means the source failed, and
 * kUnsure means the scan gives no verdict of its own.
 */
#include "host/fits_client/header_scan.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "pc/fits_units.h"

namespace host {

namespace {

constexpr std::uint64_t kBlock = pc::kFitsBlockBytes;
constexpr std::size_t kCard = 80;
constexpr std::int64_t kMaxAxes = 999;
// CFITSIO's tile compression knows images of up to six axes.
constexpr std::int64_t kMaxCompressedAxes = 6;
// 67,108,864 pixels, the product of all sides of one tile.
constexpr std::int64_t kMaxTilePixels = std::int64_t{1} << 26;
// A header longer than this many blocks (some 1.4 million cards) is left to CFITSIO.
constexpr std::uint32_t kMaxHdus = 100000;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Returns copies of the text, not views, so the card's memory may be reused afterwards. A quoted
// value loses its quotes and trailing spaces, and a doubled quote stands for one: 'O''HARA  '
// becomes O'HARA. Any other value is cut at the first slash, where the comment begins, and
// trimmed.
CardValue ParseCardValue(std::string_view card) {
    CardValue value;
    // Only "= " in the ninth and tenth columns marks a value. Cards without it, such as COMMENT,
    // return the default value.
    if (card.size() < 10 || card.substr(8, 2) != "= ") return value;
    std::string_view rest = card.substr(10);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '\'') {
        value.kind = CardValue::Kind::kString;
        std::size_t k = 1;
        for (; k < rest.size(); ++k) {
            if (rest[k] != '\'') {
                value.text.push_back(rest[k]);
            } else if (k + 1 < rest.size() && rest[k + 1] == '\'') {
                value.text.push_back('\'');
                // Skips the second quote of the pair, which would otherwise be taken for the
                // closing one.
                ++k;
            } else {
                break;
            }
        }
        while (!value.text.empty() && value.text.back() == ' ')
            value.text.pop_back();
        return value;
    }
    value.kind = CardValue::Kind::kText;
    value.text = std::string(Trim(rest.substr(0, rest.find('/'))));
    return value;
}

namespace {

// A quoted 'T' is a string and does not count as true.
bool IsTrue(const CardValue* value) {
    return value != nullptr && value->kind == CardValue::Kind::kText && value->text == "T";
}

bool ValidBitpix(std::int64_t bitpix) {
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 ||
           bitpix == -64;
}

// a x b, false when it leaves 0 to 2^62.
bool Multiply(std::uint64_t& a, std::uint64_t b) {
    // The division tests the product before it is formed, so it cannot wrap: with a = 2^40 and b =
    // 2^23 the limit for a is 2^39, and the call fails with a unchanged. A zero b skips the
    // division and gives 0.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
    if (b != 0 && a > kLimit / b) return false;
    a *= b;
    return true;
}

// A table extension whose header does not begin with its eight mandatory cards in their
// order (XTENSION, BITPIX, NAXIS, NAXIS1, NAXIS2, PCOUNT, GCOUNT, TFIELDS with a count of 0 to
// 999): CFITSIO's reader then sizes the table's columns by a count it never set.
bool DamagedTableHeader(std::string_view block) {
    const auto keyword = [&](std::size_t card) { return block.substr(card * kCard, 8); };
    if (block.size() < 8 * kCard || keyword(0) != "XTENSION") return false;
    // Columns 11 to 30, the value field. Searching for "TABLE" finds both TABLE and BINTABLE;
    // other extensions are not checked here.
    const std::string_view type = block.substr(10, 20);
    if (type.find("TABLE") == std::string_view::npos) return false;
    constexpr std::string_view kOrder[] = {"BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  ",
                                           "PCOUNT  ", "GCOUNT  ", "TFIELDS "};
    // Card k + 1 must carry keyword k of the list, so a missing, swapped or extra card among the
    // first eight is enough to call the header damaged.
    for (std::size_t k = 0; k < std::size(kOrder); ++k) {
        if (keyword(k + 1) != kOrder[k] || block[(k + 1) * kCard + 8] != '=') return true;
    }
    // Spaces are dropped and a slash ends the number. At most three digits are allowed, so 999
    // passes and 1000 does not; a sign or a decimal point fails the last test.
    std::string digits;
    for (const char ch : block.substr(7 * kCard + 10, 20)) {
        if (ch == '/') break;
        if (ch != ' ') digits.push_back(ch);
    }
    if (digits.empty() || digits.size() > 3) return true;
    return digits.find_first_not_of("0123456789") != std::string::npos;
}

// Reads one header at a time and works out its layout. It keeps nothing from one header to the
// next but the block buffer, which saves allocating it anew.
class Walk {
public:
    explicit Walk(const BlockSource& source) : source_(source) {}

    // Reads the header at `start` into `hdu`. Outcome kChosen means "read and fine".
    HduChoice::Outcome ReadHeader(std::uint64_t start, HduLayout& hdu, std::string& reason);

private:
    HduChoice::Outcome Layout(HduLayout& hdu, std::string& reason);
    HduChoice::Outcome CompressedLayout(HduLayout& hdu, std::string& reason);

    // Held by reference, so the source must outlive the Walk.
    const BlockSource& source_;
    // Overwritten by every block read, which is why the cards are stored as copies.
    std::string block_;
};

HduChoice::Outcome Walk::ReadHeader(std::uint64_t start, HduLayout& hdu, std::string& reason) {
    hdu.header_start = start;
    for (std::uint64_t k = 0;; ++k) {
        // Bounds the search for END, so a file without one is not read through to its end as a
        // header.
        if (k == kMaxHeaderBlocks) return HduChoice::Outcome::kUnsure;
        if (!source_(start + k * kBlock, block_)) return HduChoice::Outcome::kReadError;
        if (block_.size() < kBlock) return HduChoice::Outcome::kUnsure;  // no END: CFITSIO says
        // Only the first block of an extension is tested, because the mandatory cards have to
        // stand at its beginning.
        if (k == 0 && hdu.number > 1 && DamagedTableHeader(block_)) {
            reason = "its extension at byte " + std::to_string(start) +
                     " has a damaged table header (its first eight cards are not the "
                     "mandatory ones)";
            return HduChoice::Outcome::kRefused;
        }
        // The cards are taken in order and END returns at once, so whatever follows it in the
        // block is ignored.
        for (std::size_t c = 0; c < kBlock; c += kCard) {
            const std::string_view card = std::string_view(block_).substr(c, kCard);
            const std::string_view keyword = Trim(card.substr(0, 8));
            if (keyword == "END") {
                // Data begins at the block after the one with END. With FITS blocks of 2880 bytes,
                // a header at 0 whose END is in its third block (k = 2) has its data at 8640.
                hdu.data_start = start + (k + 1) * kBlock;
                return Layout(hdu, reason);
            }
            if (!keyword.empty())
                hdu.cards.emplace_back(std::string(keyword), ParseCardValue(card));
        }
    }
}

// Fills in the sizes from the cards ReadHeader has collected, so it must run after END was found.
// `next` is what ChooseHdu goes on from.
HduChoice::Outcome Walk::Layout(HduLayout& hdu, std::string& reason) {
    const auto integer = [&](std::string_view keyword) -> std::optional<std::int64_t> {
        const CardValue* value = hdu.Find(keyword);
        return value == nullptr ? std::nullopt : IntegerValue(*value);
    };
    // XTENSION is taken from extensions only; a primary header that carries the card does not
    // become a table by it.
    if (hdu.number > 1) {
        const CardValue* type = hdu.Find("XTENSION");
        if (type != nullptr) hdu.xtension = type->text;
    }
    const std::optional<std::int64_t> bitpix = integer("BITPIX");
    const std::optional<std::int64_t> naxis = integer("NAXIS");
    if (!bitpix || !ValidBitpix(*bitpix) || !naxis) return HduChoice::Outcome::kUnsure;
    hdu.bitpix = *bitpix;
    const std::string where = hdu.number == 1
                                  ? std::string("its primary header")
                                  : "its header at byte " + std::to_string(hdu.header_start);
    if (*naxis < 0 || *naxis > kMaxAxes) {
        reason = where + " says NAXIS = " + std::to_string(*naxis) + ", not 0 to 999";
        return HduChoice::Outcome::kRefused;
    }
    // NAXIS = 0 means no data array, not a single element. A side of 0 also makes the product 0.
    std::uint64_t elements = *naxis == 0 ? 0 : 1;
    for (std::int64_t n = 1; n <= *naxis; ++n) {
        const std::string keyword = "NAXIS" + std::to_string(n);
        const std::optional<std::int64_t> side = integer(keyword);
        if (!side || *side < 0) {
            reason = where + " has NAXIS = " + std::to_string(*naxis) + " but no length " +
                     keyword + " of 0 or more";
            return HduChoice::Outcome::kRefused;
        }
        hdu.axes.push_back(*side);
        if (!Multiply(elements, static_cast<std::uint64_t>(*side))) {
            reason = where + " announces more data than any file holds";
            return HduChoice::Outcome::kRefused;
        }
    }
    // A primary HDU is measured without these two. An extension that lacks them gets 0 and 1,
    // which leave its size unchanged.
    const std::int64_t pcount = hdu.number > 1 ? integer("PCOUNT").value_or(0) : 0;
    const std::int64_t gcount = hdu.number > 1 ? integer("GCOUNT").value_or(1) : 1;
    if (pcount < 0 || gcount < 0) return HduChoice::Outcome::kUnsure;
    // Size = (elements + PCOUNT) x GCOUNT x bytes per element. For 100 x 50 floats (BITPIX -32)
    // that is 5000 x 1 x 4 = 20000. Each step is checked before the next one uses its result.
    std::uint64_t bytes = elements;
    const bool fits = (bytes += static_cast<std::uint64_t>(pcount)) >= elements &&
                      Multiply(bytes, static_cast<std::uint64_t>(gcount)) &&
                      Multiply(bytes, static_cast<std::uint64_t>(std::abs(*bitpix) / 8));
    // The limit of 2^61 leaves room for the rounding up to whole blocks below, which therefore
    // cannot overflow.
    if (!fits || bytes > (std::uint64_t{1} << 61)) {
        reason = where + " announces more data than any file holds";
        return HduChoice::Outcome::kRefused;
    }
    hdu.data_bytes = bytes;
    // Data is padded to whole blocks: 20000 bytes in blocks of 2880 take 7 of them, so the next
    // header starts 20160 bytes after data_start.
    hdu.next = hdu.data_start + (bytes + kBlock - 1) / kBlock * kBlock;
    hdu.compressed = hdu.xtension == "BINTABLE" && IsTrue(hdu.Find("ZIMAGE"));
    return hdu.compressed ? CompressedLayout(hdu, reason) : HduChoice::Outcome::kChosen;
}

// The image of a tile-compressed HDU: ZBITPIX, ZNAXIS and its axes, and the tiles. Tile sizes
// must be positive integers (CFITSIO divides by them), a tile at most 2^26 pixels (CFITSIO
// holds a whole tile to deliver any pixel of it), and the Rice parameters ones its decoder
// does not overrun its buffers on: blocks of 16 or 32 pixels of 1, 2, 4 or 8 bytes.
HduChoice::Outcome Walk::CompressedLayout(HduLayout& hdu, std::string& reason) {
    const auto integer = [&](const std::string& keyword) -> std::optional<std::int64_t> {
        const CardValue* value = hdu.Find(keyword);
        return value == nullptr ? std::nullopt : IntegerValue(*value);
    };
    const std::string where = "its compressed image at byte " + std::to_string(hdu.header_start);
    const std::optional<std::int64_t> zbitpix = integer("ZBITPIX");
    const std::optional<std::int64_t> znaxis = integer("ZNAXIS");
    if (!zbitpix || !ValidBitpix(*zbitpix) || !znaxis || *znaxis < 0 ||
        *znaxis > kMaxCompressedAxes) {
        reason = where + " has no valid ZBITPIX, or not 0 to 6 axes in ZNAXIS";
        return HduChoice::Outcome::kRefused;
    }
    hdu.zbitpix = *zbitpix;
    std::int64_t tile_pixels = 1;
    for (std::int64_t n = 1; n <= *znaxis; ++n) {
        const std::string suffix = std::to_string(n);
        const std::optional<std::int64_t> side = integer("ZNAXIS" + suffix);
        if (!side || *side < 0) {
            reason = where + " has no length ZNAXIS" + suffix + " of 0 or more";
            return HduChoice::Outcome::kRefused;
        }
        hdu.zaxes.push_back(*side);
        const CardValue* tile_card = hdu.Find("ZTILE" + suffix);
        // Without a ZTILE card a tile is one row of the image: the full first side, and 1 along
        // every other axis. A first side of 0 is raised to 1 so that the default passes the test
        // for a positive size.
        const std::optional<std::int64_t> tile =
            tile_card == nullptr
                ? std::optional<std::int64_t>(n == 1 ? std::max<std::int64_t>(*side, 1) : 1)
                : IntegerValue(*tile_card);
        if (!tile || *tile < 1) {
            reason = where + " has a tile size ZTILE" + suffix + " that is not a positive integer";
            return HduChoice::Outcome::kRefused;
        }
        // The single size is tested first, so both factors are at most 2^26 and the product at
        // most 2^52, which cannot overflow. A tile of 8192 x 8192 is exactly 2^26 and passes; 8192
        // x 8193 is refused.
        if (*tile > kMaxTilePixels || (tile_pixels *= *tile) > kMaxTilePixels) {
            reason = "its compressed image has tiles of more than 2^26 pixels";
            return HduChoice::Outcome::kRefused;
        }
        hdu.tiles.push_back(*tile);
    }
    const CardValue* type = hdu.Find("ZCMPTYPE");
    hdu.zcmptype = type != nullptr ? type->text : std::string();
    // The parameters checked below belong to Rice compression; other types are accepted without
    // looking at them.
    if (hdu.zcmptype != "RICE_1" && hdu.zcmptype != "RICE_ONE") return HduChoice::Outcome::kChosen;
    // ZNAMEk and ZVALk form pairs numbered from 1, and the first missing ZNAMEk ends the list.
    for (int k = 1; k <= 999; ++k) {
        const CardValue* name = hdu.Find("ZNAME" + std::to_string(k));
        if (name == nullptr) break;
        // A missing or non-integer value becomes -1, which is none of the permitted sizes. A
        // BLOCKSIZE or BYTEPIX without a usable value is thus refused, while other names are
        // passed over.
        const std::int64_t value = integer("ZVAL" + std::to_string(k)).value_or(-1);
        if (name->text == "BLOCKSIZE" && value != 16 && value != 32) {
            reason = "its Rice-compressed tiles have a block size other than 16 or 32";
            return HduChoice::Outcome::kRefused;
        }
        if (name->text == "BYTEPIX" && value != 1 && value != 2 && value != 4 && value != 8) {
            reason = "its Rice-compressed tiles have a pixel size other than 1, 2, 4 or 8 bytes";
            return HduChoice::Outcome::kRefused;
        }
    }
    return HduChoice::Outcome::kChosen;
}

}  // namespace

std::optional<std::int64_t> IntegerValue(const CardValue& value) {
    if (value.kind != CardValue::Kind::kText) return std::nullopt;
    std::string_view text = value.text;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A number of up to 18 digits is below 2^63, so the conversion cannot overflow. An empty text
    // or a lone minus sign has no digits and gives no value.
    const std::size_t digits = text.size() - (text.starts_with('-') ? 1 : 0);
    if (digits == 0 || digits > 18) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be consumed: "16.0" stops at the point and gives no value instead of 16.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

bool HduLayout::HoldsImage() const {
    // A table counts as an image only when it is a compressed one, and fewer than two axes do not
    // count for any kind.
    const bool image_kind = number == 1 || xtension == "IMAGE" || compressed;
    return image_kind && ImageAxes().size() >= 2;
}

// When a keyword is repeated the first card wins. The pointer leads into `cards`, so it is invalid
// once that vector grows; null means the keyword is absent.
const CardValue* HduLayout::Find(std::string_view keyword) const {
    const auto it = std::find_if(cards.begin(), cards.end(),
                                 [&](const auto& card) { return card.first == keyword; });
    return it == cards.end() ? nullptr : &it->second;
}

HduChoice ChooseHdu(const BlockSource& source, std::uint32_t wanted) {
    Walk walk(source);
    HduChoice choice;
    std::uint64_t start = 0;
    std::string first;
    for (std::uint32_t number = 1; number <= kMaxHdus; ++number) {
        // The primary HDU is read without this test. For the others the block is fetched here and
        // again by ReadHeader.
        if (number > 1) {
            // A next HDU begins with XTENSION; anything else ends the file's HDUs.
            if (!source(start, first)) {
                choice.outcome = HduChoice::Outcome::kReadError;
                return choice;
            }
            if (!first.starts_with("XTENSION=")) break;
        }
        HduLayout hdu;
        hdu.number = number;
        choice.outcome = walk.ReadHeader(start, hdu, choice.reason);
        if (choice.outcome != HduChoice::Outcome::kChosen) {
            // On failure only the number and the start are passed on, not the partly filled
            // layout. A damaged HDU stops the search even if the one wanted comes later, since its
            // size is needed to get there.
            choice.hdu.number = number;  // where the walk stopped
            choice.hdu.header_start = start;
            return choice;
        }
        // With `wanted` 0 the first HDU holding an image is taken. With a number the position
        // alone decides, so the test that follows can fail only in that case.
        const bool asked = wanted == 0 ? hdu.HoldsImage() : number == wanted;
        if (asked) {
            if (!hdu.HoldsImage()) {
                choice.outcome = HduChoice::Outcome::kRefused;
                choice.reason =
                    "its HDU " + std::to_string(number) + " is not an image of two or more axes";
                return choice;
            }
            choice.hdu = std::move(hdu);
            return choice;
        }
        // `next` lies at least one header block further on, so the walk moves forward even through
        // HDUs without data.
        start = hdu.next;
    }
    // Reached when the HDUs end before a match: HDU 5 of a file with three gives "it holds no HDU
    // 5". Running through all kMaxHdus ends here too.
    choice.outcome = HduChoice::Outcome::kRefused;
    choice.reason = wanted == 0 ? "it holds no image of two or more axes"
                                : "it holds no HDU " + std::to_string(wanted);
    return choice;
}

}  // namespace host
