/*
 * Compresses a span of bytes into one gzip member with a single zlib call, and returns an empty
 * vector when setup or compression fails.
 */
#include "fuzz/targets/gzip_member.h"

#include <zlib.h>

namespace fuzz {

std::vector<std::uint8_t> GzipMember(std::span<const std::uint8_t> bytes, int level, int strategy) {
    z_stream stream = {};
    // 15: the largest window; + 16: gzip's wrapper, not zlib's.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK) return {};
    // Sized after deflateInit2, whose settings deflateBound uses, so that one Z_FINISH call has
    // room to end the stream.
    std::vector<std::uint8_t> out(deflateBound(&stream, bytes.size()) + 32);
    std::vector<std::uint8_t> in(bytes.begin(), bytes.end());
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(result == Z_STREAM_END ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

}  // namespace fuzz
