// The VESA back end: mode 103h (800 x 600, 256 colours) set through the video BIOS, pixels
// plotted straight into banked display memory, and the last message shown in text mode.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine.h"

namespace display {

struct VesaState {
    std::uint16_t CurrentBank = 0;  // the bank window A shows
    std::uint8_t WindowShift = 0;   // bank number << WindowShift = window position in 4 KB units
};

class VesaDisplay {
public:
    explicit VesaDisplay(pc::Machine& pc) : pc_(pc) {}

    // Returns only with mode 103h set; otherwise says so and ends the program with code 0.
    void StartVesaDisplay();
    void PutPixelVesa(std::uint16_t x, std::uint16_t y, std::uint8_t colour);
    // Text mode 3, the text and a line end on standard output, exit code 0.
    [[noreturn]] void ShowMessageAndHalt(std::string text);

    VesaState state;

private:
    pc::Machine& pc_;
};

}  // namespace display
