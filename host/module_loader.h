// The program's loadable modules: the window and the standard FITS reading, each a file of its
// own whose libraries are loaded only by a run that asks for it.
#pragma once

#include <string>

namespace host {

// Loads the module `file_name` and answers the address of its function `entry`, or nullptr with
// the reason in `why` ("no KIND module FILE_NAME in ..." when it is nowhere). The module is looked
// for beside the binary (the build tree) and then where an install puts it relative to the
// binary's folder; never in a place the environment could name. It stays loaded for the rest of
// the run: the code it hands out lives in it.
void* LoadModuleEntry(const char* kind, const char* file_name, const char* entry, std::string& why);

}  // namespace host
