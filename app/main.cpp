// greyview: shows a FITS primary image or a camera image file on the emulated 800 x 600,
// 256-colour screen, switches grey palettes for every non-empty line typed, and reports the
// levels used after an empty line.
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/program_driver.h"
#include "core/zoom_choice.h"
#include "host/fd_console.h"
#include "host/real_files.h"
#include "host/screen_setup.h"
#include "host/stop_signals.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, not a silent death
    host::GuardStandardDescriptors();
    // Before anything that may start a thread (the window's libraries), so all keep them blocked.
    host::StopSignals stop_signals;

    std::vector<std::string> arguments(argv + 1, argv + argc);
    host::RealFiles files;
    host::FdConsole console(0, 1, 2);
    console.stop_signals = &stop_signals;
    pc::Machine pc(files, console, std::move(arguments));

    host::ScreenSettings settings = host::ScreenSettingsFromEnvironment(
        [](const char* name) { return std::getenv(name); }, console);
    settings.typed_lines = ::isatty(0) == 1;
    const auto screen = host::MakeScreen(settings, pc.vga, console);
    pc.vga.screen = screen.get();
    console.screen = screen.get();

    core::BuildSettings build;
    if (const char* zoom = std::getenv("GREYVIEW_ZOOM"); zoom != nullptr && *zoom != '\0') {
        if (!core::ReadZoomSetting(zoom, build)) {
            console.WriteError("greyview: GREYVIEW_ZOOM=" + std::string(zoom) +
                               " is neither a number from 1 to 181 nor fit; taken as unset\n");
        }
    }

    int exit_code = core::RunProgram(pc, build);
    screen->ProgramEnding();
    // A stop signal that came while the program was busy, after its last wait, still counts.
    if (const int signal_number = stop_signals.Received(); signal_number != 0) {
        exit_code = 128 + signal_number;
    }
    pc.vga.screen = nullptr;
    console.screen = nullptr;
    return exit_code;
}
