/*
 * Emulates the display adapter's state: video mode, a movable window onto display memory, the
 * colour table and the status port. Pixel writes pass through the window position set beforehand,
 * and colours arrive either through the ports or directly, both ending in SetDac. Mode changes,
 * window writes and colour changes raise one shared generation count, while port writes and window
 * moves go to the bus log. Setting a mode leaves the colour table as it was.
 */
#include "pc/vga/vga.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace pc {

Vga::Vga(BusLog& log, Cpu& cpu)
    : log_(log), cpu_(cpu), memory_(static_cast<std::uint8_t*>(std::calloc(kMemorySize, 1))) {
    if (memory_ == nullptr) throw std::bad_alloc();
}

void Vga::SetMode(VideoMode mode) {
    if (mode == VideoMode::kText3) {
        // The screen is told before the mode changes, while graphics() still holds; going from
        // text to text tells it nothing.
        if (graphics() && screen) screen->LeavingGraphics();
        mode_ = mode;
        ++generation_;
        return;
    }
    mode_ = mode;
    // Zeroing is skipped while no byte has been written, so the first graphics mode doesn't touch
    // the freshly allocated pages.
    if (!memory_clear_) std::memset(memory_.get(), 0, kMemorySize);
    memory_clear_ = true;
    window_start_ = 0;
    ++generation_;
    if (screen) screen->GraphicsModeSet();
}

void Vga::SetWindow(std::uint32_t granule) {
    window_start_ = granule * kGranule;
    // The bank in ax is rounded down: granule 17 starts at 69632, which logs ax 1 and dx 17.
    log_.Record({.kind = BusEvent::Kind::kWindowMove,
                 .ax = static_cast<std::uint16_t>(window_start_ / kWindowSize),
                 .dx = static_cast<std::uint16_t>(granule),
                 .interrupts_enabled = cpu_.interrupts_enabled(),
                 .in_retrace = in_retrace()});
}

void Vga::WriteWindow(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    assert(std::size_t{offset} + bytes.size() <= kWindowSize);
    ++window_writes_;
    ++generation_;
    const std::uint64_t start = std::uint64_t{window_start_} + offset;
    if (start >= kMemorySize) return;
    // Clips at the end of display memory: with granule 255 and offset 4000, start is 1048480, so
    // only 96 of 200 bytes land.
    const std::size_t n = std::min<std::uint64_t>(bytes.size(), kMemorySize - start);
    if (n == 0) return;
    std::memcpy(memory_.get() + start, bytes.data(), n);
    memory_clear_ = false;
}

void Vga::WriteWindowByte(std::uint16_t offset, std::uint8_t value) {
    WriteWindow(offset, std::span<const std::uint8_t>(&value, 1));
}

void Vga::Out(std::uint16_t port, std::uint8_t value) {
    LogPort(BusEvent::Kind::kPortOut, port, value);
    WritePort(port, value);
}

std::uint8_t Vga::In(std::uint16_t port) {
    // Reading comes before logging because the read itself updates the retrace state that the log
    // entry records.
    const std::uint8_t value = ReadPort(port);
    // Only the input status port answers; its reads are logged when the log asks for them.
    if (port == kPortInputStatus && log_.record_port_reads) {
        LogPort(BusEvent::Kind::kPortIn, port, value);
    }
    return value;
}

void Vga::LogPort(BusEvent::Kind kind, std::uint16_t port, std::uint8_t value) {
    log_.Record({.kind = kind,
                 .port = port,
                 .value = value,
                 .interrupts_enabled = cpu_.interrupts_enabled(),
                 .in_retrace = in_retrace()});
}

void Vga::WritePort(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case kPortDacWriteIndex:
        dac_write_index_ = value;
        dac_component_ = 0;
        break;
    case kPortDacData:
        dac_pending_[dac_component_++] = value;  // SetDac keeps the low 6 bits
        if (dac_component_ == 3) {
            SetDac(dac_write_index_, {dac_pending_[0], dac_pending_[1], dac_pending_[2]});
            // The index advances after each full triple, so a whole table loads from one index
            // write; after 255 it wraps to 0.
            dac_write_index_ = static_cast<std::uint8_t>(dac_write_index_ + 1);
            dac_component_ = 0;
        }
        break;
    default: break;
    }
}

std::uint8_t Vga::ReadPort(std::uint16_t port) {
    if (port != kPortInputStatus) return 0xFF;
    retrace_ = status_reads_ % (kDisplayReads + kRetraceReads) >= kDisplayReads;
    ++status_reads_;
    return retrace_ ? std::uint8_t{kStatusRetrace | kStatusDisplayOff} : std::uint8_t{0};
}

void Vga::SetDac(std::uint8_t index, Rgb rgb) {
    dac_[index] = {static_cast<std::uint8_t>(rgb.r & 0x3F), static_cast<std::uint8_t>(rgb.g & 0x3F),
                   static_cast<std::uint8_t>(rgb.b & 0x3F)};
    ++generation_;
}

}  // namespace pc
