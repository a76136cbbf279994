// A bounded record of what the program did to the PC's devices: BIOS calls, port writes and
// reads, interrupt-flag changes and display-window moves. Tests read it; nothing in the PC
// depends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct BusEvent {
    enum class Kind : std::uint8_t {
        kInt10,      // video BIOS call: registers on entry
        kPortOut,    // byte written to a port
        kPortIn,     // byte read from a port
        kCli,        // interrupts disabled
        kSti,        // interrupts enabled
        kWindowMove  // the 64 KB window now shows bank `a`
    };
    Kind kind = Kind::kInt10;
    std::uint16_t port = 0;                        // kPortOut, kPortIn
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;  // kInt10; kWindowMove: ax = bank
    std::uint8_t value = 0;                        // kPortOut, kPortIn
    bool interrupts_enabled = true;                // the interrupt flag when the event happened
    bool in_retrace = false;  // the vertical-retrace signal when the event happened

    // Stable text: "int 10h AX=4F05 BX=0000 CX=0000 DX=0010", "out 3C8 <- 00", "in 3DA -> 08",
    // "cli", "sti", "window bank 1".
    std::string Text() const;
};

class BusLog {
public:
    static constexpr std::size_t kDefaultCapacity = 1 << 16;

    explicit BusLog(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    void Record(const BusEvent& event);
    void Clear();

    // The first `capacity` events since the last Clear; later ones are left out.
    const std::vector<BusEvent>& events() const { return events_; }

    // Port reads are frequent (retrace polling) and are recorded only when asked for.
    bool record_port_reads = false;

private:
    std::size_t capacity_;
    std::vector<BusEvent> events_;
};

}  // namespace pc
