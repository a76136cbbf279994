/*
 * Every function here rests on one rule: the middle of the window shows the view's centre, and an
 * image pixel spans `zoom` screen pixels.
 */
#include "look/view.h"

#include <algorithm>
#include <cmath>

namespace look {

View FitView(std::size_t image_width, std::size_t image_height, int window_width,
             int window_height) {
    View view{.centre_x = static_cast<double>(image_width) / 2,
              .centre_y = static_cast<double>(image_height) / 2,
              .width = window_width,
              .height = window_height};
    // An empty image or window keeps the default zoom, since the ratios would be zero or divide by
    // zero.
    if (image_width > 0 && image_height > 0 && window_width > 0 && window_height > 0) {
        // The smaller ratio fits both sides: 4000 x 2000 in 800 x 600 gives min(0.2, 0.3) = 0.2.
        view.zoom = std::min(window_width / static_cast<double>(image_width),
                             window_height / static_cast<double>(image_height));
    }
    return view;
}

double ImageX(const View& view, double sx) {
    return view.centre_x + (sx - view.width / 2.0) / view.zoom;
}

double ImageY(const View& view, double sy) {
    return view.centre_y + (sy - view.height / 2.0) / view.zoom;
}

View ZoomedAbout(const View& view, double factor, double sx, double sy) {
    View zoomed = view;
    zoomed.zoom = view.zoom * factor;
    // Keeps the image point under sx in place: width 800, centre 100, zoom 1, factor 2, sx 600
    // give 300 - 200 / 2 = 200.
    zoomed.centre_x = ImageX(view, sx) - (sx - view.width / 2.0) / zoomed.zoom;
    zoomed.centre_y = ImageY(view, sy) - (sy - view.height / 2.0) / zoomed.zoom;
    return zoomed;
}

Readout ValueAt(const Image& image, const View& view, int sx, int sy) {
    // The pixel's centre is sampled, as when drawing enlarged, so the readout matches the block
    // shown.
    const double x = std::floor(ImageX(view, sx + 0.5));
    const double y = std::floor(ImageY(view, sy + 0.5));
    // Negated so that NaN also counts as outside, before the casts, which are undefined out of
    // range.
    if (!(x >= 0 && y >= 0 && x < static_cast<double>(image.width) &&
          y < static_cast<double>(image.height))) {
        return {};
    }
    const auto column = static_cast<std::size_t>(x);
    const auto top_row = static_cast<std::size_t>(y);
    // Column and row count from 1; with rows stored from the bottom, the top one of 100 is row
    // 100.
    return {.inside = true,
            .column = column + 1,
            .row = image.rows == RowOrder::kFromTop ? top_row + 1 : image.height - top_row,
            .value = image.ExactAt(column, top_row),
            .exact = !image.exact_values.empty()};
}

}  // namespace look
