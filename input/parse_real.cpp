// Decimal text to an 80-bit extended real, by a scanner of our own: no locale, and nothing but
// the decimal grammar below.
//
//     number   = blanks* sign? mantissa exponent?
//     mantissa = digits ("." digits?)?  |  "." digits
//     exponent = ("E" | "e") sign? digits
//
// Only blanks (20h) are skipped, and only in front. A mantissa with the point before every
// digit, as in ".7", is read as 0.7. A text that is not wholly a number reads as 0: one with any
// character after the number (a trailing blank too), and hexadecimal forms, "inf" and "nan".
//
// The significant digits are gathered as an integer (the first 19, which a 64-bit significand
// holds exactly), and the decimal exponent then scales it by a power of ten. Up to 10^27 the
// powers of ten are exact in the extended format, so every text of at most 19 significant digits
// within that reach, such as 511.5, 1e3 or 65535, is converted with a single rounding, that is
// exactly where the value is representable. Further digits only move the exponent; exponents far
// beyond the format's range give infinity or zero, which the callers treat as out of range.
#include "input/parse_real.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace input {

namespace {

static_assert(std::numeric_limits<long double>::digits == 64,
              "header values are converted in 80-bit extended precision");

constexpr int kMaxExactPower = 27;  // 10^27 = 2^27 x 5^27, and 5^27 < 2^64
constexpr int kMaxDigits = 19;      // every 19-digit integer fits in 64 bits
// An explicit exponent stops growing here; digit runs that could make up for more than this
// would be terabytes long.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000;
// Beyond these the value is infinite or zero whatever its (at most 19) digits: the extended
// format ends near 1.19e4932 and its smallest denormal is near 3.6e-4951.
constexpr std::int64_t kOverflowExponent = 4933;
constexpr std::int64_t kUnderflowExponent = -4971;

constexpr std::array<long double, kMaxExactPower + 1> MakePowersOfTen() {
    std::array<long double, kMaxExactPower + 1> powers = {};
    long double power = 1.0L;
    for (auto& entry : powers) {
        entry = power;
        power *= 10.0L;
    }
    return powers;
}

constexpr auto kPowersOfTen = MakePowersOfTen();

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

int DigitValue(char ch) {
    return ch - '0';
}

long double PowerOfTen(std::int64_t exponent) {
    return kPowersOfTen[static_cast<std::size_t>(exponent)];
}

// digits x 10^exponent, rounded once where the power of ten is exact.
long double Scale(std::uint64_t digits, std::int64_t exponent) {
    if (digits == 0) return 0.0L;
    auto value = static_cast<long double>(digits);  // exact: at most 19 digits
    if (exponent >= 0 && exponent <= kMaxExactPower) return value * PowerOfTen(exponent);
    if (exponent < 0 && exponent >= -kMaxExactPower) return value / PowerOfTen(-exponent);
    if (exponent > kOverflowExponent) return std::numeric_limits<long double>::infinity();
    if (exponent < kUnderflowExponent) return 0.0L;
    // Far outside what any header needs: approximate, in steps of exact powers.
    while (exponent > 0) {
        const std::int64_t part = std::min<std::int64_t>(exponent, kMaxExactPower);
        value *= PowerOfTen(part);
        exponent -= part;
    }
    while (exponent < 0) {
        const std::int64_t part = std::min<std::int64_t>(-exponent, kMaxExactPower);
        value /= PowerOfTen(part);
        exponent += part;
    }
    return value;
}

}  // namespace

long double ParseReal(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;

    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }

    std::uint64_t digits = 0;   // the first kMaxDigits significant digits
    int kept = 0;               // significant digits in `digits`
    std::int64_t exponent = 0;  // decimal exponent of `digits`
    bool any_digit = false;
    bool seen_point = false;
    for (; at < text.size(); ++at) {
        const char ch = text[at];
        if (ch == '.' && !seen_point) {
            seen_point = true;
            continue;
        }
        if (!IsDigit(ch)) break;
        any_digit = true;
        if (kept < kMaxDigits) {
            if (digits != 0 || ch != '0') {
                digits = digits * 10 + static_cast<std::uint64_t>(DigitValue(ch));
                ++kept;
            }
            if (seen_point) --exponent;
        } else if (!seen_point) {
            ++exponent;  // a dropped digit before the point still counts a power of ten
        }
        // Digits after the point beyond the kept ones only refine the value: dropped.
    }
    if (!any_digit) return 0.0L;

    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        bool exponent_negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            exponent_negative = text[at] == '-';
            ++at;
        }
        if (at == text.size() || !IsDigit(text[at])) return 0.0L;
        std::int64_t written = 0;
        for (; at < text.size() && IsDigit(text[at]); ++at) {
            if (written < kExponentLimit) written = written * 10 + DigitValue(text[at]);
        }
        exponent += exponent_negative ? -written : written;
    }
    if (at != text.size()) return 0.0L;

    const long double value = Scale(digits, exponent);
    return negative ? -value : value;
}

}  // namespace input
