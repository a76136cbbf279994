// The units a FITS file is made of, for every layer that reads or writes one: blocks of 2880
// bytes, a header's blocks holding cards of 80 characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr std::uint32_t kFitsBlockBytes = 2880;  // a header or data block
inline constexpr std::size_t kFitsCardBytes = 80;       // a header card

}  // namespace pc
