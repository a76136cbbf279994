// Makes the bundled sample images: three 800 x 600 skies of 16-bit pixels, each a sky
// background with a gentle gradient, noise, stars and (in two of them) an extended object.
//
//   starfield.cam   camera image file, raw rows: a rich star field
//   nebula.cam      camera image file, delta-compressed rows: stars over a diffuse nebula
//   galaxy.fit      FITS primary image, BITPIX 16: an elliptical galaxy, tilted, with stars
//
// Everything is integer arithmetic over a seeded generator of our own, so every machine makes
// the same bytes; a test compares them with the committed files.
//
// Camera files: a text header of CR LF lines (line 1 a title, "Compressed" in it for delta
// rows; then "Width = 800 ", "Height = 600 ", "Background = B ", "Range = R ") padded with
// Ctrl-Z to 2048 bytes, then the rows. A raw row is 800 pixels, least significant byte first.
// A compressed row is a length word and that many coded bytes: pixel 1 as two bytes, then one
// signed byte per pixel for steps of -127..+127, or 80h and the pixel's two bytes.
//
// The FITS file: one 2880-byte header block of 80-character cards (SIMPLE, BITPIX, NAXIS,
// NAXIS1, NAXIS2 in that order, a few comments, END), then the rows, 1600 bytes each, padded
// with zeros to whole blocks. Its pixels are stored least significant byte first, unsigned, as
// the viewer takes a FITS row's bytes as they stand; a standard file, most significant byte
// first, would show every pixel byte-swapped.
//
// Usage: greyview_make_samples DIR     (writes the three files into DIR)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// SplitMix64: small, fast, and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // 0 to n - 1.
    std::int64_t Below(std::int64_t n) {
        return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(n));
    }

    // Roughly normal with mean 0 and standard deviation `sigma`: four uniform draws summed.
    std::int64_t Noise(std::int64_t sigma) {
        std::int64_t sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += Below(1024);
        return (sum - 2046) * sigma / 591;  // the sum's standard deviation is 591
    }

private:
    std::uint64_t state_;
};

// An extended object: brightness peak / (1 + q / scale), q a tilted quadratic form of the
// distance from its centre.
struct Blob {
    int cx, cy;
    std::int64_t peak;
    std::int64_t a, b, c;  // q = a dx^2 + b dx dy + c dy^2
    std::int64_t scale;
};

struct Scene {
    std::uint64_t seed;
    std::int64_t sky;         // background level at the top left
    std::int64_t gradient_x;  // added across the width
    std::int64_t gradient_y;  // added down the height
    std::int64_t noise;       // standard deviation of the noise
    int stars;
    std::vector<Blob> blobs;
};

using Image = std::vector<std::uint16_t>;  // kWidth x kHeight, row by row

void AddStar(std::vector<std::int64_t>& sky, int cx, int cy, std::int64_t peak, std::int64_t core) {
    // A Moffat-like profile, peak core^2 / (core + r^2)^2 with r in pixels, drawn out to where
    // it fades below a count.
    const int reach = 3 + static_cast<int>(std::min<std::int64_t>(peak / 800, 14));
    for (int y = std::max(0, cy - reach); y <= std::min(kHeight - 1, cy + reach); ++y) {
        for (int x = std::max(0, cx - reach); x <= std::min(kWidth - 1, cx + reach); ++x) {
            const std::int64_t r2 =
                std::int64_t{x - cx} * (x - cx) + std::int64_t{y - cy} * (y - cy);
            const std::int64_t d = core + r2 * 4;
            sky[static_cast<std::size_t>(y * kWidth + x)] += peak * core * core / (d * d);
        }
    }
}

Image Render(const Scene& scene) {
    Random random(scene.seed);
    std::vector<std::int64_t> sky(static_cast<std::size_t>(kWidth * kHeight));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::int64_t v =
                scene.sky + scene.gradient_x * x / kWidth + scene.gradient_y * y / kHeight;
            for (const Blob& blob : scene.blobs) {
                const std::int64_t dx = x - blob.cx;
                const std::int64_t dy = y - blob.cy;
                const std::int64_t q = blob.a * dx * dx + blob.b * dx * dy + blob.c * dy * dy;
                v += blob.peak * blob.scale / (blob.scale + std::max<std::int64_t>(q, 0));
            }
            sky[static_cast<std::size_t>(y * kWidth + x)] = v;
        }
    }
    for (int i = 0; i < scene.stars; ++i) {
        const int cx = static_cast<int>(random.Below(kWidth));
        const int cy = static_cast<int>(random.Below(kHeight));
        // Many faint stars, few bright ones: the fourth power of a uniform draw.
        const std::int64_t u = random.Below(1000);
        const std::int64_t peak = 30 + u * u * u * u / 1000000 * 12000 / 1000000;
        AddStar(sky, cx, cy, peak, 4 + random.Below(3));
    }
    Image image(sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const std::int64_t v = sky[i] + random.Noise(scene.noise);
        image[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
    }
    return image;
}

void PushWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

std::vector<std::uint8_t> CameraHeader(std::string_view title, int background, int range) {
    std::string text;
    const auto line = [&](const std::string& s) { text += s + "\r\n"; };
    line(std::string(title));
    line("Width = " + std::to_string(kWidth) + " ");
    line("Height = " + std::to_string(kHeight) + " ");
    line("Background = " + std::to_string(background) + " ");
    line("Range = " + std::to_string(range) + " ");
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(2048, 0x1A);  // Ctrl-Z ends the text and fills the rest
    return bytes;
}

std::vector<std::uint8_t> RawCameraFile(const Image& image, int background, int range) {
    std::vector<std::uint8_t> bytes =
        CameraHeader("greyview sample: star field", background, range);
    for (const std::uint16_t pixel : image)
        PushWord(bytes, pixel);
    return bytes;
}

std::vector<std::uint8_t> CompressedCameraFile(const Image& image, int background, int range) {
    std::vector<std::uint8_t> bytes =
        CameraHeader("greyview sample: nebula, Compressed", background, range);
    for (int y = 0; y < kHeight; ++y) {
        const std::uint16_t* row = image.data() + static_cast<std::size_t>(y * kWidth);
        std::vector<std::uint8_t> coded;
        PushWord(coded, row[0]);
        for (int x = 1; x < kWidth; ++x) {
            const int step = int{row[x]} - int{row[x - 1]};
            if (step >= -127 && step <= 127) {
                coded.push_back(static_cast<std::uint8_t>(step & 0xFF));
            } else {
                coded.push_back(0x80);
                PushWord(coded, row[x]);
            }
        }
        PushWord(bytes, static_cast<std::uint16_t>(coded.size()));
        bytes.insert(bytes.end(), coded.begin(), coded.end());
    }
    return bytes;
}

// One 80-column card: the keyword in columns 1 to 8, "= " in 9 and 10, the value right-aligned
// to column 30, then the comment from column 32.
std::string Card(std::string_view keyword, std::string_view value, std::string_view comment) {
    std::string card(keyword);
    card.resize(8, ' ');
    card += "= ";
    card += std::string(20 - std::min<std::size_t>(value.size(), 20), ' ');
    card += value;
    card += " / ";
    card += comment;
    card.resize(80, ' ');
    return card;
}

std::string Comment(std::string_view text) {
    std::string card = "COMMENT " + std::string(text);
    card.resize(80, ' ');
    return card;
}

std::vector<std::uint8_t> FitsFile(const Image& image) {
    std::string header;
    header += Card("SIMPLE", "T", "a FITS primary image");
    header += Card("BITPIX", "16", "16 bits a pixel");
    header += Card("NAXIS", "2", "rows of pixels");
    header += Card("NAXIS1", std::to_string(kWidth), "pixels a row");
    header += Card("NAXIS2", std::to_string(kHeight), "rows");
    header += Comment("greyview sample: galaxy.");
    header += Comment("Pixels are unsigned and stored least significant byte first, as the");
    header += Comment("DOS-era tools wrote them and as greyview reads them.");
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize(2880, ' ');
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (const std::uint16_t pixel : image)
        PushWord(bytes, pixel);
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, 0);
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "greyview_make_samples: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: greyview_make_samples DIR\n";
        return 2;
    }
    const std::string dir = argv[1];

    const Scene starfield{.seed = 1,
                          .sky = 1040,
                          .gradient_x = 90,
                          .gradient_y = 160,
                          .noise = 14,
                          .stars = 1400,
                          .blobs = {}};
    const Scene nebula{.seed = 2,
                       .sky = 820,
                       .gradient_x = -60,
                       .gradient_y = 120,
                       .noise = 12,
                       .stars = 700,
                       .blobs = {{300, 260, 1300, 3, 2, 5, 9000},
                                 {470, 330, 900, 5, -3, 2, 6000},
                                 {380, 380, 500, 1, 0, 1, 2500}}};
    const Scene galaxy{
        .seed = 3,
        .sky = 600,
        .gradient_x = 40,
        .gradient_y = -50,
        .noise = 10,
        .stars = 500,
        .blobs = {{410, 290, 3000, 9, 10, 4, 600}, {410, 290, 900, 9, 10, 4, 12000}}};

    bool ok = true;
    // Header levels: the background 50 above the sky (the reader lowers it by 50), and a
    // range that shows the faint stars.
    ok = WriteFile(dir + "/starfield.cam", RawCameraFile(Render(starfield), 1090, 500)) && ok;
    ok = WriteFile(dir + "/nebula.cam", CompressedCameraFile(Render(nebula), 850, 700)) && ok;
    ok = WriteFile(dir + "/galaxy.fit", FitsFile(Render(galaxy))) && ok;
    return ok ? 0 : 1;
}
