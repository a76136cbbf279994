#include "display/bgi_display.h"

#include <utility>

namespace display {

void BgiDisplay::StartBgiDisplay() {
    // Placeholder until the start-up lands: no prompt, no error handling.
    state.SavedExitHook = std::exchange(pc_.dos.exit_hook, [this] { CloseGraphOnExit(); });
    pc_.graph.InstallUserDriver("SVGA256", [this] { return DetectSvga256(); });
    state.GraphDriver = 0;
    pc_.graph.InitGraph(state.GraphDriver, state.GraphMode, pc_.dos.ParamStr(2));
    state.ErrorCode = pc_.graph.GraphResult();
    state.MaxColor = pc_.graph.GetMaxColor();
}

std::int16_t BgiDisplay::DetectSvga256() { return 3; }

void BgiDisplay::CloseGraphOnExit() {
    pc_.dos.exit_hook = state.SavedExitHook;
    pc_.graph.CloseGraph();
}

}  // namespace display
