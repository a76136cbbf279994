#include "host/window/sdl_video.h"

#ifdef GREYVIEW_HAVE_SDL

#include <cstdlib>

#include <SDL.h>

namespace host {

bool StartSdlVideo(std::string& why) {
    // The program's own handling of SIGINT and SIGTERM stays in charge.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The picture goes to the window's own framebuffer as it is: no scaling filter, and no
    // OpenGL probe at start-up (which loads the GL driver and its threads just to decide this).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A window of a desktop program: let the desktop's compositor carry on.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // What SDL would say goes nowhere: the program says why it has no window itself.
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    // Of the two desktop video systems, only the one the environment names is tried, so that
    // the other's client library does not complain on standard error.
    const auto named = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
        why = "no display is named (DISPLAY and WAYLAND_DISPLAY are unset)";
        return false;
    }
    if (named("DISPLAY") != named("WAYLAND_DISPLAY")) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, named("DISPLAY") ? "x11" : "wayland");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = std::string("the display cannot be reached (") + SDL_GetError() + ")";
        SDL_Quit();
        return false;
    }
    // A window counts only on a real display; SDL's off-screen and dummy drivers show nothing.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string driver_name = driver != nullptr ? driver : "";
    if (driver_name != "x11" && driver_name != "wayland") {
        why = "no display could be reached (the video driver would be " +
              (driver_name.empty() ? std::string("none") : driver_name) + ")";
        SDL_Quit();
        return false;
    }
    return true;
}

}  // namespace host

#endif
