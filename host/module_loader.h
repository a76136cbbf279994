// The program's loadable modules: the window and the standard FITS reading, each a file of its
// own whose libraries are loaded only by a run that asks for it.
//
// A module and the program agree on an interface (the entry's signature and the types handed
// across), and both hold its version number: the module exports it as the variable named
// kModuleVersionSymbol, the program has it in its ModuleInterface. A module whose number differs
// (a stale build left beside the binary) or that has none is refused before its entry is taken,
// so no call ever goes through an interface that has changed since the module was built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// One module as the program knows it. Raise `version` whenever the entry's signature or a type
// handed across changes (a class's virtual functions, a struct's members).
struct ModuleInterface {
    const char* kind;       // the word of the messages: "FITS", "window"
    const char* file_name;  // "greyview-window.so"
    const char* entry;      // the name of its entry function
    std::uint32_t version;  // the interface's version
};

// Every module defines
//     extern "C" const std::uint32_t greyview_module_version = <its ModuleInterface>.version;
inline constexpr const char* kModuleVersionSymbol = "greyview_module_version";

// Whether the version a module holds (nullptr: it holds none) is the one `module` needs; if not,
// `why` is the line that refuses the module found at `path`: "stale KIND module PATH (interface
// version N, this program needs M)".
bool InterfaceVersionMatches(const ModuleInterface& module, const std::string& path,
                             const std::uint32_t* found, std::string& why);

// The folder of the running binary; empty when it cannot be known.
std::filesystem::path ProgramFolder();

// Where a part of the program named `file_name` (a module, the FITS decoder) is looked for, in
// order: beside the binary (the build tree), then where an install puts it relative to the
// binary's folder (bin/../lib/greyview); never in a place the environment could name. `where`
// is the two folders as a "no ... in WHERE" line names them. Empty when the binary's own folder
// cannot be known.
std::vector<std::filesystem::path> ProgramPartPlaces(const char* file_name, std::string& where);

// The folder an install of this binary keeps its data in (the driver file SVGA256.BGI),
// bin/../share/greyview from the binary's folder, when that folder exists; empty otherwise, as
// in the build tree, which has none.
std::string InstalledDataFolder();

// Loads `module` and answers the address of its entry, or nullptr with the reason in `why` ("no
// KIND module FILE_NAME in ..." when it is nowhere, the stale line when its version differs). The
// module is looked for beside the binary (the build tree) and then where an install puts it
// relative to the binary's folder; never in a place the environment could name. It stays loaded
// for the rest of the run: the code it hands out lives in it.
void* LoadModuleEntry(const ModuleInterface& module, std::string& why);

}  // namespace host
