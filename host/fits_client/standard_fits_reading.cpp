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

// Picture rows `first` to `first + count - 1` are image rows StandardFitsRow(first + count - 1,
// height) to StandardFitsRow(first, height), one after another in the file: one read of their
// stored big-endian values s, then one pass that makes each the pixel s + 32768 and puts the rows
// in the picture's order. A read that fails sets `error` to its errno, or to 0 when the file has
// become shorter.
bool StandardFitsReading::ReadPlainRows(std::uint32_t first, std::uint32_t count,
                                        std::span<std::uint16_t> pixels, int& error) const {
    const std::size_t width = plain_->width;
    const std::size_t bytes = width * count * 2;
    const std::uint64_t offset =
        plain_->data_start +
        std::uint64_t{pc::StandardFitsRow(first + count - 1, plain_->height) - 1} * width * 2;
    auto* into = reinterpret_cast<unsigned char*>(pixels.data());
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n =
            ::pread(plain_fd_.get(), into + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    const auto pixel = [](std::uint16_t s) {
        return static_cast<std::uint16_t>(((s << 8) | (s >> 8)) ^ 0x8000);
    };
    // Rows k and count - 1 - k trade places; a middle row stays.
    for (std::size_t k = 0; k < (count + 1) / 2; ++k) {
        std::uint16_t* upper = pixels.data() + k * width;
        std::uint16_t* lower = pixels.data() + (count - 1 - k) * width;
        if (upper == lower) {
            for (std::size_t c = 0; c < width; ++c)
                upper[c] = pixel(upper[c]);
            continue;
        }
        for (std::size_t c = 0; c < width; ++c) {
            const std::uint16_t s = upper[c];
            upper[c] = pixel(lower[c]);
            lower[c] = pixel(s);
        }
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
    if (ReadPlainRows(row, 1, pixels, error)) return true;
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

bool StandardFitsReading::ReadSharedRows(std::uint32_t first, std::uint32_t count,
                                         std::span<std::uint16_t> pixels) const {
    const std::uint32_t height = plain_ ? plain_->height : plane_.height();
    const std::size_t width = plain_ ? plain_->width : plane_.width();
    if (first < 1 || count > height || first > height + 1 - count ||
        pixels.size() < width * count) {
        return false;
    }
    if (plain_) {
        int error = 0;
        return ReadPlainRows(first, count, pixels, error);
    }
    // A large plane's rows are read from the shared memory, not copied through the mapping: the
    // pages are then never mapped here, and unmapping them, which takes one thread about as long
    // as the threads take to read them all, is spared. Should the read fail, the mapping holds
    // the rows all the same.
    if (!plane_.ReadPixels16(std::uint64_t{first - 1} * width, pixels.first(width * count))) {
        for (std::uint32_t k = 0; k < count; ++k)
            CopyDecodedRow(first + k, pixels.subspan(k * width));
    }
    return true;
}

void StandardFitsReading::Close() {
    plane_ = DecodedPlane();
    plain_fd_.Reset();
    plain_.reset();
}

std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files,
                                                   StopSignals* stop_signals, std::string& why,
                                                   unsigned threads) {
    std::string path = FitsDecoder::Locate(why);
    if (path.empty()) return nullptr;
    return std::make_unique<StandardFitsReading>(
        FitsDecoder(std::move(path), stop_signals, threads), opened_files);
}

}  // namespace host
