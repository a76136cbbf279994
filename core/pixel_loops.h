// The per-pixel loops of the levels pass and of the painting, apart from the rows they work on,
// so that they can be timed on their own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/run_state.h"

namespace core {

// Adds 1 to the bin (value shifted right by 2) of each pixel.
void CountRow(HistogramCounts& histogram, std::span<const std::uint16_t> pixels);

// Adds `times` to the bin of each pixel: a row that repeats `times` times.
void CountRepeatedRow(HistogramCounts& histogram, std::span<const std::uint16_t> pixels,
                      std::uint32_t times);

// The share of every pixel value in its screen pixel, modulo 256: 0 below Bottom,
// SaturationStep above Top, in between 255 (v - Bottom) div ScaleDivisor. Worked out once per
// image, so the per-pixel work is one look-up and one add.
std::vector<std::uint8_t> BuildShareTable(const RunState& run, const PaintState& paint);

// Adds the shares of the first `pixels` values of `row` into `line`: each run of `zoom` pixels
// into one byte, modulo 256, every share truncated on its own.
void AddRowShares(std::span<const std::uint16_t> row, std::uint32_t pixels, std::uint32_t zoom,
                  const std::vector<std::uint8_t>& shares, std::span<std::uint8_t> line);

}  // namespace core
