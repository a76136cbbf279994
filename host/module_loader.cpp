/*
 * Finds a module beside the running binary or in its install folder, opens it and hands out its
 * entry's address once the version matches. Both folders derive from /proc/self/exe, so when that
 * link cannot be read there is nowhere to search. Each later failure overwrites `why`, so the last
 * one recorded is reported.
 */
#include "host/module_loader.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

bool InterfaceVersionMatches(const ModuleInterface& module, const std::string& path,
                             const std::uint32_t* found, std::string& why) {
    if (found != nullptr && *found == module.version) return true;
    why = "stale " + std::string(module.kind) + " module " + path + " (" +
          (found == nullptr ? std::string("no interface version")
                            : "interface version " + std::to_string(*found)) +
          ", this program needs " + std::to_string(module.version) + ")";
    return false;
}

std::filesystem::path ProgramFolder() {
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : binary.parent_path();
}

std::string InstalledDataFolder() {
    const std::filesystem::path folder = ProgramFolder();
    if (folder.empty()) return {};
    const std::filesystem::path data = (folder / GREYVIEW_DATA_FROM_BINDIR).lexically_normal();
    std::error_code error;
    // With `error` passed, a failed lookup counts as no folder instead of throwing.
    return std::filesystem::is_directory(data, error) ? data.string() : std::string();
}

std::vector<std::filesystem::path> ProgramPartPlaces(const char* file_name, std::string& where) {
    const std::filesystem::path folder = ProgramFolder();
    if (folder.empty()) return {};
    const std::filesystem::path installed =
        (folder / GREYVIEW_MODULE_FROM_BINDIR).lexically_normal();
    where = folder.string() + " or " + installed.string();
    return {folder / file_name, installed / file_name};
}

void* LoadModuleEntry(const ModuleInterface& module, std::string& why) {
    const std::string missing = "no " + std::string(module.kind) + " module " + module.file_name;
    std::error_code error;
    std::string where;
    const std::vector<std::filesystem::path> places = ProgramPartPlaces(module.file_name, where);
    if (places.empty()) {
        why = missing + ": the program's own path is unknown";
        return nullptr;
    }
    // Stands if neither file exists. It is set even when loading then succeeds, so only the
    // returned pointer tells success.
    why = missing + " in " + where;
    for (const std::filesystem::path& place : places) {
        const std::string path = place.string();
        // RTLD_NOW makes an unresolved function fail here rather than in the middle of a run.
        void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) {
            // An absent file leaves `why` alone, so a stale module found in the first folder is
            // still the one reported.
            if (std::filesystem::exists(path, error)) why = ::dlerror();
            continue;
        }
        const auto* version =
            static_cast<const std::uint32_t*>(::dlsym(loaded, kModuleVersionSymbol));
        // A refused module does not end the search: a matching one in the next folder is still
        // used.
        if (!InterfaceVersionMatches(module, path, version, why)) continue;
        if (void* address = ::dlsym(loaded, module.entry); address != nullptr) return address;
        why = path + " has no entry " + module.entry;
    }
    return nullptr;
}

}  // namespace host
