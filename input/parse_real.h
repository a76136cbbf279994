#pragma once

#include <string_view>

namespace input {

// The number that `text` spells (leading blanks skipped), or 0 when the text is not wholly a
// decimal number.
long double ParseReal(std::string_view text);

}  // namespace input
