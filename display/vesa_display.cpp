#include "display/vesa_display.h"

namespace display {

void VesaDisplay::StartVesaDisplay() {}  // placeholder until the VESA back end lands

void VesaDisplay::PutPixelVesa(std::uint16_t x, std::uint16_t y, std::uint8_t colour) {
    (void)x;
    (void)y;
    (void)colour;
}

void VesaDisplay::ShowMessageAndHalt(std::string text) {
    pc_.dos.WriteLine(text);
    pc_.dos.Halt(0);
}

}  // namespace display
