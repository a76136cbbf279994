// Writes the fuzz targets' seed corpora: small valid inputs of every shape each target knows
// (console streams, header texts, raw and compressed camera files, FITS files, whole runs with
// their faults), one file per seed, into <folder>/<target>/.
//
//   greyview_make_corpus FOLDER      (normally fuzz/corpus)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void AppendWord(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The bytes of a literal, NULs included.
template <std::size_t N>
Bytes Text(const char (&text)[N]) {
    return {text, text + N - 1};
}

// ---- Camera image files: a 2048-byte text header, then the rows.

struct CameraImage {
    bool compressed = false;
    std::uint16_t width = 8;
    std::uint16_t height = 4;
    std::uint16_t background = 120;
    std::uint16_t range = 900;
    bool keys = true;             // write the key lines
    int rows_written = -1;        // rows stored in the file; -1: all of them
    std::uint16_t row_width = 0;  // pixels stored per row; 0: the width
};

std::uint16_t Pixel(std::uint16_t x, std::uint16_t y) {
    // A gentle gradient with a bright spot: both small and large steps between neighbours.
    const unsigned value = 100u + 13u * x + 7u * y + ((x == 3 && y == 2) ? 40000u : 0u);
    return static_cast<std::uint16_t>(value);
}

Bytes CameraFile(const CameraImage& image) {
    Bytes bytes;
    Append(bytes, image.compressed ? "ST-6 Compressed Image\r\n" : "ST-6 Image\r\n");
    if (image.keys) {
        Append(bytes, "Width = " + std::to_string(image.width) + " \r\n");
        Append(bytes, "Height = " + std::to_string(image.height) + " \r\n");
        Append(bytes, "Background = " + std::to_string(image.background) + " \r\n");
        Append(bytes, "Range = " + std::to_string(image.range) + " \r\n");
        Append(bytes, "Exposure = 12.5 \r\n");
    }
    bytes.push_back(0x1A);
    bytes.resize(2048, 0);
    const int rows = image.rows_written < 0 ? image.height : image.rows_written;
    const std::uint16_t width = image.row_width == 0 ? image.width : image.row_width;
    for (std::uint16_t y = 0; y < rows; ++y) {
        if (!image.compressed) {
            for (std::uint16_t x = 0; x < width; ++x)
                AppendWord(bytes, Pixel(x, y));
            continue;
        }
        Bytes coded;
        AppendWord(coded, Pixel(0, y));
        for (std::uint16_t x = 1; x < width; ++x) {
            const int delta = int{Pixel(x, y)} - int{Pixel(static_cast<std::uint16_t>(x - 1), y)};
            if (delta >= -127 && delta <= 127) {
                coded.push_back(static_cast<std::uint8_t>(delta & 0xFF));
            } else {
                coded.push_back(0x80);
                AppendWord(coded, Pixel(x, y));
            }
        }
        AppendWord(bytes, static_cast<std::uint16_t>(coded.size()));
        bytes.insert(bytes.end(), coded.begin(), coded.end());
    }
    return bytes;
}

// ---- FITS files: 80-character cards in 2880-byte blocks, then the data rows.

std::string Card(std::string_view keyword, std::string_view value) {
    std::string card(keyword);
    card.resize(8, ' ');
    if (!value.empty()) {
        card += "= ";
        card += std::string(20 - std::min<std::size_t>(20, value.size()), ' ');
        card += value;
    }
    card.resize(80, ' ');
    return card;
}

struct FitsImage {
    int bitpix = 16;
    int naxis1 = 6;
    int naxis2 = 5;
    std::size_t cut_data_at = SIZE_MAX;  // bytes of data kept
};

Bytes FitsFile(const FitsImage& image) {
    Bytes bytes;
    Append(bytes, Card("SIMPLE", "T"));
    Append(bytes, Card("BITPIX", std::to_string(image.bitpix)));
    Append(bytes, Card("NAXIS", "2"));
    Append(bytes, Card("NAXIS1", std::to_string(image.naxis1)));
    Append(bytes, Card("NAXIS2", std::to_string(image.naxis2)));
    Append(bytes, Card("BZERO", "32768"));
    Append(bytes, Card("END", ""));
    bytes.resize(2880, ' ');
    const std::size_t pixel_bytes = image.bitpix == 16 ? 2 : 1;
    Bytes data;
    for (int y = 0; y < image.naxis2; ++y) {
        for (int x = 0; x < image.naxis1; ++x) {
            const std::uint16_t value =
                Pixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
            if (pixel_bytes == 2) {
                AppendWord(data, value);
            } else {
                data.push_back(static_cast<std::uint8_t>(value));
            }
        }
    }
    data.resize((data.size() + 2879) / 2880 * 2880, 0);
    if (image.cut_data_at < data.size()) data.resize(image.cut_data_at);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// ---- Whole runs, in the layout the whole-run target reads.

struct Run {
    bool vesa = false;
    int arguments = 1;
    bool bare_name = false;
    bool fits_name = false;
    bool read_only = false;
    bool ega = false;
    bool no_vesa_mode = false;
    std::uint8_t zoom_byte = 0;
    std::uint8_t device_error = 0;
    std::uint8_t fail_write = 0;
    std::uint8_t fail_read = 0;
    std::string stdin_text = "\n";
    Bytes image;
};

Bytes WholeRun(const Run& run) {
    Bytes bytes;
    bytes.push_back(static_cast<std::uint8_t>((run.vesa ? 1 : 0) | ((run.arguments & 3) << 1) |
                                              (run.bare_name ? 8 : 0) | (run.fits_name ? 16 : 0) |
                                              (run.read_only ? 32 : 0) | (run.ega ? 64 : 0) |
                                              (run.no_vesa_mode ? 128 : 0)));
    bytes.push_back(run.zoom_byte);
    bytes.push_back(run.device_error);
    bytes.push_back(static_cast<std::uint8_t>((run.fail_read << 4) | (run.fail_write & 15)));
    AppendWord(bytes, static_cast<std::uint16_t>(run.stdin_text.size()));
    Append(bytes, run.stdin_text);
    bytes.insert(bytes.end(), run.image.begin(), run.image.end());
    return bytes;
}

// ---- Writing.

class CorpusWriter {
public:
    explicit CorpusWriter(fs::path root) : root_(std::move(root)) {}

    void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            ok = false;
        }
    }

    bool ok = true;

private:
    fs::path root_;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

void LineReaderSeeds(CorpusWriter& out) {
    // Three chunk sizes, then the stream.
    out.Seed("line_reader", "short_lines", Text("\x01\x02\x03one\ntwo\r\n\nlast"));
    out.Seed("line_reader", "long_line_cut",
             Concat({Text("\x07\xff\x05"), Bytes(300, 'a'), Text("\r\nb\r")}));
    out.Seed("line_reader", "carriage_returns", Text("\x00\x00\x00\r\r\n\n\r"));
    out.Seed("line_reader", "line_across_buffer",
             Concat({Text("\x40\x00\xff"), Bytes(4095, 'x'), Text("\r\n"), Bytes(5000, 'y')}));
}

void TextFileSeeds(CorpusWriter& out) {
    Bytes header = CameraFile({});
    header.resize(2048);
    // A device error at this read (0: none), the lines to read, then the file.
    out.Seed("text_file", "camera_header", Concat({Text("\x00\x28"), header}));
    out.Seed("text_file", "device_error", Concat({Text("\x02\x0a"), header}));
    Bytes boundary(4095, 'h');
    Append(boundary, "\r\nnext\rlf\n\x1a after");
    out.Seed("text_file", "line_end_across_buffer", Concat({Text("\x00\x05"), boundary}));
    out.Seed("text_file", "empty", Text("\x00\x03"));
}

void WholeRunSeeds(CorpusWriter& out) {
    const Bytes raw = CameraFile({});
    const Bytes compressed = CameraFile({.compressed = true});
    const Bytes fits = FitsFile({});
    out.Seed("whole_run", "no_argument", WholeRun({.arguments = 0, .stdin_text = "x\n\n"}));
    out.Seed("whole_run", "missing_file", WholeRun({.arguments = 1, .image = {}}));
    out.Seed("whole_run", "raw_auto_levels", WholeRun({.stdin_text = "a\nb\n\n", .image = raw}));
    out.Seed("whole_run", "raw_header_levels", WholeRun({.arguments = 2, .image = raw}));
    out.Seed("whole_run", "compressed_auto", WholeRun({.image = compressed}));
    out.Seed("whole_run", "compressed_vesa_zoom2",
             WholeRun({.vesa = true, .zoom_byte = 130, .image = compressed}));
    out.Seed("whole_run", "fits_bare_name",
             WholeRun({.bare_name = true, .fits_name = true, .image = fits}));
    out.Seed("whole_run", "fits_bitpix8_vesa",
             WholeRun({.vesa = true, .arguments = 2, .image = FitsFile({.bitpix = 8})}));
    out.Seed("whole_run", "fits_truncated", WholeRun({.image = FitsFile({.cut_data_at = 31})}));
    out.Seed("whole_run", "read_only_camera", WholeRun({.read_only = true, .image = raw}));
    out.Seed("whole_run", "device_error_in_rows", WholeRun({.device_error = 3, .image = raw}));
    out.Seed("whole_run", "stdout_fails", WholeRun({.fail_write = 1, .image = raw}));
    out.Seed("whole_run", "stdin_fails_in_dialogue",
             WholeRun({.fail_read = 2, .stdin_text = "x\nx\n\n", .image = raw}));
    out.Seed("whole_run", "ega_adapter", WholeRun({.ega = true, .stdin_text = "\n\n"}));
    out.Seed("whole_run", "vesa_mode_refused",
             WholeRun({.vesa = true, .no_vesa_mode = true, .image = raw}));
    // A header announcing 65535 x 65535 pixels over a file of a few rows.
    out.Seed(
        "whole_run", "huge_header_short_file",
        WholeRun({.image = CameraFile(
                      {.width = 65535, .height = 65535, .rows_written = 3, .row_width = 40})}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    CorpusWriter out{fs::path(argv[1])};
    LineReaderSeeds(out);
    TextFileSeeds(out);
    WholeRunSeeds(out);
    return out.ok ? 0 : 1;
}
