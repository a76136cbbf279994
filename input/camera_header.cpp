// The camera image file.
//
//     offset 0     2048 bytes of header: text lines, then filler of no meaning
//     offset 2048  the rows, row 1 first, Height rows of Width pixels
//
// Header text: a line ends at CR (an LF right after it belongs to the line end); Ctrl-Z ends
// the text. Line 1 selects compressed rows when it contains "Compressed" (exact case). Lines 2
// to 30 are key lines, "KEY = VALUE?", where KEY is the text before the first blank, the
// character right after the first "=" is skipped, and the last character of the line is not
// part of the value. Later lines are never read. The keys, case-sensitive:
//
//     Range       span of pixel values between black and white
//     Background  background level, lowered by 50 when above 50
//     Width       pixels per row
//     Height      rows
//
// Values are decimal reals rounded half to even; the low 16 bits of the rounded value are kept.
// A value that is not a number, or whose rounded value lies outside the signed 32-bit range,
// stores 0.
//
// Raw rows: Width pixels of 16 bits, least significant byte first. Compressed rows: a 16-bit
// length L, then L coded bytes: pixel 1 in two bytes, then one code per further pixel, either
// a signed delta byte (-127..+127, added modulo 65536) or the escape 80h and the pixel itself
// in two bytes.
#include "input/camera_header.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "input/file_lookup.h"
#include "input/parse_real.h"

namespace input {

namespace {

struct HeaderKey {
    std::string_view keyword;
    std::uint8_t code;  // 0: no key
};

constexpr std::array<HeaderKey, 5> HeaderKeys = {{
    {"UNK", 0},
    {"Range", 1},
    {"Background", 2},
    {"Width", 3},
    {"Height", 4},
}};

constexpr int kLastKeyLine = 30;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint16_t kBackgroundLowering = 50;

std::uint8_t KeyCode(std::string_view keyword) {
    for (const auto& key : HeaderKeys) {
        if (key.keyword == keyword) return key.code;
    }
    return 0;
}

// The value text of a key line: from the second character after the first "=" to the
// last-but-one character of the line. Without an "=" it starts at the line's second character.
std::string_view ValueText(std::string_view line) {
    const std::size_t equals = line.find('=');
    const std::size_t start = equals == std::string_view::npos ? 1 : equals + 2;  // from 0
    const std::size_t stop = line.size() > 0 ? line.size() - 1 : 0;  // the last char is left out
    if (start >= stop) return {};
    return line.substr(start, stop - start);
}

// Rounded half to even into 32 bits, keeping the low 16 bits; 0 outside the signed 32-bit range.
std::uint16_t RoundedWord(long double value) {
    long double rounded = std::floor(value);
    const long double fraction = value - rounded;  // exact
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(rounded, 2.0L) != 0.0L)) rounded += 1.0L;
    if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L)) return 0;
    const auto whole = static_cast<std::int32_t>(rounded);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFFu);
}

}  // namespace

std::vector<std::string> CameraHeader::ReadHeaderLines() {
    const pc::dos::Runtime::Place place(dos_, "ReadHeaderLines");
    pc::dos::File file;
    dos_.Assign(file, run_.CameraFile.name);
    dos_.Reset(file, 1, pc::dos::Access::kRead);
    std::vector<std::uint8_t> bytes(kCameraRowsStart);
    bytes.resize(dos_.BlockRead(file, bytes, kCameraRowsStart));
    dos_.Close(file);
    return CameraHeaderLines(bytes);
}

bool CameraHeader::ReadCameraHeader(std::string_view name) {
    const pc::dos::Runtime::Place place(dos_, "ReadCameraHeader");
    pc::dos::TextFile header;
    if (!OpenTextSearched(dos_, "", header, name)) return false;
    run_.CameraMode = true;
    had_width_ = false;
    had_height_ = false;

    if (dos_.ReadTextLine(header).find("Compressed") != std::string::npos) {
        run_.CompressedRows = true;
    }
    for (int line_number = 2; line_number <= kLastKeyLine; ++line_number) {
        const std::string line = dos_.ReadTextLine(header);
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::uint8_t code = KeyCode(std::string_view(line).substr(0, blank));
        if (code == 0) continue;
        const std::uint16_t value = RoundedWord(ParseReal(ValueText(line)));
        switch (code) {
        case 1: run_.Range = value; break;
        case 2: run_.Background = value; break;
        case 3:
            run_.Width = value;
            had_width_ = true;
            break;
        case 4:
            run_.Height = value;
            had_height_ = true;
            break;
        default: break;
        }
    }
    dos_.CloseText(header);

    if (run_.Background > kBackgroundLowering) {
        run_.Background = static_cast<std::uint16_t>(run_.Background - kBackgroundLowering);
    }

    // The rows: a second opening of the same file, as typed, for reading only. Records of one
    // byte for compressed rows, of one pixel for raw rows; either way the rows start at 2048.
    const std::uint32_t record_size = CameraRecordSize(run_.CompressedRows);
    dos_.Assign(run_.CameraFile, name);
    dos_.Reset(run_.CameraFile, record_size, pc::dos::Access::kRead);
    dos_.Seek(run_.CameraFile, kCameraRowsStart / record_size);
    return true;
}

std::vector<std::string> CameraHeaderLines(std::span<const std::uint8_t> header) {
    header = header.first(std::min<std::size_t>(header.size(), kCameraRowsStart));
    // The text: up to a Ctrl-Z, found as the text-file rule finds it, then without its filler.
    std::size_t end = 0;
    for (;;) {
        const pc::dos::TextLineEnd found = pc::dos::FindTextLineEnd(header.subspan(end));
        end += found.length;
        if (found.by != pc::dos::TextLineEnd::By::kCr) break;
        ++end;
    }
    const auto is_filler = [](std::uint8_t b) {
        return b == 0 || b == ' ' || b == kCarriageReturn || b == pc::dos::kLineFeed;
    };
    while (end > 0 && is_filler(header[end - 1]))
        --end;
    const std::span<const std::uint8_t> text = header.first(end);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const pc::dos::TextLineEnd found = pc::dos::FindTextLineEnd(text.subspan(at));
        lines.emplace_back(reinterpret_cast<const char*>(text.data()) + at, found.length);
        at += found.length;
        if (found.by != pc::dos::TextLineEnd::By::kCr) break;
        ++at;
        if (at < text.size() && text[at] == pc::dos::kLineFeed) ++at;
    }
    return lines;
}

}  // namespace input
