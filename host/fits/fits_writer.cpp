#include "host/fits/fits_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <fitsio.h>

namespace host {

namespace {

// Images of up to this many bytes of pixels are built in memory and written in one piece;
// larger ones are written as they are made.
constexpr std::uint64_t kMemoryFileBytes = std::uint64_t{32} << 20;
// Room for the header beyond the pixels, and the step by which a file in memory grows.
constexpr std::size_t kMemoryHeaderRoom = 2880 * 16;

// The longest string value that fits one card; longer ones go on in CONTINUE cards.
constexpr std::size_t kShortStringChars = 68;

std::string ErrnoText(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

fitsfile* Fits(void* handle) {
    return static_cast<fitsfile*>(handle);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Trimmed(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

bool IsReadable(const std::string& card) {
    if (card.size() != 80) return false;
    for (const char c : card) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    int status = 0;
    const std::string keyword = Trimmed(std::string_view(card).substr(0, 8));
    if (keyword.find(' ') != std::string::npos) return false;
    if (!keyword.empty() && fftkey(keyword.c_str(), &status) != 0) return false;
    if (card.compare(8, 2, "= ") != 0 || keyword == "HIERARCH") return true;
    char value[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    std::string copy = card;
    if (fits_parse_value(copy.data(), value, comment, &status) != 0) return false;
    if (value[0] == '\0') return true;  // an undefined value
    char type = 0;
    return fits_get_keytype(value, &type, &status) == 0;
}

}  // namespace

FitsCardClass ClassifyFitsCard(const std::string& card) {
    if (!IsReadable(card)) return FitsCardClass::kUnreadable;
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

std::string FitsImageFile::CfitsioError(int status, const char* doing) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return std::string(doing) + ": " + text;
}

std::string FitsImageFile::Create(const std::string& path, std::uint32_t width,
                                  std::uint32_t height, std::span<const FitsCard> cards) {
    Discard();
    path_ = path;
    width_ = width;
    // The temporary name, beside the final one so that the move stays within the folder, is
    // 128 random bits: CFITSIO creates its files by name without an exclusive opening, and a
    // name nobody can guess is one nobody can have put a link at.
    std::uint8_t random[16] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return "no random name: " + ErrnoText(errno);
    }
    temporary_ = FolderOf(path) + "/.greyview-export-";
    for (const std::uint8_t byte : random) {
        constexpr char kHex[] = "0123456789abcdef";
        temporary_ += kHex[byte >> 4];
        temporary_ += kHex[byte & 15];
    }
    temporary_ += ".part";

    const std::string folder = FolderOf(path);
    const std::uint64_t data_bytes = std::uint64_t{width} * height * 2;
    int status = 0;
    fitsfile* fits = nullptr;
    if (data_bytes <= kMemoryFileBytes) {
        // CFITSIO builds the file in memory; it is written out in one piece when whole. The
        // temporary file is made now, exclusively, so that a folder that takes no file says so
        // before any work is done.
        fd_ =
            ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            const int error_number = errno;
            temporary_.clear();
            return "cannot write in " + folder + ": " + ErrnoText(error_number);
        }
        memory_size_ = static_cast<std::size_t>(data_bytes) + kMemoryHeaderRoom;
        memory_ = std::malloc(memory_size_);
        if (memory_ == nullptr) {
            Discard();
            return "out of memory";
        }
        if (fits_create_memfile(&fits, &memory_, &memory_size_, kMemoryHeaderRoom, std::realloc,
                                &status) != 0) {
            const std::string error = CfitsioError(status, "cannot create the file");
            Discard();
            return error;
        }
    } else if (fits_create_diskfile(&fits, temporary_.c_str(), &status) != 0) {
        // CFITSIO keeps no errno; the folder says why it takes no file.
        temporary_.clear();
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return "cannot write in " + folder + ": " + ErrnoText(errno);
        }
        return CfitsioError(status, "cannot create the file");
    }
    fits_ = fits;
    long axes[2] = {static_cast<long>(width), static_cast<long>(height)};
    fits_create_img(fits, USHORT_IMG, 2, axes, &status);
    bool long_strings = false;
    for (const FitsCard& card : cards) {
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
            long_strings = long_strings || card.text.size() > kShortStringChars;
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
        if (status != 0) break;
    }
    if (long_strings && status == 0) fits_write_key_longwarn(fits, &status);
    if (status != 0) {
        const std::string error = CfitsioError(status, "cannot write the header");
        Discard();
        return error;
    }
    return {};
}

std::string FitsImageFile::WriteRows(std::uint32_t first_row, std::span<std::uint16_t> pixels) {
    if (fits_ == nullptr) return "no file";
    if (pixels.empty()) return {};
    // The values are handed over as they are to be stored: v - 32768, which is v with its top
    // bit flipped, read as signed. CFITSIO, told to scale nothing for this, then only puts them
    // in big-endian order; its own unsigned conversion checks the range of every value and
    // took a quarter of the whole conversion's time. Four pixels a step.
    constexpr std::uint64_t kTopBits = 0x8000800080008000u;
    std::size_t i = 0;
    for (; i + 4 <= pixels.size(); i += 4) {
        std::uint64_t four = 0;
        std::memcpy(&four, pixels.data() + i, sizeof four);
        four ^= kTopBits;
        std::memcpy(pixels.data() + i, &four, sizeof four);
    }
    for (; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(pixels[i] ^ 0x8000u);
    int status = 0;
    const LONGLONG first = static_cast<LONGLONG>(first_row - 1) * width_ + 1;
    fits_set_bscale(Fits(fits_), 1.0, 0.0, &status);
    fits_write_img(Fits(fits_), TSHORT, first, static_cast<LONGLONG>(pixels.size()), pixels.data(),
                   &status);
    if (status != 0) return CfitsioError(status, "cannot write the pixels");
    return {};
}

std::string FitsImageFile::Commit(bool replace) {
    if (fits_ == nullptr) return "no file";
    int status = 0;
    LONGLONG file_bytes = 0;
    if (fd_ >= 0) {
        LONGLONG header_start = 0;
        LONGLONG data_start = 0;
        fits_flush_file(Fits(fits_), &status);
        fits_get_hduaddrll(Fits(fits_), &header_start, &data_start, &file_bytes, &status);
    }
    fits_close_file(Fits(fits_), &status);
    fits_ = nullptr;
    if (status != 0) {
        const std::string error = CfitsioError(status, "cannot finish the file");
        Discard();
        return error;
    }
    std::string error;
    if (fd_ >= 0) {
        error = WriteOut(static_cast<std::size_t>(file_bytes));
        if (!error.empty()) {
            Discard();
            return "cannot write the file: " + error;
        }
    }
    if (replace) {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) error = ErrnoText(errno);
    } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(),
                           RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            error = kFitsOutputExists;
        } else if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace move: a hard link fails the same way when
            // the name is taken.
            if (::link(temporary_.c_str(), path_.c_str()) != 0) {
                error = errno == EEXIST ? std::string(kFitsOutputExists) : ErrnoText(errno);
            }
        } else {
            error = ErrnoText(errno);
        }
    }
    if (!error.empty() && error != kFitsOutputExists) error = "cannot move into place: " + error;
    Discard();
    return error;
}

std::string FitsImageFile::WriteOut(std::size_t bytes) {
    if (bytes > memory_size_) return "the file is larger than its memory";
    const auto* data = static_cast<const std::uint8_t*>(memory_);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ErrnoText(n < 0 ? errno : ENOSPC);
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    const int fd = std::exchange(fd_, -1);
    // A failed write may show only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) return ErrnoText(errno);
    return {};
}

void FitsImageFile::Discard() {
    if (fits_ != nullptr) {
        int status = 0;
        // A file in memory is only closed; one on disk goes with its name.
        if (fd_ >= 0) {
            fits_close_file(Fits(fits_), &status);
        } else {
            fits_delete_file(Fits(fits_), &status);
        }
        fits_ = nullptr;
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    std::free(memory_);
    memory_ = nullptr;
    memory_size_ = 0;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace host
