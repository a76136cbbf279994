// Start-up of the 800 x 600, 256-colour screen through the graphics library and its SVGA256
// driver, with the driver-path prompt, and the exit hook that closes graphics at every end.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/machine.h"

namespace display {

struct BgiDisplayState {
    std::int16_t GraphDriver = 0;              // handed to InitGraph
    std::int16_t GraphMode = 0;                // handed to InitGraph; nothing reads it afterwards
    std::int16_t ErrorCode = 0;                // GraphResult after each attempt
    std::uint16_t MaxColor = 0;                // highest colour number of the mode
    std::function<void()> SavedExitHook = {};  // the hook registered before the start
};

class BgiDisplay {
public:
    explicit BgiDisplay(pc::Machine& pc) : pc_(pc) {}

    // Returns only with graphics active and MaxColor known; otherwise ends the program.
    void StartBgiDisplay();
    std::int16_t DetectSvga256();
    void CloseGraphOnExit();

    BgiDisplayState state;

private:
    pc::Machine& pc_;
};

}  // namespace display
