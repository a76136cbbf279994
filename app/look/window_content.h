// What greyview-look's window shows: a list of images, one of them current, drawn through the
// picture pipeline with a view the user zooms and pans, and the limits, stretch and inversion
// the user picks. The view fits the picture area until the user zooms or pans, and refits as the
// window changes size; stepping to another image, or a new one arriving in the watched folder,
// keeps the zoom, the pan, the stretch and the choice of limits (found again on each image).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/look_window.h"
#include "look/levels.h"
#include "look/pyramid.h"
#include "look/view.h"

namespace lookapp {

// Reads the image at `path`; nullopt, with the reason in `why`, when it cannot be read.
using ImageLoader =
    std::function<std::optional<look::Image>(const std::string& path, std::string& why)>;

struct PictureSettings {
    look::Stretch stretch = look::Stretch::kLinear;
    look::LimitsChoice limits = {};
    bool invert = false;
};

class WindowContent final : public host::LookContent {
public:
    // Reads the first of `paths` at once, through `first_load` when given: a loader that may
    // leave a plain image in its file, which the first picture is then drawn straight from
    // while Settle reads it whole and builds its pyramid. `threads` build pyramids and render
    // (0: every core).
    WindowContent(std::vector<std::string> paths, ImageLoader load, PictureSettings settings,
                  unsigned threads = 0, ImageLoader first_load = {});
    ~WindowContent() override;

    host::LookSize ImageSize() const override;
    void Resize(host::LookSize area) override;
    void Command(host::LookCommand command) override;
    void ZoomAbout(double x, double y, int steps) override;
    void Pan(double dx, double dy) override;
    void ShowPrevious(bool previous) override;
    void Arrived(const std::string& path) override;
    void Render(std::span<std::uint8_t> grey) override;
    std::string Status() const override;
    std::string Readout(int x, int y) const override;
    std::vector<std::string> Header() const override;
    std::string Title() const override;
    bool Settle() override;

    // The view the picture is drawn with.
    const look::View& view() const { return view_; }

private:
    struct Shown;  // an image read, its pyramid and its mapping, or why it could not be read

    const Shown* Displayed() const;
    void Step(std::size_t index);
    Shown& Load(std::size_t index, const ImageLoader& load);

    Shown& Load(std::size_t index) { return Load(index, load_); }

    void Remap(Shown& shown);
    void RemapAll();
    void Refit();
    void KeepInside();

    std::vector<std::string> paths_;
    ImageLoader load_;
    PictureSettings settings_;
    unsigned threads_;
    std::size_t current_ = 0;
    bool showing_previous_ = false;
    // The current image and the one shown before it, kept so that blinking and stepping back
    // and forth do not read them again.
    std::vector<std::unique_ptr<Shown>> kept_;
    look::View view_;
    bool fitted_ = true;  // the view fits the area until the user zooms or pans
    std::string message_;
};

}  // namespace lookapp
