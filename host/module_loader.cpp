#include "host/module_loader.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

void* LoadModuleEntry(const char* kind, const char* file_name, const char* entry,
                      std::string& why) {
    const std::string missing = "no " + std::string(kind) + " module " + file_name;
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        why = missing + ": the program's own path is unknown";
        return nullptr;
    }
    const std::filesystem::path folder = binary.parent_path();
    const std::filesystem::path installed =
        (folder / GREYVIEW_MODULE_FROM_BINDIR).lexically_normal();
    const std::vector<std::string> candidates = {(folder / file_name).string(),
                                                 (installed / file_name).string()};
    why = missing + " in " + folder.string() + " or " + installed.string();
    for (const std::string& path : candidates) {
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            if (std::filesystem::exists(path, error)) why = ::dlerror();
            continue;
        }
        if (void* address = ::dlsym(module, entry); address != nullptr) return address;
        why = path + " has no entry " + entry;
    }
    return nullptr;
}

}  // namespace host
