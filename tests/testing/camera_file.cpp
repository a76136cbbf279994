/*
 * Gathers the parts of a camera image file in memory and joins them only when Bytes() runs. Title,
 * header lines, filler and cut length are plain settings, so their order against the rows is free,
 * with one exception: Row() and Image() look at the title at the moment of the call, so Title() or
 * Compressed() has to come before them. Whatever the form of a row, it ends as bytes at the end of
 * body_.
 */
#include "tests/testing/camera_file.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

namespace test {

namespace {

// As a signed byte this is -128, which is why steps stop at -127: no delta byte can be taken for
// the escape.
constexpr std::uint8_t kEscape = 0x80;

void PushWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

}  // namespace

std::vector<std::uint8_t> DeltaCode(std::span<const std::uint16_t> pixels) {
    std::vector<std::uint8_t> coded;
    if (pixels.empty()) return coded;
    PushWord(coded, pixels[0]);
    for (std::size_t k = 1; k < pixels.size(); ++k) {
        // The cast to 16 unsigned bits wraps the difference, the second one gives it a sign: 65534
        // to 2 is -65532, wraps to 4 and is coded as +4.
        const auto step =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(pixels[k] - pixels[k - 1]));
        if (step >= -127 && step <= 127) {
            coded.push_back(static_cast<std::uint8_t>(step));
        } else {
            coded.push_back(kEscape);
            // The pixel itself follows the escape, not the step. Pixels 100, 101, 4660 give 64 01
            // 80 34 12 in hex after the low byte's partner 00: six bytes, 64 00 01 80 34 12.
            PushWord(coded, pixels[k]);
        }
    }
    return coded;
}

std::vector<std::uint8_t> RawBytes(std::span<const std::uint16_t> pixels) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels.size() * 2);
    for (const std::uint16_t pixel : pixels)
        PushWord(bytes, pixel);
    return bytes;
}

CameraFile& CameraFile::Title(std::string_view line1) {
    title_ = std::string(line1);
    return *this;
}

CameraFile& CameraFile::Compressed() {
    return Title("greyview test image Compressed");
}

CameraFile& CameraFile::Line(std::string_view text) {
    lines_.emplace_back(text);
    return *this;
}

CameraFile& CameraFile::Key(std::string_view key, std::string_view value) {
    return Line(std::string(key) + " = " + std::string(value) + " ");
}

CameraFile& CameraFile::Key(std::string_view key, long long value) {
    return Key(key, std::to_string(value));
}

CameraFile& CameraFile::Size(long long width, long long height) {
    return Key("Width", width).Key("Height", height);
}

CameraFile& CameraFile::Levels(long long background, long long range) {
    return Key("Background", background).Key("Range", range);
}

CameraFile& CameraFile::HeaderText(std::string_view bytes) {
    // Wins over the title and lines whenever it is called. Row() still chooses its form by title_,
    // not by these bytes.
    explicit_header_ = true;
    header_text_ = std::string(bytes);
    return *this;
}

CameraFile& CameraFile::Filler(std::uint8_t byte) {
    filler_ = byte;
    return *this;
}

CameraFile& CameraFile::Row(std::initializer_list<std::uint16_t> pixels) {
    return Row(std::span<const std::uint16_t>(pixels.begin(), pixels.size()));
}

CameraFile& CameraFile::Row(std::span<const std::uint16_t> pixels) {
    return compressed() ? CodedRow(pixels) : RawRow(pixels);
}

CameraFile& CameraFile::RawRow(std::span<const std::uint16_t> pixels) {
    return Append(RawBytes(pixels));
}

CameraFile& CameraFile::CodedRow(std::span<const std::uint16_t> pixels) {
    return CodedRowBytes(DeltaCode(pixels));
}

CameraFile& CameraFile::CodedRowBytes(std::span<const std::uint8_t> coded) {
    // The failure does not stop the call. At worst a row takes 2 + 3 * (n - 1) bytes, so 21845
    // pixels (65534 bytes) always fit.
    if (coded.size() > 0xFFFF) ADD_FAILURE() << "a coded row holds at most 65535 bytes";
    LengthWord(static_cast<std::uint16_t>(coded.size()));
    return Append(coded);
}

CameraFile& CameraFile::CodedRowBytes(std::initializer_list<std::uint8_t> coded) {
    return CodedRowBytes(std::span<const std::uint8_t>(coded.begin(), coded.size()));
}

CameraFile& CameraFile::LengthWord(std::uint16_t length) {
    PushWord(body_, length);
    return *this;
}

CameraFile& CameraFile::Append(std::span<const std::uint8_t> bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

CameraFile& CameraFile::Append(std::initializer_list<std::uint8_t> bytes) {
    return Append(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

CameraFile& CameraFile::Image(std::uint16_t width, std::uint16_t height,
                              const std::function<std::uint16_t(int x, int y)>& pixel) {
    std::vector<std::uint16_t> row(width);
    // The counters are int because a 16-bit one could never pass a height of 65535. One buffer
    // serves all rows, as Row() copies it into body_.
    for (int y = 1; y <= height; ++y) {
        for (int x = 1; x <= width; ++x)
            row[static_cast<std::size_t>(x - 1)] = pixel(x, y);
        Row(row);
    }
    return *this;
}

CameraFile& CameraFile::CutTo(std::size_t total_bytes) {
    cut_to_ = total_bytes;
    return *this;
}

std::string CameraFile::Header() const {
    std::string text;
    if (explicit_header_) {
        text = header_text_;
    } else {
        text = title_ + "\r\n";
        for (const auto& line : lines_)
            text += line + "\r\n";
    }
    // Text that is too long is reported and cut, so the body still starts at byte 2048.
    if (text.size() > kCameraHeaderBytes) {
        ADD_FAILURE() << "header text of " << text.size() << " bytes does not fit in "
                      << kCameraHeaderBytes;
        text.resize(kCameraHeaderBytes);
    }
    text.resize(kCameraHeaderBytes, static_cast<char>(filler_));
    return text;
}

std::vector<std::uint8_t> CameraFile::Bytes() const {
    const std::string header = Header();
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), body_.begin(), body_.end());
    // Only ever shortens; a cut below 2048 ends the file inside the header.
    if (bytes.size() > cut_to_) bytes.resize(cut_to_);
    return bytes;
}

std::string CameraFile::WriteTo(const TempDir& dir, std::string_view name) const {
    return dir.Write(name, Bytes());
}

}  // namespace test
