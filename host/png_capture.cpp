#include "host/png_capture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "host/checksums.h"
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

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutBig32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// A whole chunk in `at`: its length, type, the `size` bytes of data already at at + 8, and the
// CRC over type and data. Answers where the next chunk goes.
std::uint8_t* CloseChunk(std::uint8_t* at, const char (&type)[5], std::uint32_t size) {
    PutBig32(at, size);
    std::memcpy(at + 4, type, 4);
    PutBig32(at + 8 + size, Crc32(0, {at + 4, std::size_t{size} + 4}));
    return at + 12 + size;
}

iovec Piece(const void* data, std::size_t size) {
    return {.iov_base = const_cast<void*>(data), .iov_len = size};
}

// The screen's file: the signature, IHDR, PLTE, one IDAT and IEND. The IDAT holds a zlib
// stream of stored (uncompressed) deflate blocks; a painted sky is noise to a compressor, and
// even run-length deflate at its fastest saves only a quarter of the bytes for several times the
// work of the whole rest of an 800 x 600 run. Each row of the image data is the filter byte 0
// (none) and the row's 800 bytes; a stored block holds 81 whole rows (at most 65 535 bytes), the
// last one the 33 left. The rows go to the file straight from display memory, in one vectored
// write with the few bytes around them, and both checksums are made on the way.
constexpr std::uint32_t kRowBytes = pc::kScreenWidth + 1;
constexpr std::uint32_t kRowsPerBlock = 65535 / kRowBytes;
constexpr std::uint32_t kBlocks = (pc::kScreenHeight + kRowsPerBlock - 1) / kRowsPerBlock;
constexpr std::uint32_t kImageData = kRowBytes * pc::kScreenHeight;
// The zlib header (deflate, a 32 KiB window, the fastest level, its check bits), the blocks with
// their 5-byte headers, and the Adler-32 of the image data.
constexpr std::uint32_t kIdatSize = 2 + kBlocks * 5 + kImageData + 4;

PngResult EncodeScreen(int fd, const void* what) {
    const pc::Vga& vga = *static_cast<const pc::Vga*>(what);
    constexpr std::uint8_t kNoFilter = 0;
    constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
    constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

    // Signature, IHDR (13 bytes), PLTE (768), and the start of the IDAT: length, type, header.
    std::uint8_t head[8 + 25 + 780 + 8 + 2];
    std::memcpy(head, kSignature, sizeof kSignature);
    std::uint8_t* chunk = head + sizeof kSignature;
    PutBig32(chunk + 8, pc::kScreenWidth);
    PutBig32(chunk + 12, pc::kScreenHeight);
    const std::uint8_t bit_depth = 8, indexed_colour = 3, deflate = 0, filters = 0, interlace = 0;
    const std::uint8_t layout[5] = {bit_depth, indexed_colour, deflate, filters, interlace};
    std::memcpy(chunk + 16, layout, sizeof layout);
    chunk = CloseChunk(chunk, "IHDR", 13);
    for (std::size_t i = 0; i < 256; ++i) {
        const pc::Vga::Rgb& rgb = vga.dac()[i];
        chunk[8 + 3 * i] = ExpandDac(rgb.r);
        chunk[9 + 3 * i] = ExpandDac(rgb.g);
        chunk[10 + 3 * i] = ExpandDac(rgb.b);
    }
    chunk = CloseChunk(chunk, "PLTE", 768);
    PutBig32(chunk, kIdatSize);
    std::memcpy(chunk + 4, "IDAT", 4);
    std::memcpy(chunk + 8, kZlibHeader, sizeof kZlibHeader);
    std::uint32_t crc = Crc32(0, {chunk + 4, 6});

    std::uint8_t block_heads[kBlocks][5];
    std::uint8_t tail[8];
    std::array<iovec, 1 + kBlocks + 2 * pc::kScreenHeight + 2> pieces;
    std::size_t count = 0;
    pieces[count++] = Piece(head, sizeof head);
    std::uint32_t adler = 1;
    const std::uint8_t* row = vga.memory().data();
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        const std::uint32_t rows =
            std::min<std::uint32_t>(kRowsPerBlock, pc::kScreenHeight - b * kRowsPerBlock);
        const auto size = static_cast<std::uint16_t>(rows * kRowBytes);
        std::uint8_t* block = block_heads[b];
        const auto inverse = static_cast<std::uint16_t>(~size);
        // The mark of the last block, type 00 (stored), the length and its complement.
        block[0] = static_cast<std::uint8_t>(b + 1 == kBlocks ? 1 : 0);
        block[1] = static_cast<std::uint8_t>(size);
        block[2] = static_cast<std::uint8_t>(size >> 8);
        block[3] = static_cast<std::uint8_t>(inverse);
        block[4] = static_cast<std::uint8_t>(inverse >> 8);
        crc = Crc32(crc, {block, 5});
        pieces[count++] = Piece(block, 5);
        for (std::uint32_t r = 0; r < rows; ++r, row += pc::kScreenWidth) {
            const std::span<const std::uint8_t> pixels(row, pc::kScreenWidth);
            crc = Crc32(Crc32(crc, {&kNoFilter, 1}), pixels);
            adler = Adler32(Adler32(adler, {&kNoFilter, 1}), pixels);
            pieces[count++] = Piece(&kNoFilter, 1);
            pieces[count++] = Piece(pixels.data(), pixels.size());
        }
    }
    PutBig32(tail, adler);
    PutBig32(tail + 4, Crc32(crc, {tail, 4}));
    pieces[count++] = Piece(tail, sizeof tail);
    pieces[count++] = Piece(kEnd, sizeof kEnd);
    if (const int error_number = WriteAll(fd, std::span(pieces.data(), count)); error_number != 0)
        return SystemFailed(error_number);
    return {};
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

}  // namespace

PngResult WritePngFile(const std::string& path, PngEncoder encode, const void* what,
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
    UniqueFd fd;
    // Named by the thread, whose id no other live thread or process has (a single-threaded
    // program's is its process id), so that the threads of a batch never try each other's names.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary =
            ".greyview-" + std::to_string(::gettid()) + "-" + std::to_string(attempt) + ".part";
        fd.Reset(::openat(folder.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid() || errno != EEXIST) break;
    }
    if (!fd.valid()) return SystemFailed(errno);
    // What the file made here is, so that only it is ever removed again.
    struct stat ours = {};
    if (::fstat(fd.get(), &ours) != 0) {
        const int error_number = errno;
        fd.Reset();
        ::unlinkat(folder.get(), temporary.c_str(), 0);  // no exchange has happened yet
        return SystemFailed(error_number);
    }
    PngResult error = encode(fd.get(), what);
    // A failed write may show only when the file is closed.
    if (const int closed = fd.Close(); closed != 0 && error.ok()) error = SystemFailed(closed);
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
    return WritePngFile(path, EncodeScreen, &vga, inputs, true);
}

void PngCapture::Write() {
    if (const PngResult result = WriteScreenPng(path_, vga_, inputs_); !result.ok()) {
        console_.WriteError("greyview: cannot write the capture " + path_ + ": " +
                            PngErrorText(result) + "\n");
    }
}

}  // namespace host
