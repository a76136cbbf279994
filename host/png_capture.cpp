#include "host/png_capture.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

namespace host {

namespace {

std::string ErrnoText(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

// Where the encoder's bytes go, and what stopped it. libpng reports failures by calling back;
// the callback keeps the first message and jumps back to the setjmp in EncodeScreen.
// The bytes are gathered and written in large pieces: the encoder hands over its chunks a few
// bytes at a time (the palette three bytes an entry).
struct PngSink {
    int fd = -1;
    int error_number = 0;  // errno of a failed write
    char message[200] = {};
    std::size_t held = 0;  // bytes waiting in `buffer`
    std::uint8_t buffer[1 << 16] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Writes what the sink holds; false, with errno kept, when the file takes it not.
bool Drain(PngSink& sink) {
    const std::uint8_t* data = sink.buffer;
    std::size_t size = sink.held;
    while (size > 0) {
        const ssize_t n = ::write(sink.fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink.error_number = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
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

// Encodes the screen into `sink`. Only trivially destructible objects live in this function,
// since libpng's error path leaves it by longjmp.
bool EncodeScreen(PngSink& sink, const pc::Vga& vga) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, WriteBytes, FlushBytes);
    // Speed over size: stored deflate blocks and no row filter. A painted sky is noise to a
    // compressor: even run-length deflate at level 1 saves only a quarter of the 480 000 bytes
    // and takes five times as long as the whole rest of an 800 x 600 run.
    png_set_compression_level(png, Z_NO_COMPRESSION);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_buffer_size(png, 1 << 16);
    png_set_IHDR(png, info, pc::kScreenWidth, pc::kScreenHeight, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        const pc::Vga::Rgb& rgb = vga.dac()[static_cast<std::size_t>(i)];
        palette[i] = {ExpandDac(rgb.r), ExpandDac(rgb.g), ExpandDac(rgb.b)};
    }
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    const std::uint8_t* memory = vga.memory().data();
    for (int y = 0; y < pc::kScreenHeight; ++y) {
        png_write_row(png, memory + static_cast<std::ptrdiff_t>(y) * pc::kScreenWidth);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Drain(sink);
}

// A new file beside `path`, opened for writing; its name is stored in `temporary`.
int CreateBeside(const std::string& path, std::string& temporary) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    for (int attempt = 0;; ++attempt) {
        temporary = folder + ".greyview-" + std::to_string(::getpid()) + "-" +
                    std::to_string(attempt) + ".part";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 99) return fd;
    }
}

}  // namespace

std::string WriteScreenPng(const std::string& path, const pc::Vga& vga) {
    if (path.empty()) return "no file name";
    std::string temporary;
    PngSink sink;
    sink.fd = CreateBeside(path, temporary);
    if (sink.fd < 0) return ErrnoText(errno);
    std::string error;
    if (!EncodeScreen(sink, vga)) {
        error = sink.error_number != 0    ? ErrnoText(sink.error_number)
                : sink.message[0] != '\0' ? sink.message
                                          : "out of memory";
    }
    // A failed write may show only when the file is closed.
    if (::close(sink.fd) != 0 && error.empty() && errno != EINTR) error = ErrnoText(errno);
    if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) error = ErrnoText(errno);
    if (!error.empty()) ::unlink(temporary.c_str());
    return error;
}

void PngCapture::Write() {
    const std::string error = WriteScreenPng(path_, vga_);
    if (!error.empty()) {
        console_.WriteError("greyview: cannot write the capture " + path_ + ": " + error + "\n");
    }
}

}  // namespace host
