// greyview: shows a FITS primary image or a camera image file on the emulated 800 x 600,
// 256-colour screen, switches grey palettes for every non-empty line typed, and reports the
// levels used after an empty line.
#include <csignal>
#include <string>
#include <vector>

#include "core/program_driver.h"
#include "host/fd_console.h"
#include "host/real_files.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, not a silent death
    host::GuardStandardDescriptors();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    host::RealFiles files;
    host::FdConsole console(0, 1, 2);
    pc::Machine pc(files, console, std::move(arguments));
    return core::RunProgram(pc);
}
