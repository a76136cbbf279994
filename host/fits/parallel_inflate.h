// The content of a gzip-compressed file inflated on several cores at once. One deflate stream
// is serial by nature (each block may copy from the 32 KiB before it), so it is cut where its
// blocks begin and inflated in two passes:
//   1. each piece of the file is decoded from the first block that can be found at or after
//      its start, the bytes before it standing as unknown marks; what the piece gives is
//      counted and its last 32 KiB kept, marks and all;
//   2. once the pieces are joined end to end (each must begin where the one before ended: a
//      piece whose found start was no block's is decoded again from the right place), every
//      piece's 32 KiB before it are known, and each piece is decoded once more into its place.
// The content's CRC-32 and length are checked against the member's trailer. Only the first
// member's content is inflated here; a file of several members, a header with a checksum or
// unknown flags, and every damaged or cut stream are left to the serial stream (GzipContent),
// which says what is wrong: the answer is then nullopt, and what was handed out is void.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace host {

struct ParallelInflate {
    unsigned workers = 1;
    // The compressed bytes of a piece; 0 chooses from the file's size and the workers.
    std::uint64_t piece_bytes = 0;
    // Content beyond this many bytes is left to the stream, which inflates only what it needs.
    std::uint64_t most_content = std::numeric_limits<std::uint64_t>::max();
    // Called with each run of the content's bytes as it is inflated, `count` bytes from the
    // content's byte `offset`: from several threads at once, for runs that never overlap, and
    // in no order.
    std::function<void(std::uint64_t offset, const unsigned char* bytes, std::size_t count)> keep;
};

// The size of the content of the gzip file open on `fd` (`file_bytes` long; read with pread
// only), every byte of it handed to `how.keep`; nullopt when it must be inflated as a stream.
std::optional<std::uint64_t> InflateInParallel(int fd, std::uint64_t file_bytes,
                                               const ParallelInflate& how);

}  // namespace host
