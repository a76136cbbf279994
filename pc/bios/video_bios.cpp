#include "pc/bios/video_bios.h"

namespace pc {

namespace {

constexpr std::uint16_t kVesaOk = 0x004F;
constexpr std::uint16_t kVesaFailed = 0x014F;

}  // namespace

void VideoBios::Int10(Registers& r) {
    log_.Record({.kind = BusEvent::Kind::kInt10, .ax = r.ax, .bx = r.bx, .cx = r.cx, .dx = r.dx});
    const auto ah = static_cast<std::uint8_t>(r.ax >> 8);
    const auto al = static_cast<std::uint8_t>(r.ax & 0xFF);
    if (ah == 0x00) {
        // Only the text mode is offered; other modes leave the adapter as it is.
        if ((al & 0x7F) == 0x03) vga_.SetMode(VideoMode::kText3);
        return;
    }
    if (r.ax == 0x1012) {
        for (std::uint32_t i = 0; i < r.cx; ++i) {
            const std::size_t at = std::size_t{i} * 3;
            if (at + 3 > r.es_dx.size()) break;  // the table ends: nothing more to load
            vga_.SetDac(static_cast<std::uint8_t>(r.bx + i),
                        {r.es_dx[at], r.es_dx[at + 1], r.es_dx[at + 2]});
        }
        return;
    }
    if (ah != 0x4F || !vesa_.present) return;
    switch (al) {
    case 0x02:
        if ((r.bx & 0x1FF) == 0x103 && vesa_.mode_103h) {
            vga_.SetMode(VideoMode::kGraphics800x600);
            r.ax = kVesaOk;
        } else {
            r.ax = kVesaFailed;
        }
        break;
    case 0x05:
        if ((r.bx & 0xFF00) == 0 && (r.bx & 0xFF) == 0) {
            vga_.SetWindow(r.dx);
            r.ax = kVesaOk;
        } else if ((r.bx & 0xFF00) == 0x0100 && (r.bx & 0xFF) == 0) {
            r.dx = static_cast<std::uint16_t>(vga_.window_start() / Vga::kGranule);
            r.ax = kVesaOk;
        } else {
            r.ax = kVesaFailed;
        }
        break;
    default: r.ax = kVesaFailed; break;
    }
}

}  // namespace pc
