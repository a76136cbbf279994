// What the host's screen learns of the adapter: when a graphics mode is set and when the
// program is about to leave it; and, from the program, which image file it shows. The screen reads
// display memory and the colour table; it never writes them.
#pragma once

#include <string_view>

namespace pc {

class ScreenSink {
public:
    virtual ~ScreenSink() = default;

    // The program has opened the image it is about to show, from the file at `path` (as the
    // program named it to open it). Told before the graphics mode is set.
    virtual void ImageOpened(std::string_view /*path*/) {}

    // A graphics mode has just been set (display memory cleared).
    virtual void GraphicsModeSet() {}

    // The adapter is about to return to text mode: the last moment the picture is there.
    virtual void LeavingGraphics() {}
};

}  // namespace pc
