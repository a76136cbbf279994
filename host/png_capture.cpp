#include "host/png_capture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

#include "host/file_placing.h"
#include "host/posix.h"

namespace host {

namespace {

PngResult SystemFailed(int error_number) {
    return {.error = PngError::kSystem, .error_number = error_number};
}

PngResult NotPlaced(PlaceError why) {
    return {.error = PngError::kNotPlaced, .place = why};
}

// Where the encoder's bytes go, and what stopped it. libpng reports failures by calling back;
// the callback keeps the first message and jumps back to the setjmp in EncodeScreen.
// The bytes are gathered and written in large pieces: the encoder hands over its chunks a few
// bytes at a time (the palette three bytes an entry).
struct PngSink {
    UniqueFd fd;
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
    sink.error_number = WriteAll(sink.fd.get(), std::string_view(sink.buffer, sink.held));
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
    int filter = PNG_FILTER_NONE;
    const png_color* palette = nullptr;  // 256 entries, for a palette image
    bool swap = false;                   // 16-bit samples least significant byte first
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
    png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filter);
    png_set_compression_buffer_size(png, 1 << 16);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (layout.palette != nullptr) png_set_PLTE(png, info, layout.palette, 256);
    png_write_info(png, info);
    if (layout.swap) png_set_swap(png);
    for (std::uint32_t y = 0; y < layout.height; ++y)
        png_write_row(png, layout.row(layout.what, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Drain(sink);
}

// The screen: speed over size, stored deflate blocks and no row filter. A painted sky is noise
// to a compressor: even run-length deflate at level 1 saves only a quarter of the 480 000 bytes
// and takes five times as long as the whole rest of an 800 x 600 run.
bool EncodeScreen(PngSink& sink, const void* what) {
    const pc::Vga& vga = *static_cast<const pc::Vga*>(what);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        const pc::Vga::Rgb& rgb = vga.dac()[static_cast<std::size_t>(i)];
        palette[i] = {ExpandDac(rgb.r), ExpandDac(rgb.g), ExpandDac(rgb.b)};
    }
    return Encode(sink, {.width = pc::kScreenWidth,
                         .height = pc::kScreenHeight,
                         .color_type = PNG_COLOR_TYPE_PALETTE,
                         .compression = Z_NO_COMPRESSION,
                         .palette = palette,
                         .row =
                             [](const void* screen, std::uint32_t y) {
                                 return static_cast<const pc::Vga*>(screen)->memory().data() +
                                        std::size_t{y} * pc::kScreenWidth;
                             },
                         .what = &vga});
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

// A grey picture: 8 or 16 bits (most significant byte first, as PNG stores them), deflate at its
// fastest level with the filter of the pixel to the left, which keeps a smooth sky small.
bool EncodeGrey(PngSink& sink, const void* what) {
    const GreyPicture& picture = *static_cast<const GreyPicture*>(what);
    const bool sixteen = picture.bits == 16;
    return Encode(sink, {.width = picture.width,
                         .height = picture.height,
                         .bit_depth = sixteen ? 16 : 8,
                         .filter = PNG_FILTER_SUB,
                         .swap = sixteen,
                         .row = sixteen ? GreyRow16 : GreyRow8,
                         .what = &picture});
}

// Where a name leads: its folder, held open, and its last component, once every symbolic link
// at its end is followed (as many as the kernel would follow). Answers why the name leads
// nowhere, if it does.
PngResult Resolve(const std::string& path, UniqueFd& folder, std::string& name) {
    PathParts parts = SplitPath(path);
    name = parts.name;
    folder.Reset(::open(parts.Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return SystemFailed(errno);
    for (int links = 0; links <= 40; ++links) {
        if (name.empty()) return SystemFailed(EISDIR);
        struct stat info = {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? PngResult{} : SystemFailed(errno);
        }
        if (!S_ISLNK(info.st_mode)) return {};
        std::array<char, 4096> text = {};
        const ssize_t length = ::readlinkat(folder.get(), name.c_str(), text.data(), text.size());
        if (length < 0) return SystemFailed(errno);
        if (static_cast<std::size_t>(length) == text.size()) return SystemFailed(ENAMETOOLONG);
        parts = SplitPath(std::string_view(text.data(), static_cast<std::size_t>(length)));
        name = parts.name;
        // A relative link is taken from the folder that holds it.
        folder.Reset(
            ::openat(folder.get(), parts.Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return SystemFailed(errno);
    }
    return SystemFailed(ELOOP);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

using Encoder = bool (*)(PngSink& sink, const void* what);

// Encodes `what` into a fresh file in the folder `path` leads to and puts it in place there.
PngResult WritePng(const std::string& path, Encoder encode, const void* what,
                   const OpenedFiles* inputs, bool replace) {
    if (path.empty()) return {.error = PngError::kNoFileName};
    UniqueFd folder;
    std::string name;
    if (PngResult error = Resolve(path, folder, name); !error.ok()) return error;
    // Whatever stands there now is looked at before any work; it is looked at again when the
    // file is put in place.
    struct stat there = {};
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const PlaceError refusal =
                ReplaceRefusal(there.st_mode, there.st_dev, there.st_ino, inputs);
            refusal != PlaceError::kNone) {
            return NotPlaced(refusal);
        }
        if (!replace) return NotPlaced(PlaceError::kExists);
    }

    std::string temporary;
    PngSink sink;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary =
            ".greyview-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
        sink.fd.Reset(::openat(folder.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (sink.fd.valid() || errno != EEXIST) break;
    }
    if (!sink.fd.valid()) return SystemFailed(errno);
    // What the file made here is, so that only it is ever removed again.
    struct stat ours = {};
    if (::fstat(sink.fd.get(), &ours) != 0) {
        const int error_number = errno;
        sink.fd.Reset();
        ::unlinkat(folder.get(), temporary.c_str(), 0);  // no exchange has happened yet
        return SystemFailed(error_number);
    }
    PngResult error;
    if (!encode(sink, what)) {
        error = sink.error_number != 0 ? SystemFailed(sink.error_number)
                : sink.message[0] != '\0'
                    ? PngResult{.error = PngError::kEncoder, .encoder_message = sink.message}
                    : PngResult{.error = PngError::kOutOfMemory};
    }
    // A failed write may show only when the file is closed.
    if (const int closed = sink.fd.Close(); closed != 0 && error.ok()) error = SystemFailed(closed);
    if (error.ok()) {
        const PlaceResult placed = PlaceFile(
            folder.get(), temporary, name, replace ? Existing::kReplace : Existing::kKeep, inputs);
        if (!placed.ok()) {
            error = {.error = PngError::kNotPlaced,
                     .error_number = placed.error_number,
                     .place = placed.error};
        }
    }
    if (!error.ok()) {
        // Only the file made here is removed, never one that an exchange left in its place.
        struct stat left = {};
        if (::fstatat(folder.get(), temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(left, ours)) {
            ::unlinkat(folder.get(), temporary.c_str(), 0);
        }
    }
    return error;
}

}  // namespace

std::string PngErrorText(const PngResult& result) {
    switch (result.error) {
    case PngError::kNone: return "";
    case PngError::kNoFileName: return "no file name";
    case PngError::kSystem: return ErrnoText(result.error_number);
    case PngError::kNotPlaced: break;
    case PngError::kEncoder: return result.encoder_message;
    case PngError::kOutOfMemory: return "out of memory";
    case PngError::kEmptyPicture: return "an empty picture";
    case PngError::kPictureTooSmall: return "a picture smaller than its size";
    }
    switch (result.place) {
    case PlaceError::kNone: return "it cannot be put in place";
    case PlaceError::kExists: return "it exists";
    case PlaceError::kIsInput: return "it is a file this run reads (its image or driver file)";
    case PlaceError::kDevice: return "it is a device, not a regular file";
    case PlaceError::kFifo: return "it is a FIFO, not a regular file";
    case PlaceError::kSocket: return "it is a socket, not a regular file";
    case PlaceError::kLink: return "it is a symbolic link that appeared while the capture was made";
    case PlaceError::kFolder: return ErrnoText(EISDIR);
    case PlaceError::kChanging: return "it keeps changing while the file is put in place";
    case PlaceError::kSystem: return ErrnoText(result.error_number);
    }
    return "it cannot be put in place";
}

void PrintTo(const PngResult& result, std::ostream* os) {
    *os << (result.ok() ? std::string("written") : PngErrorText(result));
}

PngResult WriteScreenPng(const std::string& path, const pc::Vga& vga, const OpenedFiles* inputs) {
    return WritePng(path, EncodeScreen, &vga, inputs, true);
}

PngResult WriteGreyPng(const std::string& path, const GreyPicture& picture, bool replace,
                       const OpenedFiles* inputs) {
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    if (picture.width == 0 || picture.height == 0) return {.error = PngError::kEmptyPicture};
    if (picture.bits == 16 ? picture.grey16.size() < pixels : picture.grey8.size() < pixels)
        return {.error = PngError::kPictureTooSmall};
    return WritePng(path, EncodeGrey, &picture, inputs, replace);
}

void PngCapture::Write() {
    if (const PngResult result = WriteScreenPng(path_, vga_, inputs_); !result.ok()) {
        console_.WriteError("greyview: cannot write the capture " + path_ + ": " +
                            PngErrorText(result) + "\n");
    }
}

}  // namespace host
