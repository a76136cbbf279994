// The standard reading's rows shared among threads: a plain unsigned 16-bit image read from its
// file and every decoded image end their runs with threads as the one-thread run of the same
// file does (display memory, the colour table, the bus log, the report, the error, the reason
// and the exit code): whole images at several Zooms and with the header's levels, files refused
// or cut short before they are opened, a file cut short once it is open, and a row that cannot
// be read, once or every time it is asked for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fitsio.h>
#include <zlib.h>

#include "core/image_rows.h"
#include "core/program_driver.h"
#include "host/fits_client/standard_fits_reading.h"
#include "tests/testing/case_name.h"
#include "tests/testing/decoder.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/support.h"

namespace {

using PlainImages = host::StandardFitsReading::PlainImages;

enum class Kind {
    kPlain,         // unsigned 16-bit, read from the file
    kPlainDecoded,  // the same file through the decoder
    kSigned,        // BITPIX 16 without BZERO: stretched by the decoder
    kFloat,         // BITPIX -32
    kGzip,          // the plain file compressed whole
    kTiles,         // the plain file tile-compressed (Rice)
    kTableOnly,     // no image at all: refused
};

// A sky with structure at every scale, so that the levels and each block's sum depend on every
// row: a gradient, a few bright spots and noise, over most of the 16-bit range.
double Sky(long x, long y) {
    auto h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    std::uint32_t v = 1200 + 3 * static_cast<std::uint32_t>(x) + 5 * static_cast<std::uint32_t>(y);
    v += h % 700;
    if (h % 97 == 0) v += 30000 + h % 20000;
    return static_cast<double>(static_cast<std::uint16_t>(v));
}

struct Case {
    const char* name;
    Kind kind;
    long width;
    long height;
    std::uint8_t zoom;  // 0: the smallest that shows the whole image
    int exit_code = 0;
    bool header_levels = false;
    std::size_t cut_to = SIZE_MAX;         // the file ends after this many bytes before it is read
    std::size_t cut_when_open = SIZE_MAX;  // and after this many once it is open
    std::uint32_t bad_row = 0;             // a picture row that cannot be read
    bool bad_row_once = false;             // only in the bands: read one by one, it is there
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"PlainZoom1", Kind::kPlain, 1000, 700, 1},
    {"PlainZoom3RowsNotAMultiple", Kind::kPlain, 901, 1301, 3},
    {"PlainFitZoom", Kind::kPlain, 2000, 900, 0},
    {"PlainHeaderLevels", Kind::kPlain, 900, 650, 2, 0, true},
    {"PlainThroughTheDecoder", Kind::kPlainDecoded, 1000, 700, 0},
    {"Signed", Kind::kSigned, 700, 900, 2},
    {"Float", Kind::kFloat, 850, 620, 0},
    {"FloatHeaderLevels", Kind::kFloat, 850, 620, 1, 0, true},
    {"Gzip", Kind::kGzip, 640, 480, 1},
    {"TileCompressed", Kind::kTiles, 1200, 333, 0},
    {"Refused", Kind::kTableOnly, 0, 0, 1},
    // Refused too: its data end before the image does.
    {"PlainCutShort", Kind::kPlain, 1000, 700, 1, 0, false, 2880 + 2 * 1000 * 300},
    // The top of the picture is the end of the file: its first row fails, whichever pass.
    {"PlainCutOnceOpen", Kind::kPlain, 1000, 700, 1, 100, false, SIZE_MAX, 2880 + 2 * 1000 * 300},
    {"PlainHeaderLevelsCutOnceOpen", Kind::kPlain, 1000, 700, 2, 100, true, SIZE_MAX,
     2880 + 2 * 1000 * 300},
    {"PlainUnreadableRow", Kind::kPlain, 1000, 700, 1, 100, false, SIZE_MAX, SIZE_MAX, 433},
    {"PlainHeaderLevelsUnreadableRow", Kind::kPlain, 1000, 1400, 2, 100, true, SIZE_MAX, SIZE_MAX,
     901},
    {"DecodedUnreadableRow", Kind::kFloat, 850, 620, 0, 100, false, SIZE_MAX, SIZE_MAX, 300},
    {"PlainRowUnreadableOnce", Kind::kPlain, 1000, 700, 1, 0, false, SIZE_MAX, SIZE_MAX, 433, true},
};

void Check(int status, const std::string& what) {
    if (status == 0) return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    ADD_FAILURE() << "CFITSIO " << what << ": " << text << " (status " << status << ")";
}

void GzipFile(const std::string& from, const std::string& to) {
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(from);
    gzFile gz = gzopen(to.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    gzclose(gz);
}

void TileCompressFile(const std::string& from, const std::string& to) {
    int status = 0;
    fitsfile* in = nullptr;
    fitsfile* out = nullptr;
    fits_open_diskfile(&in, from.c_str(), READONLY, &status);
    fits_create_diskfile(&out, to.c_str(), &status);
    fits_set_compression_type(out, RICE_1, &status);
    fits_img_compress(in, out, &status);
    Check(status, "compress " + from);
    status = 0;
    fits_close_file(out, &status);
    fits_close_file(in, &status);
}

// The file of the case in `dir`, by its full path.
std::string WriteImage(const test::TempDir& dir, const Case& c) {
    if (c.kind == Kind::kTableOnly) {
        int status = 0;
        fitsfile* file = nullptr;
        const std::string path = dir / "table.fits";
        fits_create_diskfile(&file, path.c_str(), &status);
        fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
        const char* type[] = {"X"};
        const char* form[] = {"J"};
        fits_create_tbl(file, BINARY_TBL, 0, 1, const_cast<char**>(type), const_cast<char**>(form),
                        nullptr, nullptr, &status);
        Check(status, "write " + path);
        status = 0;
        fits_close_file(file, &status);
        return path;
    }
    test::FitsImage image{.axes = {c.width, c.height}};
    switch (c.kind) {
    case Kind::kSigned: image.pixel = [](long x, long y) { return Sky(x, y) / 2 - 9000; }; break;
    case Kind::kFloat:
        image.bitpix = -32;
        image.pixel = [](long x, long y) { return std::sqrt(Sky(x, y)) * 0.37 - 5; };
        break;
    default:
        image.bitpix = test::kUnsignedShortImage;
        image.pixel = Sky;
        break;
    }
    const std::string path = test::WriteFitsImage(dir, "sky.fits", image);
    if (c.cut_to != SIZE_MAX) test::CutFile(path, c.cut_to);
    if (c.kind == Kind::kGzip) {
        GzipFile(path, dir / "sky.fits.gz");
        return dir / "sky.fits.gz";
    }
    if (c.kind == Kind::kTiles) {
        TileCompressFile(path, dir / "sky.fits.fz");
        return dir / "sky.fits.fz";
    }
    return path;
}

// The host's reading, with a row that fails as a failing disk would make it fail: in the
// threads' shared reads, and unless `once`, in the reads one by one too.
class UnreadableRow final : public pc::StandardFits {
public:
    UnreadableRow(pc::StandardFits& reading, std::uint32_t row, bool once)
        : reading_(reading), row_(row), once_(once) {}

    Found Open(std::string_view name, std::uint16_t& width, std::uint16_t& height,
               std::string& reason) override {
        return reading_.Open(name, width, height, reason);
    }

    bool ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels, std::string& reason) override {
        if (row == row_ && !once_) {
            reason = "row " + std::to_string(row) + " is unreadable";
            return false;
        }
        return reading_.ReadRow(row, pixels, reason);
    }

    bool SharesRows() const override { return reading_.SharesRows(); }

    bool ReadSharedRows(std::uint32_t first, std::uint32_t count,
                        std::span<std::uint16_t> pixels) const override {
        return (row_ < first || row_ >= first + count) &&
               reading_.ReadSharedRows(first, count, pixels);
    }

    void Close() override { reading_.Close(); }

private:
    pc::StandardFits& reading_;
    std::uint32_t row_;
    bool once_;
};

// One run of the program over the image, as the test compares it.
struct Outcome {
    int exit_code = -1;
    std::vector<std::uint8_t> memory;
    std::vector<pc::Vga::Rgb> dac;
    std::vector<std::string> log;
    std::string output, error, reason;
    bool bands = false;  // the open image's rows could be shared
};

Outcome RunOnce(const std::string& path, const Case& c, unsigned threads) {
    std::vector<std::string> arguments = {path};
    if (c.header_levels) arguments.emplace_back(".");
    test::MachineFixture m(arguments, "x\n\n");
    host::StandardFitsReading reading(test::Decoder(), nullptr,
                                      c.kind == Kind::kPlainDecoded
                                          ? PlainImages::kThroughTheDecoder
                                          : PlainImages::kFromTheFile);
    UnreadableRow standard(reading, c.bad_row, c.bad_row_once);
    m.pc.standard_fits = &standard;
    // Every image here is large enough for all its threads.
    core::ProgramDriver driver(m.pc, {.UseVesa = false,
                                      .Zoom = c.zoom == 0 ? std::uint8_t{1} : c.zoom,
                                      .FitZoom = c.zoom == 0,
                                      .Threads = threads,
                                      .PixelsPerThread = 1});
    Outcome outcome;
    driver.image_opened = [&](const core::ImageReaders& readers, const core::BuildSettings&) {
        outcome.bands = core::PlacesOfRows(readers.run, driver.levels, readers.fits, readers.rows,
                                           m.pc.dos, readers.run.Height)
                            .has_value();
        if (c.cut_when_open != SIZE_MAX) test::CutFile(path, c.cut_when_open);
    };
    outcome.exit_code = m.pc.dos.Execute([&] { driver.Main(); });
    const auto memory = m.pc.vga.memory();
    outcome.memory.assign(memory.begin(), memory.end());
    outcome.dac.assign(m.pc.vga.dac().begin(), m.pc.vga.dac().end());
    for (const pc::BusEvent& event : m.pc.log.events())
        outcome.log.push_back(event.Text());
    outcome.output = m.console.output();
    outcome.error = m.console.error();
    outcome.reason = driver.rows.state.StandardReason;
    return outcome;
}

void ExpectSameRun(const Outcome& threaded, const Outcome& alone) {
    EXPECT_EQ(threaded.exit_code, alone.exit_code);
    EXPECT_EQ(threaded.output, alone.output);
    EXPECT_EQ(threaded.error, alone.error);
    EXPECT_EQ(threaded.reason, alone.reason);
    ASSERT_EQ(threaded.memory.size(), alone.memory.size());
    for (std::size_t i = 0; i < alone.memory.size(); ++i) {
        if (threaded.memory[i] != alone.memory[i]) {
            ADD_FAILURE() << "display memory differs first at byte " << i << " (screen row "
                          << i / 800 + 1 << ", column " << i % 800 + 1 << ")";
            break;
        }
    }
    EXPECT_TRUE(threaded.dac == alone.dac) << "the colour table differs";
    EXPECT_EQ(threaded.log, alone.log);
}

class StandardThreadsTest : public testing::TestWithParam<Case> {};

TEST_P(StandardThreadsTest, EndsAsTheOneThreadRun) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    const Case& c = GetParam();
    test::TempDir dir;
    const std::string path = WriteImage(dir, c);
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    const Outcome alone = RunOnce(path, c, 1);
    ASSERT_EQ(alone.exit_code, c.exit_code) << alone.error;
    // Every image that opens shares its rows; the refused ones show none.
    const bool refused = c.kind == Kind::kTableOnly || c.cut_to != SIZE_MAX;
    EXPECT_EQ(alone.bands, !refused);
    EXPECT_EQ(alone.output == "Bottom:    0  Range:  255\n", refused && !c.header_levels)
        << alone.output;
    if (c.exit_code == 100) {
        EXPECT_EQ(alone.error, "Runtime error 100 at ReadImageRow.\n");
        EXPECT_NE(alone.reason, "");
    }
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // A file cut once open is whole again for each run.
        if (c.cut_when_open != SIZE_MAX) dir.Write("sky.fits", bytes);
        ExpectSameRun(RunOnce(path, c, threads), alone);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StandardThreadsTest, testing::ValuesIn(kCases), test::CaseName());

// Any run of rows read at once is the rows ReadRow reads one by one: a plain image's rows, which
// stand in the file in the other order, and a decoded image's; rows beyond the image are refused.
TEST(StandardSharedRows, AreTheRowsOneByOne) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const std::string path = test::WriteFitsImage(
        dir, "sky.fits", {.bitpix = test::kUnsignedShortImage, .axes = {37, 11}, .pixel = Sky});
    for (const PlainImages plain : {PlainImages::kFromTheFile, PlainImages::kThroughTheDecoder}) {
        SCOPED_TRACE(plain == PlainImages::kFromTheFile ? "from the file" : "decoded");
        host::StandardFitsReading reading(test::Decoder(), nullptr, plain);
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::string reason;
        ASSERT_EQ(reading.Open(path, width, height, reason), pc::StandardFits::Found::kImage)
            << reason;
        ASSERT_TRUE(reading.SharesRows());
        std::vector<std::uint16_t> one_by_one(std::size_t{width} * height);
        for (std::uint32_t row = 1; row <= height; ++row) {
            ASSERT_TRUE(reading.ReadRow(
                row, std::span(one_by_one).subspan(std::size_t{row - 1} * width, width), reason));
        }
        for (const std::uint32_t count : {1u, 2u, 3u, 6u, 11u}) {
            for (std::uint32_t first = 1; first + count <= height + 1u; ++first) {
                std::vector<std::uint16_t> rows(std::size_t{width} * count);
                ASSERT_TRUE(reading.ReadSharedRows(first, count, rows));
                EXPECT_TRUE(std::equal(rows.begin(), rows.end(),
                                       one_by_one.begin() + std::ptrdiff_t{first - 1} * width))
                    << count << " rows from row " << first;
            }
        }
        std::vector<std::uint16_t> rows(std::size_t{width} * 2);
        EXPECT_FALSE(reading.ReadSharedRows(0, 1, rows));
        EXPECT_FALSE(reading.ReadSharedRows(height, 2, rows));
        EXPECT_FALSE(reading.ReadSharedRows(1, 3, rows)) << "more rows than the pixels hold";
        reading.Close();
    }
}

// The binary on a plain and a decoded image large enough for four threads, fitted to the
// screen so that the painting takes them too: the capture, the report and standard error are
// those of GREYVIEW_THREADS=1.
TEST(StandardThreadsBinary, CaptureAndReportAsWithOneThread) {
    GREYVIEW_REQUIRE(test::kHaveCfitsio, "libcfitsio-dev");
    test::TempDir dir;
    const std::string plain = test::WriteFitsImage(
        dir, "plain.fits",
        {.bitpix = test::kUnsignedShortImage, .axes = {2100, 2050}, .pixel = Sky});
    const std::string decoded = test::WriteFitsImage(
        dir, "float.fits", {.bitpix = -32, .axes = {2100, 2050}, .pixel = [](long x, long y) {
                                return std::log(Sky(x, y));
                            }});
    for (const std::string& path : {plain, decoded}) {
        SCOPED_TRACE(path);
        std::vector<test::ProcessResult> results;
        std::vector<std::vector<std::uint8_t>> captures;
        for (const char* threads : {"1", "4"}) {
            const std::string capture = dir / (std::string("capture-") + threads + ".png");
            results.push_back(test::RunGreyview({path, test::BinaryDir()},
                                                {.stdin_text = "x\n\n",
                                                 .env = {{"GREYVIEW_FITS", "standard"},
                                                         {"GREYVIEW_SCREEN", "none"},
                                                         {"GREYVIEW_ZOOM", "fit"},
                                                         {"GREYVIEW_THREADS", threads},
                                                         {"GREYVIEW_CAPTURE", capture}}}));
            captures.push_back(test::ReadFileBytes(capture));
        }
        EXPECT_EQ(results[0].exit_code, 0) << results[0].err;
        EXPECT_NE(results[0].out, "Bottom:    0  Range:  255\n");
        EXPECT_EQ(results[1].exit_code, results[0].exit_code);
        EXPECT_EQ(results[1].out, results[0].out);
        EXPECT_EQ(results[1].err, results[0].err);
        EXPECT_FALSE(captures[0].empty());
        EXPECT_TRUE(captures[1] == captures[0]) << "the captures differ";
    }
}

}  // namespace
