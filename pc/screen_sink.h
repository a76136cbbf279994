// What the host's screen learns of the adapter: when a graphics mode is set and when the
// program is about to leave it. The screen reads display memory and the colour table; it never
// writes them.
#pragma once

namespace pc {

class ScreenSink {
public:
    virtual ~ScreenSink() = default;

    // A graphics mode has just been set (display memory cleared).
    virtual void GraphicsModeSet() {}

    // The adapter is about to return to text mode: the last moment the picture is there.
    virtual void LeavingGraphics() {}
};

}  // namespace pc
