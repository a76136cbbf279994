// The video BIOS, interrupt 10h, over the adapter:
//   AX = 0003h          set text mode 3 (80 x 25 colours); other modes of AH = 00h are ignored
//   AX = 1012h          set a block of DAC registers: BX first, CX count, ES:DX the table
//   AX = 4F02h, BX      VESA set mode; AX = 004Fh when done (mode 103h: 800 x 600 x 256)
//   AX = 4F05h, BH = 0  VESA window control, set: BL = window (0 = A), DX = position in 4 KB
//                       units
//   AX = 4F05h, BH = 1  VESA window control, get: BL = window, DX answers the position
// A VESA call this BIOS cannot serve answers AX = 014Fh; a PC without the VESA extension
// leaves AX as it was for 4Fxxh calls. Every other call changes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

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

// The services of interrupt 10h, as the registers of a call ask for them.
namespace int10 {

struct SetMode {            // AH = 00h
    std::uint8_t mode = 0;  // AL: bit 7 asks to keep display memory
};

struct SetDacBlock {                           // AX = 1012h
    std::uint16_t first = 0;                   // BX: the first register, counted modulo 256
    std::uint16_t count = 0;                   // CX
    std::span<const std::uint8_t> table = {};  // ES:DX: red, green, blue per register
};

struct VesaSetMode {         // AX = 4F02h
    std::uint16_t mode = 0;  // BX: bits 0 to 8 the mode, the others flags
};

struct VesaSetWindow {           // AX = 4F05h, BH = 0
    std::uint8_t window = 0;     // BL
    std::uint16_t position = 0;  // DX, in 4 KB units
};

struct VesaGetWindow {        // AX = 4F05h, BH = 1
    std::uint8_t window = 0;  // BL
};

struct VesaOther {};  // any other AH = 4Fh call

struct Unknown {};  // any other call

using Request = std::variant<SetMode, SetDacBlock, VesaSetMode, VesaSetWindow, VesaGetWindow,
                             VesaOther, Unknown>;

Request Decode(const Registers& r);

}  // namespace int10

class VideoBios {
public:
    VideoBios(BusLog& log, Vga& vga, VesaSupport vesa) : log_(log), vga_(vga), vesa_(vesa) {}

    // Logs the call with its registers on entry, then serves it.
    void Int10(Registers& r);

private:
    void Serve(const int10::SetMode& request, Registers& r);
    void Serve(const int10::SetDacBlock& request, Registers& r);
    void Serve(const int10::VesaSetMode& request, Registers& r);
    void Serve(const int10::VesaSetWindow& request, Registers& r);
    void Serve(const int10::VesaGetWindow& request, Registers& r);
    void Serve(const int10::VesaOther& request, Registers& r);
    void Serve(const int10::Unknown& request, Registers& r);

    BusLog& log_;
    Vga& vga_;
    VesaSupport vesa_;
};

}  // namespace pc
