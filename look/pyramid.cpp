// The pyramid's levels, each built from the one below in bands of rows, one band per thread,
// into memory the threads are the first to touch.
#include "look/pyramid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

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
    std::size_t width = image_.width;
    std::size_t height = image_.height;
    while ((width > 1 || height > 1) && levels() < most_levels) {
        Means level{.width = (width + 1) / 2, .height = (height + 1) / 2};
        level.values = NewPlane<float>(level.width * level.height);
        const std::size_t bands = std::clamp<std::size_t>(level.height / kMinBandRows, 1, workers);
        const auto halve = [&, out = level.values.get()](std::size_t from, std::size_t to) {
            if (means_.empty() && !image_.values16.empty()) {
                HalveRows(image_.values16.data(), width, height, level.width, out, from, to);
            } else {
                const float* below =
                    means_.empty() ? image_.values.data() : means_.back().values.get();
                HalveRows(below, width, height, level.width, out, from, to);
            }
        };
        std::vector<std::thread> pool;
        for (std::size_t b = 1; b < bands; ++b)
            pool.emplace_back(halve, level.height * b / bands, level.height * (b + 1) / bands);
        halve(0, level.height / bands);
        for (std::thread& t : pool)
            t.join();
        means_.push_back(std::move(level));
        width = means_.back().width;
        height = means_.back().height;
    }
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
