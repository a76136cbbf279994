#include "look/image.h"

#include <cassert>

namespace look {

Image ImageOfValues(std::size_t width, std::size_t height, std::vector<float> values,
                    RowOrder rows) {
    assert(values.size() == width * height);
    auto held = std::make_shared<const std::vector<float>>(std::move(values));
    Image image{.width = width, .height = height, .values = *held, .rows = rows};
    image.storage = std::move(held);
    return image;
}

}  // namespace look
