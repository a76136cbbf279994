// The two checksums of a PNG file: CRC-32 over every chunk's type and data (the polynomial
// 0x04C11DB7 in its bit-reversed form 0xEDB88320, with the register set to all ones before and
// inverted after, as PNG, gzip and zlib's crc32 use it) and Adler-32 over the uncompressed bytes
// of a zlib stream (two sums modulo 65521: of the bytes plus one, and of those running sums).
// Both go on from a previous value, so a checksum can be made over pieces: Crc32 begins at 0,
// Adler32 at 1. Where the processor has them, carry-less multiplication folds 64 bytes at a time
// for the CRC, and AVX2 sums 32 bytes at a time for Adler-32; the answers are the same.
#pragma once

#include <cstdint>
#include <span>

namespace host {

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

}  // namespace host
