/*
 * Serves interrupt 10h calls by turning the registers into a typed request and acting on the
 * adapter. Int10 logs the call, int10::Decode picks the request type, and std::visit runs the
 * Serve overload for it. The VESA overloads answer through AX and leave the registers alone when
 * the extension is absent.
 */
#include "pc/bios/video_bios.h"

#include <cstddef>

namespace pc {

namespace {

constexpr std::uint16_t kVesaOk = 0x004F;
constexpr std::uint16_t kVesaFailed = 0x014F;

}  // namespace

namespace int10 {

// The tests run from specific to general: a 4F05h call whose BH is neither 0 nor 1 falls through
// to VesaOther.
Request Decode(const Registers& r) {
    const auto ah = static_cast<std::uint8_t>(r.ax >> 8);
    const auto al = static_cast<std::uint8_t>(r.ax & 0xFF);
    const auto bh = static_cast<std::uint8_t>(r.bx >> 8);
    const auto bl = static_cast<std::uint8_t>(r.bx & 0xFF);
    if (ah == 0x00) return SetMode{.mode = al};
    if (r.ax == 0x1012) return SetDacBlock{.first = r.bx, .count = r.cx, .table = r.es_dx};
    if (ah != 0x4F) return Unknown{};
    if (al == 0x02) return VesaSetMode{.mode = r.bx};
    if (al == 0x05 && bh == 0) return VesaSetWindow{.window = bl, .position = r.dx};
    if (al == 0x05 && bh == 1) return VesaGetWindow{.window = bl};
    return VesaOther{};
}

}  // namespace int10

void VideoBios::Int10(Registers& r) {
    log_.Record({.kind = BusEvent::Kind::kInt10, .ax = r.ax, .bx = r.bx, .cx = r.cx, .dx = r.dx});
    // Each type in Request needs its own Serve overload, or this line does not compile.
    std::visit([&](const auto& request) { Serve(request, r); }, int10::Decode(r));
}

void VideoBios::Serve(const int10::SetMode& request, Registers&) {
    // Only the text mode is offered; other modes leave the adapter as it is.
    if ((request.mode & 0x7F) == 0x03) vga_.SetMode(VideoMode::kText3);
}

void VideoBios::Serve(const int10::SetDacBlock& request, Registers&) {
    for (std::uint32_t i = 0; i < request.count; ++i) {
        const std::size_t at = std::size_t{i} * 3;
        if (at + 3 > request.table.size()) break;  // the table ends: nothing more to load
        // The cast wraps register numbers modulo 256: first = 250 with i = 10 loads register 4.
        vga_.SetDac(static_cast<std::uint8_t>(request.first + i),
                    {request.table[at], request.table[at + 1], request.table[at + 2]});
    }
}

void VideoBios::Serve(const int10::VesaSetMode& request, Registers& r) {
    if (!vesa_.present) return;
    // The mask drops the flag bits, so 4103h also asks for mode 103h.
    if ((request.mode & 0x1FF) == 0x103 && vesa_.mode_103h) {
        vga_.SetMode(VideoMode::kGraphics800x600);
        r.ax = kVesaOk;
    } else {
        r.ax = kVesaFailed;
    }
}

void VideoBios::Serve(const int10::VesaSetWindow& request, Registers& r) {
    if (!vesa_.present) return;
    if (request.window == 0) {
        vga_.SetWindow(request.position);
        r.ax = kVesaOk;
    } else {
        r.ax = kVesaFailed;  // only window A
    }
}

void VideoBios::Serve(const int10::VesaGetWindow& request, Registers& r) {
    if (!vesa_.present) return;
    if (request.window == 0) {
        // Converts bytes to the units VesaSetWindow takes: a window at byte 65536 answers 16.
        r.dx = static_cast<std::uint16_t>(vga_.window_start() / Vga::kGranule);
        r.ax = kVesaOk;
    } else {
        r.ax = kVesaFailed;
    }
}

void VideoBios::Serve(const int10::VesaOther&, Registers& r) {
    if (vesa_.present) r.ax = kVesaFailed;
}

// Does nothing, but std::visit needs it for the Unknown case.
void VideoBios::Serve(const int10::Unknown&, Registers&) {}

}  // namespace pc
