// The HDUs of a FITS file walked by our own plain code, before CFITSIO sees any of it: where
// each header and data unit lies, what its mandatory cards say, and the headers CFITSIO is
// known to fail on (refused here with a reason, never handed to it).
//
// A file is a sequence of HDUs, each a header of 2880-byte blocks of 80-character cards ending
// with END, then its data padded to whole blocks. The data of an HDU hold
// |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x NAXISn) bytes (no data when NAXIS is 0). The
// primary HDU begins with SIMPLE, every extension with XTENSION.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The value of a header card as it stands: the text after "= " up to a comment, trimmed;
// a string without its quotes (its doubled quotes made single).
struct CardValue {
    enum class Kind : std::uint8_t { kNone, kText, kString } kind = Kind::kNone;
    std::string text;
};

// A header longer than this many blocks (some 1.4 million cards) is left to CFITSIO.
inline constexpr std::uint64_t kMaxHeaderBlocks = 18000;

// The value of an 80-character card: none when it has no "= " in columns 9 and 10.
CardValue ParseCardValue(std::string_view card);

// Integer value of a card whose value is an integer of up to 18 digits; nullopt otherwise.
std::optional<std::int64_t> IntegerValue(const CardValue& value);

struct HduLayout {
    std::uint32_t number = 0;        // 1 = primary
    std::uint64_t header_start = 0;  // byte offsets in the file's content
    std::uint64_t data_start = 0;
    std::uint64_t data_bytes = 0;  // without the padding
    std::uint64_t next = 0;        // where the next HDU would begin
    std::string xtension;          // empty for the primary HDU
    std::int64_t bitpix = 0;
    std::vector<std::int64_t> axes;  // NAXIS1 ... NAXISn
    bool compressed = false;         // a tile-compressed image (ZIMAGE = T)
    std::int64_t zbitpix = 0;
    std::vector<std::int64_t> zaxes;  // ZNAXIS1 ... ZNAXISn
    std::vector<std::int64_t> tiles;  // ZTILE1 ... ZTILEn, defaults filled in
    std::string zcmptype;
    std::vector<std::pair<std::string, CardValue>> cards;  // every keyword card, in order

    // The axes of the image this HDU holds (ZNAXISn of a compressed image).
    const std::vector<std::int64_t>& ImageAxes() const { return compressed ? zaxes : axes; }

    std::int64_t ImageBitpix() const { return compressed ? zbitpix : bitpix; }

    // True for an image of two axes or more: the primary array, an IMAGE extension or a
    // compressed image.
    bool HoldsImage() const;
    const CardValue* Find(std::string_view keyword) const;
};

// Where the header blocks come from: the block of up to 2880 bytes at `offset` (fewer at the
// end of the content, none beyond it). False when the content could not be read.
using BlockSource = std::function<bool(std::uint64_t offset, std::string& block)>;

struct HduChoice {
    enum class Outcome : std::uint8_t {
        kChosen,     // `hdu` is the image asked for
        kRefused,    // `reason` says why
        kReadError,  // the content could not be read
        kUnsure,     // the headers are not what this walk judges (CFITSIO decides)
    } outcome = Outcome::kUnsure;
    HduLayout hdu;
    std::string reason;
};

// Walks the HDUs from the start: `wanted` 0 chooses the first that holds an image of two axes or
// more, N chooses HDU N, which must hold an image. Every header up to the one chosen is checked.
HduChoice ChooseHdu(const BlockSource& source, std::uint32_t wanted);

}  // namespace host
