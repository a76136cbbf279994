#include "host/fits/fits_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>
#include <utility>

#include <fitsio.h>

#include "host/posix.h"
#include "pc/fits_units.h"

namespace host {

namespace {

constexpr std::size_t kBlockBytes = pc::kFitsBlockBytes;
constexpr std::size_t kCardBytes = pc::kFitsCardBytes;
// The step by which the header in memory grows.
constexpr std::size_t kHeaderStep = kBlockBytes * 16;
// The longest string value that fits one card; longer ones go on in CONTINUE cards.
constexpr std::size_t kShortStringChars = 68;
// The value columns of a fixed-format integer: 11 to 30, right-justified.
constexpr std::size_t kValueColumn = 10;
constexpr std::size_t kValueWidth = 20;

struct FitsCloser {
    void operator()(fitsfile* fits) const {
        int status = 0;
        fits_close_file(fits, &status);
    }
};

using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

struct MemoryFile {
    void* data = nullptr;
    std::size_t size = 0;

    ~MemoryFile() { std::free(data); }
};

FitsWriteResult Failed(FitsWriteError error, int error_number = 0) {
    return {.error = error, .error_number = error_number};
}

// A write that did not complete: the disk full is its own cause.
FitsWriteResult WriteFailed(int error_number) {
    if (error_number == ENOSPC || error_number == EDQUOT) return Failed(FitsWriteError::kDiskFull);
    return Failed(FitsWriteError::kWrite, error_number);
}

FitsWriteResult CardFailed(int status, std::size_t card) {
    if (status == MEMORY_ALLOCATION) return Failed(FitsWriteError::kOutOfMemory);
    return {.error = FitsWriteError::kHeaderCard, .status = status, .card = card};
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const PathParts parts = host::SplitPath(path);
    folder = parts.Folder();
    name = parts.name;
}

void WriteCard(fitsfile* fits, const FitsCard& card, int& status) {
    char* keyword = const_cast<char*>(card.keyword.c_str());
    char* comment = card.comment.empty() ? nullptr : const_cast<char*>(card.comment.c_str());
    switch (card.kind) {
    case FitsCard::Kind::kInteger: {
        LONGLONG value = card.integer;
        fits_write_key(fits, TLONGLONG, keyword, &value, comment, &status);
        break;
    }
    case FitsCard::Kind::kLogical: {
        int value = card.logical ? 1 : 0;
        fits_write_key(fits, TLOGICAL, keyword, &value, comment, &status);
        break;
    }
    case FitsCard::Kind::kString:
        fits_write_key_longstr(fits, keyword, card.text.c_str(), comment, &status);
        break;
    case FitsCard::Kind::kHistory:
    case FitsCard::Kind::kComment: {
        const bool history = card.kind == FitsCard::Kind::kHistory;
        if (card.text.empty()) {
            // CFITSIO writes no card for an empty text; an empty line still has its card.
            fits_write_record(fits, history ? "HISTORY" : "COMMENT", &status);
        } else if (history) {
            fits_write_history(fits, card.text.c_str(), &status);
        } else {
            fits_write_comment(fits, card.text.c_str(), &status);
        }
        break;
    }
    case FitsCard::Kind::kRecord: fits_write_record(fits, card.text.c_str(), &status); break;
    }
}

// Writes `value` as the fixed-format integer of the card that starts at `card` with `keyword`.
bool SetIntegerCard(std::string& header, std::size_t card, const char* keyword,
                    std::uint32_t value) {
    const std::size_t at = card * kCardBytes;
    if (header.size() < at + kCardBytes || header.compare(at, 8, keyword) != 0) return false;
    char text[kValueWidth + 1] = {};
    std::snprintf(text, sizeof text, "%20u", value);
    header.replace(at + kValueColumn, kValueWidth, text);
    return true;
}

// The header of the image, END and its padding included. CFITSIO makes it for an image without
// pixels, so that it never lays out (or pads) a data unit; the two axis lengths are then set
// in their cards, which CFITSIO always writes as cards 4 and 5.
FitsWriteResult MakeHeader(std::uint32_t width, std::uint32_t height,
                           std::span<const FitsCard> cards, std::string& header) {
    MemoryFile memory;
    memory.size = kHeaderStep;
    memory.data = std::malloc(memory.size);
    if (memory.data == nullptr) return Failed(FitsWriteError::kOutOfMemory);
    int status = 0;
    fitsfile* opened = nullptr;
    if (fits_create_memfile(&opened, &memory.data, &memory.size, kHeaderStep, std::realloc,
                            &status) != 0) {
        return CardFailed(status, 0);
    }
    const FitsHandle fits(opened);
    long axes[2] = {0, 0};
    if (fits_create_img(fits.get(), USHORT_IMG, 2, axes, &status) != 0) {
        return CardFailed(status, 0);
    }
    bool long_strings = false;
    for (std::size_t k = 0; k < cards.size(); ++k) {
        WriteCard(fits.get(), cards[k], status);
        if (status != 0) return CardFailed(status, k);
        long_strings = long_strings || (cards[k].kind == FitsCard::Kind::kString &&
                                        cards[k].text.size() > kShortStringChars);
    }
    if (long_strings && fits_write_key_longwarn(fits.get(), &status) != 0) {
        return CardFailed(status, cards.size());
    }
    char* records = nullptr;
    int count = 0;
    if (fits_hdr2str(fits.get(), 0, nullptr, 0, &records, &count, &status) != 0) {
        return CardFailed(status, cards.size());
    }
    header.assign(records);
    fits_free_memory(records, &status);
    header.resize((header.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, ' ');
    if (!SetIntegerCard(header, 3, "NAXIS1  ", width) ||
        !SetIntegerCard(header, 4, "NAXIS2  ", height)) {
        return CardFailed(0, 0);
    }
    return {};
}

// Stored form of unsigned pixels: v - 32768, which is v with its top bit flipped, read as
// signed, most significant byte first.
void ToStoredForm(std::span<std::uint16_t> pixels) {
    for (std::uint16_t& pixel : pixels) {
        const auto flipped = static_cast<std::uint16_t>(pixel ^ 0x8000u);
        pixel = static_cast<std::uint16_t>((flipped >> 8) | (flipped << 8));
    }
}

}  // namespace

std::string FitsStatusText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return std::string(text) + " (CFITSIO status " + std::to_string(status) + ")";
}

FitsCardClass ClassifyFitsCard(const std::string& card) {
    if (card.size() != kCardBytes) return FitsCardClass::kOther;
    if (card.compare(8, 2, "= ") != 0) return FitsCardClass::kOther;  // commentary
    std::string copy = card;
    switch (fits_get_keyclass(copy.data())) {
    case TYP_STRUC_KEY: return FitsCardClass::kStructure;
    case TYP_CMPRS_KEY:
    case TYP_SCAL_KEY:
    case TYP_NULL_KEY:
    case TYP_RANG_KEY:
    case TYP_CKSUM_KEY: return FitsCardClass::kData;
    case TYP_WCS_KEY: return FitsCardClass::kWorld;
    default: return FitsCardClass::kOther;
    }
}

FitsImageFile::~FitsImageFile() {
    Discard();
}

FitsWriteResult FitsImageFile::Create(const std::string& path, std::uint32_t width,
                                      std::uint32_t height, std::span<const FitsCard> cards) {
    Discard();
    std::string header;
    if (const FitsWriteResult made = MakeHeader(width, height, cards, header); !made.ok()) {
        return made;
    }
    std::string folder;
    SplitPath(path, folder, name_);
    folder_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.valid()) return Failed(FitsWriteError::kFolder, errno);
    if (const FitsWriteResult made = MakeTemporary(); !made.ok()) {
        Discard();
        return made;
    }
    width_ = width;
    data_start_ = header.size();
    data_bytes_ = std::uint64_t{width} * height * 2;
    const FitsWriteResult written =
        WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    if (!written.ok()) Discard();
    return written;
}

// The temporary name is 128 random bits: whoever might put a link at it cannot know it, and
// the file is made exclusively, never through a link.
FitsWriteResult FitsImageFile::MakeTemporary() {
    std::uint8_t random[16] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return Failed(FitsWriteError::kNoRandomName, errno);
    }
    std::string name = ".greyview-export-";
    for (const std::uint8_t byte : random) {
        constexpr char kHex[] = "0123456789abcdef";
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    name += ".part";
    fd_.Reset(::openat(folder_.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd_.valid()) return Failed(FitsWriteError::kCannotCreate, errno);
    temporary_ = std::move(name);
    return {};
}

FitsWriteResult FitsImageFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n =
            ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return WriteFailed(n < 0 ? errno : ENOSPC);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

FitsWriteResult FitsImageFile::WriteRows(std::uint32_t first_row, std::span<std::uint16_t> pixels) {
    if (!fd_.valid()) return Failed(FitsWriteError::kNotOpen);
    ToStoredForm(pixels);
    const std::uint64_t offset = data_start_ + std::uint64_t{first_row - 1} * width_ * 2;
    return WriteAt(offset, std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()),
                                     pixels.size_bytes()));
}

FitsWriteResult FitsImageFile::Commit(Existing existing, const OpenedFiles* inputs) {
    if (!fd_.valid()) return Failed(FitsWriteError::kNotOpen);
    // The data unit ends with zeros up to a whole block (the last byte written makes its size).
    const std::uint64_t end = data_start_ + data_bytes_;
    const std::size_t padding =
        static_cast<std::size_t>((kBlockBytes - end % kBlockBytes) % kBlockBytes);
    const std::array<std::uint8_t, kBlockBytes> zeros = {};
    FitsWriteResult result = WriteAt(end, std::span(zeros).first(padding));
    if (result.ok() && ::fsync(fd_.get()) != 0) result = WriteFailed(errno);
    // A failed write may show only when the file is closed.
    if (const int closed = fd_.Close(); closed != 0 && closed != EINTR && result.ok()) {
        result = WriteFailed(closed);
    }
    if (result.ok()) {
        result.place = PlaceFile(folder_.get(), temporary_, name_, existing, inputs);
        if (result.place.ok()) {
            temporary_.clear();
        } else {
            result.error = FitsWriteError::kPlace;
        }
    }
    Discard();
    return result;
}

void FitsImageFile::Discard() {
    fd_.Reset();
    if (!temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    temporary_.clear();
    folder_.Reset();
    data_start_ = 0;
    data_bytes_ = 0;
}

}  // namespace host
