// greyview-look's window: a resizable SDL2 window that shows the program's picture above a
// status line, and turns keys, the mouse and a watched folder into requests to the program.
// The window knows SDL, text and events; what is shown (images, views, limits, stretches, the
// readout) is the program's, behind LookContent. This header needs no SDL: the program sees only
// it. The window itself is the module greyview-look-window.so, loaded only when a window is
// wanted: linked into greyview-look, SDL2, SDL2_ttf, fontconfig and the sixty libraries they
// bring would cost every --png and thumbnail run about 10 ms of loading.
//
// Keys: f fit, 1 one to one, + and - zoom about the centre, arrows pan, s stretch, l limits,
// i invert, Page Down or Space next image, Page Up or Backspace previous, Home first, End last,
// b blink between the image and the one before it twice a second until pressed again, h the
// header over the picture, q or Esc quit. Mouse: the wheel zooms about the cursor, a drag with
// the left button pans. Closing the window quits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/module_loader.h"

namespace host {

// A zoom step of the wheel and of + and -: a factor of 2^(1/4).
inline constexpr int kLookZoomStepsPerDoubling = 4;

struct LookSize {
    int width = 0, height = 0;

    bool operator==(const LookSize&) const = default;
};

// What a key asks of the picture or the list of images.
enum class LookCommand {
    kFit,            // the whole image in the picture area, refitting as the window changes
    kOneToOne,       // one image pixel to one window pixel, about the centre
    kNextStretch,    // the next of the stretches, in their order, around
    kNextLimits,     // the next choice of limits, around
    kInvert,         // black for white and back
    kNextImage,      // the next image of the list; nothing after the last
    kPreviousImage,  // the one before; nothing before the first
    kFirstImage,
    kLastImage,
};

// The program's side of the window: its images and how they are shown. Every call comes from
// the window's thread; calls that change what is shown are followed by Render.
class LookContent {
public:
    virtual ~LookContent() = default;

    // The current image's width and height in pixels (0 x 0 when there is none yet); the
    // window's first size is chosen from it.
    virtual LookSize ImageSize() const = 0;

    // The picture area is now `area` window pixels (at the start too). Until the user zooms or
    // pans, the picture fits the area.
    virtual void Resize(LookSize area) = 0;

    virtual void Command(LookCommand command) = 0;

    // Zooms by `steps` steps (positive: larger) keeping the image point under the area point
    // (x, y) where it is.
    virtual void ZoomAbout(double x, double y, int steps) = 0;

    // Moves the picture by (dx, dy) area pixels: x to the right, y down.
    virtual void Pan(double dx, double dy) = 0;

    // Blinking: true shows the image before the current one with the same view, false the
    // current one again.
    virtual void ShowPrevious(bool previous) = 0;

    // A new file in the watched folder: added at the end of the list and shown, keeping the
    // view; one that cannot be read is left out, and Status says so.
    virtual void Arrived(const std::string& path) = 0;

    // The picture area, 8-bit grey, row after row (area.width x area.height bytes).
    virtual void Render(std::span<std::uint8_t> grey) = 0;

    // The left part of the status line: the image's name, its place in the list (3/120),
    // width x height, zoom, stretch and limits; or what went wrong with the last request.
    virtual std::string Status() const = 0;

    // The right part: the pixel under area point (x, y), its coordinates and value; empty
    // where no image pixel is.
    virtual std::string Readout(int x, int y) const = 0;

    // The current image's header as lines of text (FITS cards, camera header lines).
    virtual std::vector<std::string> Header() const = 0;

    // The window's title.
    virtual std::string Title() const = 0;

    // Work left once a picture is shown: called when the window has nothing else to do. True
    // when it changed the picture, which is then rendered again.
    virtual bool Settle() { return false; }
};

struct LookWindowOptions {
    std::string watch_folder;  // watched for new images when not empty
    int stop_fd = -1;          // readable once a stop signal waits: the window closes
};

enum class LookWindowEnd {
    kQuit,     // q, Esc or the window closed
    kStopped,  // a stop signal arrived
    kFailed,   // no window could be had; the reason is in `why`
};

// The module's one entry: RunSdlLookWindow (host/window/look_window.h). Raise the version with
// any change to the entry or to the types above.
inline constexpr ModuleInterface kLookWindowModule = {.kind = "window",
                                                      .file_name = "greyview-look-window.so",
                                                      .entry = "greyview_look_window_run",
                                                      .version = 2};
using RunLookWindowFunction = LookWindowEnd (*)(LookContent* content,
                                                const LookWindowOptions* options, std::string* why);

// Loads the module (beside the binary, else where it is installed) and runs the window through
// it until the window ends. kFailed, with the reason in `why`, when the module or a display
// cannot be had.
LookWindowEnd RunLookWindow(LookContent& content, const LookWindowOptions& options,
                            std::string& why);

}  // namespace host
