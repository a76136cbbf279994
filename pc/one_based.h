// Arrays indexed from 1, as the viewer's buffers are: element 1 is the first.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

static_assert(std::endian::native == std::endian::little,
              "buffers hold 16-bit values least significant byte first, as the files store them");

template <typename T, std::size_t N>
struct OneBased {
    std::array<T, N> items = {};

    T& operator[](std::size_t i) {
        assert(i >= 1 && i <= N);
        return items[i - 1];
    }

    const T& operator[](std::size_t i) const {
        assert(i >= 1 && i <= N);
        return items[i - 1];
    }

    static constexpr std::size_t size() { return N; }

    std::span<T, N> all() { return items; }

    std::span<const T, N> all() const { return items; }

    // The raw bytes, for block reads straight into the buffer.
    std::span<std::uint8_t> bytes() {
        return {reinterpret_cast<std::uint8_t*>(items.data()), N * sizeof(T)};
    }

    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(items.data()), N * sizeof(T)};
    }

    void fill(const T& value) { items.fill(value); }
};

}  // namespace pc
