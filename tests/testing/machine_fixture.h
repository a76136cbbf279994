// A fresh PC for one test: real files in a temporary folder (or in-memory files, for faults a
// real file cannot produce), a console over fixed text, and the machine over them. The PC's
// current directory holds the build's graphics driver file SVGA256.BGI, as the binary's does
// when run from its folder; a test about a missing driver removes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/program_driver.h"
#include "host/real_files.h"
#include "pc/dos/memory_files.h"
#include "pc/machine.h"
#include "tests/testing/support.h"

namespace test {

struct MachineFixture {
    explicit MachineFixture(std::vector<std::string> arguments = {}, std::string stdin_text = {},
                            pc::MachineConfig config = {})
        : files(dir.path().string()),
          console(std::move(stdin_text)),
          pc(files, console, std::move(arguments), config) {
        dir.Write("SVGA256.BGI", ReadFileBytes(DriverFilePath()));
    }

    TempDir dir;
    host::RealFiles files;
    pc::dos::StringConsole console;
    pc::Machine pc;
};

struct MemoryMachineFixture {
    explicit MemoryMachineFixture(std::vector<std::string> arguments = {},
                                  std::string stdin_text = {}, pc::MachineConfig config = {})
        : console(std::move(stdin_text)), pc(files, console, std::move(arguments), config) {
        files.Add("SVGA256.BGI", ReadFileBytes(DriverFilePath()));
    }

    pc::dos::MemoryFiles files;
    pc::dos::StringConsole console;
    pc::Machine pc;
};

// The int 10h lines of the bus log, in order.
std::vector<std::string> Int10Lines(const pc::BusLog& log);

// Byte 800y + x of display memory.
inline std::uint8_t ScreenByte(const pc::Machine& pc, int x, int y) {
    return pc.vga.memory()[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)];
}

}  // namespace test
