// The emulated PC: everything the program can touch. Tests build a fresh one for every case;
// the program builds exactly one over the host's real files and console.
#pragma once

#include <string>
#include <vector>

#include "pc/bgi/graph.h"
#include "pc/bios/video_bios.h"
#include "pc/bus_log.h"
#include "pc/cpu.h"
#include "pc/dos/console.h"
#include "pc/dos/host_files.h"
#include "pc/dos/runtime.h"
#include "pc/standard_fits.h"
#include "pc/vga/vga.h"

namespace pc {

struct MachineConfig {
    AdapterClass adapter = AdapterClass::kVga;  // what the graphics library's probe finds
    VesaSupport vesa = {};
    // More folders where the graphics library looks for its driver files, in this order, after
    // the folder it is given and the current directory; empty names are passed over.
    std::vector<std::string> driver_folders = {};
};

struct Machine {
    Machine(dos::HostFiles& files, dos::Console& console, std::vector<std::string> arguments = {},
            MachineConfig machine_config = {})
        : config(machine_config),
          graph(files, vga, config.adapter, config.driver_folders),
          dos(files, console, std::move(arguments)) {}

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig config;
    BusLog log;
    Cpu cpu{log};
    Vga vga{log, cpu};
    VideoBios bios{log, vga, config.vesa};
    bgi::Graph graph;
    dos::Runtime dos;
    // The standard FITS reading of the host, or null when FITS files are read the original way.
    StandardFits* standard_fits = nullptr;
};

}  // namespace pc
