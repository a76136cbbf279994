// FITS files made in code, two ways.
//
// A standard writer (CFITSIO) for files as observatories and cameras make them:
//
//     test::FitsImage image{.bitpix = 16, .axes = {512, 3}};
//     image.pixel = [](long x, long y) { return double(x + 10 * y); };  // FITS values
//     const std::string path = test::WriteFitsImage(dir, "sky.fit", image);
//
// and hand-made blocks for what a standard writer never produces (a SIMPLE card without T in
// column 30, lower-case keywords, cards out of order, no END card, a header cut short):
//
//     test::FitsBlocks fits = test::FitsBlocks::Primary(16, 3, 2);  // five leading cards
//     fits.Card("HISTORY made by hand").End();                        // END, header padded
//     fits.ViewerRows(3, 2, [](int x, int y) { return std::uint16_t(x * y); }).PadData();
//     fits.WriteTo(dir, "IMAGE.fit");
//
// A FITS file is a sequence of 2880-byte blocks. The header is 36 cards of 80 characters per
// block: keyword in columns 1..8 (space-padded), "= " in columns 9..10, a fixed-format value
// right-justified to column 30, then an optional " / comment". The data starts at the block after
// the one holding the END card; the last data block is padded with zero bytes.
//
// The viewer takes row bytes as they stand, least significant byte first, so a standard
// big-endian 16-bit value s reaches it byte-swapped. ViewerRows() writes the bytes the viewer
// reads as the given values; FitsValueForViewer() gives the FITS value a standard writer must
// store to the same effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fits/header_cards.h"
#include "tests/testing/support.h"

namespace test {

inline constexpr std::size_t kFitsBlockBytes = fits::kFitsBlockBytes;
inline constexpr std::size_t kFitsCardBytes = fits::kFitsCardBytes;
inline constexpr std::size_t kFitsCardsPerBlock = fits::kFitsCardsPerBlock;

// ---- Cards.
// `text` padded with spaces to 80 characters (a longer text is a test fault).
std::string FitsCard(std::string_view text);
// "KEYWORD = " then `value` right-justified to end in column 30, then " / comment" if given.
std::string FitsValueCard(std::string_view keyword, std::string_view value,
                          std::string_view comment = {});
std::string FitsValueCard(std::string_view keyword, long long value, std::string_view comment = {});

// ---- Hand-made files.
class FitsBlocks {
public:
    FitsBlocks() = default;

    // SIMPLE = T, BITPIX, NAXIS = 2, NAXIS1, NAXIS2: the five leading cards, in fixed format.
    static FitsBlocks Primary(long long bitpix, long long naxis1, long long naxis2);
    // A whole BITPIX 16 image of `width` x `height` pixels whose bytes the viewer reads as
    // pixel(x, y) (from 1): header, END, rows, data padding.
    static FitsBlocks ViewerImage(std::uint16_t width, std::uint16_t height,
                                  const std::function<std::uint16_t(int x, int y)>& pixel);

    // ---- Header.
    FitsBlocks& Card(std::string_view text);  // any card, padded to 80 characters
    FitsBlocks& Key(std::string_view keyword, long long value, std::string_view comment = {});
    FitsBlocks& Key(std::string_view keyword, std::string_view value,
                    std::string_view comment = {});
    // `count` cards "COMMENT filler n" (n from 1), to move END further on.
    FitsBlocks& Fillers(std::size_t count);
    // The END card, then spaces to the end of its block.
    FitsBlocks& End();
    // Spaces (or `fill`) to the end of the current block; nothing at a block boundary.
    FitsBlocks& PadBlock(char fill = ' ');

    // ---- Data.
    FitsBlocks& Data(std::span<const std::uint8_t> bytes);
    FitsBlocks& Data(std::initializer_list<std::uint8_t> bytes);
    // `height` rows of `width` 16-bit pixels, each as two bytes the viewer reads as
    // pixel(x, y) (from 1): least significant byte first.
    FitsBlocks& ViewerRows(std::uint16_t width, std::uint16_t height,
                           const std::function<std::uint16_t(int x, int y)>& pixel);
    // Zero bytes to the end of the current block.
    FitsBlocks& PadData();
    // The file ends after `total_bytes` bytes, however much was added.
    FitsBlocks& CutTo(std::size_t total_bytes);

    // ---- Results.
    std::size_t size() const { return bytes_.size(); }

    std::vector<std::uint8_t> Bytes() const;
    // Writes the file into `dir` and answers its full path.
    std::string WriteTo(const TempDir& dir, std::string_view name) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t cut_to_ = SIZE_MAX;
};

// ---- Files from the standard writer.
// True when the tests were built with CFITSIO; tests that use WriteFitsImage start with
// GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev").
extern const bool kHaveCfitsio;

// The standard writer's image type for unsigned 16-bit pixels: BITPIX 16 and BZERO 32768, each
// value v stored as the signed v - 32768.
inline constexpr int kUnsignedShortImage = 20;

struct FitsImage {
    int bitpix = 16;                  // 8, 16, 32, -32, -64, or kUnsignedShortImage
    std::vector<long> axes = {4, 3};  // NAXIS1, NAXIS2, ...
    // The FITS value of pixel (x, y), both from 1; y runs on through the rows of later planes
    // (NAXIS3 and up). Zero everywhere when empty.
    std::function<double(long x, long y)> pixel = {};
    // Integer keywords written after the standard ones, in order.
    std::vector<std::pair<std::string, long long>> keys = {};
    // COMMENT cards written after the keys, in order.
    std::vector<std::string> comments = {};
};

// Writes `image` into `dir` with CFITSIO (replacing a file of that name) and answers its full
// path; a CFITSIO failure fails the test.
std::string WriteFitsImage(const TempDir& dir, std::string_view name, const FitsImage& image);

// The signed 16-bit FITS value whose big-endian bytes the viewer reads as `viewer`.
inline double FitsValueForViewer(std::uint16_t viewer) {
    const auto swapped = static_cast<std::uint16_t>((viewer >> 8) | (viewer << 8));
    return static_cast<double>(static_cast<std::int16_t>(swapped));
}

// The file at `path` cut to its first `bytes` bytes.
void CutFile(const std::string& path, std::size_t bytes);

}  // namespace test
