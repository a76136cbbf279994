// The host's screen for the PC's adapter: an SDL2 window, a PNG capture, or nothing. It learns
// of mode changes from the adapter and is serviced while the console waits for a line, so a
// window keeps drawing and answering its events.
#pragma once

#include <optional>
#include <string>

#include "pc/screen_sink.h"

namespace host {

class Screen : public pc::ScreenSink {
public:
    // Draws what changed and handles pending events. Called often while a line is awaited.
    virtual void Service() {}

    // How long the console may wait for standard input before servicing the screen again, in
    // milliseconds; -1 when the screen needs no servicing.
    virtual int ServiceInterval() const { return -1; }

    // A line typed into the window and ended with Enter, if there is one.
    virtual std::optional<std::string> TakeTypedLine() { return std::nullopt; }

    // The user closed the window: the console reads this as the end of input.
    virtual bool Closed() const { return false; }

    // The program is about to end: a screen still in graphics mode takes its last look.
    virtual void ProgramEnding() {}
};

}  // namespace host
