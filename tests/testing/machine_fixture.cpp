/*
 * Filters a bus log down to the text of its int 10h events, in log order.
 */
#include "tests/testing/machine_fixture.h"

namespace test {

std::vector<std::string> Int10Lines(const pc::BusLog& log) {
    std::vector<std::string> lines;
    for (const auto& event : log.events()) {
        if (event.kind == pc::BusEvent::Kind::kInt10) lines.push_back(event.Text());
    }
    return lines;
}

}  // namespace test
