// The run sequence in-process on a fresh PC.
#include "core/program_driver.h"

#include <gtest/gtest.h>

#include "tests/testing/machine_fixture.h"

namespace {

TEST(ProgramDriver, NoArgumentReportsTheInitialLevels) {
    test::MachineFixture m({}, "a\n\n");
    EXPECT_EQ(core::RunProgram(m.pc), 0);
    EXPECT_EQ(m.console.output(), "Bottom:    0  Range:  255\n");
}

TEST(ProgramDriver, EveryNonEmptyLineSwitchesTheRamp) {
    // The library's back end starts with the scaled ramp: then full, scaled, full.
    test::MachineFixture m({}, "one\n \nthree\n\n");
    core::ProgramDriver driver(m.pc, {.UseVesa = false, .Zoom = 1});
    EXPECT_EQ(m.pc.dos.Execute([&] { driver.Main(); }), 0);
    EXPECT_EQ(driver.palettes.state.GreyRampState, 1);
}

}  // namespace
