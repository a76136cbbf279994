#include "display/vesa_display.h"

#include <string>

namespace display {

namespace {

constexpr std::uint16_t kVesaMode = 0x103;  // 800 x 600, 256 colours
constexpr std::uint16_t kVesaDone = 0x004F;

}  // namespace

void VesaDisplay::StartVesaDisplay() {
    pc::Registers r{.ax = 0x4F02, .bx = kVesaMode};
    pc_.bios.Int10(r);
    state.WindowShift = 4;  // 16 granules of 4 KB to a bank, whether or not the mode was set
    if (r.ax == kVesaDone) return;
    // The mode number in decimal after the "$"; the video mode stays as the refused call left it.
    pc_.dos.WriteLine("VESA video mode $" + std::to_string(kVesaMode) + " is not available.");
    pc_.dos.Halt(0);
}

void VesaDisplay::PutPixelVesa(std::uint16_t x, std::uint16_t y, std::uint8_t colour) {
    const std::uint32_t offset = std::uint32_t{y} * 800 + x;
    const auto bank = static_cast<std::uint16_t>(offset >> 16);
    if (bank != state.CurrentBank) {
        state.CurrentBank = bank;
        // Window A; the status of the call is not looked at.
        pc::Registers r{.ax = 0x4F05,
                        .bx = 0x0000,
                        .dx = static_cast<std::uint16_t>(state.CurrentBank << state.WindowShift)};
        pc_.bios.Int10(r);
    }
    pc_.vga.WriteWindowByte(static_cast<std::uint16_t>(offset & 0xFFFF), colour);
}

void VesaDisplay::ShowMessageAndHalt(std::string text) {
    pc::Registers r{.ax = 0x0003};  // text mode 3 leaves graphics and clears the screen
    pc_.bios.Int10(r);
    pc_.dos.WriteLine(text);
    pc_.dos.Halt(0);
}

}  // namespace display
