// What part of an image a window shows, and at what size. Coordinates on the image are in its
// pixels, continuous, from the picture's top left corner: pixel (x, y) covers [x, x + 1) x
// [y, y + 1), and the image's centre is (width / 2, height / 2). Screen pixel (sx, sy) covers
// [sx, sx + 1) x [sy, sy + 1) of the window, whose centre (width / 2, height / 2) shows the
// image point (centre_x, centre_y).
#pragma once

#include <cstddef>
#include <cstdint>

#include "look/image.h"

namespace look {

struct View {
    double zoom = 1;      // screen pixels per image pixel
    double centre_x = 0;  // the image point at the window's centre
    double centre_y = 0;
    int width = 0;  // the window's size in screen pixels
    int height = 0;
};

// The whole image of `image_width` x `image_height` pixels fitted into a window of
// `window_width` x `window_height`, centred, enlarged or shrunk to the larger size that fits.
View FitView(std::size_t image_width, std::size_t image_height, int window_width,
             int window_height);

// The image point shown at window point (sx, sy).
double ImageX(const View& view, double sx);
double ImageY(const View& view, double sy);

// `view` zoomed by `factor` about window point (sx, sy): the image point there stays there.
View ZoomedAbout(const View& view, double factor, double sx, double sy);

// The pixel under a screen pixel, as the file counts it.
struct Readout {
    bool inside = false;     // the screen pixel shows a pixel of the image
    std::size_t column = 0;  // from 1, left to right
    std::size_t row = 0;     // from 1, from the top or from the bottom as the file counts rows
    double value = 0;        // the physical value, exactly; NaN: no value ("blank")
    bool exact = false;      // the image holds its values in doubles
};

// The image pixel whose area holds the centre of screen pixel (sx, sy): at 1:1 and above the
// pixel whose block is drawn there.
Readout ValueAt(const Image& image, const View& view, int sx, int sy);

}  // namespace look
