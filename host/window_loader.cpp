#include "host/window_module.h"

#ifdef GREYVIEW_HAVE_SDL

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

namespace {

constexpr const char* kModuleName = "greyview-window.so";

OpenWindowFunction LoadWindowModule(std::string& why) {
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back((binary.parent_path() / kModuleName).string());
    candidates.push_back(std::string(GREYVIEW_MODULE_DIR) + "/" + kModuleName);
    why = "no window module " + std::string(kModuleName);
    for (const std::string& path : candidates) {
        // The module stays loaded for the rest of the run: the window's code lives in it.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            if (std::filesystem::exists(path, error)) why = ::dlerror();
            continue;
        }
        void* entry = ::dlsym(module, kWindowModuleEntry);
        if (entry == nullptr) {
            why = path + " has no entry " + kWindowModuleEntry;
            continue;
        }
        OpenWindowFunction open = nullptr;
        static_assert(sizeof open == sizeof entry);
        std::memcpy(&open, &entry, sizeof open);
        return open;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<Screen> OpenWindow(const pc::Vga& vga, pc::dos::Console& console,
                                   const WindowOptions& options, std::string& why) {
    const OpenWindowFunction open = LoadWindowModule(why);
    if (open == nullptr) return nullptr;
    return std::unique_ptr<Screen>(open(&vga, &console, &options, &why));
}

}  // namespace host

#endif
