// The video BIOS, interrupt 10h, over the adapter:
//   AX = 0003h          set text mode 3 (80 x 25 colours)
//   AX = 1012h          set a block of DAC registers: BX first, CX count, ES:DX the table
//   AX = 4F02h, BX      VESA set mode; AX = 004Fh when done (mode 103h: 800 x 600 x 256)
//   AX = 4F05h, BH = 0  VESA window control: BL = window (0 = A), DX = position in 4 KB units
// A PC without the VESA extension leaves AX as it was for 4Fxxh calls.
#pragma once

#include <cstdint>
#include <span>

#include "pc/bus_log.h"
#include "pc/vga/vga.h"

namespace pc {

struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::span<const std::uint8_t> es_dx = {};  // what ES:DX points at (AX = 1012h)
};

struct VesaSupport {
    bool present = true;    // the BIOS has the VESA extension
    bool mode_103h = true;  // and it can set mode 103h
};

class VideoBios {
public:
    VideoBios(BusLog& log, Vga& vga, VesaSupport vesa) : log_(log), vga_(vga), vesa_(vesa) {}

    void Int10(Registers& r);

private:
    BusLog& log_;
    Vga& vga_;
    VesaSupport vesa_;
};

}  // namespace pc
