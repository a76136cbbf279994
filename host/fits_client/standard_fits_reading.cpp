#include "host/fits_client/standard_fits_reading.h"

#include <algorithm>
#include <unistd.h>

namespace host {

pc::StandardFits::Found StandardFitsReading::Open(std::string_view name, std::uint16_t& width,
                                                  std::uint16_t& height, std::string& reason) {
    Close();
    plane_ = decoder_.DecodeFile(name, {.output = FitsOutput::kPixels16}, opened_files_);
    reason = plane_.reason;
    switch (plane_.outcome) {
    case DecodedPlane::Outcome::kNotFits: return Found::kNotFits;
    case DecodedPlane::Outcome::kRefused: return Found::kRefused;
    case DecodedPlane::Outcome::kReadError: return Found::kReadError;
    case DecodedPlane::Outcome::kStopped: return Found::kStopped;
    case DecodedPlane::Outcome::kImage: break;
    }
    width = static_cast<std::uint16_t>(plane_.width());
    height = static_cast<std::uint16_t>(plane_.height());
    return Found::kImage;
}

bool StandardFitsReading::ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels,
                                  std::string&) {
    const std::span<const std::uint16_t> all = plane_.pixels16();
    if (all.empty() || row < 1 || row > plane_.height()) return true;
    const std::size_t width = plane_.width();
    const auto from = all.subspan((row - 1) * width, width);
    std::copy(from.begin(), from.end(), pixels.begin());
    return true;
}

void StandardFitsReading::Close() {
    plane_ = DecodedPlane();
}

std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files,
                                                   StopSignals* stop_signals, std::string& why) {
    std::string path = FitsDecoder::Locate(why);
    if (path.empty()) return nullptr;
    return std::make_unique<StandardFitsReading>(FitsDecoder(std::move(path), stop_signals),
                                                 opened_files);
}

}  // namespace host
