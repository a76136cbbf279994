// The PNG file's checksums against zlib's, over every length around the steps of the wide paths
// (64 bytes a fold, 32 a sum), at every alignment within a vector, from assorted starting
// values, and in pieces as the capture makes them.
#include "host/checksums.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

std::uint32_t ZlibCrc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t ZlibAdler(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(
        adler32(adler, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(Checksums, GiveTheKnownValues) {
    EXPECT_EQ(host::Crc32(0, Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(host::Crc32(0, Bytes("IEND")), 0xAE426082u);  // every PNG file's last four bytes
    EXPECT_EQ(host::Crc32(0, {}), 0u);
    EXPECT_EQ(host::Adler32(1, Bytes("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(host::Adler32(1, {}), 1u);
}

TEST(Checksums, AgreeWithZlibAtEveryLengthAndAlignment) {
    const std::vector<std::uint8_t> noise = Noise(1 << 12, 1);
    for (std::size_t offset = 0; offset < 32; ++offset) {
        for (std::size_t size = 0; size <= 600; ++size) {
            const auto bytes = std::span(noise).subspan(offset, size);
            const auto start = static_cast<std::uint32_t>(size * 40503u);
            ASSERT_EQ(host::Crc32(start, bytes), ZlibCrc(start, bytes))
                << "offset " << offset << ", " << size << " bytes";
            const std::uint32_t adler = (start % 65521) << 16 | (start >> 7) % 65521;
            ASSERT_EQ(host::Adler32(adler, bytes), ZlibAdler(adler, bytes))
                << "offset " << offset << ", " << size << " bytes";
        }
    }
}

// Runs long enough to reduce the sums several times, where they grow fastest: bytes of 255.
TEST(Checksums, AgreeWithZlibOverLongRunsAndInPieces) {
    const std::vector<std::uint8_t> bright(300000, 255);
    EXPECT_EQ(host::Adler32(0xFFF0FFF0, bright), ZlibAdler(0xFFF0FFF0, bright));
    EXPECT_EQ(host::Crc32(0xFFFFFFFF, bright), ZlibCrc(0xFFFFFFFF, bright));

    const std::vector<std::uint8_t> noise = Noise(480601, 2);
    std::uint32_t crc = 0;
    std::uint32_t adler = 1;
    for (std::size_t at = 0, piece = 1; at < noise.size(); at += piece, piece = piece * 3 % 1021) {
        const auto bytes = std::span(noise).subspan(at, std::min(piece, noise.size() - at));
        crc = host::Crc32(crc, bytes);
        adler = host::Adler32(adler, bytes);
    }
    EXPECT_EQ(crc, ZlibCrc(0, noise));
    EXPECT_EQ(adler, ZlibAdler(1, noise));
}

}  // namespace
