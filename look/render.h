// A view of an image drawn in grey. Shrinking (zoom below 1) every screen pixel is the mean of
// the image pixels its area covers, each weighted by the share of it that is covered, taken from
// the pyramid level whose pixels are the largest not larger than a screen pixel; pixels without
// a value are left out of the mean. Enlarging (zoom 1 and above) every screen pixel shows the
// image pixel under its centre, so image pixels are drawn as blocks. Screen pixels outside the
// image are NaN, and grey 0 once mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "look/levels.h"
#include "look/pyramid.h"
#include "look/view.h"

namespace look {

// The view's mean values, view.height rows of view.width, `stride` floats from one row to the
// next.
void RenderValues(const Pyramid& pyramid, const View& view, std::span<float> out,
                  std::size_t stride, unsigned threads = 1);

// The view in 8-bit grey, `stride` bytes from one row to the next.
void Render(const Pyramid& pyramid, const View& view, const Mapping& mapping,
            std::span<std::uint8_t> out, std::size_t stride, unsigned threads = 1);

// The view in 16-bit grey, `stride` values from one row to the next.
void Render16(const Pyramid& pyramid, const View& view, const Mapping& mapping,
              std::span<std::uint16_t> out, std::size_t stride, unsigned threads = 1);

// The same three for an image in its file (Image::InItsFile), drawn as from the image itself (a
// pyramid of one level: the exact area means), its rows read through its source as each band
// of screen rows needs them. A screen row whose image rows cannot be read is left without
// values; the source keeps why.
void RenderValues(const Image& image, const View& view, std::span<float> out, std::size_t stride,
                  unsigned threads = 1);
void Render(const Image& image, const View& view, const Mapping& mapping,
            std::span<std::uint8_t> out, std::size_t stride, unsigned threads = 1);
void Render16(const Image& image, const View& view, const Mapping& mapping,
              std::span<std::uint16_t> out, std::size_t stride, unsigned threads = 1);

}  // namespace look
