// The content of a gzip-compressed file, inflated as a stream (every member in turn) and only
// as far as it is asked for: into a buffer of its own while the headers are walked, then
// straight into wherever the caller's bytes go (the plane of pixels), or into nothing for the
// bytes nobody keeps. A stream cut short ends the content there; damaged data end it too and
// are said so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace host {

class GzipContent {
public:
    explicit GzipContent(int fd);
    ~GzipContent();

    GzipContent(const GzipContent&) = delete;
    GzipContent& operator=(const GzipContent&) = delete;

    // Inflates into the buffer until it holds the content's first `end` bytes or the content
    // ends; false when the file could not be read. Only while nothing has gone elsewhere.
    bool Ensure(std::uint64_t end);

    // Inflates the next `room` bytes of the content into `into`: how many came (fewer at the
    // end of the content), -1 when the file could not be read.
    std::int64_t Inflate(unsigned char* into, std::size_t room);

    // Inflates the content up to byte `end` into nothing; false when the file could not be
    // read.
    bool Skip(std::uint64_t end);

    // The content's first bytes, as far as Ensure inflated them: of an image whose data went
    // straight into the plane (Inflate), the headers only.
    std::vector<unsigned char>& held() { return out_; }

    // Bytes of content inflated so far, wherever they went.
    std::uint64_t produced() const { return produced_; }

    bool damaged() const { return damaged_; }

private:
    bool Refill();

    int fd_;
    z_stream stream_ = {};
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    std::uint64_t offset_ = 0;    // in the file
    std::uint64_t produced_ = 0;  // of the content
    bool ended_ = false;
    bool damaged_ = false;
};

}  // namespace host
