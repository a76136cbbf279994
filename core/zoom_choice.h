// The Zoom of a run chosen at run time: a shrink factor in place of the build's, or the smallest
// one at which the whole image lies on the screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/run_state.h"

namespace core {

inline constexpr std::uint8_t kMaxZoom = 181;

// Takes a run-time zoom setting into `settings`: the decimal number of a Zoom from 1 to 181,
// or "fit". Anything else answers false and leaves `settings` as it was.
bool ReadZoomSetting(std::string_view text, BuildSettings& settings);

// The smallest Zoom from 1 to 181 at which an image of `width` x `height` pixels fits the
// 800 x 600 screen: width <= 800 x Zoom and height <= 600 x Zoom.
std::uint8_t FittingZoom(std::uint16_t width, std::uint16_t height);

}  // namespace core
