// SDL's video for the program's windows, greyview's and greyview-look's: started on the desktop
// the environment names, with the program's own signal handling left in charge and SDL's log
// silenced (each program says itself why it has no window).
#pragma once

#ifdef GREYVIEW_HAVE_SDL

#include <string>

namespace host {

// Initialises SDL's video; false, with the reason in `why`, when no real display (x11 or
// wayland) can be reached, and SDL is then shut down again.
bool StartSdlVideo(std::string& why);

}  // namespace host

#endif
