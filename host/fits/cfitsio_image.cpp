// The standard FITS reading, through CFITSIO.
//
// The file. A name is a local file and nothing else: it is opened here as the PC opens files (a
// regular file, for reading only, never on descriptors 0 to 2, without waiting on a FIFO), and
// CFITSIO is handed that open file as /proc/self/fd/N through its disk-file opening, which
// parses no file-name syntax. So "sky[1].fits", "x.fits+1", "-", "http://a" and "mem://x" are
// files of those names, and the file read is the one checked. A file is FITS when it begins
// with "SIMPLE  =", or is gzip-compressed and its content does; any other file is left to the
// camera reader. A gzip-compressed file is decompressed here (zlib) and CFITSIO reads its
// content from memory. Tile-compressed images are FITS files whose image lies in an extension.
//
// The image. The primary HDU when its NAXIS is 2 or more, otherwise the first image extension
// (IMAGE, or a tile-compressed image) whose NAXIS is 2 or more. Width is NAXIS1 and Height
// NAXIS2, each at most 65535; every axis must hold at least one pixel. Of a cube the first
// plane is shown: every axis beyond the second at index 1. Row j of the picture, counted from
// the top, is row NAXIS2 + 1 - j of the image, as FITS viewers show it.
//
// The pixels. A physical value v is BZERO + BSCALE x stored; BLANK values of integer data and
// NaN are undefined. m and M are the smallest and largest finite physical values of the plane.
//   - Integer data (BITPIX 8, 16, 32 or 64, BSCALE 1, an integer BZERO) with 0 <= m and
//     M <= 65535: a pixel is v.
//   - Otherwise: a pixel is floor((v - m) x 65535 / (M - m) + 0.5) in double precision, in
//     that order; 0 when M = m or no value is finite.
//   - An undefined pixel, or any value that is not finite, is 0.
// m and M need a pass over the plane before the first row is delivered, except where the type
// itself keeps every value in range: 8-bit data whose BZERO is 0 to 65280, and 16-bit data
// with BZERO 32768 (the unsigned 16-bit pixels of cameras). Those are the common case and
// read straight into pixels: an uncompressed unsigned 16-bit image without BLANK, once CFITSIO
// has found its data, with one block read per row and one pass that swaps the bytes.
//
// Sizes are checked before CFITSIO is asked for memory: a gzip-compressed file is decompressed
// here (zlib) into memory, which CFITSIO then reads, and refused once its content grows beyond
// half the machine's memory; a tile of a compressed image is
// refused above 2^26 pixels, and Rice-compressed tiles whose parameters CFITSIO's decoder
// would overrun its buffers on are refused, as are table extensions without their mandatory
// cards in place, whose column count CFITSIO would otherwise take from memory it never set.
#include "host/fits/cfitsio_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include <fitsio.h>
#include <zlib.h>

#include "host/posix.h"
#include "host/real_files.h"

namespace host {

namespace {

constexpr long long kMaxSide = 65535;
constexpr long long kMaxTilePixels = 1LL << 26;
constexpr std::string_view kFitsStart = "SIMPLE  =";

enum class Mapping : std::uint8_t {
    kPhysical,  // a pixel is its physical value
    kLinear,    // m to M stretched over 0 to 65535
    kZero,      // every pixel is 0
};

struct FitsCloser {
    void operator()(fitsfile* file) const {
        int status = 0;
        fits_close_file(file, &status);
    }
};

using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

// CFITSIO's words for a status, its message stack cleared so that nothing piles up.
std::string StatusText(int status) {
    std::array<char, FLEN_STATUS> text = {};
    fits_get_errstatus(status, text.data());
    fits_clear_errmsg();
    return std::string(text.data()) + " (CFITSIO status " + std::to_string(status) + ")";
}

// What the first bytes of a file say about it. A gzip-compressed file is decompressed here,
// into `memory`, and CFITSIO reads that memory.
struct Content {
    bool fits = false;
    bool gzip = false;
    bool too_large = false;  // gzip content larger than the limit
    bool damaged = false;    // gzip data that do not decompress to their end
    std::vector<unsigned char> memory;
};

std::uint64_t GzipLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 32;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

// Decompresses the first member of a gzip-compressed file into `content.memory`, stopping
// once it grows beyond `limit` bytes.
void InflateGzip(int fd, std::uint64_t limit, Content& content) {
    content.gzip = true;
    z_stream stream = {};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        content.damaged = true;
        return;
    }
    std::vector<unsigned char> in(1 << 16);
    std::vector<unsigned char>& out = content.memory;
    off_t offset = 0;
    int result = Z_OK;
    while (result == Z_OK && !content.too_large) {
        const ssize_t got = ::pread(fd, in.data(), in.size(), offset);
        if (got <= 0) break;
        offset += got;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        while (stream.avail_in != 0 && result == Z_OK) {
            const std::size_t before = out.size();
            out.resize(before + (1 << 16));
            stream.next_out = out.data() + before;
            stream.avail_out = 1 << 16;
            result = inflate(&stream, Z_NO_FLUSH);
            out.resize(before + (1 << 16) - stream.avail_out);
            if (out.size() > limit) {
                content.too_large = true;
                break;
            }
        }
    }
    inflateEnd(&stream);
    content.damaged = result != Z_STREAM_END;
    content.fits = out.size() >= kFitsStart.size() &&
                   std::string_view(reinterpret_cast<const char*>(out.data()), kFitsStart.size()) ==
                       kFitsStart;
    if (!content.fits || content.too_large || content.damaged) out = {};
}

Content ExamineContent(int fd) {
    std::array<unsigned char, 9> start = {};
    const ssize_t got = ::pread(fd, start.data(), start.size(), 0);
    Content content;
    if (got >= 2 && start[0] == 0x1F && start[1] == 0x8B) {
        InflateGzip(fd, GzipLimit(), content);
        return content;
    }
    content.fits =
        got == static_cast<ssize_t>(start.size()) &&
        std::string_view(reinterpret_cast<const char*>(start.data()), start.size()) == kFitsStart;
    return content;
}

// One header block of the file's content at `offset`; shorter at the end of the content.
std::string HeaderBlock(int fd, const Content& content, LONGLONG offset) {
    constexpr std::size_t kBlock = 2880;
    if (offset < 0) return {};
    const auto at = static_cast<std::uint64_t>(offset);
    if (content.gzip) {
        if (at >= content.memory.size()) return {};
        const std::size_t length = std::min<std::size_t>(kBlock, content.memory.size() - at);
        return {reinterpret_cast<const char*>(content.memory.data()) + at, length};
    }
    std::string block(kBlock, ' ');
    const ssize_t got = ::pread(fd, block.data(), kBlock, static_cast<off_t>(at));
    block.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return block;
}

// A table extension whose header does not begin with its eight mandatory cards in their
// order (XTENSION, BITPIX, NAXIS, NAXIS1, NAXIS2, PCOUNT, GCOUNT, TFIELDS with a count of 0 to
// 999) is refused before CFITSIO reads it: its reader then sizes the table's columns by a
// count it never set.
bool DamagedTableHeader(std::string_view block) {
    const auto keyword = [&](std::size_t card) { return block.substr(card * 80, 8); };
    if (block.size() < 8 * 80 || keyword(0) != "XTENSION") return false;
    const std::string_view type = block.substr(10, 20);
    if (type.find("TABLE") == std::string_view::npos) return false;
    constexpr std::string_view kOrder[] = {"BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  ",
                                           "PCOUNT  ", "GCOUNT  ", "TFIELDS "};
    for (std::size_t k = 0; k < std::size(kOrder); ++k) {
        if (keyword(k + 1) != kOrder[k] || block[(k + 1) * 80 + 8] != '=') return true;
    }
    std::string digits;
    for (const char ch : block.substr(7 * 80 + 10, 20)) {
        if (ch == '/') break;
        if (ch != ' ') digits.push_back(ch);
    }
    if (digits.empty() || digits.size() > 3) return true;
    return digits.find_first_not_of("0123456789") != std::string::npos;
}

double KeyOr(fitsfile* file, const char* keyword, double missing) {
    double value = missing;
    int status = 0;
    if (fits_read_key(file, TDOUBLE, keyword, &value, nullptr, &status) != 0) {
        fits_clear_errmsg();
        return missing;
    }
    return value;
}

std::string KeyText(fitsfile* file, const char* keyword) {
    std::array<char, FLEN_VALUE> value = {};
    int status = 0;
    if (fits_read_key(file, TSTRING, keyword, value.data(), nullptr, &status) != 0) {
        fits_clear_errmsg();
        return {};
    }
    return value.data();
}

// Parameters of Rice-compressed tiles that CFITSIO's decoder does not check, and overruns
// its buffers on: a block size other than 16 or 32 pixels, bytes per pixel other than 1, 2, 4
// or 8. Empty when the tiles are fine.
std::string RiceProblem(fitsfile* file) {
    const std::string type = KeyText(file, "ZCMPTYPE");
    if (type != "RICE_1" && type != "RICE_ONE") return {};
    for (int k = 1; k <= 99; ++k) {
        const std::string name = KeyText(file, ("ZNAME" + std::to_string(k)).c_str());
        if (name.empty()) break;
        const double value = KeyOr(file, ("ZVAL" + std::to_string(k)).c_str(), -1);
        if (name == "BLOCKSIZE" && value != 16 && value != 32) {
            return "its Rice-compressed tiles have a block size other than 16 or 32";
        }
        if (name == "BYTEPIX" && value != 1 && value != 2 && value != 4 && value != 8) {
            return "its Rice-compressed tiles have a pixel size other than 1, 2, 4 or 8 bytes";
        }
    }
    return {};
}

bool IsInteger(double value) {
    return std::isfinite(value) && std::floor(value) == value;
}

}  // namespace

struct CfitsioImage::Image {
    // The decompressed content of a gzip-compressed file, which CFITSIO reads in place; it
    // outlives the file handle declared after it.
    std::vector<unsigned char> memory;
    void* memory_start = nullptr;
    std::size_t memory_size = 0;
    FitsHandle file;
    std::vector<LONGLONG> first_pixel;  // of the row being read: (1, y, 1, 1, ...)
    LONGLONG width = 0;
    LONGLONG height = 0;
    Mapping mapping = Mapping::kPhysical;
    double low = 0;   // m
    double high = 0;  // M
    std::vector<double> values;
    std::vector<char> undefined;
    UniqueFd raw_fd;  // the file, when rows are read from it straight
    LONGLONG data_start = 0;
    std::vector<std::uint16_t> raw_bytes;

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Image row y of unsigned 16-bit pixels, stored big-endian as s - 32768, read in one block.
    bool ReadRawRow(LONGLONG y, std::span<std::uint16_t> out) {
        const std::size_t bytes = out.size() * 2;
        auto offset = static_cast<off_t>(data_start + (y - 1) * width * 2);
        auto* into = reinterpret_cast<unsigned char*>(raw_bytes.data());
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::pread(raw_fd.get(), into + got, bytes - got, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
            offset += n;
        }
        const std::uint16_t* stored = raw_bytes.data();
        for (std::size_t c = 0; c < out.size(); ++c) {
            const std::uint16_t s = stored[c];
            out[c] = static_cast<std::uint16_t>(((s << 8) | (s >> 8)) ^ 0x8000);
        }
        return true;
    }

    // Image row y (from 1, at the bottom) as physical values, NaN where undefined.
    int ReadValues(LONGLONG y) {
        int status = 0;
        double nan = std::numeric_limits<double>::quiet_NaN();
        first_pixel[1] = y;
        int any_undefined = 0;
        fits_read_pixll(file.get(), TDOUBLE, first_pixel.data(), width, &nan, values.data(),
                        &any_undefined, &status);
        return status;
    }

    // Finds m and M over the plane shown, and the mapping they give.
    int ChooseMapping(bool integers) {
        low = std::numeric_limits<double>::infinity();
        high = -low;
        for (LONGLONG y = 1; y <= height; ++y) {
            if (const int status = ReadValues(y); status != 0) return status;
            for (const double v : values) {
                if (!std::isfinite(v)) continue;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        if (low > high) {
            mapping = Mapping::kZero;  // no finite value
        } else if (integers && low >= 0 && high <= 65535) {
            mapping = Mapping::kPhysical;
        } else if (low == high) {
            mapping = Mapping::kZero;
        } else {
            mapping = Mapping::kLinear;
        }
        return 0;
    }

    std::uint16_t Stretched(double v) const {
        if (!std::isfinite(v)) return 0;
        const double p = std::floor((v - low) * 65535.0 / (high - low) + 0.5);
        // Values so far apart that the products leave the range of a double come out clamped.
        if (!(p >= 0)) return 0;
        if (p >= 65535) return 65535;
        return static_cast<std::uint16_t>(p);
    }
};

CfitsioImage::CfitsioImage() = default;

CfitsioImage::~CfitsioImage() = default;

pc::StandardFits::Found CfitsioImage::Open(std::string_view name, std::uint16_t& width,
                                           std::uint16_t& height, std::string& reason) {
    Close();
    pc::dos::DosError error = pc::dos::DosError::kNone;
    const UniqueFd fd(OpenRegularFile(AT_FDCWD, std::string(name), error, opened_files));
    if (fd.get() < 0) return Found::kNotFits;
    Content content = ExamineContent(fd.get());
    if (!content.fits) return Found::kNotFits;
    if (content.too_large) {
        reason = "its gzip-compressed content is larger than half of this machine's memory";
        return Found::kRefused;
    }
    if (content.damaged) {
        reason = "its gzip-compressed data are damaged";
        return Found::kRefused;
    }

    auto image = std::make_unique<Image>();
    int status = 0;
    fitsfile* opened = nullptr;
    if (content.gzip) {
        image->memory = std::move(content.memory);
        image->memory_start = image->memory.data();
        image->memory_size = image->memory.size();
        fits_open_memfile(&opened, "gzip content", READONLY, &image->memory_start,
                          &image->memory_size, 0, nullptr, &status);
    } else {
        std::string path = "/proc/self/fd/" + std::to_string(fd.get());
        // Without /proc the name itself is used: the disk-file opening parses no syntax in it.
        if (::access(path.c_str(), R_OK) != 0) path = std::string(name);
        fits_open_diskfile(&opened, path.c_str(), READONLY, &status);
    }
    image->file.reset(opened);
    if (status != 0) {
        reason = StatusText(status);
        return Found::kRefused;
    }
    fitsfile* file = image->file.get();

    // The primary HDU, else the first image extension, with two axes or more.
    int naxis = 0;
    for (;;) {
        int hdu_type = IMAGE_HDU;
        fits_get_hdu_type(file, &hdu_type, &status);
        if (hdu_type == IMAGE_HDU) fits_get_img_dim(file, &naxis, &status);
        if (status != 0) {
            reason = StatusText(status);
            return Found::kRefused;
        }
        if (hdu_type == IMAGE_HDU && naxis >= 2) break;
        LONGLONG header_start = 0;
        LONGLONG data_start = 0;
        LONGLONG data_end = 0;
        fits_get_hduaddrll(file, &header_start, &data_start, &data_end, &status);
        if (status == 0 && DamagedTableHeader(HeaderBlock(fd.get(), content, data_end))) {
            reason = "its extension at byte " + std::to_string(data_end) +
                     " has a damaged table header (its first eight cards are not the "
                     "mandatory ones)";
            return Found::kRefused;
        }
        fits_movrel_hdu(file, 1, nullptr, &status);
        if (status == END_OF_FILE) {
            fits_clear_errmsg();
            reason = "it holds no image of two or more axes";
            return Found::kRefused;
        }
        if (status != 0) {
            reason = StatusText(status);
            return Found::kRefused;
        }
    }

    std::vector<LONGLONG> axes(static_cast<std::size_t>(naxis), 0);
    int bitpix = 0;
    fits_get_img_sizell(file, naxis, axes.data(), &status);
    fits_get_img_type(file, &bitpix, &status);
    if (status != 0) {
        reason = StatusText(status);
        return Found::kRefused;
    }
    for (const LONGLONG side : axes) {
        if (side < 1) {
            reason = "its image holds no pixels (an axis of length " + std::to_string(side) + ")";
            return Found::kRefused;
        }
    }
    if (axes[0] > kMaxSide || axes[1] > kMaxSide) {
        reason = "its image is " + std::to_string(axes[0]) + " x " + std::to_string(axes[1]) +
                 " pixels, more than 65535 on a side";
        return Found::kRefused;
    }
    if (fits_is_compressed_image(file, &status) != 0) {
        reason = RiceProblem(file);
        if (!reason.empty()) return Found::kRefused;
        // CFITSIO holds a whole tile in memory to deliver any pixel of it.
        long long tile = 1;
        for (int k = 1; k <= naxis; ++k) {
            const std::string keyword = "ZTILE" + std::to_string(k);
            const double missing = k == 1 ? static_cast<double>(axes[0]) : 1.0;
            const double side = KeyOr(file, keyword.c_str(), missing);
            if (!(side >= 1) || side > static_cast<double>(kMaxTilePixels) ||
                (tile *= static_cast<long long>(side)) > kMaxTilePixels) {
                reason = "its compressed image has tiles of more than 2^26 pixels";
                return Found::kRefused;
            }
        }
    }

    image->width = axes[0];
    image->height = axes[1];
    image->first_pixel.assign(axes.size(), 1);
    image->values.resize(static_cast<std::size_t>(image->width));
    image->undefined.resize(static_cast<std::size_t>(image->width));

    const double scale = KeyOr(file, "BSCALE", 1.0);
    const double zero = KeyOr(file, "BZERO", 0.0);
    const bool integers = bitpix > 0 && scale == 1.0 && IsInteger(zero);
    const bool in_range_by_type = integers && ((bitpix == BYTE_IMG && zero >= 0 && zero <= 65280) ||
                                               (bitpix == SHORT_IMG && zero == 32768));
    if (in_range_by_type) {
        // No pass: but the last pixel of the plane is read once, so that a file cut short is
        // refused here rather than in the middle of the picture.
        std::vector<LONGLONG> last_pixel = image->first_pixel;
        last_pixel[0] = image->width;
        last_pixel[1] = image->height;
        double value = 0;
        fits_read_pixll(file, TDOUBLE, last_pixel.data(), 1, nullptr, &value, nullptr, &status);
        image->mapping = Mapping::kPhysical;
    } else {
        status = image->ChooseMapping(integers);
    }
    if (status != 0) {
        reason = StatusText(status);
        return Found::kRefused;
    }

    // The unsigned 16-bit pixels of cameras, uncompressed and without BLANK: CFITSIO has found
    // the data; each row is then one block read from the file and one pass that turns the
    // big-endian stored value s into s + 32768.
    if (image->mapping == Mapping::kPhysical && bitpix == SHORT_IMG && zero == 32768 &&
        !content.gzip && fits_is_compressed_image(file, &status) == 0 &&
        KeyText(file, "BLANK").empty()) {
        LONGLONG header_start = 0;
        LONGLONG data_end = 0;
        fits_get_hduaddrll(file, &header_start, &image->data_start, &data_end, &status);
        // Without a descriptor to spare, the rows are read through CFITSIO as any others.
        image->raw_fd.Reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (image->raw_fd.valid()) image->raw_bytes.resize(static_cast<std::size_t>(image->width));
    }
    if (status != 0) {
        reason = StatusText(status);
        return Found::kRefused;
    }

    width = static_cast<std::uint16_t>(image->width);
    height = static_cast<std::uint16_t>(image->height);
    image_ = std::move(image);
    return Found::kImage;
}

bool CfitsioImage::ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels,
                           std::string& reason) {
    if (!image_ || row < 1 || row > image_->height) return true;
    Image& image = *image_;
    const auto width = static_cast<std::size_t>(image.width);
    const std::span<std::uint16_t> out = pixels.first(width);
    const LONGLONG y = image.height + 1 - row;
    int status = 0;
    switch (image.mapping) {
    case Mapping::kZero: std::fill(out.begin(), out.end(), std::uint16_t{0}); break;
    case Mapping::kPhysical: {
        if (image.raw_fd.valid()) {
            if (!image.ReadRawRow(y, out)) {
                reason = "the file ends inside image row " + std::to_string(y);
                return false;
            }
            break;
        }
        image.first_pixel[1] = y;
        int any_undefined = 0;
        fits_read_pixnullll(image.file.get(), TUSHORT, image.first_pixel.data(), image.width,
                            out.data(), image.undefined.data(), &any_undefined, &status);
        if (status == 0 && any_undefined != 0) {
            for (std::size_t c = 0; c < width; ++c) {
                if (image.undefined[c] != 0) out[c] = 0;
            }
        }
        break;
    }
    case Mapping::kLinear:
        status = image.ReadValues(y);
        if (status != 0) break;
        for (std::size_t c = 0; c < width; ++c)
            out[c] = image.Stretched(image.values[c]);
        break;
    }
    if (status != 0) {
        reason = StatusText(status);
        return false;
    }
    return true;
}

void CfitsioImage::Close() {
    image_.reset();
}

}  // namespace host
