#include "display/bgi_display.h"

#include <string>
#include <utility>

namespace display {

namespace {

constexpr std::int16_t kSvga256Mode = 3;  // 800 x 600 pixels in 256 colours

}  // namespace

void BgiDisplay::StartBgiDisplay() {
    pc::dos::Runtime::Place place(pc_.dos, "StartBgiDisplay");
    // From here on every end of the program closes graphics, the two ends below included.
    state.SavedExitHook = std::exchange(pc_.dos.exit_hook, [this] { CloseGraphOnExit(); });
    std::string DriverPath = pc_.dos.ParamStr(2);
    for (;;) {
        (void)pc_.graph.InstallUserDriver("SVGA256", [this] { return DetectSvga256(); });
        state.GraphDriver = pc::bgi::kDetect;
        pc_.graph.InitGraph(state.GraphDriver, state.GraphMode, DriverPath);
        state.ErrorCode = pc_.graph.GraphResult();
        if (state.ErrorCode == pc::bgi::grOk) break;
        pc_.dos.WriteLine("Graphics error: " + pc_.graph.GraphErrorMsg(state.ErrorCode));
        if (state.ErrorCode != pc::bgi::grFileNotFound) pc_.dos.Halt(1);
        pc_.dos.WriteLine("Enter full path to BGI driver or type <Enter> to quit:");
        // Taken as typed: a line of blanks is a directory to try.
        DriverPath = pc_.dos.ReadLine();
        if (DriverPath.empty()) pc_.dos.Halt(0);
        pc_.dos.WriteLine("");
    }
    state.MaxColor = pc_.graph.GetMaxColor();
}

std::int16_t BgiDisplay::DetectSvga256() {
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    pc_.graph.DetectGraph(driver, mode);
    const bool vga_class = driver == static_cast<std::int16_t>(pc::AdapterClass::kVga) ||
                           driver == static_cast<std::int16_t>(pc::AdapterClass::kMcga);
    return vga_class ? kSvga256Mode : pc::bgi::grError;  // -11: this driver cannot serve
}

void BgiDisplay::CloseGraphOnExit() {
    // Earlier hooks run after this one.
    pc_.dos.exit_hook = state.SavedExitHook;
    pc_.graph.CloseGraph();
}

}  // namespace display
