// A large image's rows shared among threads: every run with threads ends as the one-thread run
// of the same image does (display memory, the colour table, the bus log, the report, the error
// and the exit code), whether it takes the bands or falls back to the rows one by one, and the
// bands are taken exactly where the rows can be read in any order.
#include "core/image_rows.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"

namespace {

enum class Form {
    kRaw,
    kCompressed,
    kFits,
    kFitsOddRows,  // BITPIX 8 and an odd NAXIS1: rows of an odd number of bytes
};

// A sky with structure at every scale, so that the levels and each block's sum depend on every
// row: a gradient, a few bright spots and noise, over most of the 16-bit range.
std::uint16_t Pixel(int x, int y) {
    auto h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    std::uint32_t v = 1200 + 3 * static_cast<std::uint32_t>(x) + 5 * static_cast<std::uint32_t>(y);
    v += h % 700;
    if (h % 97 == 0) v += 30000 + h % 20000;
    return static_cast<std::uint16_t>(v);
}

struct Case {
    const char* name;
    Form form;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t zoom;  // 0: the smallest that shows the whole image
    bool header_levels = false;
    std::size_t cut_to = SIZE_MAX;  // the file ends after this many bytes
    // Camera rows whose coded form an earlier row's bytes complete: the one-by-one path only.
    bool stale_rows = false;
    bool bands_for_levels = false;  // expected: the rows have places for the histogram pass
    bool bands_for_painting = false;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const char* NameOf(Form form) {
    return form == Form::kFits || form == Form::kFitsOddRows ? "IMAGE.FIT" : "IMAGE.CAM";
}

std::vector<std::uint8_t> ImageBytes(const Case& c) {
    if (c.form == Form::kFits || c.form == Form::kFitsOddRows) {
        std::vector<std::uint8_t> bytes;
        if (c.form == Form::kFits) {
            bytes = test::FitsBlocks::ViewerImage(c.width, c.height, Pixel).Bytes();
        } else {
            // Rows of 2 Width + 1 bytes, whose pixels start at odd places.
            std::vector<std::uint8_t> data(std::size_t{2u * c.width + 1} * c.height);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(Pixel(static_cast<int>(i % 977), 0) >> 3);
            bytes = test::FitsBlocks::Primary(8, 2 * c.width + 1, c.height)
                        .End()
                        .Data(data)
                        .PadData()
                        .Bytes();
        }
        if (bytes.size() > c.cut_to) bytes.resize(c.cut_to);
        return bytes;
    }
    test::CameraFile camera;
    if (c.form == Form::kCompressed) camera.Compressed();
    camera.Size(c.width, c.height).Levels(1500, 2000);
    if (c.stale_rows) {
        // Row 2 ends in an escape whose value bytes lie beyond it: they are row 1's.
        camera.Image(c.width, 1, Pixel).CodedRowBytes({0x10, 0x20, 0x01, 0x80});
        camera.Image(c.width, static_cast<std::uint16_t>(c.height - 2), Pixel);
    } else {
        camera.Image(c.width, c.height, Pixel);
    }
    if (c.cut_to != SIZE_MAX) camera.CutTo(c.cut_to);
    return camera.Bytes();
}

const Case kCases[] = {
    {"RawZoom1", Form::kRaw, 300, 200, 1, false, SIZE_MAX, false, true, true},
    {"RawWiderAndTallerThanTheScreen", Form::kRaw, 1000, 700, 1, false, SIZE_MAX, false, true,
     true},
    {"RawZoom3RowsNotAMultiple", Form::kRaw, 301, 1301, 3, false, SIZE_MAX, false, true, true},
    {"RawFitZoom", Form::kRaw, 2000, 900, 0, false, SIZE_MAX, false, true, true},
    {"RawHeaderLevels", Form::kRaw, 400, 300, 2, true, SIZE_MAX, false, true, true},
    {"RawHeaderLevelsZoom1", Form::kRaw, 900, 650, 1, true, SIZE_MAX, false, true, true},
    {"RawCutHalfwayThroughARow", Form::kRaw, 300, 200, 1, false, 2048 + 2 * 300 * 150 + 301},
    {"RawCutBeforeTheRows", Form::kRaw, 300, 200, 1, false, 2000},
    {"FitsZoom1", Form::kFits, 500, 400, 1, false, SIZE_MAX, false, true, true},
    {"FitsZoom4", Form::kFits, 900, 2500, 4, false, SIZE_MAX, false, true, true},
    {"FitsRowsOfAnOddLength", Form::kFitsOddRows, 400, 300, 1, false, SIZE_MAX, false, true, true},
    {"FitsCutShort", Form::kFits, 500, 400, 1, false, 2880 + 2 * 500 * 300},
    {"CompressedZoom1", Form::kCompressed, 400, 300, 1, false, SIZE_MAX, false, true, true},
    {"CompressedZoom2", Form::kCompressed, 901, 777, 2, false, SIZE_MAX, false, true, true},
    // The header's levels: no histogram pass, the painting finds the rows itself.
    {"CompressedHeaderLevels", Form::kCompressed, 400, 300, 1, true, SIZE_MAX, false, true, true},
    {"CompressedCutShort", Form::kCompressed, 400, 300, 1, false, 2048 + 100000},
    {"CompressedHeaderLevelsRowTakingAnEarlierRowsBytes", Form::kCompressed, 400, 300, 1, true,
     SIZE_MAX, true, true, false},
    // Its rows lie whole in the file, but the bands find that one is not its own.
    {"CompressedRowTakingAnEarlierRowsBytes", Form::kCompressed, 400, 300, 1, false, SIZE_MAX, true,
     true, false},
};

// One run of the program over the image, as the test compares it.
struct Outcome {
    int exit_code = -1;
    std::vector<std::uint8_t> memory;
    std::vector<pc::Vga::Rgb> dac;
    std::vector<std::string> log;
    std::string output, error;
};

Outcome RunOnce(const std::vector<std::uint8_t>& bytes, const Case& c, unsigned threads,
                std::optional<std::uint64_t> bad_byte = std::nullopt) {
    std::vector<std::string> arguments = {NameOf(c.form)};
    if (c.header_levels) arguments.emplace_back(".");
    test::MemoryMachineFixture m(arguments, "x\n\n");
    m.files.Add(NameOf(c.form), bytes);
    if (bad_byte) m.files.FailReadsOf(NameOf(c.form), *bad_byte);
    // Every image here is large enough for all its threads.
    const core::BuildSettings build = {.UseVesa = false,
                                       .Zoom = c.zoom == 0 ? std::uint8_t{1} : c.zoom,
                                       .FitZoom = c.zoom == 0,
                                       .Threads = threads,
                                       .PixelsPerThread = 1};
    Outcome outcome;
    outcome.exit_code = core::RunProgram(m.pc, build);
    const auto memory = m.pc.vga.memory();
    outcome.memory.assign(memory.begin(), memory.end());
    outcome.dac.assign(m.pc.vga.dac().begin(), m.pc.vga.dac().end());
    for (const pc::BusEvent& event : m.pc.log.events())
        outcome.log.push_back(event.Text());
    outcome.output = m.console.output();
    outcome.error = m.console.error();
    return outcome;
}

void ExpectSameRun(const Outcome& threaded, const Outcome& alone) {
    EXPECT_EQ(threaded.exit_code, alone.exit_code);
    EXPECT_EQ(threaded.output, alone.output);
    EXPECT_EQ(threaded.error, alone.error);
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

class ThreadedRunTest : public testing::TestWithParam<Case> {};

TEST_P(ThreadedRunTest, EndsAsTheOneThreadRun) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t> bytes = ImageBytes(c);
    const Outcome alone = RunOnce(bytes, c, 1);
    ASSERT_EQ(alone.exit_code,
              c.form != Form::kRaw && c.form != Form::kCompressed && c.cut_to != SIZE_MAX ? 100 : 0)
        << alone.error;
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ExpectSameRun(RunOnce(bytes, c, threads), alone);
    }
}

// A place of the file that cannot be read, in the middle of the rows: the threads end the run
// where the rows one by one do, with that row's screen rows written and no later one.
TEST_P(ThreadedRunTest, AnUnreadablePlaceEndsItAsTheOneThreadRun) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t> bytes = ImageBytes(c);
    const std::uint64_t bad_byte = std::min(bytes.size(), c.cut_to) * 3 / 5;
    const Outcome alone = RunOnce(bytes, c, 1, bad_byte);
    ASSERT_EQ(alone.exit_code, 100);
    ExpectSameRun(RunOnce(bytes, c, 4, bad_byte), alone);
}

// The bands are taken exactly for the images whose rows stand whole in the file; for a
// compressed file once its rows are found, and for its painting only once the histogram pass has
// found each row whole and its own.
TEST_P(ThreadedRunTest, BandsWhereTheRowsCanBeReadInAnyOrder) {
    const Case& c = GetParam();
    test::MemoryMachineFixture m({NameOf(c.form)});
    m.files.Add(NameOf(c.form), ImageBytes(c));
    core::ProgramDriver driver(m.pc, {.UseVesa = false, .Zoom = 1});
    ASSERT_NE(driver.readers.Open(NameOf(c.form)), core::ImageSource::kNone);
    const auto places = [&] {
        return core::PlacesOfRows(driver.run, driver.levels, driver.fits, driver.rows, m.pc.dos,
                                  driver.run.Height)
            .has_value();
    };
    if (c.form != Form::kCompressed) {
        EXPECT_EQ(places(), c.bands_for_levels);
        EXPECT_EQ(places(), c.bands_for_painting);
        return;
    }
    EXPECT_FALSE(places()) << "before the rows are found";
    driver.levels.RowStarts = core::FindCodedRowStarts(m.pc.dos, driver.run);
    EXPECT_EQ(places(), c.bands_for_levels);
    driver.settings.Threads = 1;
    driver.FindAutoLevels();
    EXPECT_EQ(places(), c.bands_for_painting);
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadedRunTest, testing::ValuesIn(kCases), test::CaseName());

TEST(ThreadsFor, TheSquareRootOfTheSharesOfPixelsUpToTheCap) {
    const core::BuildSettings settings = {.Threads = 8, .PixelsPerThread = 1000};
    EXPECT_EQ(core::ThreadsFor(0, settings), 1u);
    EXPECT_EQ(core::ThreadsFor(7999, settings), 1u);
    EXPECT_EQ(core::ThreadsFor(8000, settings), 2u);
    EXPECT_EQ(core::ThreadsFor(15999, settings), 3u);
    EXPECT_EQ(core::ThreadsFor(48999, settings), 6u);
    EXPECT_EQ(core::ThreadsFor(49000, settings), 7u);
    EXPECT_EQ(core::ThreadsFor(1000000, settings), 8u);
    EXPECT_EQ(core::ThreadsFor(1000000, {.Threads = 1, .PixelsPerThread = 1000}), 1u);
    // The build's own share: one thread below 2 Mpixel, 8 at 4096 x 4096, all 15 at 8992 x 8192.
    const core::BuildSettings build = {.Threads = 15};
    EXPECT_EQ(core::ThreadsFor(std::uint64_t{2047} * 1024, build), 1u);
    EXPECT_EQ(core::ThreadsFor(std::uint64_t{2048} * 1024, build), 2u);
    EXPECT_EQ(core::ThreadsFor(std::uint64_t{2048} * 2048, build), 4u);
    EXPECT_EQ(core::ThreadsFor(std::uint64_t{4096} * 4096, build), 8u);
    EXPECT_EQ(core::ThreadsFor(std::uint64_t{8992} * 8192, build), 15u);
}

}  // namespace
