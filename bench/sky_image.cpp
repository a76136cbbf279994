/*
 * Builds a repeatable synthetic star field from a seed and encodes it as FITS or camera files. The
 * SkyImage constructor draws and sorts a star list; Row then computes one row of 16-bit pixels
 * from that list and a hash of each pixel's position, so rows can be asked for in any order and
 * the whole plane is never held. EncodeFile joins a header, the rows in the chosen form and, for
 * FITS, the closing padding, and hands them to a sink piece by piece. MakeFile gathers those
 * pieces in memory and WriteFile puts them on disk, so both give the same bytes.
 */
#include "bench/sky_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace bench {

namespace {

// The SplitMix64 step: a fixed increment, then two xor-shift-multiply rounds. It keeps no state,
// so the same input gives the same output and callers chain it or hash a position with it.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A uniform value in [0, 1) from 53 bits of a hash.
double Unit(std::uint64_t bits) {
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

constexpr std::int32_t kSky = 1000;      // background level at the top left corner
constexpr std::int32_t kGradient = 300;  // the background rises by this much to the far corner
constexpr std::int32_t kNoiseSigma = 18;
constexpr std::uint32_t kPixelsPerStar = 1500;
constexpr std::uint32_t kHotPixelOdds = 20000;  // one pixel in this many is hot

}  // namespace

SkyImage::SkyImage(std::uint16_t width, std::uint16_t height, std::uint64_t seed)
    : width_(width), height_(height), seed_(SplitMix(seed)) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t count = pixels / kPixelsPerStar;
    stars_.reserve(count);
    // Each draw feeds the next, four per star: x, y, brightness, width. Adding or reordering draws
    // changes every later star and so the bytes made from a given seed.
    std::uint64_t state = seed_ ^ 0x5354415253ULL;
    for (std::uint64_t i = 0; i < count; ++i) {
        Star star;
        star.x = static_cast<std::int32_t>(Unit(state = SplitMix(state)) * width);
        star.y = static_cast<std::int32_t>(Unit(state = SplitMix(state)) * height);
        // Brightness follows a steep power law: many faint stars, a few that saturate.
        const double u = 1.0 - Unit(state = SplitMix(state));
        // u lies in (0, 1], so the power stays finite: u = 1 gives the faintest peak, 40, u = 0.1
        // about 1005, and the cap holds the rarest at 200000.
        star.peak = static_cast<float>(std::min(200000.0, 40.0 * std::pow(u, -1.4)));
        const double sigma = 0.9 + 1.6 * Unit(state = SplitMix(state));
        star.falloff = static_cast<float>(1.0 / (2.0 * sigma * sigma));
        // Sigma runs from 0.9 to just under 2.5, so the radius is 4 to 9. Row's kMaxRadius relies
        // on that upper bound; widen one and the other must follow.
        star.radius = static_cast<std::int32_t>(std::ceil(3.5 * sigma));
        stars_.push_back(star);
    }
    // Row finds its stars by binary search on y, which needs this order.
    std::sort(stars_.begin(), stars_.end(), [](const Star& a, const Star& b) { return a.y < b.y; });
}

// Fills one row; `pixels` must have room for the full image width. Star light is summed first,
// then sky, noise and hot pixels are added to each pixel.
void SkyImage::Row(std::uint32_t y, std::span<std::uint16_t> pixels) const {
    const std::int32_t row = static_cast<std::int32_t>(y);
    const std::int32_t span = std::int32_t{width_} + height_;
    std::vector<float> light(width_, 0.0F);

    // Stars whose profile reaches this row; no radius exceeds 9.
    constexpr std::int32_t kMaxRadius = 9;
    // Only stars near the row are visited: for row 100, those with y from 91 to 109. The test on
    // each star's own radius then drops the smaller ones that fall short.
    auto first = std::lower_bound(stars_.begin(), stars_.end(), row - kMaxRadius,
                                  [](const Star& s, std::int32_t v) { return s.y < v; });
    for (auto star = first; star != stars_.end() && star->y <= row + kMaxRadius; ++star) {
        const std::int32_t dy = row - star->y;
        if (dy < -star->radius || dy > star->radius) continue;
        // Stars near a side edge have their profile cut at the image border, which keeps the index
        // into `light` in range.
        const std::int32_t x0 = std::max(0, star->x - star->radius);
        const std::int32_t x1 = std::min(std::int32_t{width_} - 1, star->x + star->radius);
        for (std::int32_t x = x0; x <= x1; ++x) {
            const std::int32_t dx = x - star->x;
            const float d2 = static_cast<float>(dx * dx + dy * dy);
            light[static_cast<std::size_t>(x)] += star->peak * std::exp(-d2 * star->falloff);
        }
    }

    for (std::uint32_t x = 0; x < width_; ++x) {
        // The row sits in the upper 32 bits and the column in the lower, so no two pixels share a
        // hash input.
        const std::uint64_t h = SplitMix(seed_ ^ ((std::uint64_t{y} << 32) | x));
        // Read noise: four uniform bytes summed are close to a normal distribution (sd 147.8).
        const std::int32_t sum = static_cast<std::int32_t>((h & 0xFF) + ((h >> 8) & 0xFF) +
                                                           ((h >> 16) & 0xFF) + ((h >> 24) & 0xFF));
        // The sum runs from 0 to 1020 with mean 510, so noise stays within -62 to 62; a sum of
        // 658, one deviation up, gives 18.
        const std::int32_t noise = (sum - 510) * kNoiseSigma / 148;
        const std::int32_t sky =
            kSky + kGradient * (static_cast<std::int32_t>(x) + row) / std::max(1, span);
        double value = sky + noise + static_cast<double>(light[x]);
        // The hot-pixel test uses the upper half of the hash, since the lower 32 bits already made
        // the noise.
        if ((h >> 32) % kHotPixelOdds == 0) value += static_cast<double>((h >> 48) & 0xFFFF);
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // is undefined; bright stars flatten at 65535.
        pixels[x] = static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
    }
}

std::string FileName(Shape shape, FileForm form) {
    std::string name = "sky-" + std::to_string(shape.width) + "x" + std::to_string(shape.height);
    switch (form) {
    case FileForm::kFits: return name + ".fit";
    case FileForm::kCameraRaw: return name + ".cam";
    case FileForm::kCameraCompressed: return name + "-c.cam";
    case FileForm::kFitsOriginal: return name + "-o.fit";
    case FileForm::kFitsSigned: return name + "-s16.fit";
    case FileForm::kFitsFloat: return name + "-f32.fit";
    }
    return name;
}

namespace {

// FITS headers and data are both filled up to whole blocks of 2880 bytes, which is 36 cards of 80.
constexpr std::size_t kFitsBlock = 2880;

void AppendCard(std::vector<std::uint8_t>& out, const std::string& keyword,
                const std::string& value) {
    // Fixed format: keyword in columns 1-8, "= " in 9-10, the value right-justified to column 30.
    char card[81];
    std::snprintf(card, sizeof card, "%-8.8s= %20s", keyword.c_str(), value.c_str());
    std::string text(card);
    text.resize(80, ' ');
    out.insert(out.end(), text.begin(), text.end());
}

bool IsFits(FileForm form) {
    return form == FileForm::kFits || form == FileForm::kFitsOriginal ||
           form == FileForm::kFitsSigned || form == FileForm::kFitsFloat;
}

}  // namespace

// Only kFits carries BZERO. kFitsSigned stores the same bits without it, so a pixel of 1000 reads
// there as -31768.
std::vector<std::uint8_t> FitsHeader(Shape shape, FileForm form) {
    std::vector<std::uint8_t> out;
    AppendCard(out, "SIMPLE", "T");
    AppendCard(out, "BITPIX", form == FileForm::kFitsFloat ? "-32" : "16");
    AppendCard(out, "NAXIS", "2");
    AppendCard(out, "NAXIS1", std::to_string(shape.width));
    AppendCard(out, "NAXIS2", std::to_string(shape.height));
    if (form == FileForm::kFits) {
        AppendCard(out, "BZERO", "32768");
        AppendCard(out, "BSCALE", "1");
    }
    std::string end = "END";
    end.resize(80, ' ');
    out.insert(out.end(), end.begin(), end.end());
    // Rounds up to a whole block with blanks: the eight cards of kFits take 640 bytes and become
    // 2880.
    out.resize((out.size() + kFitsBlock - 1) / kFitsBlock * kFitsBlock, ' ');
    return out;
}

// For example, 1000 is 0x03E8, is stored as 0x83E8 and goes out as 83 E8.
void AppendFitsRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out) {
    for (const std::uint16_t v : pixels) {
        // Stored value v - 32768 as a signed 16-bit number: the same bits as v with the top
        // bit flipped. Most significant byte first.
        const std::uint16_t stored = static_cast<std::uint16_t>(v ^ 0x8000);
        out.push_back(static_cast<std::uint8_t>(stored >> 8));
        out.push_back(static_cast<std::uint8_t>(stored & 0xFF));
    }
}

void AppendFloatRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out) {
    for (const std::uint16_t v : pixels) {
        std::uint32_t bits = 0;
        const float value = v;
        std::memcpy(&bits, &value, sizeof bits);
        // Most significant byte first, as FITS requires, whatever the host's byte order.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>((bits >> shift) & 0xFF));
    }
}

std::size_t FitsPaddingBytes(Shape shape, FileForm form) {
    const std::size_t pixel_bytes = form == FileForm::kFitsFloat ? 4 : 2;
    const std::size_t data = std::size_t{shape.width} * shape.height * pixel_bytes;
    // The outer remainder turns a full block of padding into none. A 100 x 100 image of 16-bit
    // pixels has 20000 bytes, 2720 past a block, and needs 160 more.
    return (kFitsBlock - data % kFitsBlock) % kFitsBlock;
}

std::vector<std::uint8_t> CameraHeader(Shape shape, bool compressed) {
    // Key lines: keyword, blank, "=", blank, value, and one last character that is not read.
    const std::string text = std::string("Synthetic sky for the benchmarks") +
                             (compressed ? ", Compressed" : "") + "\r\n" +
                             "Width = " + std::to_string(shape.width) + " \r\n" +
                             "Height = " + std::to_string(shape.height) + " \r\n" +
                             "Background = " + std::to_string(kHeaderBackground) + " \r\n" +
                             "Range = " + std::to_string(kHeaderRange) + " \r\n" + "\x1A";
    // The header has a fixed size with zeros after the text. The copy checks no bounds, so any
    // added key lines must keep the text within 2048 bytes.
    std::vector<std::uint8_t> out(2048, 0);
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// Least significant byte first, unlike AppendFitsRow: 1000 goes out as E8 03.
void AppendRawRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out) {
    for (const std::uint16_t v : pixels) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

// Writes a two-byte length, the first pixel whole, then one-byte differences. The pixels 1000,
// 1005, 2000 become 06 00, E8 03, 05, 80 D0 07.
void AppendCompressedRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out) {
    // Kept as an index, not a pointer, because `out` may reallocate before the length is filled
    // in.
    const std::size_t length_at = out.size();
    out.resize(out.size() + 2);
    if (!pixels.empty()) AppendRawRow(pixels.first(1), out);
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const int delta = int{pixels[i]} - int{pixels[i - 1]};
        // A difference of -128 is left out because its byte, 0x80, is the escape mark.
        if (delta >= -127 && delta <= 127) {
            out.push_back(static_cast<std::uint8_t>(delta & 0xFF));
        } else {
            out.push_back(0x80);  // escape: the pixel itself follows
            AppendRawRow(pixels.subspan(i, 1), out);
        }
    }
    // The length does not count its own two bytes.
    const std::size_t length = out.size() - length_at - 2;
    out[length_at] = static_cast<std::uint8_t>(length & 0xFF);
    out[length_at + 1] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
}

namespace {

// Calls `sink` with the file's bytes in pieces of about one row.
template <typename Sink>
void EncodeFile(const SkyImage& image, FileForm form, Sink&& sink) {
    const Shape shape{image.width(), image.height()};
    std::vector<std::uint8_t> bytes =
        IsFits(form) ? FitsHeader(shape, form)
                     : CameraHeader(shape, form == FileForm::kCameraCompressed);
    std::vector<std::uint16_t> row(image.width());
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        image.Row(y, row);
        switch (form) {
        case FileForm::kFits:
        case FileForm::kFitsSigned: AppendFitsRow(row, bytes); break;
        case FileForm::kFitsFloat: AppendFloatRow(row, bytes); break;
        case FileForm::kCameraRaw:
        case FileForm::kFitsOriginal: AppendRawRow(row, bytes); break;
        case FileForm::kCameraCompressed: AppendCompressedRow(row, bytes); break;
        }
        // The first piece also carries the header. The buffer is reused, so a sink must use or
        // copy the bytes before it returns.
        sink(bytes);
        bytes.clear();
    }
    if (IsFits(form)) bytes.resize(FitsPaddingBytes(shape, form), 0);
    // This last piece is empty for camera forms and for FITS data that ends on a block boundary.
    sink(bytes);
}

}  // namespace

std::vector<std::uint8_t> MakeFile(const SkyImage& image, FileForm form) {
    std::vector<std::uint8_t> file;
    EncodeFile(image, form, [&](const std::vector<std::uint8_t>& piece) {
        file.insert(file.end(), piece.begin(), piece.end());
    });
    return file;
}

bool WriteFile(const SkyImage& image, FileForm form, const std::string& path) {
    const std::string partial = path + ".part";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(partial.c_str(), "wb"),
                                                        &std::fclose);
    if (!out) return false;
    bool ok = true;
    EncodeFile(image, form, [&](const std::vector<std::uint8_t>& piece) {
        if (ok && !piece.empty())
            ok = std::fwrite(piece.data(), 1, piece.size(), out.get()) == piece.size();
    });
    // Closing flushes buffered bytes and can fail, so its result counts too. It stands before `ok`
    // so that the file is closed even after a failed write, and release() keeps the pointer from
    // closing it twice.
    ok = std::fclose(out.release()) == 0 && ok;
    // Only a whole file takes the name, so an interrupted run never leaves a short image.
    return ok && std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace bench
