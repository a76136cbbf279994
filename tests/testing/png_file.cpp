/*
 * Decodes a PNG file with libpng into a plain struct, without converting palette or grey depth.
 * The file is opened first and closed by its owner pointer on every path, and the decoder fills
 * the struct as it goes. A caller must look at `error` first, because a file that breaks off
 * midway leaves the fields read so far in place.
 */
#include "tests/testing/png_file.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <png.h>

namespace test {

namespace {

// Reads into `file`; libpng's errors come back by longjmp, so only plain locals live here and
// the vectors are sized before the jump can happen.
bool Decode(std::FILE* in, PngFile& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // setjmp returns 0 at first; a later libpng error jumps back here with another value, and the
    // same branch then frees whatever was created.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    file.width = png_get_image_width(png, info);
    file.height = png_get_image_height(png, info);
    file.bit_depth = png_get_bit_depth(png, info);
    file.color_type = png_get_color_type(png, info);
    file.interlace = png_get_interlace_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0) {
        file.palette.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            file.palette[static_cast<std::size_t>(i)] = {colours[i].red, colours[i].green,
                                                         colours[i].blue};
        }
    }
    // Other formats, interlaced images among them, still count as read: the header fields and
    // palette are set, and both sample vectors stay empty.
    if (file.bit_depth == 8 &&
        (file.color_type == PNG_COLOR_TYPE_PALETTE || file.color_type == PNG_COLOR_TYPE_GRAY) &&
        file.interlace == PNG_INTERLACE_NONE) {
        file.pixels.resize(std::size_t{file.width} * file.height);
        for (std::uint32_t y = 0; y < file.height; ++y) {
            png_read_row(png, file.pixels.data() + std::size_t{y} * file.width, nullptr);
        }
        // Reading on to the end chunk makes a file that stops right after its last row fail too.
        png_read_end(png, nullptr);
    } else if (file.bit_depth == 16 && file.color_type == PNG_COLOR_TYPE_GRAY &&
               file.interlace == PNG_INTERLACE_NONE) {
        // PNG stores 16-bit samples most significant byte first; the swap puts them in the order a
        // little-endian host reads as numbers.
        png_set_swap(png);
        file.samples16.resize(std::size_t{file.width} * file.height);
        for (std::uint32_t y = 0; y < file.height; ++y) {
            png_read_row(
                png,
                reinterpret_cast<png_bytep>(file.samples16.data() + std::size_t{y} * file.width),
                nullptr);
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

PngFile ReadPngFile(const std::string& path) {
    PngFile file;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (in == nullptr) {
        file.error = "cannot open " + path;
    } else if (!Decode(in.get(), file)) {
        file.error = "not a readable PNG file: " + path;
    }
    return file;
}

}  // namespace test
