// greyview-look's window: the images shown one at a time in a resizable window, with pan, zoom,
// the pixel readout, next and previous, blink, the header and a watched folder.
#pragma once

#include <string>
#include <vector>

#include "app/look/picture.h"
#include "app/look/reading.h"
#include "host/stop_signals.h"

namespace lookapp {

struct WindowOptions {
    std::vector<std::string> names;  // the images, in order
    std::string watch_folder;        // watched for new images when not empty
    ReadingOptions reading = {};
    PictureOptions picture = {};  // the first limits, stretch and inversion
};

// Runs the window until it is closed and answers the exit status: 0, 1 when no window could be
// had (said on standard error), 128 + N after signal N.
int RunWindow(const WindowOptions& options, StandardReading* standard,
              host::StopSignals& stop_signals);

}  // namespace lookapp
