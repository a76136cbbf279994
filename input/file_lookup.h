#pragma once

#include <string_view>

#include "pc/dos/runtime.h"

namespace input {

// Finds `name` as typed or, when it has no directory part, along `search_list` (directories
// separated by ";"), and opens it as a text file for reading. When there is no such file it
// tells the user so on standard output and answers false.
bool OpenTextSearched(pc::dos::Runtime& dos, std::string_view search_list, pc::dos::TextFile& file,
                      std::string_view name);

}  // namespace input
