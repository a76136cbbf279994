/*
 * Inflates a gzip file in order through one zlib stream, reading the file by offset in 64 KiB
 * chunks. Ensure and Skip both loop over Inflate, which calls Refill whenever the input runs dry,
 * so the three share one position in the content and none can go back. Once the ended flag is set,
 * later calls produce nothing more and still report success; only a failed read is reported as
 * failure.
 */
#include "host/fits/gzip_content.h"

#include <algorithm>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

#include "host/posix.h"

namespace host {

namespace {

// The compressed file is read this much at a time.
constexpr std::size_t kInputBytes = std::size_t{1} << 16;
// Content grows its buffer, and goes nowhere, this much at a time.
constexpr std::size_t kStepBytes = std::size_t{1} << 20;

}  // namespace

GzipContent::GzipContent(int fd) : fd_(fd), in_(kInputBytes) {
    // 15: the largest window, which any gzip stream fits; + 16: gzip's wrapper, not zlib's.
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) damaged_ = ended_ = true;
}

GzipContent::~GzipContent() {
    inflateEnd(&stream_);
}

// Overwrites the input buffer, so it is called only when avail_in is 0. At the file's end it
// succeeds with avail_in still 0, which callers must check.
bool GzipContent::Refill() {
    const ssize_t got = ReadAt(fd_, in_.data(), in_.size(), offset_);
    if (got < 0) return false;
    offset_ += static_cast<std::uint64_t>(got);
    stream_.next_in = in_.data();
    stream_.avail_in = static_cast<uInt>(got);
    return true;
}

std::int64_t GzipContent::Inflate(unsigned char* into, std::size_t room) {
    std::size_t done = 0;
    while (done < room && !ended_) {
        if (stream_.avail_in == 0) {
            if (!Refill()) return -1;
            if (stream_.avail_in == 0) {
                ended_ = true;  // cut short: the content ends here
                break;
            }
        }
        // zlib counts output room in a uInt, so a larger room is filled over several rounds.
        const std::size_t ask =
            std::min<std::size_t>(room - done, std::numeric_limits<uInt>::max());
        stream_.next_out = into + done;
        stream_.avail_out = static_cast<uInt>(ask);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        done += ask - stream_.avail_out;
        if (result == Z_STREAM_END) {
            // Another member may follow, as gzip writes when appending.
            if (stream_.avail_in == 0 && !Refill()) return -1;
            if (stream_.avail_in >= 2 && stream_.next_in[0] == 0x1F && stream_.next_in[1] == 0x8B) {
                inflateReset(&stream_);
            } else {
                ended_ = true;
            }
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            damaged_ = ended_ = true;
        }
    }
    produced_ += done;
    return static_cast<std::int64_t>(done);
}

bool GzipContent::Ensure(std::uint64_t end) {
    // Reserving once keeps the 1 MiB steps from reallocating: with an empty buffer and `end` at 3
    // MiB, all 3 MiB are reserved before the first step.
    if (end > out_.capacity() && end - out_.size() > kStepBytes) out_.reserve(end);
    while (out_.size() < end && !ended_) {
        const std::size_t before = out_.size();
        const auto room =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - before, kStepBytes));
        out_.resize(before + room);
        const std::int64_t got = Inflate(out_.data() + before, room);
        out_.resize(before + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got < 0) return false;
    }
    return true;
}

bool GzipContent::Skip(std::uint64_t end) {
    // The inner min keeps the subtraction from wrapping when `end` is already behind; the buffer
    // is then empty and the loop never runs.
    std::vector<unsigned char> nowhere(static_cast<std::size_t>(
        std::min<std::uint64_t>(end - std::min(end, produced_), kStepBytes)));
    while (produced_ < end && !ended_) {
        const auto room =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - produced_, nowhere.size()));
        if (Inflate(nowhere.data(), room) < 0) return false;
    }
    return true;
}

}  // namespace host
