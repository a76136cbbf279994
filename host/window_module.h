// The window as a module of its own, greyview-window.so, loaded only when a window is wanted.
// SDL2 brings some fifty libraries with it; linked into greyview, their loading would cost
// every run a few milliseconds, a headless one included.
#pragma once
#ifdef GREYVIEW_HAVE_SDL

#include <memory>
#include <string>

#include "host/module_loader.h"
#include "host/opened_files.h"
#include "host/screen.h"
#include "pc/dos/console.h"
#include "pc/vga/vga.h"

namespace host {

// What the program asks of the window, handed across to the module.
struct WindowOptions {
    bool typed_lines = false;             // keys typed into the window are read as lines
    std::string screenshot_folder = ".";  // where F12 saves its screenshots
    const OpenedFiles* inputs = nullptr;  // files a screenshot never replaces
};

// The module's one entry: OpenSdlPresenter, with the screen handed over as a plain pointer.
inline constexpr ModuleInterface kWindowModule = {.kind = "window",
                                                  .file_name = "greyview-window.so",
                                                  .entry = "greyview_open_window",
                                                  .version = 1};
using OpenWindowFunction = Screen* (*)(const pc::Vga* vga, pc::dos::Console* console,
                                       const WindowOptions* options, std::string* why);

// Loads the module (beside the binary, else where it is installed) and opens the window through
// it. Answers nullptr, with the reason in `why`, when the module or a display cannot be had.
std::unique_ptr<Screen> OpenWindow(const pc::Vga& vga, pc::dos::Console& console,
                                   const WindowOptions& options, std::string& why);

}  // namespace host

#endif
