#include "app/look/decoder_reading.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/fits_client/plain_image.h"
#include "host/posix.h"
#include "host/real_files.h"
#include "look/plane_memory.h"
#include "pc/fits_units.h"

namespace lookapp {

namespace {

constexpr std::size_t kCardBytes = pc::kFitsCardBytes;

// Pixels of a plain image per thread below which another thread costs more than it saves.
constexpr std::size_t kPixelsPerBand = std::size_t{1} << 20;

// The header's cards, 80 characters each, blanks at the end of a card left off.
std::vector<std::string> Cards(std::string_view header) {
    std::vector<std::string> cards;
    for (std::size_t at = 0; at + kCardBytes <= header.size(); at += kCardBytes) {
        std::string card(header.substr(at, kCardBytes));
        card.erase(card.find_last_not_of(' ') + 1);
        cards.push_back(std::move(card));
    }
    return cards;
}

// Reads `bytes` bytes at `offset` whole; answers 0, or the errno of the failure (EIO for a file
// that ends first).
int ReadWhole(int fd, void* into, std::size_t bytes, std::uint64_t offset) {
    auto* target = static_cast<unsigned char*>(into);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, target + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// The plain image's header: its cards before END.
bool ReadPlainHeader(int fd, const host::PlainImage& plain, look::Image& image,
                     std::string& reason) {
    std::string header(plain.data_start, ' ');
    if (const int error = ReadWhole(fd, header.data(), header.size(), 0); error != 0) {
        reason = "the header could not be read (" + host::ErrnoText(error) + ")";
        return false;
    }
    image.header = Cards(header);
    const auto end = std::find_if(image.header.begin(), image.header.end(),
                                  [](const std::string& card) { return card == "END"; });
    image.header.erase(end, image.header.end());
    return true;
}

// A plain image's values: picture row y (from the top, from 0) is the file's image row
// height - y (FITS counts rows from the bottom, from 1), and a stored big-endian value s is the
// value s + 32768. Bands of picture rows are read on up to `threads` threads, each into the
// part of the plane it is the first to touch.
bool ReadPlainValues(int fd, const host::PlainImage& plain, unsigned threads, look::Image& image,
                     std::string& reason) {
    const std::size_t width = plain.width;
    const std::size_t height = plain.height;
    std::shared_ptr<std::uint16_t[]> values;
    try {
        values = look::NewPlane<std::uint16_t>(width * height);
    } catch (const std::bad_alloc&) {
        reason = "no memory for an image of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels";
        return false;
    }
    const std::size_t bands =
        std::clamp<std::size_t>(width * height / kPixelsPerBand, 1, std::max(threads, 1u));
    // The first failing row of each band, as the file counts it; 0 when all were read.
    std::vector<std::size_t> failed_row(bands, 0);
    std::vector<int> failure(bands, 0);
    const auto band = [&](std::size_t b) {
        for (std::size_t y = height * b / bands; y < height * (b + 1) / bands; ++y) {
            std::uint16_t* row = values.get() + y * width;
            const std::uint64_t offset = plain.data_start + (height - 1 - y) * width * 2;
            if (const int error = ReadWhole(fd, row, width * 2, offset); error != 0) {
                failed_row[b] = height - y;
                failure[b] = error;
                return;
            }
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint16_t s = row[x];
                row[x] = static_cast<std::uint16_t>(((s << 8) | (s >> 8)) ^ 0x8000);
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t b = 1; b < bands; ++b)
        pool.emplace_back(band, b);
    band(0);
    for (std::thread& t : pool)
        t.join();
    for (std::size_t b = 0; b < bands; ++b) {
        if (failed_row[b] == 0) continue;
        reason = "image row " + std::to_string(failed_row[b]) + " could not be read (" +
                 (failure[b] == EIO ? std::string("the file has become shorter")
                                    : host::ErrnoText(failure[b])) +
                 ")";
        return false;
    }
    image.width = width;
    image.height = height;
    image.values16 = std::span<const std::uint16_t>(values.get(), width * height);
    image.storage = std::move(values);
    return true;
}

}  // namespace

StandardReading::Outcome DecoderReading::Read(const std::string& path,
                                              const ReadingOptions& options, look::Image& image,
                                              std::string& reason) {
    pc::dos::DosError error = pc::dos::DosError::kNone;
    const host::UniqueFd fd(host::OpenRegularFile(AT_FDCWD, path, error, nullptr));
    if (!fd.valid()) return Outcome::kNotFits;
    // A plain image has one HDU of one plane; asked for another, the decoder says why there is
    // none.
    const bool plain_asked =
        options.hdu <= 1 && options.plane == 1 && plain_images_ == PlainImages::kFromTheFile;
    if (const auto plain = plain_asked ? host::FindPlainImage(fd.get()) : std::nullopt) {
        image = {};
        image.rows = look::RowOrder::kFromBottom;
        if (!ReadPlainHeader(fd.get(), *plain, image, reason) ||
            !ReadPlainValues(fd.get(), *plain, threads_, image, reason)) {
            image = {};
            return Outcome::kRefused;
        }
        return Outcome::kImage;
    }
    auto plane = std::make_shared<host::DecodedPlane>(
        decoder_.Decode(fd.get(), {.output = host::FitsOutput::kPhysical,
                                   .hdu = options.hdu,
                                   .plane = options.plane,
                                   .header = true}));
    switch (plane->outcome) {
    case host::DecodedPlane::Outcome::kImage: break;
    case host::DecodedPlane::Outcome::kNotFits: return Outcome::kNotFits;
    case host::DecodedPlane::Outcome::kStopped: return Outcome::kStopped;
    case host::DecodedPlane::Outcome::kRefused:
    case host::DecodedPlane::Outcome::kReadError: reason = plane->reason; return Outcome::kRefused;
    }
    image = {};
    image.width = plane->width();
    image.height = plane->height();
    image.rows = look::RowOrder::kFromBottom;
    image.header = Cards(plane->header());
    if (plane->sample() == host::FitsSample::kF32) {
        image.values = plane->values32();
        image.storage = std::move(plane);
        return Outcome::kImage;
    }
    // 32- and 64-bit values come as doubles: the picture takes them as floats, the readout
    // keeps the doubles.
    const std::span<const double> wide = plane->values64();
    if (wide.size() != image.width * image.height) {
        reason = "the decoder gave no values";
        return Outcome::kRefused;
    }

    struct Wide {
        std::shared_ptr<host::DecodedPlane> plane;
        std::vector<float> values;
    };

    auto held = std::make_shared<Wide>(
        Wide{.plane = std::move(plane), .values = std::vector<float>(wide.begin(), wide.end())});
    image.values = held->values;
    image.exact_values = wide;
    image.storage = std::move(held);
    return Outcome::kImage;
}

}  // namespace lookapp
