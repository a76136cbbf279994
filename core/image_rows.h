// The rows of the open image as the levels pass and the painting walk them: one by one through
// the row reader, or, for a large image whose rows can be read in any order, in bands shared
// among several threads.
//
// Rows can be read in any order when every one is in the file whole and depends on nothing an
// earlier row left behind: a raw camera file or an original-reading FITS image that holds all
// its rows, a compressed camera file whose rows the histogram pass found all whole and their
// own, or an image of the host's standard reading, whose every row is read whole by number.
// Each thread then reads bands of rows from their places in the file (or from the standard
// reading) and counts them into counts of its own; the counts are added up afterwards, band by
// band. Histogram counts (32 bits) and block sums (modulo 256) come out the same in any order of
// the rows, so the outcome is the one-thread run's to the byte. Everything else (a file cut
// short, rows that repeat or take bytes an earlier row left) is read row by row, and so is a
// standard image whose reading fails a row in the bands: the rows one by one then meet the
// failure where they do, and say why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "input/row_reader.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/runtime.h"
#include "pc/standard_fits.h"

namespace core {

// Reads rows 1 to `last` through the row reader, with CurrentRow set to each, and hands each
// row to `row(r)`. Once a camera file has ended (RowsExhausted), RowBuffer stays as it is for
// every later row: `rest(r, last)` then takes rows r to `last` at once, with CurrentRow left at
// `last`, and no more rows are read.
template <typename Row, typename Rest>
void ReadRowsInOrder(RunState& run, input::RowReader& rows, std::uint32_t last, Row&& row,
                     Rest&& rest) {
    for (std::uint32_t r = 1; r <= last; ++r) {
        run.CurrentRow = static_cast<std::uint16_t>(r);
        rows.ReadImageRow();
        if (rows.RowsExhausted()) {
            run.CurrentRow = static_cast<std::uint16_t>(last);
            rest(r, last);
            return;
        }
        row(r);
    }
}

// Where the rows of the open image stand in its file.
struct RowPlaces {
    enum class Form : std::uint8_t {
        kPixels,    // pixels as they stand, two bytes each, the low byte first
        kCoded,     // a length word, then the coded row (input::DecodeCodedRow)
        kStandard,  // rows of the host's standard reading, by number (pc::StandardFits)
    };
    Form form = Form::kPixels;
    const pc::dos::File* file = nullptr;
    std::string_view place;   // the reader's operation, named when a read fails
    std::uint32_t width = 0;  // pixels a row
    // kPixels: row r (from 1) is the `row_bytes` bytes from byte first + (r - 1) x row_bytes.
    std::uint64_t first = 0;
    std::uint32_t row_bytes = 0;
    // kCoded: row r's length word is at byte starts[r - 1], and its coded bytes end at
    // starts[r].
    const std::vector<std::uint64_t>* starts = nullptr;
    // kStandard: the reading that holds the image, whose rows it shares (SharesRows), read a chunk
    // of rows at a time.
    const pc::StandardFits* standard = nullptr;
};

// Where each row of a compressed camera file starts, found by walking its length words from
// the first row on: the Height + 1 places of LevelsState::RowStarts when every row lies whole
// in the file, none otherwise, and none when a read fails (the rows one by one then meet the
// failure where they do). Whether each row also stands on its own shows only as it is decoded.
std::vector<std::uint64_t> FindCodedRowStarts(const pc::dos::Runtime& dos, const RunState& run);

// The places of rows 1 to `rows` of the open image when they may be read in any order; none
// otherwise. A compressed camera file's rows have places once RowStarts holds them.
std::optional<RowPlaces> PlacesOfRows(const RunState& run, const LevelsState& levels,
                                      const fits::FitsReader& fits, const input::RowReader& reader,
                                      const pc::dos::Runtime& dos, std::uint32_t rows);

// The threads worth starting for `pixels` pixels: the whole square root of the number of
// PixelsPerThread shares they make, at most Threads; one below 8 shares.
unsigned ThreadsFor(std::uint64_t pixels, const BuildSettings& settings);

// How reading rows in bands ended.
struct BandsOutcome {
    enum class Status : std::uint8_t {
        kDone,
        kReadError,  // a read failed: `error`, at row `failed_row`, the first that failed
        // A row was not as its place said (the file changed), or the standard reading failed
        // one: read row by row.
        kChanged,
    };
    Status status = Status::kDone;
    std::uint32_t failed_row = 0;
    pc::dos::DosError error = pc::dos::DosError::kNone;
};

// Counts pixels 1 to Width of rows 1 to `rows` into `histogram` on `threads` threads. Between
// its bands this thread looks at the stop flag, which ends the run as at any read.
BandsOutcome CountRowsInBands(pc::dos::Runtime& dos, const RowPlaces& places, std::uint32_t rows,
                              unsigned threads, HistogramCounts& histogram);

// Sums the shares of the first `pixels` pixels of rows 1 to `rows` into `lines`, Zoom rows to a
// screen row of `columns` bytes (AddRowShares), the screen rows one after another in `lines`,
// which starts all 0 and holds every screen row the rows reach, a last one they do not fill
// included. On a read error every screen row before the failed row's is complete.
BandsOutcome SumRowsInBands(pc::dos::Runtime& dos, const RowPlaces& places, std::uint32_t rows,
                            std::uint32_t pixels, std::uint32_t zoom,
                            const std::vector<std::uint8_t>& shares, unsigned threads,
                            std::span<std::uint8_t> lines);

}  // namespace core
