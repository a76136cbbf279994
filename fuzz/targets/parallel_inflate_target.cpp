// Fuzz target of the decoder's inflating of gzip content on several threads. The first byte
// says how the file is made: its low bits zlib's level and way of compressing the rest of the
// input, or (bit 3) the rest of the input is the file itself; bits 4 and 5 the size of the
// pieces. The next four bytes damage the file: where, and the bits that flip there. Whatever
// the file, an answer is zlib's: the content zlib inflates from the file's one member, every
// byte of it handed out exactly once; and a member zlib wrote and nobody damaged has one.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "fuzz/targets/fuzz_input.h"
#include "fuzz/targets/gzip_member.h"
#include "fuzz/targets/targets.h"
#include "host/fits/parallel_inflate.h"
#include "host/posix.h"

namespace fuzz {

namespace {

struct Way {
    int level;
    int strategy;
};

constexpr std::array<Way, 8> kWays = {{{6, Z_DEFAULT_STRATEGY},
                                       {1, Z_DEFAULT_STRATEGY},
                                       {9, Z_DEFAULT_STRATEGY},
                                       {0, Z_DEFAULT_STRATEGY},
                                       {6, Z_FIXED},
                                       {6, Z_HUFFMAN_ONLY},
                                       {6, Z_RLE},
                                       {4, Z_FILTERED}}};

// zlib's content of the file's first member; false when zlib does not reach its end.
bool ZlibContent(std::vector<std::uint8_t> file, std::vector<std::uint8_t>& content) {
    z_stream stream = {};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
    stream.next_in = file.data();
    stream.avail_in = static_cast<uInt>(file.size());
    std::array<std::uint8_t, 1 << 16> chunk = {};
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        content.insert(content.end(), chunk.data(),
                       chunk.data() + (chunk.size() - stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in > 0) result = Z_OK;
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace

Verdict ParallelInflate(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    const std::uint8_t how = input.Byte();
    const std::uint32_t damage_at = input.Word() | std::uint32_t{input.Byte()} << 16;
    const std::uint8_t flips = input.Byte();
    const std::vector<std::uint8_t> rest = input.Rest();
    const bool raw = (how & 8) != 0;
    std::vector<std::uint8_t> file =
        raw ? rest : GzipMember(rest, kWays[how & 7].level, kWays[how & 7].strategy);
    if (flips != 0 && !file.empty()) file[damage_at % file.size()] ^= flips;

    const int fd = ::memfd_create("parallel-inflate", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (host::WriteAll(fd, {reinterpret_cast<const char*>(file.data()), file.size()}) != 0) {
        ::close(fd);
        return {};
    }
    constexpr std::array<std::uint64_t, 4> kPieces = {64, 700, 4096, 1 << 20};
    std::vector<std::uint8_t> expected;
    const bool zlib_ends = ZlibContent(file, expected);
    std::vector<std::uint8_t> content(expected.size() + 1, 0);
    std::vector<std::atomic<std::uint8_t>> times(content.size());
    std::atomic<bool> beyond{false};
    const host::ParallelInflate way{
        .workers = 3,
        .piece_bytes = kPieces[(how >> 4) & 3],
        .keep = [&](std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
            if (offset + count > expected.size()) {
                beyond = true;
                return;
            }
            for (std::size_t k = 0; k < count; ++k) {
                content[offset + k] = bytes[k];
                times[offset + k].fetch_add(1);
            }
        }};
    const std::optional<std::uint64_t> size = host::InflateInParallel(fd, file.size(), way);
    ::close(fd);
    if (!size) {
        return !raw && flips == 0 ? "a member zlib wrote left to the stream" : "";
    }
    if (!zlib_ends) return "an answer where zlib finds the member damaged or cut";
    if (beyond || *size != expected.size()) return "content of another length than zlib's";
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (times[k] != 1) return "a byte of the content handed out other than once";
        if (content[k] != expected[k]) return "content other than zlib's";
    }
    return {};
}

}  // namespace fuzz
