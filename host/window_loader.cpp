#include "host/window_module.h"

#ifdef GREYVIEW_HAVE_SDL

#include <cstring>
#include <string>

namespace host {

namespace {

OpenWindowFunction LoadWindowModule(std::string& why) {
    void* entry = LoadModuleEntry(kWindowModule, why);
    OpenWindowFunction open = nullptr;
    static_assert(sizeof open == sizeof entry);
    if (entry != nullptr) std::memcpy(&open, &entry, sizeof open);
    return open;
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
