// Writes the fuzz targets' seed corpora: small valid inputs of every shape each target knows
// (console streams, header texts, raw and compressed camera files, FITS files, whole runs with
// their faults), one file per seed, into <folder>/<target>/. The image files come from the
// test builders, so seeds and tests make files the same way.
//
//   greyview_make_corpus FOLDER      (normally fuzz/corpus)
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fitsio.h>

#include "tests/testing/camera_file.h"
#include "tests/testing/fits_file.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Builds each seed as a byte vector in the layout its fuzz target reads: a few control bytes, then
// the content. The small helpers at the top join words, literals and test images into such
// vectors. One function per target names its seeds and hands them to a shared CorpusWriter, which
// creates the target's folder and writes the file. A failed write is remembered and decides the
// exit code, while the remaining seeds are still written. Words here go low byte first; the
// standard FITS data further down need the opposite order and have their own helper.
void AppendWord(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The bytes of a literal, NULs included.
template <std::size_t N>
Bytes Text(const char (&text)[N]) {
    // N counts the literal's closing NUL, which is dropped; NULs inside stay, as a length from
    // strlen would not allow. Text("\x00\x03") has N = 3 and gives the two bytes 00 03.
    return {text, text + N - 1};
}

// Joins the parts in the order given. Splitting a seed into parts also keeps a hex escape apart
// from text that begins with a hex digit.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A gentle gradient with one bright spot: small steps and steps that need the escape.
std::uint16_t Sky(int x, int y) {
    // Neighbours in a row differ by 13, except around (3, 2), where 100 + 39 + 14 + 40000 = 40153.
    // That still fits 16 bits.
    return static_cast<std::uint16_t>(100 + 13 * x + 7 * y + (x == 3 && y == 2 ? 40000 : 0));
}

// Returns a header without pixels. The caller adds the image, and may give it another size than
// the header announces, as the huge whole-run seeds do.
test::CameraFile Camera(bool compressed, std::uint16_t width, std::uint16_t height) {
    test::CameraFile image;
    if (compressed) image.Compressed();
    image.Size(width, height).Levels(120, 900).Key("Exposure", "12.5");
    return image;
}

Bytes RawCamera() {
    return Camera(false, 8, 4).Image(8, 4, Sky).Bytes();
}

// Same size and pixels as the raw file, so the two seeds differ in coding and not in picture.
Bytes CompressedCamera() {
    return Camera(true, 8, 4).Image(8, 4, Sky).Bytes();
}

// ---- Whole runs, in the layout the whole-run target reads.

struct Run {
    bool vesa = false;
    // Only the low two bits are stored, so the range is 0 to 3.
    int arguments = 1;
    bool bare_name = false;
    bool fits_name = false;
    bool read_only = false;
    bool ega = false;
    bool no_vesa_mode = false;
    std::uint8_t zoom_byte = 0;
    // Stored in seven bits, as the eighth carries driver_elsewhere; values above 127 would be cut.
    std::uint8_t device_error = 0;
    bool driver_elsewhere = false;  // the driver file only in the folder of argument 2
    // This and fail_read share one byte, four bits each, so neither may exceed 15.
    std::uint8_t fail_write = 0;
    std::uint8_t fail_read = 0;
    std::string stdin_text = "\n";
    Bytes image;
};

// The layout is flags, Zoom byte, device error, read and write faults, the length of the typed
// text in two bytes, that text, then the image. The image needs no length, since it runs to the
// end of the seed.
Bytes WholeRun(const Run& run) {
    Bytes bytes;
    // The argument count sits in bits 1 and 2. One argument with a bare FITS name gives 2 + 8 + 16
    // = 26.
    bytes.push_back(static_cast<std::uint8_t>((run.vesa ? 1 : 0) | ((run.arguments & 3) << 1) |
                                              (run.bare_name ? 8 : 0) | (run.fits_name ? 16 : 0) |
                                              (run.read_only ? 32 : 0) | (run.ega ? 64 : 0) |
                                              (run.no_vesa_mode ? 128 : 0)));
    bytes.push_back(run.zoom_byte);
    bytes.push_back(
        static_cast<std::uint8_t>((run.device_error & 0x7F) | (run.driver_elsewhere ? 0x80 : 0)));
    // The read fault takes the high half: fail_read 2 with fail_write 0 gives 20h.
    bytes.push_back(static_cast<std::uint8_t>((run.fail_read << 4) | (run.fail_write & 15)));
    // The length has 16 bits, so typed text must stay below 65536 bytes, or its tail would be
    // taken for the image.
    AppendWord(bytes, static_cast<std::uint16_t>(run.stdin_text.size()));
    bytes.insert(bytes.end(), run.stdin_text.begin(), run.stdin_text.end());
    bytes.insert(bytes.end(), run.image.begin(), run.image.end());
    return bytes;
}

// ---- Row-reader inputs: flags, Width, rows to read, rewinds, then the bytes after the header.

Bytes Rows(bool compressed, std::uint16_t width, std::uint8_t rows, std::uint8_t rewinds,
           const Bytes& body, std::uint8_t device_error = 0) {
    // Bit 0 is the coding and the device error sits above it: error 3 on a raw file gives 6. The
    // error must stay below 128 to fit.
    Bytes bytes = {static_cast<std::uint8_t>((compressed ? 1 : 0) | (device_error << 1))};
    AppendWord(bytes, width);
    bytes.push_back(rows);
    bytes.push_back(rewinds);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Skips the camera file's 2048-byte header. The file must be at least that long, or the range
// would start past its end.
Bytes AfterHeader(const Bytes& file) {
    return {file.begin() + 2048, file.end()};
}

// ---- Writing.

class CorpusWriter {
public:
    explicit CorpusWriter(fs::path root) : root_(std::move(root)) {}

    // An existing seed of the same name is replaced whole, so running the tool again doesn't add
    // to old files. Two seeds of one target must not share a name, or the later one wins.
    void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Covers a file that couldn't be opened as well as a failed write, because writing to an
        // unopened stream leaves it failed too.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            ok = false;
        }
    }

    // Goes from true to false once and is never set back.
    bool ok = true;

private:
    fs::path root_;
};

void LineReaderSeeds(CorpusWriter& out) {
    // Three chunk sizes, then the stream.
    out.Seed("line_reader", "short_lines", Text("\x01\x02\x03one\ntwo\r\n\nlast"));
    // 300 equal characters make a line longer than 255, and the stream then ends on a lone CR.
    out.Seed("line_reader", "long_line_cut",
             Concat({Text("\x07\xff\x05"), Bytes(300, 'a'), Text("\r\nb\r")}));
    out.Seed("line_reader", "carriage_returns", Text("\x00\x00\x00\r\r\n\n\r"));
    // The CR is byte 4096 of the stream and the LF byte 4097, so the pair is split by a 4096-byte
    // boundary. The last line has no end at all.
    out.Seed("line_reader", "line_across_buffer",
             Concat({Text("\x40\x00\xff"), Bytes(4095, 'x'), Text("\r\n"), Bytes(5000, 'y')}));
}

void TextFileSeeds(CorpusWriter& out) {
    Bytes header = RawCamera();
    // Keeps the header alone and drops the pixels.
    header.resize(2048);
    // A device error at this read (0: none), the lines to read, then the file.
    out.Seed("text_file", "camera_header", Concat({Text("\x00\x28"), header}));
    out.Seed("text_file", "device_error", Concat({Text("\x02\x0a"), header}));
    // As above, 4095 bytes put the CR last before the 4096-byte boundary and the LF just after it.
    Bytes boundary(4095, 'h');
    // The space after \x1a is needed: without it the escape would swallow the "af" of "after",
    // both being hex digits.
    for (const char ch : std::string_view("\r\nnext\rlf\n\x1a after")) {
        boundary.push_back(static_cast<std::uint8_t>(ch));
    }
    out.Seed("text_file", "line_end_across_buffer", Concat({Text("\x00\x05"), boundary}));
    out.Seed("text_file", "empty", Text("\x00\x03"));
}

void CameraHeaderSeeds(CorpusWriter& out) {
    // A device error at this read (0: none), then the file.
    out.Seed("camera_header", "raw", Concat({Text("\x00"), RawCamera()}));
    out.Seed("camera_header", "compressed", Concat({Text("\x00"), CompressedCamera()}));
    out.Seed("camera_header", "device_error", Concat({Text("\x01"), RawCamera()}));
    test::CameraFile odd;
    // Near misses of the header's keys: a blank missing before the equals sign, a fraction, an
    // exponent, a negative number, an unusual case, a leading blank, a key without a value, a line
    // of 300 characters and a number too large for 32 bits.
    odd.Title("Compressed? no: compressed")
        .Line("Width =512 ")
        .Line("Height = 511.5 ")
        .Line("Range = 1e3 ")
        .Line("Background = -1 ")
        .Line("UNK = 7 ")
        .Line("width = 9 ")
        .Line(" Width = 3 ")
        .Line(std::string(300, 'W'))
        .Line("Height")
        .Line("Range = 99999999999 ");
    // Seventeen plain lines move the repeated Background and Width well down the header, after
    // their first appearance.
    for (int line = 13; line <= 29; ++line)
        odd.Line("Comment " + std::to_string(line));
    odd.Line("Background = 51 ").Line("Width = 31 ");
    out.Seed("camera_header", "odd_lines", Concat({Text("\x00"), odd.Bytes()}));
    test::CameraFile lf_lines;
    // Mixes bare LF, LF followed by CR, and CR LF in one header, so it is given as raw text and
    // not line by line.
    lf_lines.HeaderText("Image\nWidth = 5 \n\rHeight = 7\n\r\n").Filler(' ');
    out.Seed("camera_header", "line_feeds", Concat({Text("\x00"), lf_lines.Bytes()}));
    out.Seed("camera_header", "empty_file", Text("\x00"));
}

void RowReaderSeeds(CorpusWriter& out) {
    // Asks for nine rows of an image that has four, so reading goes on past the end.
    out.Seed("row_reader", "raw_rewound", Rows(false, 8, 9, 0x10, AfterHeader(RawCamera())));
    out.Seed("row_reader", "compressed_rewound",
             Rows(true, 8, 9, 0x10, AfterHeader(CompressedCamera())));
    test::CameraFile odd;
    // The first row has bytes after its escape 80h, while the second stops right at it.
    // LengthWord(3) equals Width only because the seed is read with Width 3 below, so the two must
    // change together. Five rows are written and eight asked for.
    odd.Compressed()
        .CodedRowBytes({0x64, 0x00, 0x01, 0xFF, 0x80, 0x34, 0x12})
        .CodedRowBytes({0x01, 0x00, 0x80})  // an escape in the last position
        .LengthWord(3)                      // a row as long as Width: not coded
        .Append({1, 2, 3})
        .LengthWord(0)
        .CodedRowBytes({0x00, 0x00, 0xFF, 0x01, 0x80});
    out.Seed("row_reader", "compressed_odd_rows", Rows(true, 3, 8, 0x00, AfterHeader(odd.Bytes())));
    // Seven is an odd number of bytes, so the last 16-bit value lacks its second half.
    out.Seed("row_reader", "raw_odd_end", Rows(false, 5, 4, 0x00, Bytes{1, 2, 3, 4, 5, 6, 7}));
    // The widest possible row over only 40 bytes of data.
    out.Seed("row_reader", "wide_short_file", Rows(false, 65535, 6, 0x04, Bytes(40, 0x55)));
    out.Seed("row_reader", "device_error", Rows(false, 8, 4, 0, AfterHeader(RawCamera()), 3));
}

// Low word first, and each word low byte first: 60 becomes 3C 00 00 00.
Bytes Word32(std::uint32_t value) {
    Bytes bytes;
    AppendWord(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    AppendWord(bytes, static_cast<std::uint16_t>(value >> 16));
    return bytes;
}

void FitsHeaderSeeds(CorpusWriter& out) {
    // Bit 0: the name has no point; bits 1-7: the read that fails. Then the file.
    const auto seed = [&](const std::string& name, std::uint8_t flags, const Bytes& file) {
        out.Seed("fits_header", name, Concat({Bytes{flags}, file}));
    };
    seed("viewer_image", 1, test::FitsBlocks::ViewerImage(6, 5, Sky).Bytes());
    // A FITS block of 2880 bytes holds 36 cards of 80. The 31 fillers use up the first block, so
    // END opens the second.
    test::FitsBlocks second_block = test::FitsBlocks::Primary(16, 512, 480);
    second_block.Fillers(31).End();
    seed("end_in_second_block", 0, second_block.Bytes());
    test::FitsBlocks no_end = test::FitsBlocks::Primary(8, 3, 2);
    // A whole block of blanks follows the header, so a search for END goes on beyond the first
    // block and finds none.
    no_end.PadBlock().Data(Bytes(2880, ' '));
    seed("no_end_card", 1, no_end.Bytes());
    // Card takes its text as it stands, which allows values that end before the usual column 30
    // and a signed 70000, too large for 16 bits.
    test::FitsBlocks odd;
    odd.Key("SIMPLE", "T")
        .Key("BITPIX", "-16")
        .Card("NAXIS   =      2")
        .Card("NAXIS1  = +70000")
        .Key("NAXIS2", 480, "rows")
        .Card("END")
        .PadBlock();
    seed("odd_values", 0, odd.Bytes());
    test::FitsBlocks three_axes = test::FitsBlocks::Primary(16, 4, 4);
    three_axes.End();
    Bytes naxis3 = three_axes.Bytes();
    // NAXIS is the third card, so it starts at byte 160, and its fixed-format digit is in column
    // 30, offset 29. The 2 becomes a 3 with no NAXIS3 card to go with it.
    naxis3[2 * 80 + 29] = '3';
    seed("naxis_3", 0, naxis3);
    // Flags 4 is the number 2 in bits 1 to 7: the second read fails.
    seed("device_error", 4, test::FitsBlocks::ViewerImage(6, 5, Sky).Bytes());
    seed("short_file", 0, Bytes(100, ' '));
}

void FitsRowsSeeds(CorpusWriter& out) {
    // BITPIX, NAXIS1, NAXIS2, data bytes kept, the reads and their row numbers, the data.
    const auto seed = [&](const std::string& name, std::int8_t bitpix, std::uint16_t naxis1,
                          std::int32_t naxis2, std::uint32_t kept,
                          std::initializer_list<std::uint16_t> rows) {
        // BITPIX is stored as one signed byte, seen here as unsigned.
        Bytes bytes = {static_cast<std::uint8_t>(bitpix)};
        AppendWord(bytes, naxis1);
        bytes = Concat({bytes, Word32(static_cast<std::uint32_t>(naxis2)), Word32(kept)});
        // Stores the count less one, so a byte covers 1 to 256 reads. The list must not be empty,
        // or the byte would become 255.
        bytes.push_back(static_cast<std::uint8_t>(rows.size() - 1));
        for (const std::uint16_t row : rows)
            AppendWord(bytes, row);
        out.Seed("fits_rows", name, Concat({bytes, Bytes{1, 2, 3, 5, 8, 13, 21}}));
    };
    // Row numbers: below 8000h the row is the number less 1; from 8000h, NAXIS2 + 1 less the
    // low 15 bits.
    seed("whole_file", 16, 6, 5, 60, {2, 0x8001, 1, 0x8000, 4});
    // A row is 1024 bytes, so 1500 bytes end 476 bytes into the second one. In the seed before it,
    // NAXIS2 is 5 and the numbers 2, 8001h, 1, 8000h and 4 give rows 1, 5, 0, 6 and 3.
    seed("cut_mid_row", 16, 512, 3, 1500, {2, 3});
    seed("bitpix8", 8, 5, 4, 20, {5, 4, 3, 2, 1});
    seed("empty_rows", 16, 0, 9, 0, {3, 0x8001, 0x8000});
    // A negative NAXIS2 travels as its 32-bit pattern: -2 is FE FF FF FF in the seed.
    seed("no_rows", 16, 4, -2, 64, {1, 2});
    // A row of 80000 bytes doesn't fit a 16-bit size.
    seed("wide_rows", 16, 40000, 2, 1u << 20, {2, 3});
}

void WholeRunSeeds(CorpusWriter& out) {
    const Bytes raw = RawCamera();
    const Bytes compressed = CompressedCamera();
    const Bytes fits = test::FitsBlocks::ViewerImage(6, 5, Sky).Bytes();
    out.Seed("whole_run", "no_argument", WholeRun({.arguments = 0, .stdin_text = "x\n\n"}));
    out.Seed("whole_run", "missing_file", WholeRun({.arguments = 1, .image = {}}));
    out.Seed("whole_run", "raw_auto_levels", WholeRun({.stdin_text = "a\nb\n\n", .image = raw}));
    out.Seed("whole_run", "raw_header_levels", WholeRun({.arguments = 2, .image = raw}));
    out.Seed("whole_run", "compressed_auto", WholeRun({.image = compressed}));
    out.Seed("whole_run", "compressed_vesa_zoom2",
             WholeRun({.vesa = true, .zoom_byte = 130, .image = compressed}));
    out.Seed("whole_run", "fits_bare_name",
             WholeRun({.bare_name = true, .fits_name = true, .image = fits}));
    test::FitsBlocks bitpix8 = test::FitsBlocks::Primary(8, 6, 5);
    // One byte per pixel here: 6 x 5 gives the 30 bytes.
    bitpix8.End().Data(Bytes(30, 0x42)).PadData();
    out.Seed("whole_run", "fits_bitpix8_vesa",
             WholeRun({.vesa = true, .arguments = 2, .image = bitpix8.Bytes()}));
    test::FitsBlocks truncated = test::FitsBlocks::ViewerImage(6, 5, Sky);
    // Keeps the header block and 31 bytes: two rows of 12 bytes, then seven of the third, ending
    // inside a pixel.
    truncated.CutTo(2880 + 31);
    out.Seed("whole_run", "fits_truncated", WholeRun({.image = truncated.Bytes()}));
    out.Seed("whole_run", "read_only_camera", WholeRun({.read_only = true, .image = raw}));
    out.Seed("whole_run", "device_error_in_rows", WholeRun({.device_error = 3, .image = raw}));
    out.Seed("whole_run", "stdout_fails", WholeRun({.fail_write = 1, .image = raw}));
    out.Seed("whole_run", "stdin_fails_in_dialogue",
             WholeRun({.fail_read = 2, .stdin_text = "x\nx\n\n", .image = raw}));
    out.Seed("whole_run", "ega_adapter", WholeRun({.ega = true, .stdin_text = "\n\n"}));
    // Two folder names are typed before the "x" and the empty line, so the prompt for the driver's
    // path is answered more than once.
    out.Seed(
        "whole_run", "driver_path_prompt",
        WholeRun(
            {.driver_elsewhere = true, .stdin_text = "NOWHERE\nDRIVERS\nx\n\n", .image = raw}));
    out.Seed("whole_run", "driver_prompt_left",
             WholeRun({.driver_elsewhere = true, .stdin_text = "\n", .image = raw}));
    out.Seed("whole_run", "vesa_mode_refused",
             WholeRun({.vesa = true, .no_vesa_mode = true, .image = raw}));
    // A header announcing 65535 x 65535 pixels over a file of a few rows.
    out.Seed("whole_run", "huge_header_short_file",
             WholeRun({.image = Camera(false, 65535, 65535).Image(40, 3, Sky).Bytes()}));
    out.Seed("whole_run", "huge_compressed_short_file",
             WholeRun({.vesa = true,
                       .zoom_byte = 200,
                       .image = Camera(true, 65535, 65535).Image(40, 3, Sky).Bytes()}));
}

// Big-endian 16-bit values, as standard FITS data store them.
Bytes BigEndianShorts(int count, int (*value)(int)) {
    // The function may answer negative numbers; the cast keeps their two's complement bits, so -60
    // is written as FF C4.
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(value(i));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return bytes;
}

// A tile-compressed unsigned 16-bit image, written by CFITSIO into a scratch file.
Bytes TileCompressed(const fs::path& scratch, int compression) {
    const std::string path = (scratch / "tiles.fits").string();
    // fits_create_diskfile refuses a name that already exists. Removing a file that isn't there is
    // no error.
    fs::remove(path);
    // CFITSIO calls do nothing once status is set, so the chain runs without checks and a single
    // look at the end suffices.
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    // An empty primary comes first, because a tile-compressed image is stored as a binary table,
    // which can only be an extension.
    fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
    fits_set_compression_type(file, compression, &status);
    long axes[2] = {12, 5};
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    std::vector<unsigned short> pixels(60);
    // The largest value is 59000, beyond the signed 16-bit range, so the unsigned type matters.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned short>(i * 1000);
    fits_write_img(file, TUSHORT, 1, 60, pixels.data(), &status);
    // Must come before the file is read back, as closing writes out what CFITSIO still buffers.
    fits_close_file(file, &status);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(path);
    // After a CFITSIO error the seed holds nothing but its flags byte.
    return status == 0 ? bytes : Bytes{};
}

void StandardFitsSeeds(CorpusWriter& out, const fs::path& scratch) {
    // Bit 0 of the first byte: the rest is gzip-compressed by the target. Then the file.
    const auto seed = [&](const std::string& name, std::uint8_t flags, const Bytes& file) {
        out.Seed("standard_fits", name, Concat({Bytes{flags}, file}));
    };
    test::FitsBlocks unsigned_image = test::FitsBlocks::Primary(16, 6, 4);
    // BZERO adds back the 32768 taken off below, so the pixels mean 0, 2500 and on up to 57500.
    // The first is stored as -32768, the BLANK value, and so counts as undefined.
    unsigned_image.Key("BZERO", 32768).Key("BLANK", -32768).End();
    unsigned_image.Data(BigEndianShorts(24, [](int i) { return i * 2500 - 32768; })).PadData();
    seed("unsigned_shorts", 0, unsigned_image.Bytes());
    seed("gzip_unsigned_shorts", 1, unsigned_image.Bytes());
    test::FitsBlocks signed_image = test::FitsBlocks::Primary(16, 5, 3);
    // Stored values run from -60 to 66, which BSCALE doubles to -120 to 132.
    signed_image.Key("BSCALE", 2).End();
    signed_image.Data(BigEndianShorts(15, [](int i) { return i * 9 - 60; })).PadData();
    seed("signed_scaled_shorts", 0, signed_image.Bytes());
    test::FitsBlocks floats = test::FitsBlocks::Primary(-32, 4, 3);
    floats.End();
    for (int i = 0; i < 12; ++i) {
        // Values rise from -2 to 3.5 in steps of a half, with a NaN in place of the sixth.
        const float v = i == 5 ? NAN : static_cast<float>(i) * 0.5f - 2;
        const auto bits = std::bit_cast<std::uint32_t>(v);
        // High byte first, as FITS wants: -2 is C0 00 00 00.
        floats.Data({static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                     static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
    }
    floats.PadData();
    seed("floats_with_nan", 0, floats.Bytes());
    test::FitsBlocks cube;
    cube.Key("SIMPLE", "T").Key("BITPIX", 8).Key("NAXIS", 3).Key("NAXIS1", 4).Key("NAXIS2", 3);
    // 4 x 3 x 2 pixels of one byte make 24.
    cube.Key("NAXIS3", 2).End().Data(Bytes(24, 0x31)).PadData();
    seed("cube", 0, cube.Bytes());
    test::FitsBlocks extension;
    // With NAXIS 0 the primary has no data, so the extension's header follows directly.
    extension.Key("SIMPLE", "T").Key("BITPIX", 8).Key("NAXIS", 0).Key("EXTEND", "T").End();
    extension.Key("XTENSION", "'IMAGE   '").Key("BITPIX", 32).Key("NAXIS", 2);
    extension.Key("NAXIS1", 3).Key("NAXIS2", 2).Key("PCOUNT", 0).Key("GCOUNT", 1).End();
    extension.Data(Bytes(24, 0x01)).PadData();
    seed("image_extension", 0, extension.Bytes());
    test::FitsBlocks table;
    table.Key("SIMPLE", "T").Key("BITPIX", 8).Key("NAXIS", 0).Key("EXTEND", "T").End();
    table.Key("XTENSION", "'BINTABLE'").Key("BITPIX", 8).Key("NAXIS", 2).Key("NAXIS1", 4);
    table.Key("NAXIS2", 3).Key("PCOUNT", 0).Key("GCOUNT", 1).Key("TFIELDS", 1);
    // Each row is one 4-byte float, matching NAXIS1 4; three rows make 12 bytes. The file holds no
    // image at all.
    table.Key("TFORM1", "'1E      '").End().Data(Bytes(12, 0x40)).PadData();
    seed("table_only", 0, table.Bytes());
    seed("tile_compressed", 0, TileCompressed(scratch, RICE_1));
    seed("tile_compressed_gzip", 0, TileCompressed(scratch, GZIP_1));
    seed("not_fits", 0, Text("Width 4\nHeight 2\n"));
}

}  // namespace

// How the file is made (the first byte), the damage (four bytes), then the content.
void ParallelInflateSeeds(CorpusWriter& out) {
    Bytes sky;
    std::uint32_t state = 12345;
    for (int k = 0; k < 3000; ++k) {
        // A fixed start and wrapping unsigned arithmetic give the same noise on each run, so the
        // corpus is reproducible. Words lie between 1100 and 2123.
        state = state * 1103515245 + 12345;
        AppendWord(sky, static_cast<std::uint16_t>(1100 + ((state >> 16) & 0x3FF)));
    }
    Bytes words;
    for (int k = 0; k < 400; ++k) {
        // Two phrases repeated 400 times give long matches, the opposite of the noise above.
        for (const char ch : std::string_view(k % 3 == 0 ? "SIMPLE = T " : "NAXIS1 = 800 "))
            words.push_back(static_cast<std::uint8_t>(ch));
    }
    out.Seed("parallel_inflate", "sky_small_pieces", Concat({Bytes{0x00, 0, 0, 0, 0}, sky}));
    out.Seed("parallel_inflate", "words_fixed_codes", Concat({Bytes{0x14, 0, 0, 0, 0}, words}));
    out.Seed("parallel_inflate", "stored", Concat({Bytes{0x23, 0, 0, 0, 0}, sky}));
    out.Seed("parallel_inflate", "run_lengths", Concat({Bytes{0x16, 0, 0, 0, 0}, words}));
    // The only seed with damage bytes other than zero.
    out.Seed("parallel_inflate", "damaged", Concat({Bytes{0x00, 0x10, 0x02, 0, 0x55}, sky}));
    out.Seed("parallel_inflate", "raw_file", Bytes{0x08, 0, 0, 0, 0, 0x1F, 0x8B, 8, 0, 0, 0, 0, 0,
                                                   0,    3, 3, 0, 0, 0,    0,    0, 0, 0, 0, 0});
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // One writer serves all targets, so a single failed file anywhere makes the tool end with 1.
    CorpusWriter out{fs::path(argv[1])};
    LineReaderSeeds(out);
    TextFileSeeds(out);
    CameraHeaderSeeds(out);
    RowReaderSeeds(out);
    FitsHeaderSeeds(out);
    FitsRowsSeeds(out);
    WholeRunSeeds(out);
    // The scratch folder lies outside the corpus, so the temporary FITS file can't end up among
    // the seeds.
    StandardFitsSeeds(out, fs::temp_directory_path());
    ParallelInflateSeeds(out);
    return out.ok ? 0 : 1;
}
