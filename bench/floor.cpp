// The floor: the least work a quick-look of a 16-bit image can do, in one plain process, to
// which the viewer's whole-process times are compared. It reads the file twice (once for the
// histogram of 16384 bins, once to paint), finds the black and white levels the viewer finds,
// maps every pixel through a share table built once, and block-sums Zoom x Zoom pixels into an
// 800 x 600 frame. No emulated PC, no palette, no capture.
//
//   greyview_floor FILE ZOOM [FRAME.pgm]
//
// FILE is a FITS file (BITPIX 16) or a raw camera file; pixels are taken as the viewer takes
// them, two bytes least significant first. Prints the viewer's report line for the levels
// found, so a script can check that both agree; FRAME.pgm, when given, receives the frame.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    off_t data_start = 0;
};

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t CardValue(const char* card) {
    return static_cast<std::uint32_t>(
        std::strtoul(std::string(card + 10, 20).c_str(), nullptr, 10));
}

// A FITS primary header: blocks of 36 cards of 80 characters up to the END card.
bool ReadFitsHeader(int fd, Image& image) {
    std::array<char, 2880> block = {};
    for (off_t blocks = 1;; ++blocks) {
        if (!ReadAll(fd, reinterpret_cast<std::uint8_t*>(block.data()), block.size())) return false;
        for (std::size_t card = 0; card < 36; ++card) {
            const char* text = block.data() + card * 80;
            if (std::memcmp(text, "NAXIS1  ", 8) == 0) image.width = CardValue(text);
            if (std::memcmp(text, "NAXIS2  ", 8) == 0) image.height = CardValue(text);
            if (std::memcmp(text, "END     ", 8) == 0) {
                image.data_start = blocks * 2880;
                return true;
            }
        }
    }
}

// A camera header: 2048 bytes of text with "Width = N" and "Height = N" lines.
bool ReadCameraHeader(int fd, Image& image) {
    std::array<char, 2049> header = {};
    if (!ReadAll(fd, reinterpret_cast<std::uint8_t*>(header.data()), 2048)) return false;
    const char* width = std::strstr(header.data(), "\nWidth = ");
    const char* height = std::strstr(header.data(), "\nHeight = ");
    if (width == nullptr || height == nullptr) return false;
    image.width = static_cast<std::uint32_t>(std::strtoul(width + 9, nullptr, 10));
    image.height = static_cast<std::uint32_t>(std::strtoul(height + 10, nullptr, 10));
    image.data_start = 2048;
    return true;
}

// Reads the data rows in blocks of whole rows below 64 KiB and hands each block to `use`.
template <typename Use>
bool ForEachRows(int fd, const Image& image, std::uint32_t rows, std::vector<std::uint8_t>& buffer,
                 Use&& use) {
    if (::lseek(fd, image.data_start, SEEK_SET) < 0) return false;
    const std::size_t row_bytes = std::size_t{image.width} * 2;
    const std::uint32_t per_block = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(65536 / std::max<std::size_t>(1, row_bytes)));
    buffer.resize(row_bytes * per_block);
    for (std::uint32_t row = 0; row < rows; row += per_block) {
        const std::uint32_t count = std::min(per_block, rows - row);
        if (!ReadAll(fd, buffer.data(), row_bytes * count)) return false;
        use(buffer.data(), count);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: greyview_floor FILE ZOOM [FRAME.pgm]\n");
        return 2;
    }
    const std::uint32_t zoom = static_cast<std::uint32_t>(std::atoi(argv[2]));
    if (zoom < 1 || zoom > 181) return 2;
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    Image image;
    std::array<char, 9> magic = {};
    if (::pread(fd, magic.data(), 8, 0) != 8) return 1;
    const bool fits = std::memcmp(magic.data(), "SIMPLE  ", 8) == 0;
    if (!(fits ? ReadFitsHeader(fd, image) : ReadCameraHeader(fd, image))) {
        std::fprintf(stderr, "greyview_floor: %s: unreadable header\n", argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> buffer;
    const std::uint32_t width = image.width;

    // Pass 1: the histogram, one 32-bit counter per 4 pixel values.
    std::vector<std::uint32_t> histogram(16384, 0);
    const bool counted = ForEachRows(fd, image, image.height, buffer,
                                     [&](const std::uint8_t* rows, std::uint32_t count) {
                                         const std::size_t pixels = std::size_t{width} * count;
                                         for (std::size_t i = 0; i < pixels; ++i) {
                                             std::uint16_t v;
                                             std::memcpy(&v, rows + 2 * i, 2);
                                             ++histogram[v >> 2];
                                         }
                                     });
    if (!counted) return 1;

    // The levels: Bottom where a quarter of the pixels lie below, Top where 99.99 % do.
    const std::uint32_t n = width * image.height;
    const std::int64_t low_count = n / 4;
    const long double rows_part = static_cast<long double>(image.height) * 0.9999L;
    const std::int64_t high_count = static_cast<std::int64_t>(rows_part * width);
    std::int64_t running = 0;
    std::uint16_t bottom = 0;
    std::uint16_t top = 255;
    std::uint32_t bin = 0;
    for (; bottom == 0 && bin <= 16383; ++bin) {
        running += histogram[bin];
        if (running > low_count) bottom = static_cast<std::uint16_t>(bin * 4);
    }
    for (; top == 255 && bin <= 16383; ++bin) {
        running += histogram[bin];
        if (running >= high_count) top = static_cast<std::uint16_t>(bin * 4);
    }
    const std::uint16_t range = static_cast<std::uint16_t>(top - bottom);

    // The share of each pixel value in its screen pixel, worked out once.
    const std::int32_t divisor = static_cast<std::int32_t>(std::uint32_t{range} * zoom * zoom);
    const std::uint8_t saturation = static_cast<std::uint8_t>(255 / (zoom * zoom));
    std::vector<std::uint8_t> share(65536, 0);
    for (std::uint32_t v = bottom; v <= 65535; ++v) {
        if (v > top) {
            share[v] = saturation;
        } else if (divisor != 0) {
            share[v] =
                static_cast<std::uint8_t>(255 * static_cast<std::int32_t>(v - bottom) / divisor);
        }
    }

    // Pass 2: block sums into the frame, up to the last row and column that reach the screen.
    std::vector<std::uint8_t> frame(800 * 600, 0);
    std::array<std::uint8_t, 800> line = {};
    const std::uint32_t columns = std::min(width, 800 * zoom);
    const std::uint32_t rows = std::min(image.height, 600 * zoom);
    std::uint32_t row = 0;
    const bool painted =
        ForEachRows(fd, image, rows, buffer, [&](const std::uint8_t* data, std::uint32_t count) {
            for (std::uint32_t r = 0; r < count; ++r, ++row) {
                const std::uint8_t* pixels = data + std::size_t{r} * width * 2;
                for (std::uint32_t c = 0, k = 0; c < columns; ++k) {
                    std::uint8_t sum = line[k];
                    for (const std::uint32_t end = std::min(columns, c + zoom); c < end; ++c) {
                        std::uint16_t v;
                        std::memcpy(&v, pixels + 2 * c, 2);
                        sum = static_cast<std::uint8_t>(sum + share[v]);
                    }
                    line[k] = sum;
                }
                if ((row + 1) % zoom == 0) {
                    std::memcpy(frame.data() + std::size_t{(row + 1) / zoom - 1} * 800, line.data(),
                                (columns + zoom - 1) / zoom);
                    line.fill(0);
                }
            }
        });
    ::close(fd);
    if (!painted) return 1;

    std::uint32_t checksum = 2166136261U;  // FNV-1a of the frame: the work must reach an output
    for (const std::uint8_t byte : frame)
        checksum = (checksum ^ byte) * 16777619U;
    std::printf("Bottom:%5u  Range:%5u\nFrame: %08x\n", unsigned{bottom}, unsigned{range},
                checksum);
    if (argc > 3) {
        std::FILE* out = std::fopen(argv[3], "wb");
        if (out == nullptr) return 1;
        std::fprintf(out, "P5\n800 600\n255\n");
        const bool ok = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
        if (std::fclose(out) != 0 || !ok) return 1;
    }
    return 0;
}
