#include "host/fits/stored_pixels.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/cores.h"
#include "host/fits/band_workers.h"
#include "host/fits/pixel_mapping.h"

namespace host {

namespace {

// A band holds about this many stored bytes (at least one row): it stays in the core's cache
// between its reading and its conversion.
constexpr std::uint64_t kBandBytes = std::uint64_t{1} << 18;
// Threads pay from about this many pixels each: below it one thread converts the plane.
constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 17;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// ---- Stored values, big-endian.

template <typename T>
T Big(const unsigned char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof(T) == 2) value = __builtin_bswap16(value);
        if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
        if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
    }
    return value;
}

// ---- The bands of rows, read where they lie.

class Bands {
public:
    explicit Bands(const StoredPlane& stored)
        : stored_(stored),
          row_bytes_(stored.width * static_cast<std::uint64_t>(std::abs(stored.bitpix) / 8)),
          rows_(std::clamp<std::uint64_t>(kBandBytes / std::max<std::uint64_t>(row_bytes_, 1), 1,
                                          std::max<std::uint64_t>(stored.height, 1))) {}

    std::size_t count() const {
        return static_cast<std::size_t>((stored_.height + rows_ - 1) / rows_);
    }

    // The image rows of `band`, from 0 at the bottom of the picture.
    std::uint64_t first(std::size_t band) const { return band * rows_; }

    std::uint64_t rows(std::size_t band) const {
        return std::min(rows_, stored_.height - first(band));
    }

    std::size_t most_bytes() const { return static_cast<std::size_t>(rows_ * row_bytes_); }

    // The stored bytes of `band`: where they lie in memory, or read into `buffer` (of
    // most_bytes()).
    StoredRead Read(std::size_t band, std::vector<unsigned char>& buffer,
                    const unsigned char*& bytes) const {
        const std::uint64_t at = stored_.offset + first(band) * row_bytes_;
        const auto length = static_cast<std::size_t>(rows(band) * row_bytes_);
        if (stored_.content != nullptr) {
            bytes = stored_.content + at;
            return StoredRead::kDone;
        }
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(stored_.fd, buffer.data() + got, length - got,
                                      static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return StoredRead::kReadError;
            if (n == 0) return StoredRead::kFileEnds;
            got += static_cast<std::size_t>(n);
        }
        bytes = buffer.data();
        return StoredRead::kDone;
    }

private:
    const StoredPlane& stored_;
    std::uint64_t row_bytes_;
    std::uint64_t rows_;
};

// Calls use(worker, row, bytes) for every image row (from 0 at the bottom of the picture) with
// its stored bytes, band by band on `workers` threads; a failure is the lowest band's.
template <typename Use>
StoredRead OverRows(const StoredPlane& stored, unsigned workers, Use&& use) {
    const Bands bands(stored);
    const std::size_t row_bytes = static_cast<std::size_t>(stored.width) *
                                  static_cast<std::size_t>(std::abs(stored.bitpix) / 8);
    std::vector<std::vector<unsigned char>> buffers(stored.content != nullptr ? 0 : workers);
    for (std::vector<unsigned char>& buffer : buffers)
        buffer.resize(bands.most_bytes());
    BandQueue queue(bands.count());
    RunWorkers(workers, [&](unsigned worker) {
        std::vector<unsigned char> none;
        std::vector<unsigned char>& buffer = buffers.empty() ? none : buffers[worker];
        while (const std::optional<std::size_t> band = queue.Next()) {
            const unsigned char* bytes = nullptr;
            if (const StoredRead read = bands.Read(*band, buffer, bytes);
                read != StoredRead::kDone) {
                queue.Fail(*band, static_cast<int>(read));
                continue;
            }
            for (std::uint64_t r = 0; r < bands.rows(*band); ++r)
                use(worker, bands.first(*band) + r, bytes + r * row_bytes);
        }
    });
    return static_cast<StoredRead>(queue.status());
}

// Where image row `row` (from 0) lies in a plane of samples, the picture's top row first.
template <typename Sample>
Sample* PictureRow(Sample* plane, const StoredPlane& stored, std::uint64_t row) {
    return plane + (stored.height - 1 - row) * stored.width;
}

// One thread for every kPixelsPerThread pixels, at most one per usable core.
unsigned Workers(const StoredPlane& stored) {
    const std::uint64_t wanted = stored.width * stored.height / kPixelsPerThread;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(wanted, 1, UsableCores()));
}

// ---- Physical values.

// The value of an integer stored value: NaN for BLANK.
double IntegerValue(std::int64_t s, const StoredScaling& scaling) {
    if (scaling.blank && s == *scaling.blank) return kNan;
    return static_cast<double>(s) * scaling.scale + scaling.zero;
}

// The value of a float's bits: none for an exponent of all ones, BZERO for an exponent of
// zero, else f x BSCALE + BZERO. Without scaling (BSCALE 1, BZERO 0) that is f itself, and 0
// for an exponent of zero.
template <typename Bits, typename Float>
double FloatValue(Bits bits, double scale, double zero) {
    constexpr Bits kExponent =
        static_cast<Bits>(std::is_same_v<Float, float> ? std::uint64_t{0x7F800000u}
                                                       : std::uint64_t{0x7FF0000000000000u});
    const Bits exponent = bits & kExponent;
    if (exponent == kExponent) return kNan;
    if (exponent == 0) return zero;
    return static_cast<double>(std::bit_cast<Float>(bits)) * scale + zero;
}

// The scaling of floats as used here: without scaling BZERO is +0, whatever its sign.
StoredScaling FloatScaling(const StoredScaling& scaling) {
    StoredScaling used = scaling;
    if (used.scale == 1.0 && used.zero == 0.0) used.zero = 0.0;
    return used;
}

// The stretch's pixel of a finite or non-finite v, for a linear stretch without halves: the
// floor of y is its truncation once y is at least 0, so y clipped to 0 to 65535 first gives
// the same pixel as the floor clipped afterwards.
std::uint16_t LinearPixel(double v, double low, double span) {
    double y = (v - low) * 65535.0 / span + 0.5;
    y = std::abs(v) <= std::numeric_limits<double>::max() ? y : 0.0;
    y = y >= 0 ? y : 0.0;
    y = y < 65535.0 ? y : 65535.0;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(y));
}

// ---- greyview's 16-bit pixels.

// 8- and 16-bit data: the stored values present, then the pixels through a table of one entry
// per stored value.
StoredRead TablePixels16(const StoredPlane& stored, const StoredScaling& scaling, bool integers,
                         std::uint16_t* plane) {
    const bool wide = stored.bitpix == 16;
    const std::size_t patterns = wide ? 65536 : 256;
    const unsigned workers = Workers(stored);
    const auto width = static_cast<std::size_t>(stored.width);
    // Every worker's memory is had before the threads start: they allocate nothing.
    std::vector<std::vector<std::uint8_t>> present(workers, std::vector<std::uint8_t>(patterns));
    StoredRead read =
        OverRows(stored, workers, [&](unsigned worker, std::uint64_t, const unsigned char* bytes) {
            std::vector<std::uint8_t>& seen = present[worker];
            if (wide) {
                for (std::size_t c = 0; c < width; ++c)
                    seen[Big<std::uint16_t>(bytes + 2 * c)] = 1;
            } else {
                for (std::size_t c = 0; c < width; ++c)
                    seen[bytes[c]] = 1;
            }
        });
    if (read != StoredRead::kDone) return read;
    const auto physical = [&](std::size_t pattern) {
        const std::int64_t s = wide ? static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern))
                                    : static_cast<std::int64_t>(pattern);
        return IntegerValue(s, scaling);
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t pattern = 0; pattern < patterns; ++pattern) {
        const bool seen = std::any_of(present.begin(), present.end(),
                                      [&](const auto& one) { return one[pattern] != 0; });
        const double v = physical(pattern);
        if (!seen || !std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const Stretch stretch = Stretch::For(integers, low, high);
    if (stretch.mapping == Mapping::kZero) return StoredRead::kDone;  // the plane is zeroed
    std::vector<std::uint16_t> table(patterns);
    for (std::size_t pattern = 0; pattern < patterns; ++pattern)
        table[pattern] = stretch(physical(pattern));
    return OverRows(stored, workers, [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
        std::uint16_t* out = PictureRow(plane, stored, row);
        if (wide) {
            for (std::size_t c = 0; c < width; ++c)
                out[c] = table[Big<std::uint16_t>(bytes + 2 * c)];
        } else {
            for (std::size_t c = 0; c < width; ++c)
                out[c] = table[bytes[c]];
        }
    });
}

// Data of any other kind: m and M over the plane, then the pixels, each pass on the cores.
// `value(bytes)` is the physical value of the stored value at `bytes`, NaN for none.
template <std::size_t kBytes, typename Value>
StoredRead ValuePixels16(const StoredPlane& stored, bool integers, Value value,
                         std::uint16_t* plane) {
    const unsigned workers = Workers(stored);
    const auto width = static_cast<std::size_t>(stored.width);
    std::vector<std::pair<double, double>> extremes(
        workers,
        {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    StoredRead read =
        OverRows(stored, workers, [&](unsigned worker, std::uint64_t, const unsigned char* bytes) {
            auto [low, high] = extremes[worker];
            for (std::size_t c = 0; c < width; ++c) {
                const double v = value(bytes + kBytes * c);
                if (!std::isfinite(v)) continue;
                low = std::min(low, v);
                high = std::max(high, v);
            }
            extremes[worker] = {low, high};
        });
    if (read != StoredRead::kDone) return read;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const auto& [one_low, one_high] : extremes) {
        low = std::min(low, one_low);
        high = std::max(high, one_high);
    }
    const Stretch stretch = Stretch::For(integers, low, high);
    if (stretch.mapping == Mapping::kZero) return StoredRead::kDone;  // the plane is zeroed
    const bool linear = stretch.mapping == Mapping::kLinear && !stretch.halves;
    const double span = high - low;
    return OverRows(stored, workers, [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
        std::uint16_t* out = PictureRow(plane, stored, row);
        if (linear) {
            for (std::size_t c = 0; c < width; ++c)
                out[c] = LinearPixel(value(bytes + kBytes * c), low, span);
        } else {
            for (std::size_t c = 0; c < width; ++c)
                out[c] = stretch(value(bytes + kBytes * c));
        }
    });
}

// 64-bit integers combined exactly with an integer BZERO.
StoredRead ExactPixels16(const StoredPlane& stored, const StoredScaling& scaling,
                         std::uint16_t* plane) {
    struct Extremes {
        bool any = false;
        Int128 low = 0;
        Int128 high = 0;
    };

    const unsigned workers = Workers(stored);
    const auto width = static_cast<std::size_t>(stored.width);
    const auto zero = static_cast<Int128>(scaling.zero);
    std::vector<Extremes> extremes(workers);
    StoredRead read =
        OverRows(stored, workers, [&](unsigned worker, std::uint64_t, const unsigned char* bytes) {
            Extremes& one = extremes[worker];
            for (std::size_t c = 0; c < width; ++c) {
                const auto s = static_cast<std::int64_t>(Big<std::uint64_t>(bytes + 8 * c));
                if (scaling.blank && s == *scaling.blank) continue;
                const Int128 v = s + zero;
                one.low = one.any ? std::min(one.low, v) : v;
                one.high = one.any ? std::max(one.high, v) : v;
                one.any = true;
            }
        });
    if (read != StoredRead::kDone) return read;
    Extremes all;
    for (const Extremes& one : extremes) {
        if (!one.any) continue;
        all.low = all.any ? std::min(all.low, one.low) : one.low;
        all.high = all.any ? std::max(all.high, one.high) : one.high;
        all.any = true;
    }
    ExactStretch stretch;
    stretch.low = all.low;
    stretch.high = all.high;
    stretch.mapping = !all.any                            ? Mapping::kZero
                      : all.low >= 0 && all.high <= 65535 ? Mapping::kPhysical
                      : all.low == all.high               ? Mapping::kZero
                                                          : Mapping::kLinear;
    if (stretch.mapping == Mapping::kZero) return StoredRead::kDone;  // the plane is zeroed
    return OverRows(stored, workers, [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
        std::uint16_t* out = PictureRow(plane, stored, row);
        for (std::size_t c = 0; c < width; ++c) {
            const auto s = static_cast<std::int64_t>(Big<std::uint64_t>(bytes + 8 * c));
            out[c] = scaling.blank && s == *scaling.blank ? 0 : stretch(s + zero);
        }
    });
}

}  // namespace

StoredRead StoredPixels16(const StoredPlane& stored, const StoredScaling& scaling, bool integers,
                          bool exact, std::uint16_t* plane) {
    switch (stored.bitpix) {
    case 8:
    case 16: return TablePixels16(stored, scaling, integers, plane);
    case 32:
        return ValuePixels16<4>(
            stored, integers,
            [&](const unsigned char* bytes) {
                return IntegerValue(static_cast<std::int32_t>(Big<std::uint32_t>(bytes)), scaling);
            },
            plane);
    case 64:
        if (exact) return ExactPixels16(stored, scaling, plane);
        return ValuePixels16<8>(
            stored, integers,
            [&](const unsigned char* bytes) {
                return IntegerValue(static_cast<std::int64_t>(Big<std::uint64_t>(bytes)), scaling);
            },
            plane);
    default: break;
    }
    const StoredScaling used = FloatScaling(scaling);
    if (stored.bitpix == -32) {
        return ValuePixels16<4>(
            stored, false,
            [&](const unsigned char* bytes) {
                return FloatValue<std::uint32_t, float>(Big<std::uint32_t>(bytes), used.scale,
                                                        used.zero);
            },
            plane);
    }
    return ValuePixels16<8>(
        stored, false,
        [&](const unsigned char* bytes) {
            return FloatValue<std::uint64_t, double>(Big<std::uint64_t>(bytes), used.scale,
                                                     used.zero);
        },
        plane);
}

bool StoredPhysicalKnown(int bitpix, bool exact) {
    return bitpix == 8 || bitpix == 16 || bitpix == -32 || (bitpix == 64 && exact);
}

StoredRead StoredPhysical(const StoredPlane& stored, const StoredScaling& scaling, bool exact,
                          void* plane) {
    if (!StoredPhysicalKnown(stored.bitpix, exact)) return StoredRead::kDone;
    const unsigned workers = Workers(stored);
    const auto width = static_cast<std::size_t>(stored.width);
    if (stored.bitpix == 8 || stored.bitpix == 16) {
        const bool wide = stored.bitpix == 16;
        std::vector<float> table(wide ? 65536 : 256);
        for (std::size_t pattern = 0; pattern < table.size(); ++pattern) {
            const std::int64_t s =
                wide ? static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern))
                     : static_cast<std::int64_t>(pattern);
            table[pattern] =
                scaling.blank && s == *scaling.blank
                    ? std::numeric_limits<float>::quiet_NaN()
                    : static_cast<float>(static_cast<double>(s) * scaling.scale + scaling.zero);
        }
        auto* out_plane = static_cast<float*>(plane);
        return OverRows(stored, workers,
                        [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
                            float* out = PictureRow(out_plane, stored, row);
                            if (wide) {
                                for (std::size_t c = 0; c < width; ++c)
                                    out[c] = table[Big<std::uint16_t>(bytes + 2 * c)];
                            } else {
                                for (std::size_t c = 0; c < width; ++c)
                                    out[c] = table[bytes[c]];
                            }
                        });
    }
    if (stored.bitpix == -32) {
        const StoredScaling used = FloatScaling(scaling);
        auto* out_plane = static_cast<float*>(plane);
        return OverRows(
            stored, workers, [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
                float* out = PictureRow(out_plane, stored, row);
                for (std::size_t c = 0; c < width; ++c) {
                    const std::uint32_t bits = Big<std::uint32_t>(bytes + 4 * c);
                    const std::uint32_t exponent = bits & 0x7F800000u;
                    out[c] =
                        exponent == 0x7F800000u ? std::numeric_limits<float>::quiet_NaN()
                        : exponent == 0
                            ? static_cast<float>(used.zero)
                            : static_cast<float>(static_cast<double>(std::bit_cast<float>(bits)) *
                                                     used.scale +
                                                 used.zero);
                }
            });
    }
    const auto zero = static_cast<Int128>(scaling.zero);
    auto* out_plane = static_cast<double*>(plane);
    return OverRows(stored, workers, [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
        double* out = PictureRow(out_plane, stored, row);
        for (std::size_t c = 0; c < width; ++c) {
            const auto s = static_cast<std::int64_t>(Big<std::uint64_t>(bytes + 8 * c));
            out[c] = scaling.blank && s == *scaling.blank ? kNan : static_cast<double>(s + zero);
        }
    });
}

}  // namespace host
