// The BGI graphics library of the PC, with its loadable driver SVGA256 (file SVGA256.BGI,
// in a format of our own: see pc/bgi/driver_file.h). Mode 3 of the driver is 800 x 600 with 256
// colours, one byte a pixel, rows of 800 bytes, reached through the 64 KB window at A000h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bus_log.h"
#include "pc/dos/host_files.h"
#include "pc/vga/vga.h"

namespace pc::bgi {

// Status codes of GraphResult.
inline constexpr std::int16_t grOk = 0;
inline constexpr std::int16_t grNoInitGraph = -1;
inline constexpr std::int16_t grNotDetected = -2;
inline constexpr std::int16_t grFileNotFound = -3;
inline constexpr std::int16_t grInvalidDriver = -4;
inline constexpr std::int16_t grInvalidMode = -10;
inline constexpr std::int16_t grError = -11;

// A user driver's detect function: the mode it can serve, or a negative number.
using DetectFunction = std::function<std::int16_t()>;

class Graph {
public:
    Graph(dos::HostFiles& files, Vga& vga, BusLog& log, AdapterClass adapter);

    // Registers a user driver; a repeat call with the same name only replaces the detect
    // function. Answers the driver number.
    std::int16_t InstallUserDriver(std::string_view name, DetectFunction detect);
    // The library's own probe; installed detect functions are not consulted.
    void DetectGraph(std::int16_t& driver, std::int16_t& mode);
    void InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view path);
    // Status of the last operation; reading it resets it to grOk.
    std::int16_t GraphResult();
    std::string GraphErrorMsg(std::int16_t code) const;
    std::uint16_t GetMaxColor() const;
    void PutPixel(std::int16_t x, std::int16_t y, std::uint8_t colour);
    void CloseGraph();

    bool active() const { return active_; }

private:
    dos::HostFiles& files_;
    Vga& vga_;
    BusLog& log_;
    AdapterClass adapter_;
    struct UserDriver {
        std::string name;
        DetectFunction detect;
    };
    std::vector<UserDriver> drivers_;
    std::int16_t result_ = grOk;
    bool active_ = false;
    VideoMode mode_before_ = VideoMode::kText3;
};

}  // namespace pc::bgi
