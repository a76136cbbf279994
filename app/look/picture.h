// greyview-look's pictures without a window: an image mapped through its limits and stretch,
// shrunk to fit a size, and written as a grey PNG.
#pragma once

#include <cstdint>
#include <string>

#include "look/image.h"
#include "look/levels.h"

namespace lookapp {

struct PictureOptions {
    look::LimitsChoice limits = {};
    look::Stretch stretch = look::Stretch::kLinear;
    bool invert = false;
    int bits = 8;                  // 8 or 16
    std::uint32_t fit_width = 0;   // the picture fits inside fit_width x fit_height, its aspect
    std::uint32_t fit_height = 0;  // kept, never enlarged; 0 x 0: the image's own size
    unsigned threads = 1;          // for drawing one picture
};

// The size of the picture of a `width` x `height` image: inside the fit, aspect kept, at
// least one pixel each way, never larger than the image.
void PictureSize(std::size_t width, std::size_t height, const PictureOptions& options,
                 std::uint32_t& picture_width, std::uint32_t& picture_height);

// What is said of header limits asked of an image without any.
inline constexpr char kNoHeaderLevels[] = "no header levels (not a camera file): zscale";

// Whether `choice` asks for header limits of an image without any, which get zscale's: told
// without finding any limits.
inline bool LacksHeaderLevels(const look::Image& image, const look::LimitsChoice& choice) {
    return choice.kind == look::LimitsChoice::Kind::kHeader && !image.header_levels;
}

// The limits the options ask for; header limits of an image without any are zscale's, with
// `fell_back` set.
look::Limits PictureLimits(const look::Image& image, const look::LimitsChoice& choice,
                           bool& fell_back);

// Draws `image` and writes it to `path` (replacing a regular file only with `replace`). Answers
// an empty text, or why nothing was written.
std::string WritePicture(const look::Image& image, const PictureOptions& options,
                         const std::string& path, bool replace);

}  // namespace lookapp
