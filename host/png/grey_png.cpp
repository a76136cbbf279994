#include "host/png/grey_png.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "host/posix.h"

namespace host {

namespace {

// Where the encoder's bytes go, and what stopped it. libpng reports failures by calling back;
// the callback keeps the first message and jumps back to the setjmp in Encode.
// The bytes are gathered and written in large pieces: the encoder hands over its chunks a few
// bytes at a time.
struct PngSink {
    int fd = -1;
    int error_number = 0;  // errno of a failed write
    char message[200] = {};
    std::size_t held = 0;  // bytes waiting in `buffer`
    char buffer[1 << 16] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Writes what the sink holds; false, with errno kept, when the file takes it not.
bool Drain(PngSink& sink) {
    sink.error_number = WriteAll(sink.fd, std::string_view(sink.buffer, sink.held));
    if (sink.error_number != 0) return false;
    sink.held = 0;
    return true;
}

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    while (size > 0) {
        if (sink->held == sizeof sink->buffer && !Drain(*sink)) png_error(png, "write failed");
        const std::size_t n = std::min(size, sizeof sink->buffer - sink->held);
        std::memcpy(sink->buffer + sink->held, data, n);
        sink->held += n;
        data += n;
        size -= n;
    }
}

void FlushBytes(png_structp png) {
    if (!Drain(*static_cast<PngSink*>(png_get_io_ptr(png)))) png_error(png, "write failed");
}

// How a picture is laid out and compressed, and where its rows come from.
struct PngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 8;
    int color_type = PNG_COLOR_TYPE_GRAY;
    int compression = Z_BEST_SPEED;
    int strategy = Z_DEFAULT_STRATEGY;
    int filter = PNG_FILTER_NONE;
    bool swap = false;  // 16-bit samples least significant byte first
    const std::uint8_t* (*row)(const void* what, std::uint32_t y) = nullptr;
    const void* what = nullptr;
};

// Encodes the picture `layout` describes into `sink`. Only trivially destructible objects live
// in this function, since libpng's error path leaves it by longjmp.
bool Encode(PngSink& sink, const PngLayout& layout) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, WriteBytes, FlushBytes);
    png_set_compression_level(png, layout.compression);
    png_set_compression_strategy(png, layout.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filter);
    png_set_compression_buffer_size(png, 1 << 16);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    if (layout.swap) png_set_swap(png);
    for (std::uint32_t y = 0; y < layout.height; ++y)
        png_write_row(png, layout.row(layout.what, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Drain(sink);
}

const std::uint8_t* GreyRow8(const void* what, std::uint32_t y) {
    const auto& picture = *static_cast<const GreyPicture*>(what);
    return picture.grey8.data() + std::size_t{y} * picture.width;
}

const std::uint8_t* GreyRow16(const void* what, std::uint32_t y) {
    const auto& picture = *static_cast<const GreyPicture*>(what);
    return reinterpret_cast<const std::uint8_t*>(picture.grey16.data() +
                                                 std::size_t{y} * picture.width);
}

// A grey picture: 8 or 16 bits (most significant byte first, as PNG stores them), the filter of
// the pixel to the left, which keeps a smooth sky small, and deflate looking for runs only
// (repeats of the byte before): a filtered sky is noise with runs where it is flat, and a search
// for matches further back costs twice the time for a file about a tenth larger.
bool EncodeGrey(PngSink& sink, const void* what) {
    const GreyPicture& picture = *static_cast<const GreyPicture*>(what);
    const bool sixteen = picture.bits == 16;
    return Encode(sink, {.width = picture.width,
                         .height = picture.height,
                         .bit_depth = sixteen ? 16 : 8,
                         .strategy = Z_RLE,
                         .filter = PNG_FILTER_SUB,
                         .swap = sixteen,
                         .row = sixteen ? GreyRow16 : GreyRow8,
                         .what = &picture});
}

PngResult EncodeGreyFile(int fd, const void* what) {
    PngSink sink;
    sink.fd = fd;
    if (EncodeGrey(sink, what)) return {};
    if (sink.error_number != 0)
        return {.error = PngError::kSystem, .error_number = sink.error_number};
    if (sink.message[0] != '\0')
        return {.error = PngError::kEncoder, .encoder_message = sink.message};
    return {.error = PngError::kOutOfMemory};
}

}  // namespace

PngResult WriteGreyPng(const std::string& path, const GreyPicture& picture, bool replace,
                       const OpenedFiles* inputs) {
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    if (picture.width == 0 || picture.height == 0) return {.error = PngError::kEmptyPicture};
    if (picture.bits == 16 ? picture.grey16.size() < pixels : picture.grey8.size() < pixels)
        return {.error = PngError::kPictureTooSmall};
    return WritePngFile(path, EncodeGreyFile, &picture, inputs, replace);
}

}  // namespace host
