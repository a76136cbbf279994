// The processor state the program touches directly: the interrupt flag.
#pragma once

#include "pc/bus_log.h"

namespace pc {

class Cpu {
public:
    explicit Cpu(BusLog& log) : log_(log) {}

    void Cli() {
        interrupts_enabled_ = false;
        log_.Record({.kind = BusEvent::Kind::kCli, .interrupts_enabled = false});
    }

    void Sti() {
        interrupts_enabled_ = true;
        log_.Record({.kind = BusEvent::Kind::kSti, .interrupts_enabled = true});
    }

    bool interrupts_enabled() const { return interrupts_enabled_; }

private:
    BusLog& log_;
    bool interrupts_enabled_ = true;
};

}  // namespace pc
