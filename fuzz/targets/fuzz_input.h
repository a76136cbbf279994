// Splits one fuzz input into the values a target needs: fixed-size fields from the front, the
// rest as bytes. Taking past the end gives zeros, so every input, the empty one included, is a
// valid case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

class FuzzInput {
public:
    explicit FuzzInput(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t Byte() {
        if (data_.empty()) return 0;
        const std::uint8_t value = data_.front();
        data_ = data_.subspan(1);
        return value;
    }

    // Least significant byte first.
    std::uint16_t Word() {
        const std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }

    std::uint32_t DoubleWord() {
        const std::uint16_t low = Word();
        return low | (std::uint32_t{Word()} << 16);
    }

    // Up to `count` bytes, fewer when the input ends first.
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, data_.size());
        std::vector<std::uint8_t> bytes(data_.begin(), data_.begin() + static_cast<long>(taken));
        data_ = data_.subspan(taken);
        return bytes;
    }

    std::string Text(std::size_t count) {
        const std::vector<std::uint8_t> bytes = Bytes(count);
        return {bytes.begin(), bytes.end()};
    }

    std::vector<std::uint8_t> Rest() { return Bytes(data_.size()); }

    std::size_t remaining() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace fuzz
