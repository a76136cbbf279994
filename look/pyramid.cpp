// The pyramid's levels, each built from the one below, in bands of rows, one band per thread,
// into memory the threads are the first to touch.
#include "look/pyramid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

#include "look/bands.h"
#include "look/plane_memory.h"

namespace look {

namespace {

// Rows per band below which a thread of its own costs more than it saves.
constexpr std::size_t kMinBandRows = 16;

// A value, or 0 for a pixel without one; and whether it has one (1 or 0).
float Present(float v) {
    return std::isnan(v) ? 0.0f : v;
}

float Counted(float v) {
    return std::isnan(v) ? 0.0f : 1.0f;
}

// The mean of up to four values leaving out those without one: NaN (0 / 0) when all lack one.
// Written without branches so that a row of them is computed several at once.
float Mean(float a, float b, float c, float d) {
    return (((Present(a) + Present(b)) + Present(c)) + Present(d)) /
           (((Counted(a) + Counted(b)) + Counted(c)) + Counted(d));
}

float Mean(float a, float b) {
    return (Present(a) + Present(b)) / (Counted(a) + Counted(b));
}

float Mean(float a) {
    return Present(a) / Counted(a);
}

// 16-bit values all have a value: the sums are whole numbers, exact in a float.
float Mean(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    return static_cast<float>(a + b + c + d) / 4.0f;
}

float Mean(std::uint16_t a, std::uint16_t b) {
    return static_cast<float>(a + b) / 2.0f;
}

float Mean(std::uint16_t a) {
    return static_cast<float>(a);
}

// Rows [first, last) of the level of `below_width` x `below_height` values halved into `out`:
// each the mean of a 2 x 2 block, and at an odd right or bottom edge of the 2 x 1, 1 x 2 or
// 1 x 1 block that is left.
template <typename T>
void HalveRows(const T* below, std::size_t below_width, std::size_t below_height,
               std::size_t out_width, float* out, std::size_t first, std::size_t last) {
    const std::size_t pairs = below_width / 2;  // output columns of two input columns
    for (std::size_t y = first; y < last; ++y) {
        const T* row0 = below + 2 * y * below_width;
        float* target = out + y * out_width;
        if (2 * y + 1 < below_height) {
            const T* row1 = row0 + below_width;
            for (std::size_t x = 0; x < pairs; ++x)
                target[x] = Mean(row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]);
            if (pairs < out_width) target[pairs] = Mean(row0[2 * pairs], row1[2 * pairs]);
        } else {
            for (std::size_t x = 0; x < pairs; ++x)
                target[x] = Mean(row0[2 * x], row0[2 * x + 1]);
            if (pairs < out_width) target[pairs] = Mean(row0[2 * pairs]);
        }
    }
}

}  // namespace

unsigned ThreadCount(unsigned threads) {
    if (threads != 0) return threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

Pyramid::Pyramid(Image image, unsigned threads, std::size_t most_levels)
    : image_(std::move(image)) {
    assert((image_.values16.empty() ? image_.values.size() : image_.values16.size()) ==
           image_.width * image_.height);
    const unsigned workers = ThreadCount(threads);
    // Every level's size first, and its memory, left for the threads to touch first.
    for (std::size_t width = image_.width, height = image_.height;
         (width > 1 || height > 1) && levels() < most_levels;) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        means_.push_back({.width = width, .height = height});
        means_.back().values = NewPlane<float>(width * height);
    }
    if (means_.empty()) return;
    // Rows [first, last) of level k (from 1) made from level k - 1.
    const auto halve = [this](std::size_t k, std::size_t first, std::size_t last) {
        const Level below = level(k - 1);
        float* out = means_[k - 1].values.get();
        if (below.values16.empty()) {
            HalveRows(below.values.data(), below.width, below.height, means_[k - 1].width, out,
                      first, last);
        } else {
            HalveRows(below.values16.data(), below.width, below.height, means_[k - 1].width, out,
                      first, last);
        }
    };
    // The first `fused` levels are built band by band: a band of level 1 whose rows start and
    // end at multiples of 2^(fused - 1) holds all the rows its part of each level up to `fused`
    // is made from, so one thread makes all of them, without waiting for the others.
    const std::size_t rows1 = means_[0].height;
    std::size_t fused = 1;
    while (fused < means_.size() && (rows1 >> fused) >= 4 * std::size_t{workers})
        ++fused;
    const std::size_t unit = std::size_t{1} << (fused - 1);  // level-1 rows
    const std::size_t units = (rows1 + unit - 1) / unit;
    const std::size_t bands =
        std::clamp<std::size_t>(rows1 / kMinBandRows, 1, std::min<std::size_t>(workers, units));
    const auto band = [&](std::size_t b) {
        const std::size_t first = units * b / bands * unit;
        const std::size_t last = b + 1 == bands ? rows1 : units * (b + 1) / bands * unit;
        for (std::size_t k = 1; k <= fused; ++k) {
            halve(k, first >> (k - 1), b + 1 == bands ? means_[k - 1].height : last >> (k - 1));
        }
    };
    InBands(bands, band);
    // The levels above are small: one thread.
    for (std::size_t k = fused + 1; k <= means_.size(); ++k)
        halve(k, 0, means_[k - 1].height);
}

Level Pyramid::level(std::size_t k) const {
    assert(k < levels());
    if (k == 0) {
        return {.width = image_.width,
                .height = image_.height,
                .values = image_.values,
                .values16 = image_.values16};
    }
    const Means& m = means_[k - 1];
    return {.width = m.width,
            .height = m.height,
            .values = std::span<const float>(m.values.get(), m.width * m.height)};
}

}  // namespace look
