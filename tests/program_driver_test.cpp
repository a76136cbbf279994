// The run sequence in-process on a fresh PC.
#include "core/program_driver.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/real_files.h"
#include "pc/dos/console.h"
#include "pc/machine.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/support.h"

namespace {

TEST(ProgramDriver, NoArgumentReportsTheInitialLevels) {
    test::MachineFixture m({}, "a\n\n");
    EXPECT_EQ(core::RunProgram(m.pc), 0);
    EXPECT_EQ(m.console.output(), "Bottom:    0  Range:  255\n");
}

// Standard input over fixed lines that notes, at each line asked for, which grey ramp the
// colour table holds: its white entry is 63 in the full ramp and 62 in the scaled one.
class RampNotingConsole : public pc::dos::Console {
public:
    explicit RampNotingConsole(std::string input) : lines_(std::move(input)) {}

    ReadResult ReadLine(std::string& line) override {
        const std::uint8_t white = vga->dac()[255].r;
        ramps.push_back(white == 63 ? "full" : white == 62 ? "scaled" : std::to_string(white));
        return lines_.ReadLine(line);
    }

    bool Write(std::string_view text) override { return lines_.Write(text); }

    void WriteError(std::string_view text) override { lines_.WriteError(text); }

    const pc::Vga* vga = nullptr;
    std::vector<std::string> ramps;

private:
    pc::dos::StringConsole lines_;
};

TEST(ProgramDriver, EveryNonEmptyLineSwitchesTheRamp) {
    // The library's back end starts with the scaled ramp; a line of blanks counts as a line.
    test::TempDir dir;
    dir.Write("SVGA256.BGI", test::ReadFileBytes(test::DriverFilePath()));
    host::RealFiles files(dir.path().string());
    RampNotingConsole console("one\n \nthree\n\n");
    pc::Machine pc(files, console);
    console.vga = &pc.vga;
    core::ProgramDriver driver(pc, {.UseVesa = false, .Zoom = 1});
    EXPECT_EQ(pc.dos.Execute([&] { driver.Main(); }), 0);
    EXPECT_EQ(console.ramps, (std::vector<std::string>{"scaled", "full", "scaled", "full"}));
    EXPECT_EQ(driver.palettes.state.GreyRampState, 1);
}

}  // namespace
