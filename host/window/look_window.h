// greyview-look's window in this process (SDL2): the module's entry calls it, and so do the
// tests; the program goes through the module (host/look_window.h).
#pragma once

#ifdef GREYVIEW_HAVE_LOOK_WINDOW

#include <string>

#include "host/look_window.h"

namespace host {

// Opens the window and runs it until it ends.
LookWindowEnd RunSdlLookWindow(LookContent& content, const LookWindowOptions& options,
                               std::string& why);

}  // namespace host

#endif
