// Delivers image rows from any source into RowBuffer: FITS rows by number, camera rows (raw
// or delta-compressed) in file order, and the rows of the host's standard FITS reading when
// the host offers one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "pc/dos/runtime.h"
#include "pc/one_based.h"
#include "pc/standard_fits.h"

namespace input {

// Room for the longest coded row a length word can announce, plus the two bytes an escape in
// its last position reads beyond it.
inline constexpr std::size_t kCodedRowBytes = 65535 + 2;

// What decoding one coded row made.
struct DecodedRow {
    // Coded bytes taken, an escape's two value bytes included: more than the row's length when
    // an escape in its last two places took bytes from beyond it.
    std::uint32_t used = 0;
    std::uint32_t made = 0;  // pixels made
};

// Decodes the coded row of `row_length` bytes at `coded` into `pixels`, from pixel 1 on: the
// first two bytes are pixel 1 whatever the length (a row of 0 or 1 bytes included), then one
// byte a pixel, a signed difference from the pixel before, or the escape 80h and the pixel in
// two bytes. Reads up to two bytes beyond the row's length; makes at most row_length - 1
// pixels, and at least 1.
DecodedRow DecodeCodedRow(const std::uint8_t* coded, std::uint32_t row_length,
                          std::uint16_t* pixels);

struct RowReaderState {
    std::uint16_t RowLength = 0;  // the length word read ahead of each compressed row
    pc::OneBased<std::uint8_t, kCodedRowBytes> CodedRow = {};
    bool RowsExhausted = false;       // the last row took no byte from the camera file
    std::uint32_t PixelsChanged = 0;  // leading pixels of RowBuffer the last row may have changed
    bool AtFileEnd = false;           // a raw read came up short: the file position is at its end
    // The last compressed row is whole and its own: its length word and coded bytes were all
    // there, it was decoded, took no byte beyond its length and made Width pixels or more, so
    // nothing an earlier row left counts in it.
    bool RowStandsAlone = false;
    bool StandardOpen = false;        // the host's standard FITS reading holds the image
    std::string StandardName = {};    // the name that reading opened the image by
    std::string StandardReason = {};  // why that reading last refused a file or failed a row
};

class RowReader {
public:
    RowReader(core::RunState& run, fits::FitsReader& fits, pc::dos::Runtime& dos,
              pc::StandardFits* standard = nullptr)
        : run_(run), fits_(fits), dos_(dos), standard_(standard) {}

    void ReadImageRow();
    void RewindImage();

    // True only when the last ReadImageRow of a camera image file took no byte at all from the
    // file: RowBuffer is as the row before left it, and so is every later row until
    // RewindImage, since the file has ended. Callers may then treat all remaining rows at once.
    // Raw rows learn of the end from a short read, so they say so one row later than compressed
    // rows; FITS rows never do.
    bool RowsExhausted() const { return state.RowsExhausted; }

    // How many leading pixels of RowBuffer the last ReadImageRow may have changed: every pixel
    // after them is as the row before left it. A file whose rows change only their first pixels
    // (compressed rows of a few coded bytes under a wide header) can so be counted and painted
    // in time that does not grow with Width times Height.
    std::uint32_t PixelsChanged() const { return state.PixelsChanged; }

    // FITS files are read through the host's standard reading instead of the FITS reader.
    bool StandardReading() const { return standard_ != nullptr; }

    // Opens `name` (".fit" appended when it holds no ".") through the standard reading. On
    // kImage the image is the run's FITS image, Width and Height its own; on kRefused
    // StandardReason says why, for the program to word; on kNotFits nothing has happened. A file
    // that cannot be read says why there too and is run-time error 100; a stop asked for while
    // the image was decoded ends the run as a stop does.
    pc::StandardFits::Found OpenStandardImage(std::string_view name);

    bool StandardImageOpen() const { return state.StandardOpen; }

    // The host's reading that holds the open standard image; null when none is open.
    const pc::StandardFits* StandardImage() const {
        return state.StandardOpen ? standard_ : nullptr;
    }

    // The name the standard reading opened: the one typed, ".fit" added where it had no ".".
    const std::string& StandardImageName() const { return state.StandardName; }

    void CloseStandardImage();

    RowReaderState state;

private:
    void ReadStandardRow();
    void ReadRawRow();
    void ReadCompressedRow();

    core::RunState& run_;
    fits::FitsReader& fits_;
    pc::dos::Runtime& dos_;
    pc::StandardFits* standard_;
};

}  // namespace input
