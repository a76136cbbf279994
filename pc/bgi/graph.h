// The BGI graphics library of the PC, with its loadable driver SVGA256 (file SVGA256.BGI,
// in a format of our own: see pc/bgi/driver_file.h). Mode 3 of the driver is 800 x 600 with 256
// colours, one byte a pixel, rows of 800 bytes, reached through the 64 KB window at A000h.
//
// The library has no drivers of its own: it draws only through user drivers registered with
// InstallUserDriver and loaded from their files. Its probe knows the adapter class; when no user
// driver can serve, a VGA-class adapter (VGA, MCGA) answers "invalid mode" (its standard modes
// are not offered here) and any other adapter "hardware not detected".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bgi/driver_file.h"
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
inline constexpr std::int16_t grIOerror = -12;  // the driver file could not be read

// Driver numbers: 0 asks InitGraph to detect; 1 to 10 are the adapter classes of the probe;
// user drivers count from 11 in the order they were first registered.
inline constexpr std::int16_t kDetect = 0;
inline constexpr std::int16_t kFirstUserDriver = 11;
inline constexpr std::size_t kMaxUserDrivers = 10;

// A user driver's detect function: the mode it can serve, or a negative number.
using DetectFunction = std::function<std::int16_t()>;

class Graph {
public:
    // `last_folders` are searched for driver files, in order, after every other place; empty
    // names are passed over.
    Graph(dos::HostFiles& files, Vga& vga, AdapterClass adapter,
          std::vector<std::string> last_folders = {});

    // Registers a user driver; a repeat call with the same name only replaces the detect
    // function. Answers the driver number, or grError (also left for GraphResult) when the name
    // is not 1 to 8 of 'A'-'Z', '0'-'9', '_' or all slots are taken.
    std::int16_t InstallUserDriver(std::string_view name, DetectFunction detect);
    // The library's own probe; installed detect functions are not consulted. `driver` gets the
    // adapter class, `mode` the highest mode of that class.
    void DetectGraph(std::int16_t& driver, std::int16_t& mode);
    // With `driver` 0 the installed detect functions are asked in turn; the first that answers
    // a mode of 0 or more selects its driver and that mode. The driver file NAME.BGI is read
    // from `path` (a '/' is added unless the path is empty or ends in one) or, when it is not
    // there, from the current directory, and then from the last folders in turn. On success
    // the screen is in that mode, the viewport is the whole screen, and `driver` and `mode` hold
    // what was chosen; on failure the screen is as it was and `driver` holds the status.
    void InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view path);
    // Status of the last operation; reading it resets it to grOk.
    std::int16_t GraphResult();
    std::string GraphErrorMsg(std::int16_t code) const;
    // Highest colour number of the mode in force; 0 while graphics is not active.
    std::uint16_t GetMaxColor() const;
    // Sets a pixel of the viewport; pixels outside it are left alone. The window then shows the
    // bank that holds the pixel; it is moved only when it showed another.
    void PutPixel(std::int16_t x, std::int16_t y, std::uint8_t colour);
    // Frees the driver and returns to the video mode in force before InitGraph; when graphics
    // is not active it only sets the status grNoInitGraph.
    void CloseGraph();

    bool active() const { return active_; }

private:
    struct UserDriver {
        std::string name;
        DetectFunction detect;
    };

    std::int16_t OpenGraphics(std::int16_t& driver, std::int16_t& mode, std::string_view path);
    std::int16_t LoadDriverFile(std::string_view path, const std::string& name, DriverImage& image);

    dos::HostFiles& files_;
    Vga& vga_;
    AdapterClass adapter_;
    std::vector<std::string> last_folders_;
    std::vector<UserDriver> drivers_;
    std::int16_t result_ = grOk;
    std::string driver_file_ = "SVGA256.BGI";  // the driver file InitGraph looked for last
    bool active_ = false;
    DriverMode mode_ = {};  // the mode in force while active
    VideoMode mode_before_ = VideoMode::kText3;
};

}  // namespace pc::bgi
