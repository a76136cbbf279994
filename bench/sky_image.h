// Synthetic 16-bit sky images for the benchmarks, made from a seed so that every run measures
// the same pixels: a background with a gentle gradient, read noise, stars of many brightnesses
// (the brightest saturated) and a sprinkle of hot pixels, as an astronomical camera records them.
// The encoders write the three file forms the viewer reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bench {

struct Shape {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// The sizes the timings report on, then the odd shapes. Larger sizes (the bench goes up to
// 16384 x 16384) are made when asked for by name.
inline constexpr Shape kShapes[] = {{800, 600}, {4096, 4096}, {8992, 8192},
                                    {1, 1},     {8992, 600},  {800, 8192}};

inline constexpr std::uint64_t kDefaultSeed = 20240917;

// The levels a camera header carries for these images: the sky sits near 1000.
inline constexpr std::uint16_t kHeaderBackground = 1050;  // the reader lowers it by 50
inline constexpr std::uint16_t kHeaderRange = 3000;

class SkyImage {
public:
    SkyImage(std::uint16_t width, std::uint16_t height, std::uint64_t seed = kDefaultSeed);

    std::uint16_t width() const { return width_; }

    std::uint16_t height() const { return height_; }

    // The pixel values of row y (from 0) into pixels[0 .. width - 1].
    void Row(std::uint32_t y, std::span<std::uint16_t> pixels) const;

private:
    struct Star {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t radius = 0;  // the profile is cut beyond this distance
        float peak = 0;           // value added at the centre
        float falloff = 0;        // 1 / (2 sigma^2)
    };

    std::uint16_t width_;
    std::uint16_t height_;
    std::uint64_t seed_;
    std::vector<Star> stars_;  // sorted by y
};

// The name of an image file in the benchmark folder: sky-WxH.fit (standard FITS, unsigned
// 16-bit), sky-WxH-s16.fit (standard, signed 16-bit), sky-WxH-f32.fit (standard, 32-bit
// floating point), sky-WxH-o.fit (the pixels stored as the DOS-era tools stored them: least
// significant byte first, no BZERO; the form greyview's default reading reads), sky-WxH.cam (raw
// rows) and sky-WxH-c.cam (delta-compressed rows).
enum class FileForm : std::uint8_t {
    kFits,
    kCameraRaw,
    kCameraCompressed,
    kFitsOriginal,
    kFitsSigned,
    kFitsFloat
};
std::string FileName(Shape shape, FileForm form);

// FITS: the primary header, the rows and the zero padding of the last data block. kFits is
// BITPIX 16 with BZERO 32768, as cameras write unsigned pixels: big-endian stored values
// v - 32768. kFitsSigned stores the same bits with no BZERO, so its physical values are
// v - 32768. kFitsFloat is BITPIX -32 holding v. kFitsOriginal has no BZERO and BSCALE and
// stores v least significant byte first.
std::vector<std::uint8_t> FitsHeader(Shape shape, FileForm form = FileForm::kFits);
void AppendFitsRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out);
void AppendFloatRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out);
std::size_t FitsPaddingBytes(Shape shape, FileForm form = FileForm::kFits);

// Camera image file: the 2048-byte text header, then raw or delta-compressed rows.
std::vector<std::uint8_t> CameraHeader(Shape shape, bool compressed);
void AppendRawRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out);
void AppendCompressedRow(std::span<const std::uint16_t> pixels, std::vector<std::uint8_t>& out);

// A whole file in memory, for the kernels.
std::vector<std::uint8_t> MakeFile(const SkyImage& image, FileForm form);

// Writes the file at `path` row by row; false when it cannot be written.
bool WriteFile(const SkyImage& image, FileForm form, const std::string& path);

}  // namespace bench
