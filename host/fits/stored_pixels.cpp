#include "host/fits/stored_pixels.h"

#include <algorithm>
#include <bit>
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
#include "host/posix.h"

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
        const ssize_t got = ReadAt(stored_.fd, buffer.data(), length, at);
        if (got < 0) return StoredRead::kReadError;
        if (static_cast<std::size_t>(got) < length) return StoredRead::kFileEnds;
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

// ---- 32-bit floats, in loops the compiler turns into vector instructions.

constexpr std::uint32_t kFloatExponent = 0x7F800000u;

// A signed integer whose order is that of the float with these bits (-0 just below +0).
std::int32_t OrderKey(std::uint32_t bits) {
    const auto key = static_cast<std::int32_t>(bits);
    return key >= 0 ? key : key ^ 0x7FFFFFFF;
}

float FromOrderKey(std::int32_t key) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(key >= 0 ? key : key ^ 0x7FFFFFFF));
}

// The float a stored value stands for before scaling: an exponent of zero is +0; NaN and the
// infinities keep their bits (they have no value, which the callers see by their exponent).
std::uint32_t Unscaled(std::uint32_t bits) {
    return (bits & kFloatExponent) == 0 ? 0u : bits;
}

// Four stored floats at a time, in the compiler's vector types (SSE2 on x86-64, NEON on ARM):
// the same operations in the same order as one at a time, so the same results.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using F32x4 = float __attribute__((vector_size(16)));
using F64x2 = double __attribute__((vector_size(16)));
using I64x2 = std::int64_t __attribute__((vector_size(16)));
using I32x2 = std::int32_t __attribute__((vector_size(8)));

U32x4 BigFloats(const unsigned char* bytes) {
    U32x4 bits;
    std::memcpy(&bits, bytes, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) {
        bits = (bits >> 24) | ((bits >> 8) & 0xFF00u) | ((bits << 8) & 0xFF0000u) | (bits << 24);
    }
    return bits;
}

I32x4 Select(I32x4 mask, I32x4 yes, I32x4 no) {
    return (yes & mask) | (no & ~mask);
}

F64x2 Select(I64x2 mask, F64x2 yes, F64x2 no) {
    return reinterpret_cast<F64x2>((reinterpret_cast<I64x2>(yes) & mask) |
                                   (reinterpret_cast<I64x2>(no) & ~mask));
}

// The smallest and largest float of the row that has a value, as order keys (none: the
// smallest above the largest).
void FloatExtremes(const unsigned char* bytes, std::size_t width, std::int32_t& low,
                   std::int32_t& high) {
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
    I32x4 lows = {kMost, kMost, kMost, kMost};
    I32x4 highs = {kLeast, kLeast, kLeast, kLeast};
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const U32x4 bits = BigFloats(bytes + 4 * c);
        const U32x4 exponent = bits & kFloatExponent;
        const I32x4 none = exponent == kFloatExponent;
        I32x4 key = reinterpret_cast<I32x4>(bits & ~reinterpret_cast<U32x4>(exponent == 0u));
        key ^= (key >> 31) & 0x7FFFFFFF;
        lows = Select(lows < key, lows, Select(none, lows, key));
        highs = Select(highs > key, highs, Select(none, highs, key));
    }
    for (int lane = 0; lane < 4; ++lane) {
        low = std::min(low, lows[lane]);
        high = std::max(high, highs[lane]);
    }
    for (; c < width; ++c) {
        const std::uint32_t bits = Big<std::uint32_t>(bytes + 4 * c);
        if ((bits & kFloatExponent) == kFloatExponent) continue;
        const std::int32_t key = OrderKey(Unscaled(bits));
        low = std::min(low, key);
        high = std::max(high, key);
    }
}

// One float's pixel under a linear stretch without halves, as LinearPixel makes it.
template <bool kScaled>
std::uint16_t FloatPixel(std::uint32_t bits, double scale, double zero, double low, double span) {
    if ((bits & kFloatExponent) == kFloatExponent) return 0;
    const double f = static_cast<double>(std::bit_cast<float>(Unscaled(bits)));
    return LinearPixel(kScaled ? f * scale + zero : f, low, span);
}

// Two values' pixels: y clipped to 0 to 65535 (NaN and no value to 0), then truncated.
template <bool kScaled>
I32x2 PixelPair(F64x2 f, I64x2 none, double scale, double zero, double low, double span) {
    const F64x2 v = kScaled ? f * scale + zero : f;
    F64x2 y = (v - low) * 65535.0 / span + 0.5;
    I64x2 value = ~none;
    if constexpr (kScaled) {
        constexpr std::int64_t kExponent = 0x7FF0000000000000;
        value &= (reinterpret_cast<I64x2>(v) & kExponent) != kExponent;
    }
    const F64x2 nothing = {0.0, 0.0};
    const F64x2 most = {65535.0, 65535.0};
    y = Select(value, y, nothing);
    y = Select(y >= 0.0, y, nothing);
    y = Select(y < 65535.0, y, most);
    return __builtin_convertvector(y, I32x2);
}

// A row's pixels under a linear stretch without halves.
template <bool kScaled>
void FloatRowPixels(const unsigned char* bytes, std::size_t width, double scale, double zero,
                    double low, double span, std::uint16_t* out) {
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const U32x4 bits = BigFloats(bytes + 4 * c);
        const U32x4 exponent = bits & kFloatExponent;
        const I32x4 none = exponent == kFloatExponent;
        const F32x4 f = reinterpret_cast<F32x4>(bits & ~reinterpret_cast<U32x4>(exponent == 0u));
        const I32x2 first =
            PixelPair<kScaled>(F64x2{f[0], f[1]}, I64x2{none[0], none[1]}, scale, zero, low, span);
        const I32x2 second =
            PixelPair<kScaled>(F64x2{f[2], f[3]}, I64x2{none[2], none[3]}, scale, zero, low, span);
        out[c] = static_cast<std::uint16_t>(first[0]);
        out[c + 1] = static_cast<std::uint16_t>(first[1]);
        out[c + 2] = static_cast<std::uint16_t>(second[0]);
        out[c + 3] = static_cast<std::uint16_t>(second[1]);
    }
    for (; c < width; ++c)
        out[c] = FloatPixel<kScaled>(Big<std::uint32_t>(bytes + 4 * c), scale, zero, low, span);
}

// 32-bit floats: m and M from the smallest and largest float that has a value (the scaling is
// monotonic), then the pixels. Nothing, with the plane untouched, where those two are not both
// finite under the scaling or the stretch needs halves: the general way takes those.
std::optional<StoredRead> FloatPixels16(const StoredPlane& stored, const StoredScaling& used,
                                        std::uint16_t* plane) {
    const unsigned workers = Workers(stored);
    const auto width = static_cast<std::size_t>(stored.width);
    std::vector<std::pair<std::int32_t, std::int32_t>> extremes(
        workers,
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()});
    StoredRead read =
        OverRows(stored, workers, [&](unsigned worker, std::uint64_t, const unsigned char* bytes) {
            FloatExtremes(bytes, width, extremes[worker].first, extremes[worker].second);
        });
    if (read != StoredRead::kDone) return read;
    std::int32_t low_key = std::numeric_limits<std::int32_t>::max();
    std::int32_t high_key = std::numeric_limits<std::int32_t>::min();
    for (const auto& [one_low, one_high] : extremes) {
        low_key = std::min(low_key, one_low);
        high_key = std::max(high_key, one_high);
    }
    if (low_key > high_key) return StoredRead::kDone;  // no value: every pixel is 0
    const bool scaled = used.scale != 1.0 || used.zero != 0.0;
    const double first = static_cast<double>(FromOrderKey(low_key)) * used.scale + used.zero;
    const double last = static_cast<double>(FromOrderKey(high_key)) * used.scale + used.zero;
    if (!std::isfinite(first) || !std::isfinite(last)) return std::nullopt;
    const double low = std::min(first, last);
    const double high = std::max(first, last);
    const Stretch stretch = Stretch::For(false, low, high);
    if (stretch.mapping == Mapping::kZero) return StoredRead::kDone;  // the plane is zeroed
    if (stretch.halves) return std::nullopt;
    const double span = high - low;
    return OverRows(stored, workers, [&](unsigned, std::uint64_t row, const unsigned char* bytes) {
        std::uint16_t* out = PictureRow(plane, stored, row);
        if (scaled) {
            FloatRowPixels<true>(bytes, width, used.scale, used.zero, low, span, out);
        } else {
            FloatRowPixels<false>(bytes, width, 1.0, 0.0, low, span, out);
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
        if (const std::optional<StoredRead> read = FloatPixels16(stored, used, plane)) return *read;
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
