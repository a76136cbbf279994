// The entry of greyview-look-window.so. This file is built into the module only.
#include "host/window/look_window.h"

#ifdef GREYVIEW_HAVE_LOOK_WINDOW

#include <cstdint>

extern "C" const std::uint32_t greyview_module_version = host::kLookWindowModule.version;

extern "C" host::LookWindowEnd greyview_look_window_run(host::LookContent* content,
                                                        const host::LookWindowOptions* options,
                                                        std::string* why) {
    return host::RunSdlLookWindow(*content, *options, *why);
}

#endif
