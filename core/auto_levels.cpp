// Automatic display levels: Bottom where a quarter of all pixels lie below, Top where 99.99 %
// of them do, both on multiples of 4, from a histogram of the whole image.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/image_rows.h"
#include "core/pixel_loops.h"
#include "core/program_driver.h"
#include "core/unchanged_tail.h"
#include "input/camera_header.h"

namespace core {

namespace {

constexpr std::uint32_t kLastBin = 16383;

}  // namespace

void CountRow(HistogramCounts& histogram, std::span<const std::uint16_t> pixels) {
    // One table, four pixels a step. Neighbours of the same value, the rule in sky images, add
    // to the same counter one after another, yet splitting the table in two (odd and even
    // pixels) measured slower, on camera values and on byte-swapped FITS values alike.
    std::uint32_t* bins = histogram.data();
    const std::uint16_t* v = pixels.data();
    const std::size_t width = pixels.size();
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
        ++bins[v[c] >> 2];
        ++bins[v[c + 1] >> 2];
        ++bins[v[c + 2] >> 2];
        ++bins[v[c + 3] >> 2];
    }
    for (; c < width; ++c)
        ++bins[v[c] >> 2];
}

void CountRepeatedRow(HistogramCounts& histogram, std::span<const std::uint16_t> pixels,
                      std::uint32_t times) {
    for (const std::uint16_t v : pixels)
        histogram[v >> 2] += times;
}

void ProgramDriver::FindAutoLevels() {
    CountHistogram();
    SetLevelThresholds();
    SearchLevels();
    rows.RewindImage();
}

void ProgramDriver::CountHistogram() {
    const std::uint32_t width = run.Width;
    const std::uint32_t height = run.Height;
    levels.RowStartsSought = true;
    if (const unsigned threads = ThreadsFor(std::uint64_t{width} * height, settings); threads > 1) {
        // A compressed file's rows are found first; the bands show whether each stands on its
        // own, and only then do their places stay for the painting.
        levels.RowStarts = FindCodedRowStarts(pc_.dos, run);
        if (const auto places = PlacesOfRows(run, levels, fits, rows, pc_.dos, height)) {
            const BandsOutcome outcome =
                CountRowsInBands(pc_.dos, *places, height, threads, run.Histogram);
            if (outcome.status == BandsOutcome::Status::kReadError) {
                run.CurrentRow = static_cast<std::uint16_t>(outcome.failed_row);
                const pc::dos::Runtime::Place place(pc_.dos, places->place);
                pc_.dos.RunError(outcome.error);
            }
            if (outcome.status == BandsOutcome::Status::kDone) {
                run.CurrentRow = static_cast<std::uint16_t>(height);
                return;
            }
            // A row takes something from an earlier one, or the file is no longer as it was
            // found: row by row.
        }
    }

    const std::uint16_t* pixels = run.RowBuffer.items.data();
    // A tail of unchanged pixels is kept aside as pixel values and counted once for the rows it
    // stands through. Each count fits in 32 bits: at most 65535 x 65535.
    UnchangedTail tail(width);
    std::vector<std::uint16_t> tail_pixels;
    const auto count_tail = [&](std::uint32_t, std::uint32_t tail_rows) {
        CountRepeatedRow(run.Histogram, tail_pixels, tail_rows);
    };
    const auto take_tail = [&](std::uint32_t start) {
        tail_pixels.assign(pixels + start, pixels + width);
    };
    // The places of compressed rows, for the painting, while every row stands on its own.
    levels.RowStarts.clear();
    if (run.CompressedRows && !run.FitsMode) {
        levels.RowStarts.reserve(std::size_t{height} + 1);
        levels.RowStarts.push_back(input::kCameraRowsStart);
    }
    ReadRowsInOrder(
        run, rows, height,
        [&](std::uint32_t) {
            if (!levels.RowStarts.empty() && rows.state.RowStandsAlone) {
                levels.RowStarts.push_back(levels.RowStarts.back() + 2 + rows.state.RowLength);
            } else {
                levels.RowStarts.clear();
            }
            const std::uint32_t start = tail.NextRow(rows.PixelsChanged(), count_tail, take_tail);
            CountRow(run.Histogram, {pixels, start});
        },
        [&](std::uint32_t first, std::uint32_t last) {
            // The file has ended: the rest repeat the last row, and they are counted at once.
            levels.RowStarts.clear();
            tail.Flush(count_tail);
            CountRepeatedRow(run.Histogram, {pixels, width}, last - first + 1);
        });
    tail.Flush(count_tail);
}

void ProgramDriver::SetLevelThresholds() {
    // HighCount is formed in 80-bit extended precision, in this order: each product rounded to
    // nearest, the result truncated. 1075 rows of 400 give 429956.
    static_assert(std::numeric_limits<long double>::digits == 64);
    const std::uint64_t pixel_count = std::uint64_t{run.Width} * run.Height;
    levels.LowCount = static_cast<std::int64_t>(pixel_count / 4);
    const long double rows_share = static_cast<long double>(run.Height) * 0.9999L;
    levels.HighCount = static_cast<std::int64_t>(rows_share * static_cast<long double>(run.Width));
}

void ProgramDriver::SearchLevels() {
    // The lower search. Bin 0 cannot set Bottom: the loop runs while Bottom is still 0, so a
    // crossing there leaves 0 and the next bin sets 4.
    std::uint32_t bin = 0;
    while (run.Bottom == 0 && bin <= kLastBin) {
        levels.RunningCount += run.Histogram[bin];
        if (levels.RunningCount > levels.LowCount) run.Bottom = static_cast<std::uint16_t>(bin * 4);
        ++bin;
    }
    // The upper search goes on from the bin after the one that set Bottom, with the running
    // count as it stands; at or above its threshold is enough.
    while (run.Top == 255 && bin <= kLastBin) {
        levels.RunningCount += run.Histogram[bin];
        if (levels.RunningCount >= levels.HighCount) run.Top = static_cast<std::uint16_t>(bin * 4);
        ++bin;
    }
    run.Range = static_cast<std::uint16_t>(run.Top - run.Bottom);  // modulo 65536
}

}  // namespace core
