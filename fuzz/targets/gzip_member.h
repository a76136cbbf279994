// Bytes as one gzip member, as zlib's deflate writes it at a level and in a way of its own
// (Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY...): the files the fuzz targets and the tests
// compress.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

std::vector<std::uint8_t> GzipMember(std::span<const std::uint8_t> bytes, int level, int strategy);

}  // namespace fuzz
