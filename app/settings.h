// Every setting greyview takes from its environment, read once at start-up by ReadSettings; the
// program hands each part to what it configures. Empty counts as unset for every variable.
//
// A new setting: a member of Settings, one row of the variables table in settings.cpp (its name
// and how a value sets the member), a row of the settings test, and its line in --help, the
// README and the man page.
#pragma once

#include <functional>
#include <string>

#include "core/run_state.h"
#include "host/screen_setup.h"
#include "pc/dos/console.h"

namespace app {

struct Settings {
    host::ScreenSettings screen = {};  // GREYVIEW_SCREEN, GREYVIEW_CAPTURE (and DISPLAY)
    std::string driver_folder = {};    // GREYVIEW_BGI_DIR: searched last for SVGA256.BGI
    bool standard_fits = false;        // GREYVIEW_FITS=standard
    // GREYVIEW_ZOOM in place of the build's Zoom; GREYVIEW_THREADS, or the cores available,
    // as the Threads a large image's rows may be shared among.
    core::BuildSettings build = {};
    bool quiet = false;  // GREYVIEW_QUIET=1: none of the notes for new users
};

// The settings from the environment, as `lookup` (getenv's shape) reads it. A value a variable
// does not take is a one-line warning on the console's standard error, and the variable counts
// as unset.
Settings ReadSettings(const std::function<const char*(const char*)>& lookup,
                      pc::dos::Console& console);

}  // namespace app
