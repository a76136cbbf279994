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

// The module is looked for beside the binary (the build tree) and then where an install puts it
// relative to the binary's folder; never in a place the environment could name.
OpenWindowFunction LoadWindowModule(std::string& why) {
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        why =
            "no window module " + std::string(kModuleName) + ": the program's own path is unknown";
        return nullptr;
    }
    const std::filesystem::path folder = binary.parent_path();
    const std::filesystem::path installed =
        (folder / GREYVIEW_MODULE_FROM_BINDIR).lexically_normal();
    const std::vector<std::string> candidates = {(folder / kModuleName).string(),
                                                 (installed / kModuleName).string()};
    why = "no window module " + std::string(kModuleName) + " in " + folder.string() + " or " +
          installed.string();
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

#if defined(__SANITIZE_ADDRESS__)
#define GREYVIEW_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GREYVIEW_LEAK_CHECKED 1
#endif
#endif
#ifdef GREYVIEW_LEAK_CHECKED
// The session bus library that the window's SDL start-up uses keeps a buffer for the life of
// the process that the leak checker would otherwise report at every exit. The checker reads
// these from the program itself, not from the module it loads.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

// Standard error carries only what the program has to say.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

#endif
