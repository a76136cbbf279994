// The entry of greyview-window.so. This file is built into the module only.
#include "host/window_module.h"

#include "host/window/sdl_presenter.h"

#ifdef GREYVIEW_HAVE_SDL

#include <cstdint>

extern "C" const std::uint32_t greyview_module_version = host::kWindowModule.version;

extern "C" host::Screen* greyview_open_window(const pc::Vga* vga, pc::dos::Console* console,
                                              const host::WindowOptions* options,
                                              std::string* why) {
    return host::OpenSdlPresenter(*vga, *console, *options, *why).release();
}

#endif
