// Work split into bands, one thread each: the way the pyramid, the planes and the pictures of
// greyview-look use the cores.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace look {

// Runs band(b) for every b in [0, bands), band 0 on the calling thread and each other on a
// thread of its own, and returns when all have ended.
template <typename Band>
void InBands(std::size_t bands, const Band& band) {
    if (bands == 0) return;
    std::vector<std::thread> pool;
    pool.reserve(bands - 1);
    for (std::size_t b = 1; b < bands; ++b)
        pool.emplace_back([&band, b] { band(b); });
    band(0);
    for (std::thread& t : pool)
        t.join();
}

}  // namespace look
