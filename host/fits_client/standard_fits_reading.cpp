#include "host/fits_client/standard_fits_reading.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "host/real_files.h"

namespace host {

pc::StandardFits::Found StandardFitsReading::Open(std::string_view name, std::uint16_t& width,
                                                  std::uint16_t& height, std::string& reason) {
    Close();
    pc::dos::DosError error = pc::dos::DosError::kNone;
    UniqueFd fd(OpenRegularFile(AT_FDCWD, std::string(name), error, opened_files_));
    if (!fd.valid()) return Found::kNotFits;
    if (plain_images_ == PlainImages::kFromTheFile) plain_ = FindPlainImage(fd.get());
    if (plain_) {
        plain_fd_ = std::move(fd);
        name_ = std::string(name);
        width = plain_->width;
        height = plain_->height;
        return Found::kImage;
    }
    plane_ = decoder_.Decode(fd.get(), {.output = FitsOutput::kPixels16});
    reason = plane_.reason;
    switch (plane_.outcome) {
    case DecodedPlane::Outcome::kNotFits: return Found::kNotFits;
    case DecodedPlane::Outcome::kRefused: return Found::kRefused;
    case DecodedPlane::Outcome::kReadError: return Found::kReadError;
    case DecodedPlane::Outcome::kStopped: return Found::kStopped;
    case DecodedPlane::Outcome::kImage: break;
    }
    width = static_cast<std::uint16_t>(plane_.width());
    height = static_cast<std::uint16_t>(plane_.height());
    return Found::kImage;
}

// Picture row `row` is image row StandardFitsRow(row, height): one read of its stored big-endian
// values s, then one pass that makes each the pixel s + 32768. A read that fails sets `error` to
// its errno, or to 0 when the file has become shorter.
bool StandardFitsReading::ReadPlainRow(std::uint32_t row, std::span<std::uint16_t> pixels,
                                       int& error) const {
    const std::size_t width = plain_->width;
    const std::uint64_t offset =
        plain_->data_start +
        std::uint64_t{pc::StandardFitsRow(row, plain_->height) - 1} * width * 2;
    auto* into = reinterpret_cast<unsigned char*>(pixels.data());
    std::size_t got = 0;
    while (got < width * 2) {
        const ssize_t n =
            ::pread(plain_fd_.get(), into + got, width * 2 - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    for (std::size_t c = 0; c < width; ++c) {
        const std::uint16_t s = pixels[c];
        pixels[c] = static_cast<std::uint16_t>(((s << 8) | (s >> 8)) ^ 0x8000);
    }
    return true;
}

bool StandardFitsReading::ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels,
                                  std::string& reason) {
    if (!plain_) {
        CopyDecodedRow(row, pixels);
        return true;
    }
    if (row < 1 || row > plain_->height) return true;
    int error = 0;
    if (ReadPlainRow(row, pixels, error)) return true;
    reason = name_ + ": image row " + std::to_string(pc::StandardFitsRow(row, plain_->height)) +
             " could not be read (" +
             (error != 0 ? ErrnoText(error) : std::string("the file has become shorter")) + ")";
    return false;
}

void StandardFitsReading::CopyDecodedRow(std::uint32_t row, std::span<std::uint16_t> pixels) const {
    const std::span<const std::uint16_t> all = plane_.pixels16();
    if (all.empty() || row < 1 || row > plane_.height()) return;
    const std::size_t width = plane_.width();
    const auto from = all.subspan(std::size_t{row - 1} * width, width);
    std::copy(from.begin(), from.end(), pixels.begin());
}

bool StandardFitsReading::SharesRows() const {
    return plain_.has_value() || !plane_.pixels16().empty();
}

bool StandardFitsReading::ReadSharedRow(std::uint32_t row, std::span<std::uint16_t> pixels) const {
    if (plain_) {
        int error = 0;
        return row < 1 || row > plain_->height || ReadPlainRow(row, pixels, error);
    }
    // A large plane's rows are read from the shared memory, not copied through the mapping: the
    // pages are then never mapped here, and unmapping them, which takes one thread about as long
    // as the threads take to read them all, is spared. Should the read fail, the mapping holds
    // the row all the same.
    const std::size_t width = plane_.width();
    if (row < 1 || row > plane_.height() ||
        !plane_.ReadPixels16(std::uint64_t{row - 1} * width, pixels.first(width))) {
        CopyDecodedRow(row, pixels);
    }
    return true;
}

void StandardFitsReading::Close() {
    plane_ = DecodedPlane();
    plain_fd_.Reset();
    plain_.reset();
}

std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files,
                                                   StopSignals* stop_signals, std::string& why) {
    std::string path = FitsDecoder::Locate(why);
    if (path.empty()) return nullptr;
    return std::make_unique<StandardFitsReading>(FitsDecoder(std::move(path), stop_signals),
                                                 opened_files);
}

}  // namespace host
