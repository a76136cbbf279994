// From physical values to grey: limits (the values shown black and white), a stretch between
// them, and its inversion.
//
// A value v becomes t = (v - low) / (high - low), held to [0, 1] (with low equal to high, values
// at or above it are 1, the others 0); the stretch makes y of t, with the formulas of DS9:
//     linear  y = t
//     sqrt    y = sqrt(t)
//     log     y = log10(a t + 1) / log10(a), a = 1000
//     asinh   y = asinh(10 t) / 3
//     histeq  y = the share of the image's values between the limits that are at or below v
//               (histogram equalisation)
// inverted, y becomes 1 - y; the grey is y * 255 (or y * 65535 for 16 bits), rounded. A pixel
// without a value is grey 0.
//
// Limits:
//     zscale     the IRAF algorithm: about 1000 pixels taken at an even stride through the
//                image, in the file's own order of rows, sorted; a straight line fitted to value
//                against rank, iteratively, rejecting samples more than 2.5 standard deviations
//                off it together with their neighbours (1 % of the samples wide), at most five
//                fits, stopping when no more are rejected or fewer than half remain; its slope
//                divided by the contrast 0.25 spreads from the median over the samples' ranks,
//                held inside the samples' range. With too few samples left: the samples' range.
//     percent    percent:LO,HI, the LO and HI percentiles of the values (linear between ranks)
//     minmax     the smallest and largest value
//     header     a camera file's Background to Background + Range
//     VALUE,VALUE
// Pixels without a value are left out of every limit; an image without any value has limits 0
// and 1.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "look/image.h"

namespace look {

enum class Stretch : std::uint8_t { kLinear, kSqrt, kLog, kAsinh, kHistEq };

inline constexpr std::array<Stretch, 5> kStretches = {
    Stretch::kLinear, Stretch::kSqrt, Stretch::kLog, Stretch::kAsinh, Stretch::kHistEq};

std::string_view StretchName(Stretch stretch);  // "linear", "sqrt", "log", "asinh", "histeq"
std::optional<Stretch> ParseStretch(std::string_view name);

// The stretch's y of t in [0, 1] (not for histeq, whose y depends on the image).
double StretchCurve(Stretch stretch, double t);

struct Limits {
    double low = 0;   // shown black
    double high = 1;  // shown white
};

// How the limits are found.
struct LimitsChoice {
    enum class Kind : std::uint8_t { kZScale, kPercent, kMinMax, kHeader, kValues };
    Kind kind = Kind::kZScale;
    double first = 0;   // percent: LO; values: the black value
    double second = 0;  // percent: HI; values: the white value
};

// The choices a window cycles through, in order.
inline constexpr std::array<LimitsChoice, 4> kLimitsCycle = {
    LimitsChoice{LimitsChoice::Kind::kZScale},
    LimitsChoice{LimitsChoice::Kind::kPercent, 0.25, 99.75},
    LimitsChoice{LimitsChoice::Kind::kMinMax}, LimitsChoice{LimitsChoice::Kind::kHeader}};

// "zscale", "percent:LO,HI" (0 <= LO < HI <= 100; "percent" alone is percent:0.25,99.75),
// "minmax", "header", "VALUE,VALUE" (finite, different; the first is shown black, so a larger
// first value inverts); nullopt for anything else.
std::optional<LimitsChoice> ParseLimits(std::string_view text);
std::string LimitsName(const LimitsChoice& choice);  // as ParseLimits reads it back

// The limits `choice` finds in `image`; nullopt for header limits of an image without header
// levels.
std::optional<Limits> FindLimits(const Image& image, const LimitsChoice& choice);

Limits ZScaleLimits(const Image& image);
Limits PercentLimits(const Image& image, double low_percent, double high_percent);
Limits MinMaxLimits(const Image& image);

// Limits and stretch made into a table from value to grey.
class Mapping {
public:
    // `image` is looked at only for histeq.
    Mapping(const Image& image, Limits limits, Stretch stretch, bool invert);

    std::uint8_t Grey8(float value) const { return grey8_[Index(value)]; }

    std::uint16_t Grey16(float value) const { return grey16_[Index(value)]; }

    Limits limits() const { return limits_; }

    Stretch stretch() const { return stretch_; }

    bool inverted() const { return invert_; }

    // Entries of the table: t in [0, 1] is taken in steps of 1 / (kSteps - 1); the last
    // entry is grey 0 for no value.
    static constexpr std::size_t kSteps = 65536;

private:
    std::size_t Index(float value) const {
        if (scale_ == 0) return std::isnan(value) ? kSteps : value >= limits_.low ? kSteps - 1 : 0;
        // NaN fails every comparison and lands on the entry for no value.
        const double t = (static_cast<double>(value) - limits_.low) * scale_;
        if (t >= 0 && t <= static_cast<double>(kSteps - 1))
            return static_cast<std::size_t>(t + 0.5);
        if (t < 0) return 0;
        if (t > 0) return kSteps - 1;
        return kSteps;
    }

    Limits limits_;
    Stretch stretch_;
    bool invert_;
    double scale_ = 0;  // table steps per unit of value; 0 for equal limits
    std::vector<std::uint8_t> grey8_;
    std::vector<std::uint16_t> grey16_;
};

}  // namespace look
