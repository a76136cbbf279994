#include "app/look/window_content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/look/picture.h"
#include "look/render.h"

namespace lookapp {

namespace {

// How far the zoom goes: an 8992-pixel image is still a few pixels wide at the smallest, and
// one image pixel is a 256-pixel block at the largest.
constexpr double kSmallestZoom = 1.0 / 4096;
constexpr double kLargestZoom = 256;

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A number as the status line shows it: six significant digits at most, no trailing zeros.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A pixel's value: a whole number with all its digits, else as many digits as its type holds.
std::string PixelValue(double value, bool exact) {
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, exact ? "%.15g" : "%.7g", value);
    }
    return text;
}

// Whether the limits or the stretch look at every value, which an image in its file must then
// be read whole for before it is drawn.
bool NeedsEveryValue(const PictureSettings& settings) {
    using Kind = look::LimitsChoice::Kind;
    return settings.limits.kind == Kind::kPercent || settings.limits.kind == Kind::kMinMax ||
           settings.stretch == look::Stretch::kHistEq;
}

bool SameChoice(const look::LimitsChoice& a, const look::LimitsChoice& b) {
    return a.kind == b.kind && a.first == b.first && a.second == b.second;
}

}  // namespace

struct WindowContent::Shown {
    std::size_t index = 0;
    std::optional<look::Pyramid> pyramid;
    // The first image while it is still in its file: drawn from there until Settle reads it
    // whole into `pyramid`.
    std::optional<look::Image> in_file;
    std::optional<look::Mapping> mapping;
    look::LimitsChoice limits;  // the choice the mapping was made with
    std::string error;          // why the image could not be read

    const look::Image* image() const {
        if (pyramid) return &pyramid->image();
        return in_file ? &*in_file : nullptr;
    }
};

WindowContent::WindowContent(std::vector<std::string> paths, ImageLoader load,
                             PictureSettings settings, unsigned threads, ImageLoader first_load)
    : paths_(std::move(paths)), load_(std::move(load)), settings_(settings), threads_(threads) {
    if (!paths_.empty()) Load(0, first_load ? first_load : load_);
}

WindowContent::~WindowContent() = default;

const WindowContent::Shown* WindowContent::Displayed() const {
    if (paths_.empty()) return nullptr;
    const std::size_t index = showing_previous_ && current_ > 0 ? current_ - 1 : current_;
    for (const auto& shown : kept_) {
        if (shown->index == index) return shown.get();
    }
    return nullptr;
}

WindowContent::Shown& WindowContent::Load(std::size_t index, const ImageLoader& load) {
    for (auto& shown : kept_) {
        if (shown->index == index) return *shown;
    }
    // Room for the new one: the oldest goes, unless it is the current image.
    constexpr std::size_t kKept = 2;
    if (kept_.size() >= kKept) {
        const auto old = std::find_if(kept_.begin(), kept_.end(),
                                      [&](const auto& shown) { return shown->index != current_; });
        kept_.erase(old != kept_.end() ? old : kept_.begin());
    }
    auto shown = std::make_unique<Shown>();
    shown->index = index;
    std::optional<look::Image> image = load(paths_[index], shown->error);
    if (image && image->InItsFile() && !NeedsEveryValue(settings_)) {
        shown->in_file = std::move(image);
        Remap(*shown);
    } else if (image) {
        if (image->InItsFile() && !look::LoadValues(*image, threads_, shown->error)) {
            image.reset();
        } else {
            shown->pyramid.emplace(std::move(*image), threads_);
            Remap(*shown);
        }
    }
    kept_.push_back(std::move(shown));
    return *kept_.back();
}

// The mapping of the settings, with limits found in the image itself, as its PNG has them.
void WindowContent::Remap(Shown& shown) {
    if (shown.image() == nullptr) return;
    const look::Image& image = *shown.image();
    bool fell_back = false;
    const look::Limits limits = PictureLimits(image, settings_.limits, fell_back);
    shown.limits = fell_back ? look::LimitsChoice{} : settings_.limits;
    shown.mapping.emplace(image, limits, settings_.stretch, settings_.invert);
}

// An image left in its file is read whole and its pyramid built, and its limits and mapping are
// found again in the values read, as for an image read whole at once.
bool WindowContent::Settle() {
    bool changed = false;
    for (auto& shown : kept_) {
        if (!shown->in_file) continue;
        look::Image image = std::move(*shown->in_file);
        shown->in_file.reset();
        if (look::LoadValues(image, threads_, shown->error)) {
            shown->pyramid.emplace(std::move(image), threads_);
        } else {
            shown->mapping.reset();
        }
        Remap(*shown);
        changed = true;
    }
    return changed;
}

void WindowContent::RemapAll() {
    for (auto& shown : kept_)
        Remap(*shown);
}

host::LookSize WindowContent::ImageSize() const {
    const Shown* shown = Displayed();
    if (shown == nullptr || shown->image() == nullptr) return {};
    return {static_cast<int>(shown->image()->width), static_cast<int>(shown->image()->height)};
}

void WindowContent::Resize(host::LookSize area) {
    view_.width = area.width;
    view_.height = area.height;
    if (fitted_) Refit();
}

void WindowContent::Refit() {
    const host::LookSize image = ImageSize();
    if (image.width == 0) return;
    view_ = look::FitView(static_cast<std::size_t>(image.width),
                          static_cast<std::size_t>(image.height), view_.width, view_.height);
}

// The view's centre stays on the image, so that panning never loses it.
void WindowContent::KeepInside() {
    const host::LookSize image = ImageSize();
    if (image.width == 0) return;  // nothing shown: the view waits for the next image
    view_.centre_x = std::clamp(view_.centre_x, 0.0, static_cast<double>(image.width));
    view_.centre_y = std::clamp(view_.centre_y, 0.0, static_cast<double>(image.height));
}

void WindowContent::Step(std::size_t index) {
    Settle();
    message_.clear();
    showing_previous_ = false;
    if (index >= paths_.size() || index == current_) return;
    // Read before it becomes current, so that the image it replaces is the one kept beside it.
    const Shown& shown = Load(index);
    current_ = index;
    if (!shown.error.empty()) message_ = BaseName(paths_[index]) + ": " + shown.error;
    if (fitted_) {
        Refit();
    } else {
        KeepInside();
    }
}

void WindowContent::Command(host::LookCommand command) {
    Settle();
    message_.clear();
    switch (command) {
    case host::LookCommand::kFit:
        fitted_ = true;
        Refit();
        break;
    case host::LookCommand::kOneToOne:
        fitted_ = false;
        view_.zoom = 1;
        break;
    case host::LookCommand::kNextStretch: {
        const auto at =
            std::find(look::kStretches.begin(), look::kStretches.end(), settings_.stretch);
        const std::size_t next = static_cast<std::size_t>(at - look::kStretches.begin()) + 1;
        settings_.stretch = look::kStretches[next % look::kStretches.size()];
        RemapAll();
        break;
    }
    case host::LookCommand::kNextLimits: {
        const auto at =
            std::find_if(look::kLimitsCycle.begin(), look::kLimitsCycle.end(),
                         [&](const auto& c) { return SameChoice(c, settings_.limits); });
        // Limits of the user's own, not in the cycle, give way to the cycle's first.
        const std::size_t next =
            at == look::kLimitsCycle.end()
                ? 0
                : static_cast<std::size_t>(at - look::kLimitsCycle.begin()) + 1;
        settings_.limits = look::kLimitsCycle[next % look::kLimitsCycle.size()];
        RemapAll();
        break;
    }
    case host::LookCommand::kInvert:
        settings_.invert = !settings_.invert;
        RemapAll();
        break;
    case host::LookCommand::kNextImage:
        if (current_ + 1 < paths_.size()) Step(current_ + 1);
        break;
    case host::LookCommand::kPreviousImage:
        if (current_ > 0) Step(current_ - 1);
        break;
    case host::LookCommand::kFirstImage: Step(0); break;
    case host::LookCommand::kLastImage:
        if (!paths_.empty()) Step(paths_.size() - 1);
        break;
    }
}

void WindowContent::ZoomAbout(double x, double y, int steps) {
    Settle();
    if (ImageSize().width == 0) return;
    fitted_ = false;
    const double wanted =
        view_.zoom * std::exp2(static_cast<double>(steps) / host::kLookZoomStepsPerDoubling);
    const double factor = std::clamp(wanted, kSmallestZoom, kLargestZoom) / view_.zoom;
    view_ = look::ZoomedAbout(view_, factor, x, y);
    KeepInside();
}

void WindowContent::Pan(double dx, double dy) {
    Settle();
    if (ImageSize().width == 0) return;
    fitted_ = false;
    view_.centre_x -= dx / view_.zoom;
    view_.centre_y -= dy / view_.zoom;
    KeepInside();
}

void WindowContent::ShowPrevious(bool previous) {
    Settle();
    if (previous && current_ == 0) {
        message_ = "no image before this one to blink with";
        return;
    }
    message_.clear();
    if (previous) Load(current_ - 1);
    showing_previous_ = previous;
}

void WindowContent::Arrived(const std::string& path) {
    Settle();
    std::string why;
    std::optional<look::Image> image = load_(path, why);
    if (!image) {
        message_ = BaseName(path) + ": " + why;
        return;
    }
    paths_.push_back(path);
    const bool first = paths_.size() == 1;
    auto shown = std::make_unique<Shown>();
    shown->index = paths_.size() - 1;
    shown->pyramid.emplace(std::move(*image), threads_);
    Remap(*shown);
    // The image read is kept, the one shown before it too; any other goes.
    std::erase_if(kept_, [&](const auto& kept) { return kept->index != current_; });
    kept_.push_back(std::move(shown));
    current_ = paths_.size() - 1;
    showing_previous_ = false;
    message_.clear();
    if (fitted_ || first) {
        Refit();
    } else {
        KeepInside();
    }
}

void WindowContent::Render(std::span<std::uint8_t> grey) {
    const Shown* shown = Displayed();
    if (shown == nullptr || !shown->mapping || view_.width <= 0 || view_.height <= 0) {
        std::fill(grey.begin(), grey.end(), std::uint8_t{0});
        return;
    }
    const auto stride = static_cast<std::size_t>(view_.width);
    if (shown->pyramid) {
        look::Render(*shown->pyramid, view_, *shown->mapping, grey, stride, threads_);
    } else {
        look::Render(*shown->in_file, view_, *shown->mapping, grey, stride, threads_);
    }
}

std::string WindowContent::Status() const {
    if (paths_.empty()) return message_.empty() ? "waiting for images" : message_;
    const Shown* shown = Displayed();
    const std::size_t index = shown != nullptr ? shown->index : current_;
    std::string status = BaseName(paths_[index]) + "  " + std::to_string(index + 1) + "/" +
                         std::to_string(paths_.size());
    if (shown != nullptr && shown->mapping) {
        const look::Image& image = *shown->image();
        const look::Limits limits = shown->mapping->limits();
        status += "  " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                  "  zoom " + Number(view_.zoom) + "  " +
                  std::string(look::StretchName(settings_.stretch)) +
                  (settings_.invert ? " inverted" : "") + "  " + look::LimitsName(shown->limits);
        // Limits found in the image are said with the values they found.
        if (shown->limits.kind != look::LimitsChoice::Kind::kValues)
            status += " " + Number(limits.low) + ".." + Number(limits.high);
    } else if (shown != nullptr) {
        status += "  " + shown->error;
    }
    if (!message_.empty()) status += "  (" + message_ + ")";
    return status;
}

std::string WindowContent::Readout(int x, int y) const {
    const Shown* shown = Displayed();
    if (shown == nullptr || !shown->pyramid) return {};
    const look::Image& image = shown->pyramid->image();
    const look::Readout at = look::ValueAt(image, view_, x, y);
    if (!at.inside) return {};
    const std::string value =
        "value " + (std::isnan(at.value) ? "blank" : PixelValue(at.value, at.exact));
    if (image.rows == look::RowOrder::kFromBottom) {
        return "x " + std::to_string(at.column) + "  y " + std::to_string(at.row) + "  " + value;
    }
    return "row " + std::to_string(at.row) + "  column " + std::to_string(at.column) + "  " + value;
}

std::vector<std::string> WindowContent::Header() const {
    const Shown* shown = Displayed();
    if (shown == nullptr || shown->image() == nullptr) return {};
    return shown->image()->header;
}

std::string WindowContent::Title() const {
    const Shown* shown = Displayed();
    if (shown == nullptr) return "greyview-look";
    return "greyview-look \u2014 " + BaseName(paths_[shown->index]);
}

}  // namespace lookapp
