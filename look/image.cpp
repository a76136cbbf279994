/*
 * Turns pixel values from a file or a vector into memory owned by the image's `storage`, with a
 * span over it for readers; a load changes the image only once every band has been read without
 * failure.
 */
#include "look/image.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "look/bands.h"
#include "look/plane_memory.h"

namespace look {

namespace {

// Pixels per thread below which another thread costs more than it saves.
constexpr std::size_t kPixelsPerBand = std::size_t{1} << 20;

}  // namespace

bool LoadValues(Image& image, unsigned threads, std::string& reason) {
    if (!image.InItsFile()) return true;
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    std::shared_ptr<std::uint16_t[]> values;
    try {
        values = NewPlane<std::uint16_t>(width * height);
    } catch (const std::bad_alloc&) {
        reason = "no memory for an image of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels";
        return false;
    }
    // Whole multiples of 2^20 pixels set the count: 6000 x 4000 gives 22, cut to `threads`. Zero
    // threads counts as one, since clamp needs its upper bound no lower than 1.
    const std::size_t bands =
        std::clamp<std::size_t>(width * height / kPixelsPerBand, 1, std::max(threads, 1u));
    const RowSource& source = *image.source;
    // Each band read by the thread that is the first to touch its part of the plane.
    const auto band = [&](std::size_t b) {
        // Each band ends where the next starts, so no row is missed or shared: 10 rows in 3 bands
        // split at 3 and 6.
        const std::size_t first = height * b / bands;
        const std::size_t last = height * (b + 1) / bands;
        (void)source.Read(0, width, first, last - first, values.get() + first * width);
    };
    InBands(bands, band);
    if (std::string failure = source.Failure(); !failure.empty()) {
        reason = std::move(failure);
        return false;
    }
    // Take the span before the move empties `values`.
    image.values16 = std::span<const std::uint16_t>(values.get(), width * height);
    image.storage = std::move(values);
    image.source.reset();
    return true;
}

Image ImageOfValues(std::size_t width, std::size_t height, std::vector<float> values,
                    RowOrder rows) {
    assert(values.size() == width * height);
    // The vector reaches its final place before the span is made; moving `held` later leaves the
    // floats there.
    auto held = std::make_shared<const std::vector<float>>(std::move(values));
    Image image{.width = width, .height = height, .values = *held, .rows = rows};
    image.storage = std::move(held);
    return image;
}

}  // namespace look
