// The program driver: owns every piece of state of a run and runs the one fixed sequence of
// start-up, source, display, levels, painting, palette dialogue and report.
#pragma once

#include <memory>

#include "core/run_state.h"
#include "pc/machine.h"

namespace core {

class ProgramDriver {
public:
    explicit ProgramDriver(pc::Machine& pc, BuildSettings build = {});

    // The run sequence, from start-up to the report.
    void Main();

    const BuildSettings settings;
    RunState run;

private:
    void PaletteDialogue();
    void Report();

    pc::Machine& pc_;
};

// Runs the program on `pc` through the runtime (exit hooks, run-time error report) and
// answers the exit code.
int RunProgram(pc::Machine& pc, BuildSettings build = {});

}  // namespace core
