#include "core/zoom_choice.h"

#include <algorithm>

namespace core {

namespace {

constexpr std::uint32_t kScreenWidth = 800;
constexpr std::uint32_t kScreenHeight = 600;

}  // namespace

bool ReadZoomSetting(std::string_view text, BuildSettings& settings) {
    if (text == "fit") {
        settings.FitZoom = true;
        return true;
    }
    if (text.empty()) return false;
    std::uint32_t zoom = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        zoom = zoom * 10 + static_cast<std::uint32_t>(c - '0');
        if (zoom > kMaxZoom) return false;  // also keeps a long run of digits from overflowing
    }
    if (zoom < 1) return false;
    settings.Zoom = static_cast<std::uint8_t>(zoom);
    settings.FitZoom = false;
    return true;
}

std::uint8_t FittingZoom(std::uint16_t width, std::uint16_t height) {
    // The largest side there can be, 65535, needs 110: the range 1 to 181 always has room.
    const std::uint32_t across = (std::uint32_t{width} + kScreenWidth - 1) / kScreenWidth;
    const std::uint32_t down = (std::uint32_t{height} + kScreenHeight - 1) / kScreenHeight;
    return static_cast<std::uint8_t>(std::max({std::uint32_t{1}, across, down}));
}

}  // namespace core
