/*
 * Turns device events into short fixed-form text and keeps them in order of arrival up to a set
 * number.
 */
#include "pc/bus_log.h"

#include <cstdio>

namespace pc {

std::string BusEvent::Text() const {
    // The longest form, the int 10h one, takes 39 characters and a terminator, so no text is cut.
    char text[64];
    switch (kind) {
    case Kind::kInt10:
        std::snprintf(text, sizeof text, "int 10h AX=%04X BX=%04X CX=%04X DX=%04X", ax, bx, cx, dx);
        break;
    case Kind::kPortOut: std::snprintf(text, sizeof text, "out %03X <- %02X", port, value); break;
    case Kind::kPortIn: std::snprintf(text, sizeof text, "in %03X -> %02X", port, value); break;
    case Kind::kCli: return "cli";
    case Kind::kSti: return "sti";
    case Kind::kWindowMove: std::snprintf(text, sizeof text, "window bank %u", ax); break;
    }
    return text;
}

void BusLog::Record(const BusEvent& event) {
    // A full log drops the new event and keeps the old ones.
    if (events_.size() < capacity_) events_.push_back(event);
}

void BusLog::Clear() {
    events_.clear();
}

}  // namespace pc
