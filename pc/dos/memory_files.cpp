/*
 * Serves named byte arrays as host files and makes chosen opens and reads fail. Failure settings
 * are kept with the name, and Open hands them to a new handle that shares the bytes, the counters
 * and one read lock with its MemoryFiles. The read countdown is reached through a pointer, so
 * setting it affects handles already open, and the MemoryFiles must outlive their reads. The bad
 * byte is copied, so setting it affects later opens only.
 */
#include "pc/dos/memory_files.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace pc::dos {

namespace {

class MemoryFile : public PositionedFile {
public:
    MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::uint64_t bad_byte,
               int* fail_after_reads, std::shared_ptr<int> open_files,
               std::shared_ptr<int> device_errors, std::shared_ptr<std::mutex> reads)
        : reads_(std::move(reads)),
          bytes_(std::move(bytes)),
          bad_byte_(bad_byte),
          fail_after_reads_(fail_after_reads),
          open_files_(std::move(open_files)),
          device_errors_(std::move(device_errors)) {
        ++*open_files_;
    }

    ~MemoryFile() override {
        // A closed handle has already been taken off the count, so it must not be subtracted
        // twice.
        if (open_) --*open_files_;
    }

    // Reads from several threads take turns: a read that fails on demand is one of them.
    DosError ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer,
                    std::size_t& got) const override {
        const std::lock_guard<std::mutex> turn(*reads_);
        got = 0;
        // The first test keeps the unsigned difference from wrapping. With bad byte 1000, 512
        // bytes read from 512 fail (488 < 512), while 512 bytes read from 0 pass. The default,
        // UINT64_MAX, is ruled out by the size test.
        const bool bad = bad_byte_ >= position && bad_byte_ - position < buffer.size() &&
                         bad_byte_ < bytes_->size();
        // From 2, the first read leaves 1 and passes, the second reaches 0 and fails, and 0 then
        // switches the countdown off. A bad byte is tested first and does not use up a count.
        if (bad || (*fail_after_reads_ > 0 && --*fail_after_reads_ == 0)) {
            ++*device_errors_;
            return DosError::kDiskReadError;
        }
        if (position < bytes_->size()) {
            got = std::min<std::uint64_t>(buffer.size(), bytes_->size() - position);
            std::memcpy(buffer.data(), bytes_->data() + position, got);
        }
        return DosError::kNone;
    }

    DosError Size(std::uint64_t& bytes) const override {
        bytes = bytes_->size();
        return DosError::kNone;
    }

    DosError Close() override {
        if (open_) --*open_files_;
        open_ = false;
        return DosError::kNone;
    }

private:
    std::shared_ptr<std::mutex> reads_;
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
    std::uint64_t bad_byte_;
    int* fail_after_reads_;
    std::shared_ptr<int> open_files_;
    std::shared_ptr<int> device_errors_;
    bool open_ = true;
};

}  // namespace

void MemoryFiles::Add(const std::string& name, std::vector<std::uint8_t> bytes) {
    // Handles already open keep the old array, and the failure settings of the name stay.
    files_[name].bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
}

void MemoryFiles::AddDirectory(const std::string& name) {
    directories_.insert(name);
}

const std::vector<std::uint8_t>* MemoryFiles::Find(const std::string& name) const {
    const auto it = files_.find(name);
    // Also null for a name that has settings but no bytes yet.
    return it == files_.end() ? nullptr : it->second.bytes.get();
}

void MemoryFiles::FailRead(const std::string& name, int nth_read) {
    files_[name].fail_after_reads = nth_read;
}

void MemoryFiles::FailReadsOf(const std::string& name, std::uint64_t position) {
    files_[name].bad_byte = position;
}

void MemoryFiles::FailOpen(const std::string& name, DosError error) {
    files_[name].open_error = error;
}

void MemoryFiles::MakeReadOnly(const std::string& name) {
    files_[name].read_only = true;
}

std::unique_ptr<HostFile> MemoryFiles::Open(std::string_view name, Access access, DosError& error) {
    error = DosError::kNone;
    const auto it = files_.find(name);
    // A setting made before Add leaves an entry without bytes, which counts as missing unless
    // FailOpen chose another error.
    if (it == files_.end() || !it->second.bytes) {
        error = (it != files_.end() && it->second.open_error != DosError::kNone)
                    ? it->second.open_error
                    : DosError::kFileNotFound;
        return nullptr;
    }
    if (it->second.open_error != DosError::kNone) {
        error = it->second.open_error;
        return nullptr;
    }
    if (access == Access::kReadWrite && it->second.read_only) {
        error = DosError::kAccessDenied;
        return nullptr;
    }
    // Reached by successful opens only; refused ones leave no trace here.
    opened.emplace_back(std::string(name), access);
    // The countdown's address stays valid as other names are added, because std::map does not move
    // its elements.
    return std::make_unique<MemoryFile>(it->second.bytes, it->second.bad_byte,
                                        &it->second.fail_after_reads, open_files_, device_errors_,
                                        reads_);
}

DosError MemoryFiles::GetAttributes(std::string_view name, std::uint8_t& attributes) {
    if (directories_.contains(name)) {
        attributes = kAttrDirectory;
        return DosError::kNone;
    }
    const auto it = files_.find(name);
    if (it == files_.end() || !it->second.bytes) return DosError::kFileNotFound;
    attributes =
        static_cast<std::uint8_t>(kAttrArchive | (it->second.read_only ? kAttrReadOnly : 0));
    return DosError::kNone;
}

}  // namespace pc::dos
