// The pyramid of an image: level 0 is the image itself, each further level the 2 x 2 means of
// the one below (a level of odd size ends in a column or row of means over fewer pixels), down
// to a single pixel. A mean leaves out pixels without a value and is NaN only where all four
// are. Built once, in threads that each take a band of rows, it makes a picture at any zoom
// cost about as much as the screen has pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "look/image.h"

namespace look {

// One level: `width` x `height` means, row by row, top row first; level 0 of a 16-bit image
// holds its values in `values16` instead.
struct Level {
    std::size_t width = 0;
    std::size_t height = 0;
    std::span<const float> values = {};
    std::span<const std::uint16_t> values16 = {};
};

class Pyramid {
public:
    // Takes the image over and builds the levels with `threads` threads (0: one per core), at
    // most `most_levels` of them counting the image. With one level every picture is drawn from
    // the image itself: the exact area means, at a cost of the image's pixels per picture (the
    // right choice for a picture drawn once).
    explicit Pyramid(Image image, unsigned threads = 0,
                     std::size_t most_levels = static_cast<std::size_t>(-1));

    const Image& image() const { return image_; }

    // Level `k`, 0 to levels() - 1; level k's pixel covers 2^k x 2^k pixels of the image.
    std::size_t levels() const { return 1 + means_.size(); }

    Level level(std::size_t k) const;

private:
    struct Means {
        std::size_t width = 0;
        std::size_t height = 0;
        std::shared_ptr<float[]> values = {};  // width * height
    };

    Image image_;
    std::vector<Means> means_;  // levels 1 and up
};

// The number of threads `threads` asks for: itself, or one per core for 0.
unsigned ThreadCount(unsigned threads);

}  // namespace look
