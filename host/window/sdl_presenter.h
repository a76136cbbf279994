// The screen in an SDL2 window while a graphics mode is set. The window opens when the mode is
// set and closes when the program returns to text mode; it shows display memory through the
// colour table (each 6-bit component v as (v << 2) | (v >> 4)), 800 x 600 pixels scaled by the
// largest whole step the desktop has room for, and redraws whenever either has changed when it
// is serviced, which the console does while a line is awaited. Closing the window is the end of
// standard input; F12 saves a screenshot in the capture's format; with typed lines on, keys
// typed into the window build a line that Enter ends.
//
// Only this file and its .cpp know SDL, and only builds that have SDL2 compile them.
#pragma once

#ifdef GREYVIEW_HAVE_SDL

#include <memory>
#include <string>

#include "host/screen.h"
#include "host/window_module.h"
#include "pc/dos/console.h"
#include "pc/vga/vga.h"

namespace host {

// Starts SDL's video subsystem. Answers nullptr, with the reason in `why`, when no display can
// be reached. Messages (a screenshot saved, a window that could not open) go to the console's
// standard error.
std::unique_ptr<Screen> OpenSdlPresenter(const pc::Vga& vga, pc::dos::Console& console,
                                         WindowOptions options, std::string& why);

}  // namespace host

#endif
