// greyview's settings read from the environment in one place: each variable's values, empty
// as unset, and the warning for a value a variable does not take; the screen's as well.
#include "app/settings.h"

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pc/dos/console.h"
#include "tests/testing/case_name.h"

namespace {

using Window = host::ScreenSettings::Window;

// One environment and everything ReadSettings should make of it. The defaults are the results for
// an empty environment, so a row names only what differs. Designated initializers must follow the
// order of declaration, so moving a field means reordering the rows that use it.
struct SettingsCase {
    const char* name;
    // The whole environment the case sees; variables of the real process play no part.
    std::map<std::string, std::string> environment;
    bool standard_fits = false;
    std::string driver_folder = {};
    // Stays at the build's default for "fit" and for refused values as well, since fitting is
    // reported by its own flag.
    std::uint8_t zoom = core::kBuildZoom;
    bool fit_zoom = false;
    unsigned threads = 0;  // 0: the cores available, whatever they are
    bool quiet = false;
    Window window = Window::kNever;  // with no display named, a window is not even tried
    std::string capture = {};
    // The exact error text, line ends included, with several warnings joined in the order they are
    // written. Empty means that no warning may appear.
    std::string warnings = {};
};

// Words are matched with their case, so "Standard" and "Window" are refused. A refused value
// leaves the setting as if unset and adds a warning: zoom 182 is one above the limit of 181, so
// the default zoom stays. An empty value does the same without a warning. The twenty-digit thread
// count is larger than 64 bits can hold and must be refused, not wrapped into range. In the last
// row the warnings come as FITS, SCREEN, ZOOM although the row lists the variables the other way
// round.
const SettingsCase kSettingsCases[] = {
    {.name = "NothingSet", .environment = {}},
    {.name = "StandardReading",
     .environment = {{"GREYVIEW_FITS", "standard"}},
     .standard_fits = true},
    {.name = "OriginalReading", .environment = {{"GREYVIEW_FITS", "original"}}},
    {.name = "EmptyReadingIsUnset", .environment = {{"GREYVIEW_FITS", ""}}},
    {.name = "OtherReadingIsOriginalWithAWarning",
     .environment = {{"GREYVIEW_FITS", "Standard"}},
     .warnings = "greyview: GREYVIEW_FITS=Standard is neither original nor standard: the original "
                 "reading is used\n"},
    {.name = "DriverFolder",
     .environment = {{"GREYVIEW_BGI_DIR", "/opt/bgi"}},
     .driver_folder = "/opt/bgi"},
    {.name = "Zoom", .environment = {{"GREYVIEW_ZOOM", "7"}}, .zoom = 7},
    {.name = "FitZoom", .environment = {{"GREYVIEW_ZOOM", "fit"}}, .fit_zoom = true},
    {.name = "EmptyZoomIsUnset", .environment = {{"GREYVIEW_ZOOM", ""}}},
    {.name = "ZoomOutOfRangeIsUnsetWithAWarning",
     .environment = {{"GREYVIEW_ZOOM", "182"}},
     .warnings = "greyview: GREYVIEW_ZOOM=182 is neither a number from 1 to 181 nor fit; taken as "
                 "unset\n"},
    {.name = "Threads", .environment = {{"GREYVIEW_THREADS", "3"}}, .threads = 3},
    {.name = "OneThreadIsTheRowByRowRun", .environment = {{"GREYVIEW_THREADS", "1"}}, .threads = 1},
    {.name = "ThreadsUpTo1024", .environment = {{"GREYVIEW_THREADS", "1024"}}, .threads = 1024},
    {.name = "NoThreadsIsTheCoresWithAWarning",
     .environment = {{"GREYVIEW_THREADS", "0"}},
     .warnings = "greyview: GREYVIEW_THREADS=0 is not a number from 1 to 1024; the cores "
                 "available are used\n"},
    {.name = "TooManyThreadsIsTheCoresWithAWarning",
     .environment = {{"GREYVIEW_THREADS", "99999999999999999999"}},
     .warnings = "greyview: GREYVIEW_THREADS=99999999999999999999 is not a number from 1 to "
                 "1024; the cores available are used\n"},
    {.name = "ThreadsNotANumberIsTheCoresWithAWarning",
     .environment = {{"GREYVIEW_THREADS", "4x"}},
     .warnings = "greyview: GREYVIEW_THREADS=4x is not a number from 1 to 1024; the cores "
                 "available are used\n"},
    {.name = "Quiet", .environment = {{"GREYVIEW_QUIET", "1"}}, .quiet = true},
    {.name = "NotQuiet", .environment = {{"GREYVIEW_QUIET", "0"}}},
    {.name = "OtherQuietIsUnsetWithAWarning",
     .environment = {{"GREYVIEW_QUIET", "yes"}},
     .warnings = "greyview: GREYVIEW_QUIET=yes is neither 1 nor 0; taken as unset\n"},
    {.name = "WindowIfADisplayIsNamed",
     .environment = {{"DISPLAY", ":0"}},
     .window = Window::kIfAvailable},
    {.name = "WindowIfAWaylandDisplayIsNamed",
     .environment = {{"WAYLAND_DISPLAY", "wayland-0"}},
     .window = Window::kIfAvailable},
    {.name = "NoWindowForAnEmptyDisplay", .environment = {{"DISPLAY", ""}}},
    {.name = "Window", .environment = {{"GREYVIEW_SCREEN", "window"}}, .window = Window::kAlways},
    {.name = "NoWindow",
     .environment = {{"GREYVIEW_SCREEN", "none"}, {"DISPLAY", ":0"}},
     .window = Window::kNever},
    {.name = "EmptyScreenIsUnset",
     .environment = {{"GREYVIEW_SCREEN", ""}, {"DISPLAY", ":0"}},
     .window = Window::kIfAvailable},
    {.name = "OtherScreenIsUnsetWithAWarning",
     .environment = {{"GREYVIEW_SCREEN", "Window"}, {"DISPLAY", ":0"}},
     .window = Window::kIfAvailable,
     .warnings = "greyview: GREYVIEW_SCREEN=Window is neither window nor none; taken as unset\n"},
    {.name = "CaptureWithoutWindow",
     .environment = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", "out/screen.png"}},
     .capture = "out/screen.png"},
    {.name = "EachWarningOnceInTheOrderOfTheTable",
     .environment = {{"GREYVIEW_ZOOM", "0"},
                     {"GREYVIEW_SCREEN", "x"},
                     {"GREYVIEW_FITS", "y"},
                     {"GREYVIEW_BGI_DIR", "drivers"}},
     .driver_folder = "drivers",
     .warnings = "greyview: GREYVIEW_FITS=y is neither original nor standard: the original reading "
                 "is used\n"
                 "greyview: GREYVIEW_SCREEN=x is neither window nor none; taken as unset\n"
                 "greyview: GREYVIEW_ZOOM=0 is neither a number from 1 to 181 nor fit; taken as "
                 "unset\n"},
};

class SettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, ReadFromTheEnvironment) {
    pc::dos::StringConsole console;
    const auto& environment = GetParam().environment;
    // Plays the part of getenv: a null pointer for a variable that is absent, and a pointer to its
    // text, possibly empty, for one that is present. The pointers lead into the parameter's own
    // map, so they stay valid for the whole test.
    const auto lookup = [&](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    };

    // One call yields both results: the settings are returned, and complaints about values go to
    // the console, so a bad value does not stop the reading.
    const app::Settings settings = app::ReadSettings(lookup, console);

    // With GREYVIEW_SCREEN unset or refused, this depends on the display variables: a DISPLAY of
    // ":0" gives kIfAvailable, and an empty one counts as none and gives kNever.
    EXPECT_EQ(settings.screen.window, GetParam().window);
    EXPECT_EQ(settings.screen.capture, GetParam().capture);
    EXPECT_EQ(settings.standard_fits, GetParam().standard_fits);
    EXPECT_EQ(settings.driver_folder, GetParam().driver_folder);
    EXPECT_EQ(settings.build.Zoom, GetParam().zoom);
    EXPECT_EQ(settings.build.FitZoom, GetParam().fit_zoom);
    // The number of cores differs between machines, so a case that leaves threads at 0 can only
    // require at least one thread. This covers the unset variable and the refused values "0", "4x"
    // and the oversized number.
    if (GetParam().threads != 0) {
        EXPECT_EQ(settings.build.Threads, GetParam().threads);
    } else {
        EXPECT_GE(settings.build.Threads, 1u);
    }
    EXPECT_EQ(settings.quiet, GetParam().quiet);
    // Compared as a whole, so a missing, repeated or reordered warning fails the case, as does a
    // warning for a value that is accepted.
    EXPECT_EQ(console.error(), GetParam().warnings);
    // Warnings belong to the error stream alone; ordinary output must stay empty while settings
    // are read.
    EXPECT_EQ(console.output(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsTest, testing::ValuesIn(kSettingsCases), test::CaseName());

}  // namespace
