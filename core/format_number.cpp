/*
 * Right-aligns decimal integers with leading blanks.
 */
#include "core/format_number.h"

namespace core {

std::string FormatNumber(std::uint8_t width, std::int32_t value) {
    std::string digits = std::to_string(value);
    // Without this test, longer numbers would wrap the unsigned subtraction.
    if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
    return digits;
}

}  // namespace core
