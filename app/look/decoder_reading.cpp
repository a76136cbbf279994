/*
 * Reads one FITS file into a look::Image by one of two ways. A plain 16-bit image is read straight
 * from the file: its header first, then its pixels through PlainRows, either loaded at once or
 * left to be read later. Other files go to the decoder, whose DecodedPlane is kept alive by the
 * image because the image's spans point into it. Both ways cut the header into cards with the same
 * helper and mark the rows as counted from the bottom.
 */
#include "app/look/decoder_reading.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "host/fits_client/plain_image.h"
#include "host/posix.h"
#include "host/real_files.h"
#include "pc/fits_units.h"

namespace lookapp {

namespace {

constexpr std::size_t kCardBytes = pc::kFitsCardBytes;

// The header's cards, 80 characters each, blanks at the end of a card left off.
std::vector<std::string> Cards(std::string_view header) {
    std::vector<std::string> cards;
    // A remainder shorter than a card at the end of the header is ignored.
    for (std::size_t at = 0; at + kCardBytes <= header.size(); at += kCardBytes) {
        std::string card(header.substr(at, kCardBytes));
        // For a blank card find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole card
        // is erased and an empty string stays in its place.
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
    // The header is taken to be everything from the start of the file to the first pixel,
    // including the padding after END.
    std::string header(plain.data_start, ' ');
    if (const int error = ReadWhole(fd, header.data(), header.size(), 0); error != 0) {
        reason = "the header could not be read (" + host::ErrnoText(error) + ")";
        return false;
    }
    image.header = Cards(header);
    const auto end = std::find_if(image.header.begin(), image.header.end(),
                                  [](const std::string& card) { return card == "END"; });
    // Drops END itself and the blank cards that pad the header after it; without an END card
    // nothing is dropped.
    image.header.erase(end, image.header.end());
    return true;
}

// A plain image's rows, read from its file: picture row y (from the top, from 0) is the file's
// image row height - y (FITS counts rows from the bottom, from 1), and a stored big-endian value
// s is the value s + 32768.
class PlainRows : public look::RowSource {
public:
    PlainRows(host::UniqueFd fd, const host::PlainImage& plain)
        : fd_(std::move(fd)), plain_(plain) {}

    // Fills `into` with a rectangle, its rows packed `columns` values apart. The caller must keep
    // y + rows within the height and x + columns within the width: beyond the height the unsigned
    // file_row would wrap around. After a failure the rows already read stay in `into`.
    bool Read(std::size_t x, std::size_t columns, std::size_t y, std::size_t rows,
              std::uint16_t* into) const override {
        const std::size_t width = plain_.width;
        const std::size_t height = plain_.height;
        for (std::size_t r = 0; r < rows; ++r) {
            std::uint16_t* row = into + r * columns;
            const std::size_t file_row = height - (y + r);  // from 1
            // With width 100 and height 50, picture row 0 is file row 50, so it starts 49 * 100 *
            // 2 = 9800 bytes after data_start.
            const std::uint64_t offset = plain_.data_start + ((file_row - 1) * width + x) * 2;
            if (const int error = ReadWhole(fd_.get(), row, columns * 2, offset); error != 0) {
                Failed("image row " + std::to_string(file_row) + " could not be read (" +
                       (error == EIO ? std::string("the file has become shorter")
                                     : host::ErrnoText(error)) +
                       ")");
                return false;
            }
            for (std::size_t c = 0; c < columns; ++c) {
                const std::uint16_t s = row[c];
                // Swaps the bytes of a value loaded on a little-endian machine, then flips the top
                // bit, which is the same as adding 32768 in 16 bits. The file's bytes 80 01 load
                // as 0x0180, swap to 0x8001 (stored -32767) and become 1.
                row[c] = static_cast<std::uint16_t>(((s << 8) | (s >> 8)) ^ 0x8000);
            }
        }
        return true;
    }

    std::string Failure() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    void Failed(std::string why) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The first failure is kept; later ones, perhaps from other threads, do not overwrite it.
        if (failure_.empty()) failure_ = std::move(why);
    }

    host::UniqueFd fd_;
    host::PlainImage plain_;
    // Read is const and may run on several threads, so the failure text is mutable and guarded by
    // this mutex.
    mutable std::mutex mutex_;
    mutable std::string failure_;
};

}  // namespace

StandardReading::Outcome DecoderReading::Read(const std::string& path,
                                              const ReadingOptions& options, look::Image& image,
                                              std::string& reason) {
    pc::dos::DosError error = pc::dos::DosError::kNone;
    host::UniqueFd fd(host::OpenRegularFile(AT_FDCWD, path, error, nullptr));
    // A file that cannot be opened gets the same answer as one that is not FITS, and `reason` is
    // left untouched.
    if (!fd.valid()) return Outcome::kNotFits;
    // A plain image has one HDU of one plane; asked for another, the decoder says why there is
    // none.
    const bool plain_asked =
        options.hdu <= 1 && options.plane == 1 && plain_images_ == PlainImages::kFromTheFile;
    // When the file turns out not to be a plain image, the same descriptor goes on to the decoder
    // below.
    if (const auto plain = plain_asked ? host::FindPlainImage(fd.get()) : std::nullopt) {
        image = {};
        image.rows = look::RowOrder::kFromBottom;
        // Has to come before the descriptor is moved into PlainRows, which takes it over.
        if (!ReadPlainHeader(fd.get(), *plain, image, reason)) return Outcome::kRefused;
        image.width = plain->width;
        image.height = plain->height;
        image.source = std::make_shared<PlainRows>(std::move(fd), *plain);
        // Without plain_left_in_file the pixels are loaded now, so a read error refuses the file
        // here; otherwise it appears when the rows are drawn, through PlainRows::Failure.
        if (!options.plain_left_in_file && !look::LoadValues(image, threads_, reason)) {
            image = {};
            return Outcome::kRefused;
        }
        return Outcome::kImage;
    }
    // Shared ownership lets the image hold the decoded plane after this call returns.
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
        // The values are not copied: the span points into the plane, which `storage` then keeps
        // alive. It is taken first because the move leaves `plane` empty.
        image.values = plane->values32();
        image.storage = std::move(plane);
        return Outcome::kImage;
    }
    // 32- and 64-bit values come as doubles: the picture takes them as floats, the readout
    // keeps the doubles.
    const std::span<const double> wide = plane->values64();
    // Both the float copy and the exact values are indexed by width and height, so a count that
    // differs from their product is refused.
    if (wide.size() != image.width * image.height) {
        reason = "the decoder gave no values";
        return Outcome::kRefused;
    }

    // Keeps the plane and the float copy together under one owner, since the image has spans into
    // both.
    struct Wide {
        std::shared_ptr<host::DecodedPlane> plane;
        std::vector<float> values;
    };

    // Moving the shared pointer does not move the plane it points to, so `wide` stays valid both
    // for the copy here and as exact_values.
    auto held = std::make_shared<Wide>(
        Wide{.plane = std::move(plane), .values = std::vector<float>(wide.begin(), wide.end())});
    image.values = held->values;
    image.exact_values = wide;
    image.storage = std::move(held);
    return Outcome::kImage;
}

}  // namespace lookapp
