// The mapping of physical values to greyview's 16-bit pixels, as the decoder makes it: m and M
// are the smallest and largest finite physical values of the plane; integers in 0 to 65535 are
// their own pixels, anything else is stretched (host/fits/cfitsio_image.cpp states the rules).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host {

__extension__ using Int128 = __int128;

enum class Mapping : std::uint8_t {
    kPhysical,  // a pixel is its physical value
    kLinear,    // m to M stretched over 0 to 65535
    kZero,      // every pixel is 0
};

struct Stretch {
    Mapping mapping = Mapping::kZero;
    double low = 0;   // m
    double high = 0;  // M
    bool halves = false;

    static Stretch For(bool integers, double low, double high) {
        Stretch stretch;
        stretch.low = low;
        stretch.high = high;
        if (low > high) {
            stretch.mapping = Mapping::kZero;  // no finite value
        } else if (integers && low >= 0 && high <= 65535) {
            stretch.mapping = Mapping::kPhysical;
        } else if (low == high) {
            stretch.mapping = Mapping::kZero;
        } else {
            stretch.mapping = Mapping::kLinear;
            stretch.halves = !std::isfinite((high - low) * 65535.0);
        }
        return stretch;
    }

    std::uint16_t operator()(double v) const {
        if (!std::isfinite(v)) return 0;
        switch (mapping) {
        case Mapping::kZero: return 0;
        // A value beyond m and M (a table's entry for a stored value the plane does not hold)
        // is clipped, so that no conversion leaves the range of the type.
        case Mapping::kPhysical: return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
        case Mapping::kLinear: break;
        }
        const double p = halves
                             ? std::floor((v / 2 - low / 2) / (high / 2 - low / 2) * 65535.0 + 0.5)
                             : std::floor((v - low) * 65535.0 / (high - low) + 0.5);
        if (!(p >= 0)) return 0;
        if (p >= 65535) return 65535;
        return static_cast<std::uint16_t>(p);
    }
};

// The exact stretch of 64-bit integers combined with an integer BZERO.
struct ExactStretch {
    Mapping mapping = Mapping::kZero;
    Int128 low = 0;
    Int128 high = 0;

    std::uint16_t operator()(Int128 v) const {
        switch (mapping) {
        case Mapping::kZero: return 0;
        case Mapping::kPhysical: return static_cast<std::uint16_t>(v);
        case Mapping::kLinear: break;
        }
        const double p = std::floor(
            static_cast<double>(v - low) * 65535.0 / static_cast<double>(high - low) + 0.5);
        if (!(p >= 0)) return 0;
        if (p >= 65535) return 65535;
        return static_cast<std::uint16_t>(p);
    }
};

}  // namespace host
