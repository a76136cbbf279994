#pragma once

#include <cstdint>
#include <string>

namespace core {

// The value in decimal ("-" in front when negative), with blanks in front up to `width`
// characters; a longer number is written whole.
std::string FormatNumber(std::uint8_t width, std::int32_t value);

}  // namespace core
