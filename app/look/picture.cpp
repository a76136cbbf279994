/*
 * Turns an image into a grey PNG without a window. WritePicture leads: it finds the limits, builds
 * the mapping from values to greys, settles the size, draws into a buffer of 8 or 16 bits and
 * writes that out. An image still in its file is drawn straight from there, unless the limits or
 * stretch need every value first. Failures come back as text, and an empty text means the picture
 * was written.
 */
#include "app/look/picture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "host/png/grey_png.h"
#include "look/pyramid.h"
#include "look/render.h"
#include "look/view.h"

namespace lookapp {

void PictureSize(std::size_t width, std::size_t height, const PictureOptions& options,
                 std::uint32_t& picture_width, std::uint32_t& picture_height) {
    // The zoom starts at 1 and only shrinks. A 4000 x 3000 image in 800 x 800 has ratios 0.2 and
    // 0.267; the smaller gives 800 x 600.
    double zoom = 1;
    if (options.fit_width > 0 && options.fit_height > 0) {
        zoom = std::min({1.0, options.fit_width / static_cast<double>(width),
                         options.fit_height / static_cast<double>(height)});
    }
    // A 10000 x 10 image in 100 x 100 has zoom 0.01, and its height of 0.1 rounds to 0; the clamp
    // lifts it to one pixel. The inner max keeps the upper bound from falling below the lower one,
    // which clamp requires.
    const auto side = [&](std::size_t pixels, std::uint32_t most) {
        const double scaled = std::round(static_cast<double>(pixels) * zoom);
        const double bound = most > 0 ? std::min<double>(most, static_cast<double>(pixels))
                                      : static_cast<double>(pixels);
        return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, std::max(bound, 1.0)));
    };
    picture_width = side(width, options.fit_width);
    picture_height = side(height, options.fit_height);
}

look::Limits PictureLimits(const look::Image& image, const look::LimitsChoice& choice,
                           bool& fell_back) {
    // Set for any choice FindLimits has no answer to, and cleared first so that an earlier call's
    // value does not linger.
    fell_back = false;
    if (const auto limits = look::FindLimits(image, choice)) return *limits;
    fell_back = true;
    return look::ZScaleLimits(image);
}

// Whether the limits or the stretch look at every value of the image, which an image in its file
// must then be read whole for.
bool NeedsEveryValue(const PictureOptions& options) {
    using Kind = look::LimitsChoice::Kind;
    // A new kind of limits or stretch that looks at all values must be added here, or it would be
    // handed an image whose values are still in the file.
    return options.limits.kind == Kind::kPercent || options.limits.kind == Kind::kMinMax ||
           options.stretch == look::Stretch::kHistEq;
}

std::string WritePicture(const look::Image& given, const PictureOptions& options,
                         const std::string& path, bool replace) {
    // The zoom below divides by both sides.
    if (given.width == 0 || given.height == 0) return "the image has no pixels";
    look::Image whole;
    const bool load = given.InItsFile() && NeedsEveryValue(options);
    if (load) {
        // The caller's image is const, so a copy is loaded; it is declared outside this block
        // because `image` refers to it until the end.
        whole = given;
        if (std::string reason; !look::LoadValues(whole, options.threads, reason)) return reason;
    }
    const look::Image& image = load ? whole : given;
    bool fell_back = false;
    const look::Limits limits = PictureLimits(image, options.limits, fell_back);
    const look::Mapping mapping(image, limits, options.stretch, options.invert);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PictureSize(image.width, image.height, options, width, height);
    // Drawn once, so from the image itself: the exact area means, and no pyramid to build. An
    // image in its file is read as it is drawn.
    const std::optional<look::Pyramid> pyramid =
        image.InItsFile() ? std::nullopt : std::optional<look::Pyramid>(std::in_place, image, 1, 1);
    // Taken again from the rounded size: 1000 x 333 drawn as 100 x 33 has ratios 0.1 and 0.0991,
    // and the smaller keeps the whole image inside the picture.
    look::View view{.zoom = std::min(width / static_cast<double>(image.width),
                                     height / static_cast<double>(image.height)),
                    .centre_x = static_cast<double>(image.width) / 2,
                    .centre_y = static_cast<double>(image.height) / 2,
                    .width = static_cast<int>(width),
                    .height = static_cast<int>(height)};
    host::GreyPicture picture{.width = width, .height = height, .bits = options.bits};
    // Multiplied as size_t, since 65536 x 65536 would wrap to 0 in 32 bits.
    const std::size_t pixels = std::size_t{width} * height;
    std::vector<std::uint8_t> grey8;
    std::vector<std::uint16_t> grey16;
    if (options.bits == 16) {
        grey16.resize(pixels);
        if (pyramid) {
            look::Render16(*pyramid, view, mapping, grey16, width, options.threads);
        } else {
            look::Render16(image, view, mapping, grey16, width, options.threads);
        }
        picture.grey16 = grey16;
    } else {
        grey8.resize(pixels);
        if (pyramid) {
            look::Render(*pyramid, view, mapping, grey8, width, options.threads);
        } else {
            look::Render(image, view, mapping, grey8, width, options.threads);
        }
        picture.grey8 = grey8;
    }
    // A row of the file that could not be read leaves no picture.
    if (image.InItsFile()) {
        // Asked only after drawing, when the rows have been read, and before the PNG is written.
        if (std::string failure = image.source->Failure(); !failure.empty()) return failure;
    }
    return host::PngErrorText(host::WriteGreyPng(path, picture, replace));
}

}  // namespace lookapp
