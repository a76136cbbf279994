/*
 * Joins several screens into one and builds that group from the settings. Events are passed to
 * each screen in the order it was added, while the queries merge the answers: the shortest
 * interval, the first typed line, closed if one is closed. MakeScreen adds the capture before the
 * window, so the capture hears each event first. An empty group is valid and acts as no screen at
 * all.
 */
#include "host/screen_setup.h"

#include <algorithm>
#include <string_view>

#include "host/png_capture.h"
#include "host/window_module.h"

namespace host {

void ScreenGroup::ImageOpened(std::string_view path) {
    for (auto& screen : screens_)
        screen->ImageOpened(path);
}

void ScreenGroup::GraphicsModeSet() {
    for (auto& screen : screens_)
        screen->GraphicsModeSet();
}

void ScreenGroup::LeavingGraphics() {
    for (auto& screen : screens_)
        screen->LeavingGraphics();
}

void ScreenGroup::Service() {
    for (auto& screen : screens_)
        screen->Service();
}

int ScreenGroup::ServiceInterval() const {
    int interval = -1;
    for (const auto& screen : screens_) {
        const int wanted = screen->ServiceInterval();
        // A negative answer means no servicing is needed and must not win the minimum: answers of
        // -1, 50 and 20 give 20, and -1 remains only when no screen asks for servicing.
        if (wanted >= 0) interval = interval < 0 ? wanted : std::min(interval, wanted);
    }
    return interval;
}

std::optional<std::string> ScreenGroup::TakeTypedLine() {
    for (auto& screen : screens_) {
        // Stops at the first screen with a line; those after it are not asked, so what they hold
        // can be taken by a later call.
        if (auto line = screen->TakeTypedLine()) return line;
    }
    return std::nullopt;
}

bool ScreenGroup::Closed() const {
    return std::any_of(screens_.begin(), screens_.end(),
                       [](const auto& screen) { return screen->Closed(); });
}

void ScreenGroup::ProgramEnding() {
    for (auto& screen : screens_)
        screen->ProgramEnding();
}

std::unique_ptr<ScreenGroup> MakeScreen(const ScreenSettings& settings, const pc::Vga& vga,
                                        pc::dos::Console& console) {
    auto group = std::make_unique<ScreenGroup>();
    if (!settings.capture.empty()) {
        group->Add(std::make_unique<PngCapture>(settings.capture, vga, console, settings.inputs));
    }
    // The group may hold a capture alone, or nothing, but the pointer returned is not null.
    if (settings.window == ScreenSettings::Window::kNever) return group;
#ifdef GREYVIEW_HAVE_SDL
    std::string why;
    auto window = OpenWindow(vga, console,
                             {.typed_lines = settings.typed_lines,
                              .screenshot_folder = settings.screenshot_folder,
                              .inputs = settings.inputs},
                             why);
    // Here a window is wanted: asked for, or the variable unset and a display named.
    if (window != nullptr) {
        group->Add(std::move(window));
    } else {
        // A missing window is reported but is no failure: a capture added above still works.
        console.WriteError("greyview: no window: " + why + "; the run goes on without one\n");
    }
#else
    console.WriteError(
        "greyview: no window: this build has no SDL2; the run goes on without one\n");
#endif
    return group;
}

}  // namespace host
