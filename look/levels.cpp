#include "look/levels.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace look {

namespace {

constexpr double kLogExponent = 1000;
constexpr std::size_t kZScaleSamples = 1000;
constexpr double kZScaleContrast = 0.25;
constexpr double kZScaleRejection = 2.5;    // standard deviations off the line
constexpr double kZScaleMaxRejected = 0.5;  // the share of samples that may be rejected
constexpr std::size_t kZScaleMinSamples = 5;
constexpr int kZScaleFits = 5;
constexpr double kZScaleGrowShare = 0.01;  // neighbours rejected with a sample, of all samples
// Selecting a rank: values gathered and sorted in part when at most this many are left, else a
// histogram of this many bins narrows the range first.
constexpr std::size_t kSelectGathered = std::size_t{1} << 20;
constexpr std::size_t kSelectBins = 4096;

// Each value of the image that is not NaN, in no particular order.
template <typename Visit>
void EachValue(const Image& image, const Visit& visit) {
    assert(!image.InItsFile());  // read whole first (LoadValues)
    for (const std::uint16_t v : image.values16)
        visit(static_cast<float>(v));
    for (const float v : image.values) {
        if (!std::isnan(v)) visit(v);
    }
}

// The pixels with a value: a 16-bit image's are all counted without a look at them.
std::size_t CountValues(const Image& image) {
    if (image.WithoutBlanks()) return image.width * image.height;
    std::size_t n = 0;
    EachValue(image, [&](float) { ++n; });
    return n;
}

// How many pixels of a 16-bit image hold each value, in one pass: four tables taken in turn, so
// that runs of equal values (a flat sky) do not wait on one counter.
std::vector<std::size_t> Counts16(const Image& image) {
    constexpr std::size_t kValues16 = 65536;
    std::vector<std::uint32_t> tables(4 * kValues16, 0);
    const std::span<const std::uint16_t> values = image.values16;
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) {
        ++tables[values[i]];
        ++tables[kValues16 + values[i + 1]];
        ++tables[2 * kValues16 + values[i + 2]];
        ++tables[3 * kValues16 + values[i + 3]];
    }
    for (; i < values.size(); ++i)
        ++tables[values[i]];
    std::vector<std::size_t> counts(kValues16, 0);
    for (std::size_t t = 0; t < 4; ++t) {
        for (std::size_t v = 0; v < kValues16; ++v)
            counts[v] += tables[t * kValues16 + v];
    }
    return counts;
}

// The `k`-th smallest (from 0) of the values the counts are of.
double RankOfCounts(const std::vector<std::size_t>& counts, std::size_t k) {
    std::size_t below = 0;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        below += counts[v];
        if (below > k) return static_cast<double>(v);
    }
    return static_cast<double>(counts.size() - 1);
}

std::optional<double> ParseNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The two numbers of "A,B".
std::optional<std::pair<double, double>> ParsePair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto a = ParseNumber(text.substr(0, comma));
    const auto b = ParseNumber(text.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The `k`-th smallest (from 0) of the image's values, which all lie inside [low, high].
// A histogram over the range finds the bin that holds rank k; its values are sorted out when
// few, else the range narrows to that bin's values and the histogram is taken again.
float Select(const Image& image, std::size_t k, float low, float high) {
    std::size_t below = 0;  // values under `low`, which rank before every value in the range
    for (;;) {
        if (low >= high) return low;
        const double per_bin = static_cast<double>(kSelectBins) / (double{high} - low);
        const auto bin_of = [&](float v) {
            return std::min(static_cast<std::size_t>((double{v} - low) * per_bin), kSelectBins - 1);
        };
        const auto in_range = [&](float v) { return v >= low && v <= high; };
        std::vector<std::size_t> histogram(kSelectBins, 0);
        EachValue(image, [&](float v) {
            if (in_range(v)) ++histogram[bin_of(v)];
        });
        std::size_t b = 0;
        std::size_t before = below;
        while (b + 1 < kSelectBins && before + histogram[b] <= k)
            before += histogram[b++];
        const std::size_t in_bin = histogram[b];
        if (in_bin <= kSelectGathered) {
            std::vector<float> gathered;
            gathered.reserve(in_bin);
            EachValue(image, [&](float v) {
                if (in_range(v) && bin_of(v) == b) gathered.push_back(v);
            });
            const auto nth = gathered.begin() + static_cast<std::ptrdiff_t>(k - before);
            std::nth_element(gathered.begin(), nth, gathered.end());
            return *nth;
        }
        float bin_low = high;
        float bin_high = low;
        EachValue(image, [&](float v) {
            if (in_range(v) && bin_of(v) == b) {
                bin_low = std::min(bin_low, v);
                bin_high = std::max(bin_high, v);
            }
        });
        // Values below the bin but inside the old range now rank below the new range.
        below = before;
        low = bin_low;
        high = bin_high;
    }
}

// A value from 0 to 65535 rounded to the nearest whole number, halves up: std::lround's answer
// for it, without a call into the maths library for each of a mapping's entries (the fraction
// is exact, as the whole part is at least half the value or zero).
std::int32_t RoundShare(double value) {
    const auto whole = static_cast<std::int32_t>(value);
    return whole + static_cast<std::int32_t>(value - whole >= 0.5);
}

// The median of sorted values.
double Median(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace

std::string_view StretchName(Stretch stretch) {
    switch (stretch) {
    case Stretch::kLinear: return "linear";
    case Stretch::kSqrt: return "sqrt";
    case Stretch::kLog: return "log";
    case Stretch::kAsinh: return "asinh";
    case Stretch::kHistEq: return "histeq";
    }
    return "linear";
}

std::optional<Stretch> ParseStretch(std::string_view name) {
    for (const Stretch s : kStretches) {
        if (StretchName(s) == name) return s;
    }
    return std::nullopt;
}

double StretchCurve(Stretch stretch, double t) {
    switch (stretch) {
    case Stretch::kSqrt: return std::sqrt(t);
    case Stretch::kLog: return std::log10(kLogExponent * t + 1) / std::log10(kLogExponent);
    case Stretch::kAsinh: return std::asinh(10 * t) / 3;
    case Stretch::kLinear:
    case Stretch::kHistEq: break;
    }
    return t;
}

std::optional<LimitsChoice> ParseLimits(std::string_view text) {
    using Kind = LimitsChoice::Kind;
    if (text == "zscale") return LimitsChoice{Kind::kZScale};
    if (text == "minmax") return LimitsChoice{Kind::kMinMax};
    if (text == "header") return LimitsChoice{Kind::kHeader};
    if (text == "percent") return LimitsChoice{Kind::kPercent, 0.25, 99.75};
    if (text.starts_with("percent:")) {
        const auto pair = ParsePair(text.substr(8));
        if (!pair || pair->first < 0 || pair->first >= pair->second || pair->second > 100)
            return std::nullopt;
        return LimitsChoice{Kind::kPercent, pair->first, pair->second};
    }
    const auto pair = ParsePair(text);
    if (!pair || pair->first == pair->second) return std::nullopt;
    return LimitsChoice{Kind::kValues, pair->first, pair->second};
}

std::string LimitsName(const LimitsChoice& choice) {
    using Kind = LimitsChoice::Kind;
    switch (choice.kind) {
    case Kind::kZScale: return "zscale";
    case Kind::kMinMax: return "minmax";
    case Kind::kHeader: return "header";
    case Kind::kPercent: return "percent:" + Number(choice.first) + "," + Number(choice.second);
    case Kind::kValues: return Number(choice.first) + "," + Number(choice.second);
    }
    return "zscale";
}

std::optional<Limits> FindLimits(const Image& image, const LimitsChoice& choice) {
    using Kind = LimitsChoice::Kind;
    switch (choice.kind) {
    case Kind::kZScale: return ZScaleLimits(image);
    case Kind::kPercent: return PercentLimits(image, choice.first, choice.second);
    case Kind::kMinMax: return MinMaxLimits(image);
    case Kind::kHeader:
        if (!image.header_levels) return std::nullopt;
        return Limits{image.header_levels->background,
                      image.header_levels->background + image.header_levels->range};
    case Kind::kValues: return Limits{choice.first, choice.second};
    }
    return std::nullopt;
}

Limits MinMaxLimits(const Image& image) {
    if (image.WithoutBlanks() && !image.InItsFile()) {
        // Whole numbers, compared many at a time.
        std::uint16_t low = 65535;
        std::uint16_t high = 0;
        for (const std::uint16_t v : image.values16) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        return {static_cast<double>(low), static_cast<double>(high)};
    }
    float low = INFINITY;
    float high = -INFINITY;
    EachValue(image, [&](float v) {
        low = std::min(low, v);
        high = std::max(high, v);
    });
    if (low > high) return {};
    return {low, high};
}

Limits PercentLimits(const Image& image, double low_percent, double high_percent) {
    const std::size_t n = CountValues(image);
    if (n == 0) return {};
    if (image.WithoutBlanks() && !image.InItsFile()) {
        // A 16-bit image's ranks from one count of its values.
        const std::vector<std::size_t> counts = Counts16(image);
        const auto percentile = [&](double p) {
            const double position = p / 100 * static_cast<double>(n - 1);
            const auto k = static_cast<std::size_t>(std::floor(position));
            const double below = RankOfCounts(counts, k);
            if (k + 1 >= n || position == static_cast<double>(k)) return below;
            const double above = RankOfCounts(counts, k + 1);
            return below + (position - static_cast<double>(k)) * (above - below);
        };
        return {percentile(low_percent), percentile(high_percent)};
    }
    const Limits range = MinMaxLimits(image);
    const auto low = static_cast<float>(range.low);
    const auto high = static_cast<float>(range.high);
    // Linear between the two ranks around p / 100 * (n - 1).
    const auto percentile = [&](double p) {
        const double position = p / 100 * static_cast<double>(n - 1);
        const auto k = static_cast<std::size_t>(std::floor(position));
        const double below = Select(image, k, low, high);
        if (k + 1 >= n || position == static_cast<double>(k)) return below;
        const double above = Select(image, k + 1, low, high);
        return below + (position - static_cast<double>(k)) * (above - below);
    };
    return {percentile(low_percent), percentile(high_percent)};
}

Limits ZScaleLimits(const Image& image) {
    // The sample: every stride-th value in the file's own order of rows.
    const std::size_t n = CountValues(image);
    if (n == 0) return {};
    const std::size_t stride = std::max<std::size_t>(1, n / kZScaleSamples);
    std::vector<double> samples;
    samples.reserve(kZScaleSamples);
    // Value j of the file's order is pixel (j % width, row j / width of the file).
    const auto file_row = [&](std::size_t r) {
        return image.rows == RowOrder::kFromTop ? r : image.height - 1 - r;
    };
    if (image.InItsFile()) {
        // Each sample read from the file on its own; one that cannot be read is left out (the
        // source keeps why, for the picture to say).
        for (std::size_t j = 0; j < n && samples.size() < kZScaleSamples; j += stride) {
            std::uint16_t v = 0;
            if (image.source->Read(j % image.width, 1, file_row(j / image.width), 1, &v))
                samples.push_back(v);
        }
        if (samples.empty()) return {};
    } else if (n == image.width * image.height) {
        for (std::size_t j = 0; j < n && samples.size() < kZScaleSamples; j += stride)
            samples.push_back(image.At(j % image.width, file_row(j / image.width)));
    } else {
        std::size_t skip = 0;  // values to pass before the next sample
        for (std::size_t r = 0; r < image.height && samples.size() < kZScaleSamples; ++r) {
            const std::size_t y = file_row(r);
            for (std::size_t x = 0; x < image.width && samples.size() < kZScaleSamples; ++x) {
                const float v = image.At(x, y);
                if (std::isnan(v)) continue;
                if (skip-- == 0) {
                    samples.push_back(v);
                    skip = stride - 1;
                }
            }
        }
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t count = samples.size();
    Limits limits{samples.front(), samples.back()};

    // Value against rank: a line fitted by least squares to the samples not rejected.
    const std::size_t min_left =
        std::max(kZScaleMinSamples,
                 static_cast<std::size_t>(static_cast<double>(count) * kZScaleMaxRejected));
    const std::size_t grow = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(count) * kZScaleGrowShare));
    std::vector<bool> rejected(count, false);
    std::size_t left = count;
    std::size_t left_before = count + 1;
    double slope = 0;
    for (int fit = 0; fit < kZScaleFits && left < left_before && left >= min_left; ++fit) {
        double sum_x = 0;
        double sum_y = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (rejected[i]) continue;
            sum_x += static_cast<double>(i);
            sum_y += samples[i];
        }
        const double mean_x = sum_x / static_cast<double>(left);
        const double mean_y = sum_y / static_cast<double>(left);
        double sxy = 0;
        double sxx = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (rejected[i]) continue;
            const double dx = static_cast<double>(i) - mean_x;
            sxy += dx * (samples[i] - mean_y);
            sxx += dx * dx;
        }
        slope = sxx > 0 ? sxy / sxx : 0;
        const double intercept = mean_y - slope * mean_x;
        std::vector<double> off(count);
        double sum_off = 0;
        for (std::size_t i = 0; i < count; ++i) {
            off[i] = samples[i] - (slope * static_cast<double>(i) + intercept);
            if (!rejected[i]) sum_off += off[i];
        }
        const double mean_off = sum_off / static_cast<double>(left);
        double variance = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!rejected[i]) variance += (off[i] - mean_off) * (off[i] - mean_off);
        }
        const double threshold = kZScaleRejection * std::sqrt(variance / static_cast<double>(left));
        for (std::size_t i = 0; i < count; ++i) {
            if (off[i] < -threshold || off[i] > threshold) rejected[i] = true;
        }
        // Every rejected sample takes the neighbours within `grow` ranks of it along: the
        // samples from (grow - 1) / 2 ranks below it to grow / 2 above.
        std::vector<bool> grown(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            if (!rejected[i]) continue;
            const std::size_t from = i - std::min(i, (grow - 1) / 2);
            const std::size_t to = std::min(count, i + grow / 2 + 1);
            for (std::size_t j = from; j < to; ++j)
                grown[j] = true;
        }
        rejected = std::move(grown);
        left_before = left;
        left = static_cast<std::size_t>(std::count(rejected.begin(), rejected.end(), false));
    }
    if (left < min_left || left_before == count + 1) return limits;
    const double spread = slope / kZScaleContrast;
    const auto centre = static_cast<double>((count - 1) / 2);
    const double median = Median(samples);
    limits.low = std::max(limits.low, median - (centre - 1) * spread);
    limits.high = std::min(limits.high, median + (static_cast<double>(count) - centre) * spread);
    return limits;
}

Mapping::Mapping(const Image& image, Limits limits, Stretch stretch, bool invert)
    : limits_(limits),
      stretch_(stretch),
      invert_(invert),
      grey8_(kSteps + 1, 0),
      grey16_(kSteps + 1, 0) {
    const double last = static_cast<double>(kSteps - 1);
    if (limits.high != limits.low) scale_ = last / (limits.high - limits.low);
    // Entry i from its y. Each stretch fills the table in a loop of its own, its curve known to
    // the loop and everything the loop reads held in locals.
    std::uint8_t* const grey8 = grey8_.data();
    std::uint16_t* const grey16 = grey16_.data();
    // Inverted, 1 + (-1) y is 1 - y to the bit, and upright 0 + 1 y is y.
    const double from = invert ? 1 : 0;
    const double sign = invert ? -1 : 1;
    const auto set = [grey8, grey16, from, sign](std::size_t i, double y) {
        const double shown = std::min(std::max(from + sign * y, 0.0), 1.0);
        grey8[i] = static_cast<std::uint8_t>(RoundShare(shown * 255));
        grey16[i] = static_cast<std::uint16_t>(RoundShare(shown * 65535));
    };
    const auto fill = [&set, last](auto curve) {
        for (std::size_t i = 0; i < kSteps; ++i)
            set(i, StretchCurve(curve, static_cast<double>(i) / last));
    };
    std::vector<std::size_t> histogram;
    std::size_t total = 0;
    if (stretch == Stretch::kHistEq && limits.high != limits.low) {
        histogram.assign(kSteps, 0);
        const auto add = [&](float v, std::size_t count) {
            const double t = (static_cast<double>(v) - limits_.low) * scale_;
            if (t >= 0 && t <= last) {
                histogram[static_cast<std::size_t>(t + 0.5)] += count;
                total += count;
            }
        };
        if (image.WithoutBlanks() && !image.InItsFile()) {
            // Each of a 16-bit image's values once, with how many pixels hold it.
            const std::vector<std::size_t> counts = Counts16(image);
            for (std::size_t v = 0; v < counts.size(); ++v) {
                if (counts[v] > 0) add(static_cast<float>(v), counts[v]);
            }
        } else {
            EachValue(image, [&](float v) { add(v, 1); });
        }
    }
    if (total > 0) {
        std::size_t below = 0;
        for (std::size_t i = 0; i < kSteps; ++i) {
            below += histogram[i];
            set(i, static_cast<double>(below) / static_cast<double>(total));
        }
        return;
    }
    switch (stretch) {
    case Stretch::kSqrt: fill(std::integral_constant<Stretch, Stretch::kSqrt>()); break;
    case Stretch::kLog: fill(std::integral_constant<Stretch, Stretch::kLog>()); break;
    case Stretch::kAsinh: fill(std::integral_constant<Stretch, Stretch::kAsinh>()); break;
    case Stretch::kLinear:
    case Stretch::kHistEq:
        // Entry i's t = i / 65535 is y itself (1 - y inverted, k = 65535 - i), so the formula's
        // greys are k and k / 257 rounded, which is never a half: whole numbers, found exactly
        // without the doubles.
        for (std::uint32_t i = 0; i < kSteps; ++i) {
            const std::uint32_t k = invert ? static_cast<std::uint32_t>(kSteps - 1) - i : i;
            grey16[i] = static_cast<std::uint16_t>(k);
            grey8[i] = static_cast<std::uint8_t>((2 * k + 257) / 514);
        }
        break;
    }
}

}  // namespace look
