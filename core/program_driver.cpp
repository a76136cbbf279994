#include "core/program_driver.h"

#include <cstdint>

#include "core/format_number.h"

namespace core {

ProgramDriver::ProgramDriver(pc::Machine& pc, BuildSettings build)
    : settings(build), pc_(pc) {}

void ProgramDriver::Main() {
    pc::dos::Runtime::Place place(pc_.dos, "ProgramDriver");
    // Start-up: the runtime is up; the graphics library and the FITS reader follow.
    run.Histogram.fill(0);

    // Source, display, levels and painting join here.

    PaletteDialogue();
    Report();
}

void ProgramDriver::PaletteDialogue() {
    for (;;) {
        run.ToggleLine = pc_.dos.ReadLine();
        if (run.ToggleLine.empty()) break;
        // Only the length counts: a line of blanks switches the palette too.
    }
}

void ProgramDriver::Report() {
    const std::string text = "Bottom:" + FormatNumber(5, run.Bottom) +
                             "  Range:" + FormatNumber(5, run.Range);
    pc_.dos.WriteLine(text);
}

int RunProgram(pc::Machine& pc, BuildSettings build) {
    // The driver outlives the run: exit hooks registered during it still reach it.
    auto driver = std::make_unique<ProgramDriver>(pc, build);
    return pc.dos.Execute([&] { driver->Main(); });
}

}  // namespace core
