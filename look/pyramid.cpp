// The pyramid's levels, each built from the one below in bands of rows, one band per thread.
#include "look/pyramid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

namespace look {

namespace {

// Rows per band below which a thread of its own costs more than it saves.
constexpr std::size_t kMinBandRows = 16;

// Rows [first, last) of the level of `below_width` x `below_height` pixels halved into `out`.
void HalveRows(std::span<const float> below, std::size_t below_width, std::size_t below_height,
               std::size_t out_width, std::span<float> out, std::size_t first, std::size_t last) {
    for (std::size_t y = first; y < last; ++y) {
        const std::size_t y0 = 2 * y;
        const std::size_t y1 = std::min(y0 + 1, below_height - 1);
        const float* row0 = below.data() + y0 * below_width;
        const float* row1 = below.data() + y1 * below_width;
        const bool two_rows = y1 != y0;
        float* target = out.data() + y * out_width;
        for (std::size_t x = 0; x < out_width; ++x) {
            const std::size_t x0 = 2 * x;
            const bool two_columns = x0 + 1 < below_width;
            float sum = 0;
            int count = 0;
            const auto add = [&](float v) {
                if (!std::isnan(v)) {
                    sum += v;
                    ++count;
                }
            };
            add(row0[x0]);
            if (two_columns) add(row0[x0 + 1]);
            if (two_rows) {
                add(row1[x0]);
                if (two_columns) add(row1[x0 + 1]);
            }
            target[x] = count == 0 ? std::nanf("") : sum / static_cast<float>(count);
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
    assert(image_.values.size() == image_.width * image_.height);
    const unsigned workers = ThreadCount(threads);
    std::size_t width = image_.width;
    std::size_t height = image_.height;
    std::span<const float> below = image_.values;
    while ((width > 1 || height > 1) && levels() < most_levels) {
        Means level{.width = (width + 1) / 2, .height = (height + 1) / 2};
        level.values.resize(level.width * level.height);
        const std::size_t bands = std::clamp<std::size_t>(level.height / kMinBandRows, 1, workers);
        std::vector<std::thread> pool;
        for (std::size_t b = 1; b < bands; ++b) {
            pool.emplace_back(HalveRows, below, width, height, level.width,
                              std::span<float>(level.values), level.height * b / bands,
                              level.height * (b + 1) / bands);
        }
        HalveRows(below, width, height, level.width, level.values, 0, level.height / bands);
        for (std::thread& t : pool)
            t.join();
        means_.push_back(std::move(level));
        width = means_.back().width;
        height = means_.back().height;
        below = means_.back().values;
    }
}

Level Pyramid::level(std::size_t k) const {
    assert(k < levels());
    if (k == 0) return {.width = image_.width, .height = image_.height, .values = image_.values};
    const Means& m = means_[k - 1];
    return {.width = m.width, .height = m.height, .values = m.values};
}

}  // namespace look
