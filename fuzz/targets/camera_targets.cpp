// Fuzz targets of the camera image file: its header reader on any bytes, and its row reader,
// raw and compressed, on any row bytes with a Width and rewinds chosen by the input. The rows
// are checked against a model of the row rules: what a read does not reach keeps its previous
// contents, so rows past the end of the file repeat the last row delivered.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "fuzz/targets/fuzz_input.h"
#include "fuzz/targets/targets.h"
#include "input/camera_header.h"
#include "input/row_reader.h"
#include "pc/dos/console.h"
#include "pc/dos/memory_files.h"
#include "pc/dos/runtime.h"

namespace fuzz {

namespace {

constexpr std::size_t kHeaderBytes = 2048;
constexpr char kName[] = "IMAGE.CAM";

// Line 1 of a header text as the text-file rules read it: up to the first CR or Ctrl-Z.
std::string FirstLine(const std::vector<std::uint8_t>& bytes) {
    std::string line;
    for (const std::uint8_t byte : bytes) {
        if (byte == '\r' || byte == 0x1A || line.size() == 255) break;
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

// Checks common to both targets once the run has ended.
Verdict CheckEnd(int exit_code, const pc::dos::MemoryFiles& files, pc::dos::StringConsole& console,
                 const std::vector<std::uint8_t>& bytes) {
    const std::string code = std::to_string(exit_code);
    if (files.device_errors() > 0) {
        if (exit_code != 100) return "a device error ended with exit code " + code;
    } else if (exit_code != 0) {
        return "ended with exit code " + code;
    }
    if (*files.Find(kName) != bytes) return "the file changed";
    if (!console.output().empty()) return "a message on standard output for an existing file";
    return {};
}

// The row rules, apart from the reader: a position in the file, the last length word and
// coded bytes, and the pixels every read has left.
struct RowModel {
    const std::vector<std::uint8_t>& file;
    std::uint16_t width;
    bool compressed;
    std::size_t position = kHeaderBytes;
    std::unique_ptr<std::uint16_t[]> pixels =
        std::make_unique<std::uint16_t[]>(core::kRowBufferPixels);
    std::vector<std::uint8_t> coded = std::vector<std::uint8_t>(65535 + 2, 0);
    std::uint16_t row_length = 0;
    std::size_t touched = 0;    // pixels that any row has written, from 0
    std::size_t written = 0;    // pixels the last row wrote
    bool decoded_once = false;  // a coded row has been decoded

    // Reads up to `count` bytes into `into` and answers how many arrived.
    std::size_t Read(std::uint8_t* into, std::size_t count) {
        const std::size_t available = position < file.size() ? file.size() - position : 0;
        const std::size_t got = std::min(count, available);
        std::copy_n(file.begin() + static_cast<long>(position), got, into);
        position += got;
        return got;
    }

    // Answers the bytes the row took from the file.
    std::size_t ReadRow() {
        auto* pixel_bytes = reinterpret_cast<std::uint8_t*>(pixels.get());
        written = 0;
        if (!compressed) {
            const std::size_t got = Read(pixel_bytes, std::size_t{width} * 2);
            written = (got + 1) / 2;
            touched = std::max(touched, written);
            return got;
        }
        std::uint8_t length[2] = {static_cast<std::uint8_t>(row_length & 0xFF),
                                  static_cast<std::uint8_t>(row_length >> 8)};
        std::size_t got = Read(length, 2);
        row_length = static_cast<std::uint16_t>(length[0] | (length[1] << 8));
        if (row_length == width) {
            const std::size_t raw = Read(pixel_bytes, width);
            written = (raw + 1) / 2;
            touched = std::max(touched, written);
            return got + raw;
        }
        got += Read(coded.data(), row_length);
        // Nothing new arrived: the same coded bytes make the same pixels again.
        if (got == 0 && decoded_once) return 0;
        decoded_once = true;
        // Pixel 1 is the first two coded bytes; each code then gives one more pixel: a signed
        // step, or after the escape 80h the pixel itself in the next two bytes.
        std::uint16_t pixel = static_cast<std::uint16_t>(coded[0] | (coded[1] << 8));
        std::size_t made = 0;
        pixels[made++] = pixel;
        for (std::size_t i = 2; i < row_length;) {
            const std::uint8_t c = coded[i++];
            if (c == 0x80) {
                pixel = static_cast<std::uint16_t>(coded[i] | (coded[i + 1] << 8));
                i += 2;
            } else {
                pixel = static_cast<std::uint16_t>(pixel + static_cast<std::int8_t>(c));
            }
            pixels[made++] = pixel;
        }
        written = made;
        touched = std::max(touched, made);
        return got;
    }
};

}  // namespace

std::vector<std::uint8_t> CameraHeaderImage(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    input.Byte();  // the read that fails
    return input.Rest();
}

Verdict CameraHeader(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    const std::uint8_t device_error = input.Byte();  // the read that fails; none when 0
    const std::vector<std::uint8_t> bytes = CameraHeaderImage(data);

    pc::dos::MemoryFiles files;
    files.Add(kName, bytes);
    if (device_error != 0) files.FailRead(kName, device_error);
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    core::RunState run;
    input::CameraHeader camera(run, dos);
    bool found = false;
    const int exit_code = dos.Execute([&] { found = camera.ReadCameraHeader(kName); });

    if (Verdict verdict = CheckEnd(exit_code, files, console, bytes); !verdict.empty()) {
        return verdict;
    }
    if (exit_code != 0) return {};
    if (!found || !run.CameraMode) return "an existing file was not taken as a camera image file";
    const bool compressed = FirstLine(bytes).find("Compressed") != std::string::npos;
    if (run.CompressedRows != compressed) return "the Compressed mark of line 1 misread";
    if (!run.CameraFile.IsOpen()) return "CameraFile not open after the header";
    if (run.CameraFile.record_size != (compressed ? 1u : 2u)) return "CameraFile record size";
    if (files.open_files() != 1) return "the header's text file left open";
    if (run.Background > 65535 - 50) return "Background above 65485 after lowering";
    return {};
}

namespace {

// A row-reader input: flags, Width, rows, rewinds, then the row bytes after a header of its own.
struct RowReaderInput {
    std::uint8_t flags = 0;  // bit 0 compressed, bits 1-7 the failing read
    std::uint16_t width = 0;
    std::size_t rows = 0;
    std::uint8_t rewinds = 0;  // after row k when bit k mod 8 is set
    std::vector<std::uint8_t> file;
};

RowReaderInput DecodeRowReader(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    RowReaderInput decoded;
    decoded.flags = input.Byte();
    decoded.width = input.Word();
    decoded.rows = 1 + input.Byte() % 4u;
    decoded.rewinds = input.Byte();
    std::string header = (decoded.flags & 1) != 0 ? "Compressed rows\r\n" : "Raw rows\r\n";
    header += "Width = " + std::to_string(decoded.width) + " \r\n\x1A";
    decoded.file.assign(header.begin(), header.end());
    decoded.file.resize(kHeaderBytes, 0);
    const std::vector<std::uint8_t> body = input.Rest();
    decoded.file.insert(decoded.file.end(), body.begin(), body.end());
    return decoded;
}

}  // namespace

std::vector<std::uint8_t> RowReaderImage(std::span<const std::uint8_t> data) {
    return DecodeRowReader(data).file;
}

Verdict RowReader(std::span<const std::uint8_t> data) {
    RowReaderInput decoded = DecodeRowReader(data);
    const std::uint8_t flags = decoded.flags;
    const std::uint16_t width = decoded.width;
    const std::size_t rows = decoded.rows;
    const std::uint8_t rewinds = decoded.rewinds;
    const bool compressed = (flags & 1) != 0;
    const std::vector<std::uint8_t> bytes = std::move(decoded.file);

    pc::dos::MemoryFiles files;
    files.Add(kName, bytes);
    if ((flags >> 1) != 0) files.FailRead(kName, flags >> 1);
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    core::RunState run;
    fits::FitsReader fits(dos);
    input::CameraHeader camera(run, dos);
    input::RowReader reader(run, fits, dos);
    RowModel model{bytes, width, compressed};

    Verdict verdict;
    // Every pixel any row has touched, and the Width pixels, against the model.
    const auto compare = [&](std::size_t row) {
        const std::size_t span = std::max<std::size_t>(width, model.touched);
        if (std::memcmp(run.RowBuffer.items.data(), model.pixels.get(), span * 2) == 0) return;
        std::size_t k = 0;
        while (run.RowBuffer.items[k] == model.pixels[k])
            ++k;
        verdict = "row " + std::to_string(row) + " pixel " + std::to_string(k + 1) + " is " +
                  std::to_string(run.RowBuffer.items[k]) + ", expected " +
                  std::to_string(model.pixels[k]);
    };
    const int exit_code = dos.Execute([&] {
        if (!camera.ReadCameraHeader(kName)) {
            verdict = "the camera image file was not found";
            return;
        }
        if (run.Width != width) {
            verdict = "Width " + std::to_string(run.Width) + " read from a header of " +
                      std::to_string(width);
            return;
        }
        for (std::size_t row = 1; row <= rows && verdict.empty(); ++row) {
            run.CurrentRow = static_cast<std::uint16_t>(row * 7);  // ignored for camera rows
            reader.ReadImageRow();
            // A row that takes no byte re-decodes what the last row left: it repeats that row.
            const std::size_t taken = model.ReadRow();
            compare(row);
            if (verdict.empty() && std::min<std::size_t>(model.written, width) >
                                       std::min<std::size_t>(reader.PixelsChanged(), width)) {
                verdict = "row " + std::to_string(row) + " wrote " + std::to_string(model.written) +
                          " pixels, said " + std::to_string(reader.PixelsChanged());
            }
            if (verdict.empty() && reader.RowsExhausted() && taken != 0) {
                verdict = "row " + std::to_string(row) + " said exhausted yet took " +
                          std::to_string(taken) + " bytes";
            }
            if ((rewinds >> (row % 8)) & 1) {
                reader.RewindImage();
                model.position = kHeaderBytes;
            }
        }
        dos.Close(run.CameraFile);
    });
    if (!verdict.empty()) return verdict;
    return CheckEnd(exit_code, files, console, bytes);
}

}  // namespace fuzz
