/*
 * Puts a read buffer between callers and an open file. Open wraps the file it gets from the real
 * files, and the wrapper then owns it. Read copies what the buffer holds at the current position
 * and goes to the file only for the rest, while Seek moves that position without emptying the
 * buffer.
 */
#include "host/buffered_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace host {

namespace {

using pc::dos::DosError;

class BufferedFile : public pc::dos::HostFile {
public:
    BufferedFile(std::unique_ptr<pc::dos::HostFile> file, std::size_t buffer_bytes,
                 std::size_t first_fill)
        : file_(std::move(file)),
          most_(buffer_bytes),
          buffer_(first_fill > 0 ? std::min(first_fill, buffer_bytes) : buffer_bytes) {}

    DosError Read(std::span<std::uint8_t> into, std::size_t& got) override {
        got = 0;
        // With 4096 bytes held from position 0 and growth allowed, a read of 200 at 4000 copies
        // 96, refills at 4096 with up to 8192, then copies the other 104.
        while (got < into.size()) {
            if (position_ >= start_ && position_ < start_ + held_) {
                const std::size_t offset = static_cast<std::size_t>(position_ - start_);
                const std::size_t n = std::min(held_ - offset, into.size() - got);
                std::memcpy(into.data() + got, buffer_.data() + offset, n);
                got += n;
                position_ += n;
                continue;
            }
            // What the largest buffer cannot hold goes straight to the caller.
            const bool direct = into.size() - got >= most_;
            // Growing is harmless here: no held byte is wanted at this position, and the fill
            // below overwrites the buffer from its start.
            if (!direct && filled_once_ && buffer_.size() < most_)
                buffer_.resize(std::min(most_, 2 * buffer_.size()));
            const std::span<std::uint8_t> target =
                direct ? into.subspan(got) : std::span<std::uint8_t>(buffer_);
            std::size_t arrived = 0;
            // The file's own position is wherever the last fill or Seek left it, so it is set
            // before each read.
            DosError error = file_->Seek(position_);
            if (error == DosError::kNone) error = file_->Read(target, arrived);
            if (direct) {
                got += arrived;
                position_ += arrived;
            } else {
                start_ = position_;
                held_ = arrived;
                filled_once_ = true;
            }
            // Bytes already counted in `got` stay delivered; emptying the buffer makes the next
            // Read ask the file again.
            if (error != DosError::kNone) {
                held_ = 0;
                return error;
            }
            // A short buffered fill is not yet the end: its bytes are copied first, and only a
            // fill of nothing stops the loop.
            if (arrived == 0 || (direct && arrived < target.size())) break;  // the end
        }
        return DosError::kNone;
    }

    DosError Seek(std::uint64_t position) override {
        // The file judges the position; a refused one leaves the old in force.
        const DosError error = file_->Seek(position);
        if (error == DosError::kNone) position_ = position;
        return error;
    }

    // Straight from the file: the buffer belongs to the reads in order.
    DosError ReadAt(std::uint64_t position, std::span<std::uint8_t> into,
                    std::size_t& got) const override {
        return file_->ReadAt(position, into, got);
    }

    DosError Size(std::uint64_t& bytes) const override { return file_->Size(bytes); }

    DosError Close() override { return file_->Close(); }

private:
    std::unique_ptr<pc::dos::HostFile> file_;
    std::size_t most_;  // the largest the buffer grows to
    std::vector<std::uint8_t> buffer_;
    bool filled_once_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t start_ = 0;  // the file position of the buffer's first byte
    std::size_t held_ = 0;     // bytes the buffer holds
};

}  // namespace

std::unique_ptr<pc::dos::HostFile> BufferedFiles::Open(std::string_view name,
                                                       pc::dos::Access access,
                                                       pc::dos::DosError& error) {
    std::unique_ptr<pc::dos::HostFile> file = real_.Open(name, access, error);
    if (file == nullptr) return nullptr;
    return std::make_unique<BufferedFile>(std::move(file), buffer_bytes_, first_fill_);
}

}  // namespace host
