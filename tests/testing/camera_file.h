// Camera image files made in code: a header of text lines padded to 2048 bytes, then raw or
// delta-coded rows, or any bytes a test wants to put after the header.
//
//     test::CameraFile image;                      // raw rows, no keys
//     image.Compressed().Size(3, 2).Levels(1000, 255);
//     image.Row({100, 101, 4660}).Row({7, 7, 7});  // coded, since the file says Compressed
//     const std::string path = image.WriteTo(dir, "sky.cam");
//
// Header lines end in CR LF. The filler after the text is Ctrl-Z bytes unless a test picks
// another byte, so by default the header reader meets the end of the text right after the
// last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testing/support.h"

namespace test {

inline constexpr std::size_t kCameraHeaderBytes = 2048;
inline constexpr std::uint8_t kCtrlZ = 0x1A;

// The coded bytes of one compressed row (without its length word): pixel 1 as two bytes, then
// a signed delta byte per pixel, or the escape 80h and the pixel itself where the step does not
// fit in -127..+127 (steps wrap modulo 65536, so 65535 -> 0 is +1).
std::vector<std::uint8_t> DeltaCode(std::span<const std::uint16_t> pixels);

// Pixels as raw row bytes: two per pixel, least significant first.
std::vector<std::uint8_t> RawBytes(std::span<const std::uint16_t> pixels);

class CameraFile {
public:
    CameraFile() = default;

    // ---- Header.
    // Line 1: "Compressed" on it selects compressed rows. The default is a title without it.
    CameraFile& Title(std::string_view line1);
    // Line 1 becomes "greyview test image Compressed", and Row() codes its rows.
    CameraFile& Compressed();
    // One more header line (line 2 on), written as given, CR LF added.
    CameraFile& Line(std::string_view text);
    // A key line as cameras write it: "KEY = VALUE " (the last blank closes the value).
    CameraFile& Key(std::string_view key, std::string_view value);
    CameraFile& Key(std::string_view key, long long value);
    CameraFile& Size(long long width, long long height);        // Width and Height keys
    CameraFile& Levels(long long background, long long range);  // Background and Range keys
    // The header as these exact bytes instead of the lines (padded to 2048 with the filler).
    CameraFile& HeaderText(std::string_view bytes);
    // The byte that pads the header text to 2048 bytes (Ctrl-Z unless set).
    CameraFile& Filler(std::uint8_t byte);

    // ---- After the header.
    // A row in the file's own form: raw, or delta-coded with its length word when the header
    // says Compressed.
    CameraFile& Row(std::initializer_list<std::uint16_t> pixels);
    CameraFile& Row(std::span<const std::uint16_t> pixels);
    CameraFile& RawRow(std::span<const std::uint16_t> pixels);
    CameraFile& CodedRow(std::span<const std::uint16_t> pixels);
    // A compressed row from hand-made coded bytes; the length word is their count.
    CameraFile& CodedRowBytes(std::span<const std::uint8_t> coded);
    CameraFile& CodedRowBytes(std::initializer_list<std::uint8_t> coded);
    // A length word alone (least significant byte first), for rows that lie about their length.
    CameraFile& LengthWord(std::uint16_t length);
    // Any bytes, as given.
    CameraFile& Append(std::span<const std::uint8_t> bytes);
    CameraFile& Append(std::initializer_list<std::uint8_t> bytes);
    // `height` rows of `width` pixels in the file's own form, pixel (x, y) counted from 1.
    CameraFile& Image(std::uint16_t width, std::uint16_t height,
                      const std::function<std::uint16_t(int x, int y)>& pixel);
    // The file ends after `total_bytes` bytes (header included), however much was added.
    CameraFile& CutTo(std::size_t total_bytes);

    // ---- Results.
    std::vector<std::uint8_t> Bytes() const;
    // Writes the file into `dir` and answers its full path.
    std::string WriteTo(const TempDir& dir, std::string_view name) const;

    bool compressed() const { return title_.find("Compressed") != std::string::npos; }

private:
    std::string Header() const;

    std::string title_ = "greyview test image";
    std::vector<std::string> lines_;
    bool explicit_header_ = false;
    std::string header_text_;
    std::uint8_t filler_ = kCtrlZ;
    std::vector<std::uint8_t> body_;
    std::size_t cut_to_ = SIZE_MAX;
};

}  // namespace test
