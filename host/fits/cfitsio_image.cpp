// The decoding of one image of a FITS file, in the decoder process.
//
// The file. It arrives open (descriptor `fd`), and is read with pread only: CFITSIO reads it
// through a driver of our own ("gvfd://N") and never opens a file. A file is FITS when it
// begins with "SIMPLE  =", or is gzip-compressed and its content does. gzip content is inflated
// here as a stream, every member in turn, and only as far as the header says the image asked for
// ends (header blocks, data and padding), so a small file cannot claim memory its header does
// not announce; a stream cut short leaves the content short, refused as the same bytes
// uncompressed are. CFITSIO then reads that content from memory.
//
// The image. The HDUs are walked by our own header scan (host/fits_client/header_scan.h), which
// refuses the headers CFITSIO fails on; then CFITSIO reads the HDU chosen. Width is NAXIS1 and
// Height NAXIS2, each at most 65535; every axis must hold at least one pixel. A plane of a cube is
// chosen by its number (1 = every axis beyond the second at index 1). The plane is decoded
// once, each compressed tile once, band by band of whole rows; the bands of a tile-compressed
// image are shared among threads, one CFITSIO handle each (host/fits/band_workers.h).
// Uncompressed data, where CFITSIO places them too, are converted from their stored bytes on the
// cores, each value as CFITSIO reads it (host/fits/stored_pixels.h).
//
// Stored values. Integer data are read as stored (no scaling) and combined with BZERO and
// BSCALE here: a value v is BZERO + BSCALE x s in double precision, except 64-bit integers with
// BSCALE 1 and an integer BZERO, which are combined exactly. Decoded integers beyond their type
// (lossy HCOMPRESS can give them) are clipped to it. Float data are read through CFITSIO's
// scaling; CFITSIO reads subnormal floats (exponent 0) as 0. BLANK values of integer data and
// NaN are undefined.
//
// The 16-bit pixels. m and M are the smallest and largest finite physical values of the plane.
//   - Integer data (BSCALE 1, an integer BZERO) with 0 <= m and M <= 65535: a pixel is v.
//   - Otherwise: a pixel is floor((v - m) x 65535 / (M - m) + 0.5) in double precision, in
//     that order; 0 when M = m or no value is finite. Where (M - m) x 65535 leaves the range of
//     a double (values near +-1e305) it is computed on halves, the ratio of v/2 - m/2 to
//     M/2 - m/2 (halving is exact) times 65535, so that nothing overflows.
//   - An undefined pixel, or any value that is not finite, is 0.
// 8- and 16-bit data are mapped through a table of one entry per stored value, computed by the
// same formula.
//
// The physical values: float32 for BITPIX 8, 16 and -32, float64 for 32, 64 and -64 (64-bit
// integers beyond 2^53 rounded to the nearest double); NaN where a pixel is undefined.
#include "host/fits/cfitsio_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fitsio.h>
// The driver registry is declared without C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "host/cores.h"
#include "host/fits/band_workers.h"
#include "host/fits/gzip_content.h"
#include "host/fits/parallel_inflate.h"
#include "host/fits/pixel_mapping.h"
#include "host/fits/stored_pixels.h"
#include "host/fits_client/header_scan.h"
#include "host/posix.h"
#include "pc/fits_units.h"

namespace host {

namespace {

using decoder::Answer;
using decoder::Output;
using decoder::Report;
using decoder::Request;
using decoder::Sample;

constexpr std::uint64_t kBlock = pc::kFitsBlockBytes;
constexpr std::string_view kFitsStart = "SIMPLE  =";
constexpr LONGLONG kBandElements = LONGLONG{1} << 18;
constexpr std::uint64_t kLibraryWorkBytes = std::uint64_t{16} << 20;

// ---- Reading the file: pread (host::ReadAt), and CFITSIO's driver over it.

// CFITSIO's driver "gvfd://N": the file open on descriptor N, read where CFITSIO seeks. A read
// that the file ends in is END_OF_FILE; one that the device fails is READ_ERROR, which the
// decoding reports as the file not read.
int DriverNoop() {
    return 0;
}

int DriverOptions(int) {
    return 0;
}

int DriverGetOptions(int* options) {
    *options = 0;
    return 0;
}

int DriverVersion(int* version) {
    *version = 1;
    return 0;
}

int DriverOpen(char* name, int mode, int* handle) {
    if (mode != READONLY) return FILE_NOT_OPENED;
    char* end = nullptr;
    const long fd = std::strtol(name, &end, 10);
    if (end == name || *end != '\0' || fd < 3 || fd > 1 << 20) return FILE_NOT_OPENED;
    *handle = static_cast<int>(fd);
    return 0;
}

int DriverCreate(char*, int*) {
    return FILE_NOT_CREATED;
}

int DriverTruncate(int, LONGLONG) {
    return WRITE_ERROR;
}

int DriverClose(int) {
    return 0;
}

int DriverRemove(char*) {
    return FILE_NOT_OPENED;
}

int DriverSize(int handle, LONGLONG* size) {
    struct stat info = {};
    if (::fstat(handle, &info) != 0) return READ_ERROR;
    *size = info.st_size;
    return 0;
}

int DriverFlush(int) {
    return 0;
}

int DriverSeek(int handle, LONGLONG offset) {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? SEEK_ERROR : 0;
}

int DriverRead(int handle, void* buffer, long bytes) {
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0 || bytes < 0) return READ_ERROR;
    const auto count = static_cast<std::size_t>(bytes);
    const ssize_t got = ReadAt(handle, buffer, count, static_cast<std::uint64_t>(at));
    if (got < 0) return READ_ERROR;
    if (got != static_cast<ssize_t>(count)) return END_OF_FILE;  // the file ends early
    return ::lseek(handle, at + static_cast<off_t>(count), SEEK_SET) < 0 ? READ_ERROR : 0;
}

int DriverWrite(int, void*, long) {
    return WRITE_ERROR;
}

void RegisterDescriptorDriver() {
    static const bool registered = [] {
        fits_init_cfitsio();
        char prefix[] = "gvfd://";
        return fits_register_driver(prefix, DriverNoop, DriverNoop, DriverOptions, DriverGetOptions,
                                    DriverVersion, nullptr, DriverOpen, DriverCreate,
                                    DriverTruncate, DriverClose, DriverRemove, DriverSize,
                                    DriverFlush, DriverSeek, DriverRead, DriverWrite) == 0;
    }();
    (void)registered;
}

std::uint64_t HalfTheMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 32;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

// ---- CFITSIO.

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

Report Refusal(std::string reason) {
    Report report;
    report.answer = Answer::kRefused;
    report.reason = std::move(reason);
    return report;
}

Report ReadFailure() {
    Report report;
    report.answer = Answer::kReadError;
    report.reason = "the file could not be read";
    return report;
}

Report LibraryFailure(int status) {
    if (status == READ_ERROR) return ReadFailure();
    if (status == MEMORY_ALLOCATION) {
        return Refusal("its image needs more memory than the decoder may use");
    }
    return Refusal(StatusText(status));
}

// ---- The image being decoded.

struct Scaling {
    double scale = 1;
    double zero = 0;
    std::optional<LONGLONG> blank;
    bool integers = false;  // integer data, BSCALE 1 and an integer BZERO
};

double KeyOr(fitsfile* file, const char* keyword, double missing) {
    double value = missing;
    int status = 0;
    if (fits_read_key(file, TDOUBLE, keyword, &value, nullptr, &status) != 0) {
        fits_clear_errmsg();
        return missing;
    }
    return value;
}

std::optional<LONGLONG> BlankValue(fitsfile* file) {
    LONGLONG value = 0;
    int status = 0;
    if (fits_read_key(file, TLONGLONG, "BLANK", &value, nullptr, &status) != 0) {
        fits_clear_errmsg();
        return std::nullopt;
    }
    return value;
}

// The threads that pay for a pass over `pixels` values held in memory: one for every 2^20, at
// most one per usable core.
unsigned WorkersFor(std::uint64_t pixels) {
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(pixels >> 20, 1, std::max(1u, UsableCores())));
}

// The rows of a band of the image: about kBandElements pixels, and of a compressed image whole
// rows of tiles, so that each tile is decoded once.
LONGLONG BandRows(const HduLayout& hdu) {
    const LONGLONG width = hdu.ImageAxes()[0];
    const LONGLONG height = hdu.ImageAxes()[1];
    LONGLONG rows = std::max<LONGLONG>(1, kBandElements / width);
    if (hdu.compressed && hdu.tiles.size() >= 2) {
        const LONGLONG tile_rows = hdu.tiles[1];
        rows = tile_rows * std::max<LONGLONG>(1, rows / tile_rows);
    }
    return std::min(rows, height);
}

// The workers of a tile-compressed image beside the decoding's own handle: how many in all,
// another handle at the image's HDU for each of the others (empty when none can be had), and
// what to do once the rows of a band are decoded (the band's compressed bytes given back).
struct TileWorkers {
    unsigned count = 1;
    std::function<FitsHandle()> open;
    std::function<void(fitsfile* file, LONGLONG y, LONGLONG rows)> decoded;
};

class ImageDecoding {
public:
    ImageDecoding(fitsfile* file, const HduLayout& hdu, std::uint64_t plane)
        : file_(file), bitpix_(static_cast<int>(hdu.ImageBitpix())) {
        const std::vector<std::int64_t>& axes = hdu.ImageAxes();
        width_ = axes[0];
        height_ = axes[1];
        first_ = static_cast<LONGLONG>(plane - 1) * width_ * height_ + 1;
        band_rows_ = BandRows(hdu);
        scaling_.scale = KeyOr(file, "BSCALE", 1.0);
        scaling_.zero = KeyOr(file, "BZERO", 0.0);
        if (bitpix_ > 0) scaling_.blank = BlankValue(file);
        scaling_.integers = bitpix_ > 0 && scaling_.scale == 1.0 && std::isfinite(scaling_.zero) &&
                            std::floor(scaling_.zero) == scaling_.zero;
    }

    std::uint64_t pixels() const { return static_cast<std::uint64_t>(width_ * height_); }

    LONGLONG width() const { return width_; }

    LONGLONG height() const { return height_; }

    Sample PhysicalSample() const {
        return bitpix_ == 8 || bitpix_ == 16 || bitpix_ == -32 ? Sample::kF32 : Sample::kF64;
    }

    std::uint64_t WorkBytes() const { return static_cast<std::uint64_t>(band_rows_ * width_) * 8; }

    // Uncompressed data lying where CFITSIO finds them are converted from the stored bytes
    // themselves (host/fits/stored_pixels.h), in the file open on `fd` or in `content`.
    void ReadStoredBytes(const HduLayout& hdu, std::uint64_t plane, int fd,
                         const unsigned char* content);

    int Pixels16(std::uint16_t* plane);
    int Physical(std::uint8_t* plane);

    void UseWorkers(TileWorkers workers) { workers_ = std::move(workers); }

    // Where the stored values of 8- and 16-bit data come from instead of CFITSIO: `stored`
    // puts them into the plane as StoredInto does and answers a CFITSIO status.
    void UseStored(std::function<int(std::uint16_t* plane)> stored) { stored_ = std::move(stored); }

private:
    // Reads image rows y to y + rows - 1 (from 1) of the plane into `into`.
    int ReadRows(int datatype, LONGLONG y, LONGLONG rows, void* nulval, void* into) {
        return ReadRowsOf(file_, datatype, y, rows, nulval, into);
    }

    // The same through `file`, a handle of the decoding's own or of a worker's.
    int ReadRowsOf(fitsfile* file, int datatype, LONGLONG y, LONGLONG rows, void* nulval,
                   void* into) const {
        int status = 0;
        int any_undefined = 0;
        fits_read_img(file, datatype, first_ + (y - 1) * width_, rows * width_, nulval, into,
                      &any_undefined, &status);
        // Decoded integers beyond the type asked for are clipped to it.
        if (status == NUM_OVERFLOW && datatype != TDOUBLE && datatype != TFLOAT) {
            status = 0;
            fits_clear_errmsg();
        }
        return status;
    }

    // Calls `use(y, rows, values)` for each band of image rows, read as `datatype` into a
    // buffer of T. An image of one band is read once for every pass over it (a tile of the
    // whole image is decoded once); the bands of a compressed image with workers are read on
    // their threads, `use` called on them at once (it must be safe so, in any order).
    template <typename T, typename Use>
    int ForEachBand(int datatype, void* nulval, Use&& use) {
        const auto band_values = static_cast<std::size_t>(band_rows_ * width_);
        if (height_ <= band_rows_) {
            if (once_datatype_ != datatype) {
                once_.assign((band_values * sizeof(T) + 7) / 8, 0);
                once_datatype_ = 0;
                if (const int status = ReadRows(datatype, 1, height_, nulval, once_.data());
                    status != 0) {
                    return status;
                }
                once_datatype_ = datatype;
            }
            use(LONGLONG{1}, height_, reinterpret_cast<const T*>(once_.data()));
            return 0;
        }
        if (workers_.count > 1) return ForEachBandOnWorkers<T>(datatype, nulval, use);
        std::vector<T> buffer(band_values);
        for (LONGLONG y = 1; y <= height_; y += band_rows_) {
            const LONGLONG rows = std::min(band_rows_, height_ - y + 1);
            if (const int status = ReadRows(datatype, y, rows, nulval, buffer.data());
                status != 0) {
                return status;
            }
            use(y, rows, buffer.data());
        }
        return 0;
    }

    template <typename T, typename Use>
    int ForEachBandOnWorkers(int datatype, void* nulval, Use& use) {
        return OnWorkers([&] {
            return [&, buffer = std::vector<T>(static_cast<std::size_t>(band_rows_ * width_))](
                       fitsfile* file, LONGLONG y, LONGLONG rows) mutable {
                const int status = ReadRowsOf(file, datatype, y, rows, nulval, buffer.data());
                if (status == 0) use(y, rows, static_cast<const T*>(buffer.data()));
                return status;
            };
        });
    }

    // The bands shared among the workers, each reading through a handle of its own (the first
    // through this decoding's): each worker makes its reader with `make_reader()`, which reads
    // and uses the rows of a band, reader(file, y, rows), and answers CFITSIO's status. The
    // status of the first band that failed, or 0.
    template <typename MakeReader>
    int OnWorkers(const MakeReader& make_reader) {
        const auto bands = static_cast<std::size_t>((height_ + band_rows_ - 1) / band_rows_);
        BandQueue queue(bands);
        RunWorkers(static_cast<unsigned>(std::min<std::size_t>(workers_.count, bands)),
                   [&](unsigned worker) {
                       FitsHandle own;
                       fitsfile* file = file_;
                       if (worker > 0) {
                           own = OpenWorker();
                           if (!own) return;  // the others do its share
                           file = own.get();
                       }
                       auto reader = make_reader();
                       while (const std::optional<std::size_t> band = queue.Next()) {
                           const LONGLONG y = 1 + static_cast<LONGLONG>(*band) * band_rows_;
                           const LONGLONG rows = std::min(band_rows_, height_ - y + 1);
                           if (const int status = reader(file, y, rows); status != 0) {
                               queue.Fail(*band, status);
                               return;
                           }
                           if (workers_.decoded) workers_.decoded(file, y, rows);
                       }
                   });
        return queue.status();
    }

    // The stored values read as they are (no BSCALE, no BZERO), by this handle and by the
    // workers' handles.
    int Unscaled() {
        int status = 0;
        fits_set_bscale(file_, 1.0, 0.0, &status);
        unscaled_ = status == 0;
        return status;
    }

    // A worker's handle, read as this one is; empty when it cannot be had.
    FitsHandle OpenWorker() const {
        FitsHandle file = workers_.open();
        int status = 0;
        if (file && unscaled_) fits_set_bscale(file.get(), 1.0, 0.0, &status);
        if (status != 0) return {};
        return file;
    }

    // Where image row y (from 1, at the bottom) lies in the picture (row 0 at the top): the
    // order of pc::StandardFitsRow, in the 64-bit counts of an image of any height.
    std::size_t PictureRow(LONGLONG y) const { return static_cast<std::size_t>(height_ - y); }

    int StoredInto(std::uint16_t* plane);
    int StoredOnWorkers(std::uint16_t* plane, int datatype);
    int Pixels16ByTable(std::uint16_t* plane);
    template <typename T>
    int Pixels16ByValues(std::uint16_t* plane, int datatype);
    int Pixels16Exact64(std::uint16_t* plane);

    fitsfile* file_;
    int bitpix_;
    LONGLONG width_ = 0;
    LONGLONG height_ = 0;
    LONGLONG first_ = 1;
    LONGLONG band_rows_ = 1;
    Scaling scaling_;
    TileWorkers workers_;
    std::function<int(std::uint16_t* plane)> stored_;
    bool unscaled_ = false;
    std::vector<std::uint64_t> once_;  // the one band of an image of one, as once_datatype_
    int once_datatype_ = 0;
    std::optional<StoredPlane> stored_bytes_;

    bool Exact64() const {
        return bitpix_ == 64 && scaling_.integers && std::abs(scaling_.zero) < 1e20;
    }

    // The scaling of the stored bytes: integers' from the header's cards as above, floats' as
    // CFITSIO applies it to the image's pixels.
    StoredScaling ScalingOfStored() const;
};

// The stored values of 8- or 16-bit data, as their 16-bit patterns, into the plane in the
// image's order of rows.
int ImageDecoding::StoredInto(std::uint16_t* plane) {
    if (stored_) return stored_(plane);
    int status = Unscaled();
    if (status != 0) return status;
    const int datatype = bitpix_ == 8 ? TUSHORT : TSHORT;
    if (workers_.count > 1 && height_ > band_rows_) return StoredOnWorkers(plane, datatype);
    for (LONGLONG y = 1; y <= height_; y += band_rows_) {
        const LONGLONG rows = std::min(band_rows_, height_ - y + 1);
        status = ReadRows(datatype, y, rows, nullptr,
                          plane + static_cast<std::size_t>((y - 1) * width_));
        if (status != 0) return status;
    }
    return 0;
}

// The same, the bands shared among the workers, each reading through a handle of its own.
int ImageDecoding::StoredOnWorkers(std::uint16_t* plane, int datatype) {
    return OnWorkers([&] {
        return [&](fitsfile* file, LONGLONG y, LONGLONG rows) {
            return ReadRowsOf(file, datatype, y, rows, nullptr,
                              plane + static_cast<std::size_t>((y - 1) * width_));
        };
    });
}

// The stored values present are found, and the plane mapped and turned over (image row 1
// becomes the bottom of the picture), on the cores: both passes are the same in any order.
int ImageDecoding::Pixels16ByTable(std::uint16_t* plane) {
    if (const int status = StoredInto(plane); status != 0) return status;
    const std::size_t count = pixels();
    const auto width = static_cast<std::size_t>(width_);
    const auto height = static_cast<std::size_t>(height_);
    const unsigned workers = WorkersFor(count);
    std::vector<std::vector<std::uint8_t>> present(workers);
    constexpr std::size_t kSpan = std::size_t{1} << 18;
    BandQueue spans((count + kSpan - 1) / kSpan);
    RunWorkers(workers, [&](unsigned worker) {
        std::vector<std::uint8_t> seen(65536, 0);
        while (const std::optional<std::size_t> span = spans.Next()) {
            const std::size_t end = std::min(count, (*span + 1) * kSpan);
            for (std::size_t k = *span * kSpan; k < end; ++k)
                seen[plane[k]] = 1;
        }
        present[worker] = std::move(seen);
    });
    // The patterns any worker saw.
    std::vector<std::uint8_t> held(65536, 0);
    for (const std::vector<std::uint8_t>& seen : present) {
        for (std::size_t pattern = 0; pattern < seen.size(); ++pattern)
            held[pattern] = static_cast<std::uint8_t>(held[pattern] | seen[pattern]);
    }
    const auto stored = [&](std::size_t pattern) -> LONGLONG {
        return bitpix_ == 16 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern))
                             : static_cast<LONGLONG>(pattern);
    };
    const auto physical = [&](std::size_t pattern) {
        const LONGLONG s = stored(pattern);
        if (scaling_.blank && s == *scaling_.blank) return std::numeric_limits<double>::quiet_NaN();
        return static_cast<double>(s) * scaling_.scale + scaling_.zero;
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t pattern = 0; pattern < 65536; ++pattern) {
        if (held[pattern] == 0) continue;
        const double v = physical(pattern);
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const Stretch stretch = Stretch::For(scaling_.integers, low, high);
    std::vector<std::uint16_t> table(65536);
    // Entries for the patterns the plane holds only: no other is looked up.
    for (std::size_t pattern = 0; pattern < 65536; ++pattern) {
        if (held[pattern] != 0) table[pattern] = stretch(physical(pattern));
    }
    // Rows j and height - 1 - j are mapped and swapped together, a band of such pairs at a time.
    const std::size_t pairs = (height + 1) / 2;
    const std::size_t band = std::max<std::size_t>(1, kSpan / width);
    BandQueue bands((pairs + band - 1) / band);
    RunWorkers(workers, [&](unsigned) {
        while (const std::optional<std::size_t> next = bands.Next()) {
            const std::size_t end = std::min(pairs, (*next + 1) * band);
            for (std::size_t j = *next * band; j < end; ++j) {
                std::uint16_t* top = plane + j * width;
                std::uint16_t* bottom = plane + (height - 1 - j) * width;
                for (std::size_t c = 0; c < width; ++c) {
                    const std::uint16_t upper = table[bottom[c]];
                    bottom[c] = table[top[c]];
                    top[c] = upper;
                }
            }
        }
    });
    return 0;
}

// Physical values of 32-bit integers or floats, in two passes: m and M, then the pixels.
template <typename T>
int ImageDecoding::Pixels16ByValues(std::uint16_t* plane, int datatype) {
    int status = 0;
    const bool raw = bitpix_ > 0;
    if (raw) status = Unscaled();
    if (status != 0) return status;
    double nan = std::numeric_limits<double>::quiet_NaN();
    void* nulval = raw ? nullptr : &nan;
    const auto physical = [&](T s) {
        if constexpr (std::is_integral_v<T>) {
            if (scaling_.blank && s == *scaling_.blank) return nan;
            return static_cast<double>(s) * scaling_.scale + scaling_.zero;
        } else {
            return static_cast<double>(s);
        }
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    std::mutex merge;  // m and M of the bands, in any order
    status = ForEachBand<T>(datatype, nulval, [&](LONGLONG, LONGLONG rows, const T* values) {
        double band_low = std::numeric_limits<double>::infinity();
        double band_high = -band_low;
        for (LONGLONG k = 0; k < rows * width_; ++k) {
            const double v = physical(values[k]);
            if (!std::isfinite(v)) continue;
            band_low = std::min(band_low, v);
            band_high = std::max(band_high, v);
        }
        const std::lock_guard lock(merge);
        low = std::min(low, band_low);
        high = std::max(high, band_high);
    });
    if (status != 0) return status;
    const Stretch stretch = Stretch::For(scaling_.integers, low, high);
    const auto width = static_cast<std::size_t>(width_);
    return ForEachBand<T>(datatype, nulval, [&](LONGLONG y, LONGLONG rows, const T* values) {
        for (LONGLONG r = 0; r < rows; ++r) {
            std::uint16_t* out = plane + PictureRow(y + r) * width;
            const T* in = values + static_cast<std::size_t>(r) * width;
            for (std::size_t c = 0; c < width; ++c)
                out[c] = stretch(physical(in[c]));
        }
    });
}

// 64-bit integers with BSCALE 1 and an integer BZERO: v = s + BZERO exactly.
int ImageDecoding::Pixels16Exact64(std::uint16_t* plane) {
    int status = Unscaled();
    if (status != 0) return status;
    const auto zero = static_cast<Int128>(scaling_.zero);
    bool any = false;
    Int128 low = 0;
    Int128 high = 0;
    std::mutex merge;  // m and M of the bands, in any order
    status = ForEachBand<LONGLONG>(TLONGLONG, nullptr,
                                   [&](LONGLONG, LONGLONG rows, const LONGLONG* values) {
                                       bool band_any = false;
                                       Int128 band_low = 0;
                                       Int128 band_high = 0;
                                       for (LONGLONG k = 0; k < rows * width_; ++k) {
                                           if (scaling_.blank && values[k] == *scaling_.blank)
                                               continue;
                                           const Int128 v = values[k] + zero;
                                           band_low = band_any ? std::min(band_low, v) : v;
                                           band_high = band_any ? std::max(band_high, v) : v;
                                           band_any = true;
                                       }
                                       if (!band_any) return;
                                       const std::lock_guard lock(merge);
                                       low = any ? std::min(low, band_low) : band_low;
                                       high = any ? std::max(high, band_high) : band_high;
                                       any = true;
                                   });
    if (status != 0) return status;
    ExactStretch stretch;
    stretch.low = low;
    stretch.high = high;
    stretch.mapping = !any                        ? Mapping::kZero
                      : low >= 0 && high <= 65535 ? Mapping::kPhysical
                      : low == high               ? Mapping::kZero
                                                  : Mapping::kLinear;
    const auto width = static_cast<std::size_t>(width_);
    return ForEachBand<LONGLONG>(
        TLONGLONG, nullptr, [&](LONGLONG y, LONGLONG rows, const LONGLONG* values) {
            for (LONGLONG r = 0; r < rows; ++r) {
                std::uint16_t* out = plane + PictureRow(y + r) * width;
                const LONGLONG* in = values + static_cast<std::size_t>(r) * width;
                for (std::size_t c = 0; c < width; ++c) {
                    const bool undefined = scaling_.blank && in[c] == *scaling_.blank;
                    out[c] = undefined ? 0 : stretch(in[c] + zero);
                }
            }
        });
}

void ImageDecoding::ReadStoredBytes(const HduLayout& hdu, std::uint64_t plane, int fd,
                                    const unsigned char* content) {
    LONGLONG header_start = 0;
    LONGLONG data_start = 0;
    LONGLONG data_end = 0;
    int status = 0;
    fits_get_hduaddrll(file_, &header_start, &data_start, &data_end, &status);
    if (status != 0 || hdu.compressed || file_->Fptr->compressimg != 0 ||
        static_cast<std::uint64_t>(data_start) != hdu.data_start) {
        fits_clear_errmsg();
        return;
    }
    const auto bytes = static_cast<std::uint64_t>(std::abs(bitpix_) / 8);
    const auto width = static_cast<std::uint64_t>(width_);
    const auto height = static_cast<std::uint64_t>(height_);
    stored_bytes_ = StoredPlane{.bitpix = bitpix_,
                                .width = width,
                                .height = height,
                                .fd = fd,
                                .content = content,
                                .offset = hdu.data_start + (plane - 1) * width * height * bytes};
}

StoredScaling ImageDecoding::ScalingOfStored() const {
    if (bitpix_ > 0) {
        return {.scale = scaling_.scale, .zero = scaling_.zero, .blank = scaling_.blank};
    }
    // The image's pixels are the second column of CFITSIO's view of an image HDU.
    const tcolumn& pixels = file_->Fptr->tableptr[1];
    return {.scale = pixels.tscale, .zero = pixels.tzero};
}

int StatusOf(StoredRead read) {
    switch (read) {
    case StoredRead::kDone: return 0;
    case StoredRead::kReadError: return READ_ERROR;
    case StoredRead::kFileEnds: return END_OF_FILE;
    }
    return READ_ERROR;
}

int ImageDecoding::Pixels16(std::uint16_t* plane) {
    if (stored_bytes_) {
        return StatusOf(
            StoredPixels16(*stored_bytes_, ScalingOfStored(), scaling_.integers, Exact64(), plane));
    }
    switch (bitpix_) {
    case 8:
    case 16: return Pixels16ByTable(plane);
    case 32: return Pixels16ByValues<int>(plane, TINT);
    case 64:
        if (scaling_.integers && std::abs(scaling_.zero) < 1e20) return Pixels16Exact64(plane);
        return Pixels16ByValues<LONGLONG>(plane, TLONGLONG);
    default: return Pixels16ByValues<double>(plane, TDOUBLE);
    }
}

int ImageDecoding::Physical(std::uint8_t* plane) {
    if (stored_bytes_ && StoredPhysicalKnown(bitpix_, Exact64())) {
        return StatusOf(StoredPhysical(*stored_bytes_, ScalingOfStored(), Exact64(), plane));
    }
    const auto width = static_cast<std::size_t>(width_);
    // Copies a band into the picture's rows, each value made by `convert`.
    const auto into = [&]<typename Out, typename In>(Out* out_plane, LONGLONG y, LONGLONG rows,
                                                     const In* values, auto convert) {
        for (LONGLONG r = 0; r < rows; ++r) {
            Out* out = out_plane + PictureRow(y + r) * width;
            const In* in = values + static_cast<std::size_t>(r) * width;
            for (std::size_t c = 0; c < width; ++c)
                out[c] = convert(in[c]);
        }
    };
    const auto same = [](auto v) { return v; };
    int status = 0;
    if (bitpix_ == 8 || bitpix_ == 16) {
        status = Unscaled();
        if (status != 0) return status;
        std::vector<float> table(65536);
        for (std::size_t pattern = 0; pattern < 65536; ++pattern) {
            const LONGLONG s = bitpix_ == 16
                                   ? static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern))
                                   : static_cast<LONGLONG>(pattern);
            const bool undefined = scaling_.blank && s == *scaling_.blank;
            table[pattern] =
                undefined
                    ? std::numeric_limits<float>::quiet_NaN()
                    : static_cast<float>(static_cast<double>(s) * scaling_.scale + scaling_.zero);
        }
        auto* out = reinterpret_cast<float*>(plane);
        return ForEachBand<std::uint16_t>(
            bitpix_ == 8 ? TUSHORT : TSHORT, nullptr,
            [&](LONGLONG y, LONGLONG rows, const std::uint16_t* values) {
                into(out, y, rows, values, [&](std::uint16_t s) { return table[s]; });
            });
    }
    if (bitpix_ == -32) {
        float nan = std::numeric_limits<float>::quiet_NaN();
        auto* out = reinterpret_cast<float*>(plane);
        return ForEachBand<float>(TFLOAT, &nan,
                                  [&](LONGLONG y, LONGLONG rows, const float* values) {
                                      into(out, y, rows, values, same);
                                  });
    }
    auto* out = reinterpret_cast<double*>(plane);
    if (bitpix_ == 64 && scaling_.integers && std::abs(scaling_.zero) < 1e20) {
        status = Unscaled();
        if (status != 0) return status;
        const auto zero = static_cast<Int128>(scaling_.zero);
        return ForEachBand<LONGLONG>(TLONGLONG, nullptr,
                                     [&](LONGLONG y, LONGLONG rows, const LONGLONG* values) {
                                         into(out, y, rows, values, [&](LONGLONG s) {
                                             if (scaling_.blank && s == *scaling_.blank) {
                                                 return std::numeric_limits<double>::quiet_NaN();
                                             }
                                             return static_cast<double>(s + zero);
                                         });
                                     });
    }
    double nan = std::numeric_limits<double>::quiet_NaN();
    return ForEachBand<double>(TDOUBLE, &nan, [&](LONGLONG y, LONGLONG rows, const double* values) {
        into(out, y, rows, values, same);
    });
}

// ---- The steps of one decoding.

enum class Container : std::uint8_t { kNotFits, kPlain, kGzip, kReadError };

Container Examine(int fd) {
    std::array<unsigned char, 9> start = {};
    const ssize_t got = ReadAt(fd, start.data(), start.size(), 0);
    if (got < 0) return Container::kReadError;
    if (got >= 2 && start[0] == 0x1F && start[1] == 0x8B) return Container::kGzip;
    const bool fits = got == static_cast<ssize_t>(start.size()) &&
                      std::memcmp(start.data(), kFitsStart.data(), kFitsStart.size()) == 0;
    return fits ? Container::kPlain : Container::kNotFits;
}

// The plane asked for: its geometry checked.
std::string PlaneProblem(const HduLayout& hdu, std::uint64_t plane, std::uint64_t& planes) {
    const std::vector<std::int64_t>& axes = hdu.ImageAxes();
    for (const std::int64_t side : axes) {
        if (side < 1) {
            return "its image holds no pixels (an axis of length " + std::to_string(side) + ")";
        }
    }
    if (axes[0] > decoder::kMaxSide || axes[1] > decoder::kMaxSide) {
        return "its image is " + std::to_string(axes[0]) + " x " + std::to_string(axes[1]) +
               " pixels, more than 65535 on a side";
    }
    planes = 1;
    for (std::size_t k = 2; k < axes.size(); ++k) {
        if (static_cast<std::uint64_t>(axes[k]) > (std::uint64_t{1} << 40) / planes) {
            return "its image has more planes than any file holds";
        }
        planes *= static_cast<std::uint64_t>(axes[k]);
    }
    if (plane > planes) {
        return "its image has " + std::to_string(planes) + " plane" + (planes == 1 ? "" : "s") +
               ", not " + std::to_string(plane);
    }
    return {};
}

// The HDU's header cards as CFITSIO gives them (a compressed image's as the image's own),
// without END.
std::string HeaderCards(fitsfile* file, int& status) {
    char* text = nullptr;
    int keys = 0;
    fits_hdr2str(file, 0, nullptr, 0, &text, &keys, &status);
    if (status != 0) return {};
    std::string cards(text);
    fits_free_memory(text, &status);
    cards.resize(cards.size() / 80 * 80);
    if (cards.size() >= 80 && cards.compare(cards.size() - 80, 3, "END") == 0) {
        cards.resize(cards.size() - 80);
    }
    return cards;
}

// The file mapped for reading, as far as the image's HDU goes, for the workers' memory files
// over it.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    ~MappedFile() {
        if (start_ != nullptr) ::munmap(start_, bytes_);
    }

    // Maps the first `bytes` of the file open on `fd` (at most its size); false when it cannot.
    bool Map(int fd, std::uint64_t bytes) {
        struct stat info = {};
        if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
        bytes = std::min(bytes, static_cast<std::uint64_t>(info.st_size));
        if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max()) return false;
        void* start =
            ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ, MAP_PRIVATE, fd, 0);
        if (start == MAP_FAILED) return false;
        start_ = start;
        bytes_ = static_cast<std::size_t>(bytes);
        return true;
    }

    // Gives back the pages wholly inside bytes `from` to `to` of the file: read again from the
    // file if they are touched later.
    void Release(std::uint64_t from, std::uint64_t to) const {
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        to = std::min<std::uint64_t>(to, bytes_);
        from = (from + page - 1) / page * page;
        to = to / page * page;
        if (start_ == nullptr || page == 0 || from >= to) return;
        ::madvise(static_cast<std::uint8_t*>(start_) + from, static_cast<std::size_t>(to - from),
                  MADV_DONTNEED);
    }

    void* start() const { return start_; }

    std::size_t bytes() const { return bytes_; }

private:
    void* start_ = nullptr;
    std::size_t bytes_ = 0;
};

// One decoding, step by step. Each step answers the report that ends the decoding there, or
// nothing to go on.
class FileDecoding {
public:
    FileDecoding(int fd, const Request& request, const PlaneMemory& memory,
                 const BeforeLibrary& before_library)
        : fd_(fd), request_(request), memory_(memory), before_library_(before_library) {}

    Report Run();

private:
    using Step = std::optional<Report>;

    Step OpenContent();
    Step ChooseImage();
    Step CompleteContent();
    bool Streamed() const;
    int InflatePlane(std::uint16_t* plane) const;
    bool InflatedOnCores(std::uint16_t* plane, std::uint64_t begin, std::uint64_t stored_bytes,
                         bool wide) const;
    void PlanWorkers();
    std::uint64_t WorkerBytes() const;
    std::uint64_t WorkBytes() const;
    Step OpenLibrary();
    FitsHandle OpenWorkerFile() const;
    void ReleaseTiles(fitsfile* file, LONGLONG y, LONGLONG rows) const;
    Report DecodePlane();

    // Whether our own walk judged the headers up to the image (else CFITSIO has its say).
    bool Sure() const { return choice_.outcome == HduChoice::Outcome::kChosen; }

    int fd_;
    const Request& request_;
    const PlaneMemory& memory_;
    const BeforeLibrary& before_library_;
    std::unique_ptr<GzipContent> gzip_;  // the inflated content of a gzip-compressed file
    BlockSource source_;
    HduChoice choice_;
    std::uint64_t planes_ = 1;
    // The workers of a tile-compressed image, and the file mapped for them.
    unsigned workers_ = 1;
    MappedFile mapped_;
    // CFITSIO's memory file over the gzip content or the mapped file (the workers' files share
    // it: nothing writes it), and the file itself; closed first.
    void* memory_start_ = nullptr;
    std::size_t memory_size_ = 0;
    FitsHandle file_;
};

// The file as FITS content: plain, read where it lies, or gzip-compressed, inflated as the
// header walk asks for blocks.
FileDecoding::Step FileDecoding::OpenContent() {
    switch (Examine(fd_)) {
    case Container::kReadError: return ReadFailure();
    case Container::kNotFits: return Report{.answer = Answer::kNotFits};
    case Container::kPlain:
        source_ = [fd = fd_](std::uint64_t offset, std::string& block) {
            block.resize(kBlock);
            const ssize_t got = ReadAt(fd, block.data(), kBlock, offset);
            if (got < 0) return false;
            block.resize(static_cast<std::size_t>(got));
            return true;
        };
        return std::nullopt;
    case Container::kGzip: break;
    }
    gzip_ = std::make_unique<GzipContent>(fd_);
    source_ = [this](std::uint64_t offset, std::string& block) {
        if (!gzip_->Ensure(offset + kBlock)) return false;
        const std::vector<unsigned char>& bytes = gzip_->held();
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
        block.assign(reinterpret_cast<const char*>(bytes.data()) + from,
                     std::min<std::size_t>(kBlock, bytes.size() - from));
        return true;
    };
    std::string start;
    if (!source_(0, start)) return ReadFailure();
    if (!start.starts_with(kFitsStart)) return Report{.answer = Answer::kNotFits};
    return std::nullopt;
}

FileDecoding::Step FileDecoding::ChooseImage() {
    choice_ = ChooseHdu(source_, request_.hdu);
    switch (choice_.outcome) {
    case HduChoice::Outcome::kReadError: return ReadFailure();
    case HduChoice::Outcome::kRefused: return Refusal(choice_.reason);
    case HduChoice::Outcome::kUnsure: return std::nullopt;
    case HduChoice::Outcome::kChosen: break;
    }
    if (std::string problem = PlaneProblem(choice_.hdu, request_.plane, planes_);
        !problem.empty()) {
        return Refusal(problem);
    }
    return std::nullopt;
}

// gzip content inflated as far as the header says the image ends; content that ends inside
// the image's data is refused as CFITSIO refuses such a plain file, whether the file was cut
// or its gzip stream. The data of a plain image of 8- or 16-bit integers (Streamed) are left
// in the stream until the plane is there to take them.
FileDecoding::Step FileDecoding::CompleteContent() {
    if (gzip_) {
        const std::uint64_t end =
            Sure() ? choice_.hdu.next : choice_.hdu.header_start + (kMaxHeaderBlocks + 1) * kBlock;
        if (Sure() && end > HalfTheMemory()) {
            return Refusal(
                "its gzip-compressed content is larger than half of this machine's memory");
        }
        const std::uint64_t now =
            Streamed() ? choice_.hdu.data_start : std::min(end, HalfTheMemory());
        if (!gzip_->Ensure(now)) return ReadFailure();
        if (gzip_->damaged()) return Refusal("its gzip-compressed data are damaged");
    }
    if (!Sure()) return std::nullopt;
    struct stat info = {};
    std::uint64_t size = 0;
    if (Streamed()) {
        // The data are inflated into the plane, and their end checked there; content that
        // ends before them is short now.
        if (gzip_->held().size() < choice_.hdu.data_start) return Refusal(StatusText(END_OF_FILE));
        return std::nullopt;
    }
    if (gzip_) {
        size = gzip_->held().size();
    } else if (::fstat(fd_, &info) == 0) {
        size = static_cast<std::uint64_t>(info.st_size);
    }
    if (size < choice_.hdu.data_start + choice_.hdu.data_bytes) {
        return Refusal(StatusText(END_OF_FILE));
    }
    return std::nullopt;
}

// The pages of a large plane made by a thread of its own while the plane is filled by one
// thread (the gzip stream is inflated in one), so that the kernel's work of making them (a
// fault, a zeroed page, every 4 KiB) is off that thread. Nothing is written: the pages are
// only made present.
class PagesAhead {
public:
    PagesAhead(void* start, std::uint64_t bytes) {
#ifdef MADV_POPULATE_WRITE
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        if (page == 0 || bytes < kFrom) return;
        const std::uint64_t whole = bytes / page * page;
        try {
            thread_ = std::jthread([start, whole] {
                ::madvise(start, static_cast<std::size_t>(whole), MADV_POPULATE_WRITE);
            });
        } catch (const std::system_error&) {
            // no thread: the pages are made as they are first written
        }
#else
        (void)start;
        (void)bytes;
#endif
    }

private:
    static constexpr std::uint64_t kFrom = std::uint64_t{8} << 20;
    std::jthread thread_;
};

// Whether the stored values of the image go from the gzip stream straight into the plane of
// 16-bit pixels (CFITSIO reads the header only): an image of 8- or 16-bit integers, not tile
// compressed, in a file our own walk judged.
bool FileDecoding::Streamed() const {
    return gzip_ && Sure() && !choice_.hdu.compressed && request_.output == Output::kPixels16 &&
           (choice_.hdu.bitpix == 8 || choice_.hdu.bitpix == 16);
}

// The stored values of the plane asked for, inflated into `plane` as 16-bit patterns in the
// image's order of rows (what CFITSIO reads them as unscaled): 16-bit values in place, their
// bytes turned round chunk by chunk while the chunk is in the cache; bytes widened. The rest
// of the HDU is inflated into nothing, so that its end is checked as for every other file: a
// CFITSIO status, END_OF_FILE when the content is short or damaged (damaged() tells which).
int FileDecoding::InflatePlane(std::uint16_t* plane) const {
    const HduLayout& hdu = choice_.hdu;
    const bool wide = hdu.bitpix == 16;
    const std::vector<std::int64_t>& axes = hdu.ImageAxes();
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(axes[0]) * static_cast<std::uint64_t>(axes[1]);
    const std::uint64_t stored_bytes = pixels * (wide ? 2 : 1);
    const std::uint64_t begin = hdu.data_start + (request_.plane - 1) * stored_bytes;
    auto* into = reinterpret_cast<unsigned char*>(plane);
    std::uint64_t have = 0;  // bytes of the plane's stored values in place
    std::size_t turned = 0;  // samples whose bytes are turned round
    const auto put = [&](const unsigned char* from, std::size_t count) {
        if (!wide) {
            for (std::size_t k = 0; k < count; ++k)
                plane[have + k] = from[k];
            have += count;
            return;
        }
        if (from != into + have) std::memcpy(into + have, from, count);
        have += count;
        const auto whole = static_cast<std::size_t>(have / 2);
        for (std::size_t k = turned; k < whole; ++k)
            plane[k] = static_cast<std::uint16_t>(__builtin_bswap16(plane[k]));
        turned = whole;
    };
    if (InflatedOnCores(plane, begin, stored_bytes, wide)) return 0;
    const PagesAhead pages(plane, pixels * 2);
    // The bytes the header walk inflated already, else the bytes up to the plane skipped.
    const std::vector<unsigned char>& held = gzip_->held();
    if (held.size() > begin) {
        put(held.data() + begin,
            static_cast<std::size_t>(std::min<std::uint64_t>(held.size() - begin, stored_bytes)));
    } else if (!gzip_->Skip(begin)) {
        return READ_ERROR;
    }
    constexpr std::size_t kChunk = std::size_t{1} << 18;
    std::vector<unsigned char> narrow(wide ? 0 : kChunk);
    while (have < stored_bytes && gzip_->produced() == begin + have) {
        const auto room =
            static_cast<std::size_t>(std::min<std::uint64_t>(stored_bytes - have, kChunk));
        unsigned char* chunk = wide ? into + have : narrow.data();
        const std::int64_t got = gzip_->Inflate(chunk, room);
        if (got < 0) return READ_ERROR;
        if (got == 0) break;
        put(chunk, static_cast<std::size_t>(got));
    }
    if (!gzip_->Skip(hdu.next)) return READ_ERROR;
    if (gzip_->damaged() || have < stored_bytes ||
        gzip_->produced() < hdu.data_start + hdu.data_bytes) {
        return END_OF_FILE;
    }
    return 0;
}

// The bytes of stored big-endian 16-bit values from byte `at` of the values on, each put in the
// other byte of its value (a value cut between two runs gets a byte from each).
void TurnedInto(unsigned char* into, std::size_t at, const unsigned char* bytes,
                std::size_t count) {
    std::size_t k = 0;
    if ((at & 1) != 0 && count > 0) {
        into[at - 1] = bytes[0];
        k = 1;
    }
    for (; k + 1 < count; k += 2) {
        into[at + k] = bytes[k + 1];
        into[at + k + 1] = bytes[k];
    }
    if (k < count) into[(at + k) ^ 1] = bytes[k];
}

// The stored values of the plane, as InflatePlane puts them, inflated on the cores
// (host/fits/parallel_inflate.h) when the file is large enough for that to pay; false when it
// is not, or when its content cannot be had so, or is shorter than the header says: the
// stream then inflates it again and tells what is wrong.
bool FileDecoding::InflatedOnCores(std::uint16_t* plane, std::uint64_t begin,
                                   std::uint64_t stored_bytes, bool wide) const {
    constexpr off_t kFrom = off_t{1} << 20;
    struct stat info = {};
    if (::fstat(fd_, &info) != 0 || info.st_size < kFrom) return false;
    const unsigned workers = WorkersFor(wide ? stored_bytes / 2 : stored_bytes);
    if (workers < 2) return false;
    auto* into = reinterpret_cast<unsigned char*>(plane);
    // The content the stream would inflate (up to the image's HDU's end), and an eighth more.
    const std::uint64_t needed = choice_.hdu.next;
    const ParallelInflate how{
        .workers = workers,
        .most_content = needed + needed / 8,
        .keep = [&](std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
            const std::uint64_t from = std::max(offset, begin);
            const std::uint64_t to = std::min(offset + count, begin + stored_bytes);
            if (from >= to) return;
            const unsigned char* run = bytes + (from - offset);
            const auto at = static_cast<std::size_t>(from - begin);
            const auto length = static_cast<std::size_t>(to - from);
            if (wide) {
                TurnedInto(into, at, run, length);
            } else {
                std::copy_n(run, length, plane + at);
            }
        }};
    const std::optional<std::uint64_t> size =
        InflateInParallel(fd_, static_cast<std::uint64_t>(info.st_size), how);
    return size && *size >= choice_.hdu.data_start + choice_.hdu.data_bytes &&
           *size >= begin + stored_bytes;
}

// A tile-compressed image of more than one band is decoded by workers, one per core, as many
// as there are bands and as the memory of their tile buffers allows, over CFITSIO memory files
// (one each: CFITSIO's handles are not shared between threads) on the content: the inflated
// gzip content, or the file mapped, which is then mapped before the memory limit is set.
void FileDecoding::PlanWorkers() {
    if (!Sure() || !choice_.hdu.compressed || fits_is_reentrant() == 0) return;
    const LONGLONG band_rows = BandRows(choice_.hdu);
    const auto bands =
        static_cast<std::uint64_t>((choice_.hdu.ImageAxes()[1] + band_rows - 1) / band_rows);
    const std::uint64_t pixels = static_cast<std::uint64_t>(choice_.hdu.ImageAxes()[0]) *
                                 static_cast<std::uint64_t>(choice_.hdu.ImageAxes()[1]);
    const std::uint64_t budget = std::max(kLibraryWorkBytes, pixels / 4);
    const std::uint64_t most = std::min<std::uint64_t>(
        {UsableCores(), bands, 1 + budget / std::max<std::uint64_t>(1, WorkerBytes())});
    if (most <= 1) return;
    if (!gzip_ && !mapped_.Map(fd_, choice_.hdu.next)) return;
    workers_ = static_cast<unsigned>(most);
}

// CFITSIO's buffers for the tiles of one handle: a tile in the widest type, twice over, its
// compressed bytes, and a row of tiles; and the worker's band of values.
std::uint64_t FileDecoding::WorkerBytes() const {
    std::uint64_t tile = 1;
    for (const std::int64_t side : choice_.hdu.tiles)
        tile *= static_cast<std::uint64_t>(side);
    const auto tile_rows =
        static_cast<std::uint64_t>(choice_.hdu.tiles.size() >= 2 ? choice_.hdu.tiles[1] : 1);
    const auto width = static_cast<std::uint64_t>(choice_.hdu.ImageAxes()[0]);
    // A band of values of its own, but where 8- and 16-bit values go straight into the plane.
    const bool into_plane = request_.output == Output::kPixels16 &&
                            (choice_.hdu.ImageBitpix() == 8 || choice_.hdu.ImageBitpix() == 16);
    const std::uint64_t band =
        into_plane ? 0 : static_cast<std::uint64_t>(BandRows(choice_.hdu)) * width * 8;
    return tile * 8 * 3 + width * tile_rows * 8 + band;
}

// What the decoding needs beyond what is held now: the plane at its widest, a band, CFITSIO's
// tile buffers for each worker and the header.
std::uint64_t FileDecoding::WorkBytes() const {
    std::uint64_t need = kLibraryWorkBytes + choice_.hdu.cards.size() * 160;
    if (!Sure()) return need;
    const std::vector<std::int64_t>& axes = choice_.hdu.ImageAxes();
    const std::uint64_t width = static_cast<std::uint64_t>(axes[0]);
    const std::uint64_t pixels = width * static_cast<std::uint64_t>(axes[1]);
    need += pixels * 8 + std::min<std::uint64_t>(pixels, kBandElements) * 8;
    if (choice_.hdu.compressed) need += WorkerBytes() * workers_;
    return need;
}

FileDecoding::Step FileDecoding::OpenLibrary() {
    RegisterDescriptorDriver();
    int status = 0;
    fitsfile* opened = nullptr;
    if (gzip_ || mapped_.start() != nullptr) {
        memory_start_ = gzip_ ? gzip_->held().data() : mapped_.start();
        memory_size_ = gzip_ ? gzip_->held().size() : mapped_.bytes();
        fits_open_memfile(&opened, "content", READONLY, &memory_start_, &memory_size_, 0, nullptr,
                          &status);
    } else {
        const std::string name = "gvfd://" + std::to_string(fd_);
        fits_open_file(&opened, name.c_str(), READONLY, &status);
    }
    file_.reset(opened);
    if (status != 0) return LibraryFailure(status);
    const int number = static_cast<int>(choice_.hdu.number);
    fits_movabs_hdu(file_.get(), number, nullptr, &status);
    if (status != 0) return LibraryFailure(status);
    if (!Sure()) {
        return Refusal("its HDU " + std::to_string(number) +
                       " has a header this reading cannot check");
    }
    return std::nullopt;
}

// Another handle on the content at the image's HDU, for a worker; empty when CFITSIO cannot
// give one.
FitsHandle FileDecoding::OpenWorkerFile() const {
    int status = 0;
    fitsfile* opened = nullptr;
    // CFITSIO keeps the addresses of the start and the size; it changes neither on a file open
    // for reading.
    fits_open_memfile(&opened, "content", READONLY, const_cast<void**>(&memory_start_),
                      const_cast<std::size_t*>(&memory_size_), 0, nullptr, &status);
    FitsHandle file(opened);
    if (status == 0)
        fits_movabs_hdu(file.get(), static_cast<int>(choice_.hdu.number), nullptr, &status);
    if (status != 0) {
        fits_clear_errmsg();
        return {};
    }
    return file;
}

// The compressed bytes of the tiles of image rows y to y + rows - 1 given back to the system
// once they are decoded, so that the mapped file is not held beside the plane. For an image
// whose tiles beyond the second axis are single planes (the tiles of a band are then those of
// its rows of tiles); the tiles' places are read from the table of `file`.
void FileDecoding::ReleaseTiles(fitsfile* file, LONGLONG y, LONGLONG rows) const {
    const std::vector<std::int64_t>& axes = choice_.hdu.ImageAxes();
    const std::vector<std::int64_t>& tiles = choice_.hdu.tiles;
    if (tiles.size() < 2 ||
        !std::all_of(tiles.begin() + 2, tiles.end(), [](std::int64_t side) { return side == 1; })) {
        return;
    }
    const LONGLONG across = (axes[0] + tiles[0] - 1) / tiles[0];
    const LONGLONG down = (axes[1] + tiles[1] - 1) / tiles[1];
    const LONGLONG first_row = (y - 1) / tiles[1];
    const LONGLONG last_row = (y + rows - 2) / tiles[1];
    const LONGLONG first =
        1 + across * (first_row + down * static_cast<LONGLONG>(request_.plane - 1));
    const LONGLONG count = across * (last_row - first_row + 1);
    std::uint64_t from = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t to = 0;
    constexpr LONGLONG kChunk = 1024;
    std::array<LONGLONG, kChunk> lengths = {};
    std::array<LONGLONG, kChunk> offsets = {};
    for (LONGLONG done = 0; done < count; done += kChunk) {
        const LONGLONG some = std::min(kChunk, count - done);
        int status = 0;
        fits_read_descriptsll(file, file->Fptr->cn_compressed, first + done, some, lengths.data(),
                              offsets.data(), &status);
        if (status != 0) {
            fits_clear_errmsg();
            return;
        }
        for (std::size_t k = 0; k < static_cast<std::size_t>(some); ++k) {
            if (lengths[k] <= 0 || offsets[k] < 0) continue;
            from = std::min(from, static_cast<std::uint64_t>(offsets[k]));
            to = std::max(to, static_cast<std::uint64_t>(offsets[k]) +
                                  static_cast<std::uint64_t>(lengths[k]));
        }
    }
    if (from >= to) return;
    const auto heap = static_cast<std::uint64_t>(file->Fptr->datastart + file->Fptr->heapstart);
    mapped_.Release(heap + from, heap + to);
}

Report FileDecoding::DecodePlane() {
    int status = 0;
    const std::string header = request_.header ? HeaderCards(file_.get(), status) : std::string();
    if (status != 0) return LibraryFailure(status);
    ImageDecoding image(file_.get(), choice_.hdu, request_.plane);
    if (workers_ > 1) {
        TileWorkers workers{.count = workers_, .open = [this] { return OpenWorkerFile(); }};
        if (mapped_.start() != nullptr) {
            workers.decoded = [this](fitsfile* file, LONGLONG y, LONGLONG rows) {
                ReleaseTiles(file, y, rows);
            };
        }
        image.UseWorkers(std::move(workers));
    }
    if (Streamed()) {
        image.UseStored([this](std::uint16_t* plane) { return InflatePlane(plane); });
    } else {
        image.ReadStoredBytes(choice_.hdu, request_.plane, fd_,
                              gzip_ ? gzip_->held().data() : nullptr);
    }
    Report report;
    report.answer = Answer::kImage;
    report.sample = request_.output == Output::kPixels16 ? Sample::kU16 : image.PhysicalSample();
    report.width = static_cast<std::uint32_t>(image.width());
    report.height = static_cast<std::uint32_t>(image.height());
    report.hdu = choice_.hdu.number;
    report.bitpix = static_cast<std::int32_t>(choice_.hdu.ImageBitpix());
    report.planes = planes_;
    report.header_bytes = header.size();
    const std::uint64_t plane_bytes = decoder::PlaneBytes(report);
    std::uint8_t* shared = memory_(plane_bytes + header.size());
    if (shared == nullptr) return Refusal("its image needs more memory than the decoder may use");
    std::memcpy(shared + plane_bytes, header.data(), header.size());
    status = request_.output == Output::kPixels16
                 ? image.Pixels16(reinterpret_cast<std::uint16_t*>(shared))
                 : image.Physical(shared);
    if (status != 0 && gzip_ && gzip_->damaged()) {
        return Refusal("its gzip-compressed data are damaged");
    }
    if (status != 0) return LibraryFailure(status);
    return report;
}

Report FileDecoding::Run() {
    for (const auto step :
         {&FileDecoding::OpenContent, &FileDecoding::ChooseImage, &FileDecoding::CompleteContent}) {
        if (Step ended = (this->*step)()) return *ended;
    }
    PlanWorkers();
    if (before_library_) before_library_(WorkBytes());
    if (Step ended = OpenLibrary()) return *ended;
    return DecodePlane();
}

}  // namespace

Report DecodeFitsImage(int fd, const Request& request, const PlaneMemory& memory,
                       const BeforeLibrary& before_library) {
    return FileDecoding(fd, request, memory, before_library).Run();
}

}  // namespace host
