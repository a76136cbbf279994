/*
 * Turns a driver description into the bytes of a driver file and back, and builds the same
 * description from source text. DriverImageProblem holds the rules that all three ways share:
 * EncodeDriverFile asserts it, while DecodeDriverFile and ParseDriverSource run it last, on the
 * finished image. Encoder and decoder must agree on field order and on the bytes that Crc32
 * covers, so a change to one needs the same change in the other. Nothing here opens files or keeps
 * state between calls.
 */
#include "pc/bgi/driver_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <set>

namespace pc::bgi {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'G', 'V', 'B', 'G', 'I', 0x0D, 0x0A, 0x1A};

// Entry n is what the CRC register becomes when byte n is shifted out bit by bit. For n = 128,
// seven shifts bring the set bit down to bit 0, and the eighth then folds in the polynomial, so
// table[128] is EDB88320h.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table = {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Does no bounds check: the caller must know that `at` + 1 is inside `bytes`. The bytes 20h 03h
// give 0320h, which is 800.
std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Both halves are widened before the shift; a 16-bit half would be promoted to signed int, and
    // shifting it by 16 could run into the sign bit.
    return std::uint32_t{Get16(bytes, at)} | (std::uint32_t{Get16(bytes, at + 2)} << 16);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Mode number 0 is allowed; the other five fields must not be 0. The first zero field found
// decides the message.
std::string ModeProblem(const DriverMode& mode) {
    const std::string which = "mode " + std::to_string(mode.number);
    if (mode.width == 0 || mode.height == 0) return which + " has no pixels";
    if (mode.max_colour == 0) return which + " has fewer than 2 colours";
    if (mode.bytes_per_row == 0) return which + " has rows of 0 bytes";
    if (mode.bank_kb == 0) return which + " has banks of 0 KB";
    return {};
}

// The words of a source line, up to a '#'.
std::vector<std::string_view> Words(std::string_view line) {
    // A '#' cuts the line even in the middle of a word, so "mode#3" leaves only "mode". The words
    // returned are views into the caller's text and last only as long as it does.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
    }
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // Counting '\r' as a blank lets lines that end in CR LF parse like those that end in LF.
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// The whole word must be decimal digits: a sign, an empty word or a tail as in "12x" fails, and so
// does a number too large for 32 bits. `value` may already be overwritten when the answer is false
// because of `max`.
bool ParseNumber(std::string_view word, std::uint32_t max, std::uint32_t& value) {
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end && value <= max;
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Each byte is mixed into the low eight bits, which pick the table entry that replaces eight
    // single-bit steps. Empty input skips the loop and gives 0.
    for (const std::uint8_t byte : bytes)
        crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Lower case is refused, not converted. Graph builds file names from names that pass here, so they
// hold no dot or folder separator.
bool IsDriverName(std::string_view name) {
    if (name.empty() || name.size() > kDriverNameSize) return false;
    for (const char c : name) {
        if (!IsNameCharacter(c)) return false;
    }
    return true;
}

// Reports only the first problem, in the order name, number of modes, then mode by mode.
std::string DriverImageProblem(const DriverImage& image) {
    if (!IsDriverName(image.name)) {
        return "driver name '" + image.name + "' is not 1 to 8 of A-Z, 0-9 and _";
    }
    if (image.modes.empty()) return "the driver offers no mode";
    if (image.modes.size() > kMaxDriverModes) {
        return "the driver offers more than " + std::to_string(kMaxDriverModes) + " modes";
    }
    std::set<std::uint16_t> numbers;
    for (const DriverMode& mode : image.modes) {
        // insert answers false in `second` when the number is already in the set, which is how a
        // repeat shows.
        if (!numbers.insert(mode.number).second) {
            return "mode " + std::to_string(mode.number) + " is listed twice";
        }
        if (std::string problem = ModeProblem(mode); !problem.empty()) return problem;
    }
    return {};
}

std::vector<std::uint8_t> EncodeDriverFile(const DriverImage& image) {
    // The check disappears in builds with NDEBUG, so callers must make sure of it themselves.
    assert(DriverImageProblem(image).empty());
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    Put16(out, kDriverFormatVersion);
    // The field is a fixed eight bytes: "VGA" is written as three letters and five 00h.
    for (std::size_t i = 0; i < kDriverNameSize; ++i) {
        out.push_back(i < image.name.size() ? static_cast<std::uint8_t>(image.name[i]) : 0);
    }
    Put16(out, static_cast<std::uint16_t>(image.modes.size()));
    for (const DriverMode& mode : image.modes) {
        // The order of this list is the record layout; DecodeDriverFile reads the same fields at
        // offsets +0 to +10.
        for (const std::uint16_t field : {mode.number, mode.width, mode.height, mode.max_colour,
                                          mode.bytes_per_row, mode.bank_kb}) {
            Put16(out, field);
        }
    }
    // The check value is computed before Put32 appends anything, so it covers all bytes up to here
    // and not itself.
    Put32(out, Crc32(out));
    return out;
}

std::optional<DriverImage> DecodeDriverFile(std::span<const std::uint8_t> bytes) {
    // This comes first because the reads at fixed offsets below rely on it.
    if (bytes.size() < kDriverHeaderSize + kDriverCheckSize) return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
    if (Get16(bytes, 8) != kDriverFormatVersion) return std::nullopt;
    const std::size_t count = Get16(bytes, 18);
    if (count == 0 || count > kMaxDriverModes) return std::nullopt;
    const std::size_t body = kDriverHeaderSize + count * kDriverModeSize;
    // With one mode the body is 20 + 12 = 32 bytes and the file must have exactly 36. From here on
    // every offset derived from `count` lies inside `bytes`.
    if (bytes.size() != body + kDriverCheckSize) return std::nullopt;
    if (Get32(bytes, body) != Crc32(bytes.first(body))) return std::nullopt;

    DriverImage image;
    std::size_t name_end = 0;
    // A name of the full eight characters has no 00h after it, so the field size ends the search
    // as well.
    while (name_end < kDriverNameSize && bytes[10 + name_end] != 0)
        ++name_end;
    // Letters after the first 00h, as in "AB", 00h, "C", make the file damaged instead of being
    // dropped silently.
    for (std::size_t i = name_end; i < kDriverNameSize; ++i) {
        if (bytes[10 + i] != 0) return std::nullopt;  // the padding is all 00h
    }
    image.name.assign(reinterpret_cast<const char*>(bytes.data() + 10), name_end);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kDriverHeaderSize + i * kDriverModeSize;
        image.modes.push_back({.number = Get16(bytes, at),
                               .width = Get16(bytes, at + 2),
                               .height = Get16(bytes, at + 4),
                               .max_colour = Get16(bytes, at + 6),
                               .bytes_per_row = Get16(bytes, at + 8),
                               .bank_kb = Get16(bytes, at + 10)});
    }
    // A matching check value says nothing about the content: an empty name, a repeated mode number
    // or a zero width is caught only here.
    if (!DriverImageProblem(image).empty()) return std::nullopt;
    return image;
}

// Works line by line and stops at the first error. `error` is written only on failure. The
// "driver" line may stand before, between or after the "mode" lines, so whether it is there at all
// is tested after the loop.
std::optional<DriverImage> ParseDriverSource(std::string_view text, std::string& error) {
    DriverImage image;
    bool named = false;
    std::size_t line_number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // Steps over the newline. For a last line without one, `at` becomes size + 1, which ends
        // the loop too.
        at = end + 1;
        ++line_number;
        const auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(line_number) + ": " + what;
            return std::nullopt;
        };
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        if (words[0] == "driver") {
            if (words.size() != 2) return fail("expected: driver NAME");
            if (named) return fail("the driver is named twice");
            if (!IsDriverName(words[1])) return fail("a driver name is 1 to 8 of A-Z, 0-9 and _");
            image.name = std::string(words[1]);
            named = true;
        } else if (words[0] == "mode") {
            if (words.size() != 7) {
                return fail("expected: mode NUMBER WIDTH HEIGHT COLOURS BYTES-PER-ROW BANK-KB");
            }
            std::array<std::uint32_t, 6> v = {};
            for (std::size_t i = 0; i < v.size(); ++i) {
                // COLOURS, at index 3, is a count and is stored as the highest colour number, one
                // less. So 65536 is allowed here and still fits 16 bits as 65535.
                const std::uint32_t max = i == 3 ? 65536 : 65535;
                if (!ParseNumber(words[i + 1], max, v[i])) {
                    // Built up in steps: GCC 12 at -O3 misreads "'" + std::string as an
                    // overlapping copy (-Wrestrict).
                    std::string message(1, '\'');
                    message += words[i + 1];
                    message += "' is not a number from 0 to " + std::to_string(max);
                    return fail(message);
                }
            }
            // Must come before the subtraction below, where 0 - 1 would wrap and be stored as
            // 65535. A count of 1 becomes max_colour 0 and is refused by DriverImageProblem at the
            // end.
            if (v[3] == 0) return fail("a mode has at least 2 colours");
            image.modes.push_back({.number = static_cast<std::uint16_t>(v[0]),
                                   .width = static_cast<std::uint16_t>(v[1]),
                                   .height = static_cast<std::uint16_t>(v[2]),
                                   .max_colour = static_cast<std::uint16_t>(v[3] - 1),
                                   .bytes_per_row = static_cast<std::uint16_t>(v[4]),
                                   .bank_kb = static_cast<std::uint16_t>(v[5])});
        } else {
            return fail("unknown word '" + std::string(words[0]) + "'");
        }
    }
    if (!named) {
        error = "the source names no driver";
        return std::nullopt;
    }
    // Rules about the description as a whole, such as at least one mode and no repeated number,
    // can be judged only once all lines are read.
    if (std::string problem = DriverImageProblem(image); !problem.empty()) {
        error = problem;
        return std::nullopt;
    }
    return image;
}

}  // namespace pc::bgi
