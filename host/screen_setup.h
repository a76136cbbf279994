// The host's screen as the settings ask for it: the window, nothing, or, unset, a window when
// the build has SDL2 and a display can be reached; and a PNG file written each time graphics is
// left. A window and a capture can be active together. These configure the emulated PC, never
// the viewer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/opened_files.h"
#include "host/screen.h"
#include "pc/dos/console.h"
#include "pc/vga/vga.h"

namespace host {

// GREYVIEW_SCREEN and GREYVIEW_CAPTURE, read with the program's other settings.
struct ScreenSettings {
    enum class Window { kIfAvailable, kAlways, kNever };
    Window window = Window::kIfAvailable;
    std::string capture;       // empty: no capture
    bool typed_lines = false;  // standard input is a terminal
    std::string screenshot_folder = ".";
    const OpenedFiles* inputs = nullptr;  // files the capture and the screenshots never replace
};

// Several screens at once: each hears every mode change; the console waits no longer than the
// most demanding one allows.
class ScreenGroup : public Screen {
public:
    void Add(std::unique_ptr<Screen> screen) { screens_.push_back(std::move(screen)); }

    bool empty() const { return screens_.empty(); }

    void ImageOpened(std::string_view path) override;
    void GraphicsModeSet() override;
    void LeavingGraphics() override;
    void Service() override;
    int ServiceInterval() const override;
    std::optional<std::string> TakeTypedLine() override;
    bool Closed() const override;
    void ProgramEnding() override;

private:
    std::vector<std::unique_ptr<Screen>> screens_;
};

// The screen for `settings` over the adapter. A window asked for that cannot be had is a
// warning on standard error; the run goes on without it.
std::unique_ptr<ScreenGroup> MakeScreen(const ScreenSettings& settings, const pc::Vga& vga,
                                        pc::dos::Console& console);

}  // namespace host
