#include "app/look/decoder_reading.h"

#include <memory>
#include <vector>

namespace lookapp {

namespace {

constexpr std::size_t kCardBytes = 80;

// The header's cards, 80 characters each, blanks at the end of a card left off.
std::vector<std::string> Cards(std::string_view header) {
    std::vector<std::string> cards;
    for (std::size_t at = 0; at < header.size(); at += kCardBytes) {
        std::string card(header.substr(at, kCardBytes));
        card.erase(card.find_last_not_of(' ') + 1);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace

StandardReading::Outcome DecoderReading::Read(const std::string& path,
                                              const ReadingOptions& options, look::Image& image,
                                              std::string& reason) {
    auto plane = std::make_shared<host::DecodedPlane>(
        decoder_.DecodeFile(path, {.output = host::FitsOutput::kPhysical,
                                   .hdu = options.hdu,
                                   .plane = options.plane,
                                   .header = true}));
    switch (plane->outcome) {
    case host::DecodedPlane::Outcome::kImage: break;
    case host::DecodedPlane::Outcome::kNotFits: return Outcome::kNotFits;
    case host::DecodedPlane::Outcome::kStopped: return Outcome::kStopped;
    case host::DecodedPlane::Outcome::kRefused:
    case host::DecodedPlane::Outcome::kReadError: reason = plane->reason; return Outcome::kRefused;
    }
    image = {};
    image.width = plane->width();
    image.height = plane->height();
    image.rows = look::RowOrder::kFromBottom;
    image.header = Cards(plane->header());
    if (plane->sample() == host::FitsSample::kF32) {
        image.values = plane->values32();
        image.storage = std::move(plane);
        return Outcome::kImage;
    }
    // 32- and 64-bit values come as doubles: the picture takes them as floats, the readout
    // keeps the doubles.
    const std::span<const double> wide = plane->values64();
    if (wide.size() != image.width * image.height) {
        reason = "the decoder gave no values";
        return Outcome::kRefused;
    }

    struct Wide {
        std::shared_ptr<host::DecodedPlane> plane;
        std::vector<float> values;
    };

    auto held = std::make_shared<Wide>(
        Wide{.plane = std::move(plane), .values = std::vector<float>(wide.begin(), wide.end())});
    image.values = held->values;
    image.exact_values = wide;
    image.storage = std::move(held);
    return Outcome::kImage;
}

}  // namespace lookapp
