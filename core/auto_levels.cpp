// Automatic display levels: Bottom where a quarter of all pixels lie below, Top where 99.99 %
// of them do, both on multiples of 4, from a histogram of the whole image.
#include <array>
#include <cstdint>
#include <limits>

#include "core/program_driver.h"

namespace core {

namespace {

constexpr std::uint32_t kLastBin = 16383;

using Bins = std::array<std::uint32_t, 16384>;

// Counts the first `width` pixels of a row. Odd and even pixels go to separate tables, so that
// neighbours of the same value, the rule in sky images, do not wait for each other's count.
void CountRow(Bins& even, Bins& odd, const std::uint16_t* pixels, std::uint32_t width) {
    std::uint32_t* even_bins = even.data();
    std::uint32_t* odd_bins = odd.data();
    std::uint32_t c = 0;
    for (; c + 2 <= width; c += 2) {
        ++even_bins[pixels[c] >> 2];
        ++odd_bins[pixels[c + 1] >> 2];
    }
    if (c < width) ++even_bins[pixels[c] >> 2];
}

// Adds `times` to the bin of each of the first `width` pixels.
void CountRepeatedRow(Bins& bins, const std::uint16_t* pixels, std::uint32_t width,
                      std::uint32_t times) {
    for (std::uint32_t c = 0; c < width; ++c)
        bins[pixels[c] >> 2] += times;
}

}  // namespace

void ProgramDriver::FindAutoLevels() {
    const std::uint32_t width = run.Width;
    const std::uint32_t height = run.Height;
    const std::uint16_t* pixels = run.RowBuffer.items.data();

    // The histogram pass. Once a camera file has ended, every later row repeats the last one:
    // they are all counted at once. Each count fits in 32 bits: at most 65535 x 65535.
    Bins odd = {};
    for (std::uint32_t row = 1; row <= height; ++row) {
        run.CurrentRow = static_cast<std::uint16_t>(row);
        rows.ReadImageRow();
        if (rows.RowsExhausted()) {
            run.CurrentRow = static_cast<std::uint16_t>(height);
            CountRepeatedRow(run.Histogram, pixels, width, height - row + 1);
            break;
        }
        CountRow(run.Histogram, odd, pixels, width);
    }
    for (std::uint32_t bin = 0; bin <= kLastBin; ++bin)
        run.Histogram[bin] += odd[bin];

    // The thresholds. HighCount is formed in 80-bit extended precision, in this order: each
    // product rounded to nearest, the result truncated. 1075 rows of 400 give 429956.
    static_assert(std::numeric_limits<long double>::digits == 64);
    const std::uint64_t pixel_count = std::uint64_t{width} * height;
    levels.LowCount = static_cast<std::int64_t>(pixel_count / 4);
    const long double rows_share = static_cast<long double>(run.Height) * 0.9999L;
    levels.HighCount = static_cast<std::int64_t>(rows_share * static_cast<long double>(run.Width));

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

    rows.RewindImage();
}

}  // namespace core
