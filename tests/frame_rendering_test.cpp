// The painting into display memory, through whole runs of the viewer in-process on camera
// image files in a temporary folder: the grey mapping, the block sums, the row copies and the
// bank changes, on both display back ends.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

constexpr std::size_t kScreenBytes = 800 * 600;

// A whole run on `image` with the levels of its header (two arguments): Bottom and Range as
// given, Top = Bottom + Range.
class PaintedRun {
public:
    PaintedRun(core::BuildSettings settings, test::CameraFile image, std::uint16_t bottom,
               std::uint16_t range)
        : m({"SKY.CAM", "."}, "\n"), driver(m.pc, settings) {
        // A header background above 50 is lowered by 50 as it is read.
        image.Levels(bottom > 50 ? bottom + 50 : bottom, range);
        image.WriteTo(m.dir, "SKY.CAM");
        exit_code = m.pc.dos.Execute([&] { driver.Main(); });
    }

    std::uint8_t At(int x, int y) const { return test::ScreenByte(m.pc, x, y); }

    // The banks the window was moved to by the painting: every move after the marker pixel
    // brought bank 0 back after the diagonal.
    std::vector<std::uint16_t> PaintingBanks() const {
        const auto& events = m.pc.log.events();
        std::size_t start = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind == pc::BusEvent::Kind::kWindowMove && events[i].ax == 0) {
                start = i + 1;
            }
        }
        std::vector<std::uint16_t> banks;
        for (std::size_t i = start; i < events.size(); ++i) {
            if (events[i].kind == pc::BusEvent::Kind::kWindowMove) banks.push_back(events[i].ax);
        }
        return banks;
    }

    test::MachineFixture m;
    core::ProgramDriver driver;
    int exit_code = -1;
};

core::BuildSettings Bgi(std::uint8_t zoom) {
    return {.UseVesa = false, .Zoom = zoom};
}

core::BuildSettings Vesa(std::uint8_t zoom) {
    return {.UseVesa = true, .Zoom = zoom};
}

// ---- The grey mapping and the block sums -------------------------------------------------------

struct ScreenPixel {
    int x, y;
    int value;
};

struct MappingCase {
    const char* name;
    std::uint8_t zoom;
    std::uint16_t bottom;
    std::uint16_t range;
    std::vector<std::vector<std::uint16_t>> rows;
    std::vector<ScreenPixel> expected;
};

void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::vector<std::uint16_t>> Filled(int width, int height, std::uint16_t value) {
    return std::vector<std::vector<std::uint16_t>>(
        static_cast<std::size_t>(height),
        std::vector<std::uint16_t>(static_cast<std::size_t>(width), value));
}

const MappingCase kMappingCases[] = {
    {"Zoom1Bottom100Range255",
     1,
     100,
     255,
     {{99, 100, 101, 227, 355, 356}},
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 127}, {4, 0, 255}, {5, 0, 255}}},
    {"Zoom1Bottom0Range1000",
     1,
     0,
     1000,
     {{3, 4, 999, 1000}},
     {{0, 0, 0}, {1, 0, 1}, {2, 0, 254}, {3, 0, 255}}},
    // Blocks of 2 x 2: above Top, at Top, and two whose shares are truncated one by one (3 is
    // below a quarter step on its own; the block's mean would give 3).
    {"Zoom2SaturatesAt252",
     2,
     0,
     255,
     {{65535, 65535, 255, 255, 3, 3, 4, 4}, {65535, 65535, 255, 255, 3, 3, 4, 4}},
     {{0, 0, 252}, {1, 0, 252}, {2, 0, 0}, {3, 0, 4}}},
    // Screen column 3 gathers image column 5 only.
    {"Zoom2Width5", 2, 0, 255, Filled(5, 2, 65535), {{0, 0, 252}, {1, 0, 252}, {2, 0, 126}}},
    // Image row 5 is summed but never written: screen row 3 keeps the diagonal.
    {"Zoom2Height5", 2, 0, 255, Filled(6, 5, 65535), {{2, 1, 252}, {2, 2, 2}, {0, 2, 0}}},
    {"Zoom16PaintsBlack", 16, 0, 255, Filled(32, 32, 65535), {{0, 0, 0}, {1, 1, 0}}},
    // Range 0 makes Top = Bottom: the pixel at Bottom takes 0, the one above it saturates.
    {"Range0AtBottom", 1, 100, 0, {{99, 100, 101}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 255}}},
};

class MappingTest : public testing::TestWithParam<MappingCase> {};

TEST_P(MappingTest, ScreenPixelsTakeTheSummedShares) {
    const MappingCase& c = GetParam();
    test::CameraFile image;
    image.Size(static_cast<long long>(c.rows[0].size()), static_cast<long long>(c.rows.size()));
    for (const auto& row : c.rows)
        image.Row(row);
    for (const core::BuildSettings settings : {Bgi(c.zoom), Vesa(c.zoom)}) {
        PaintedRun run(settings, image, c.bottom, c.range);
        ASSERT_EQ(run.exit_code, 0) << run.m.console.output();
        for (const ScreenPixel& p : c.expected) {
            EXPECT_EQ(run.At(p.x, p.y), p.value)
                << "(" << p.x << ", " << p.y << ")" << (settings.UseVesa ? " VESA" : " BGI");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MappingTest, testing::ValuesIn(kMappingCases), test::CaseName());

// ---- Geometry: what of the image reaches which byte of display memory ------------------------

// Image pixel (x, y), counted from 0. With the levels Bottom 0 and Range 255 its share at
// Zoom z is v div z^2.
std::uint16_t Pattern(int x, int y) {
    return static_cast<std::uint16_t>((x * 7 + y * 13) % 256);
}

test::CameraFile PatternImage(int width, int height) {
    test::CameraFile image;
    image.Size(width, height);
    image.Image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                [](int x, int y) { return Pattern(x - 1, y - 1); });
    return image;
}

// Display memory as a run on the pattern image must leave it, worked out pixel by pixel: the
// diagonal, the marker pixel, the dots of colour 1 left by the bank changes, then the blocks of
// the image that reach the screen.
std::vector<std::uint8_t> ExpectedScreen(int width, int height, int zoom) {
    std::vector<std::uint8_t> screen(kScreenBytes, 0);
    const auto at = [&](int x, int y) -> std::uint8_t& {
        return screen[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)];
    };
    for (int i = 0; i < 600; ++i)
        at(i, i) = static_cast<std::uint8_t>(i % 256);
    at(10, 20) = 30;
    const int screen_width = width == 0 ? 0 : std::min((width - 1) / zoom + 1, 800);
    const int screen_rows = std::min(height / zoom, 600);
    for (int s = 82; s <= std::min(screen_rows, 600); s += 82)
        at(s, s) = 1;
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            unsigned sum = 0;
            for (int j = y * zoom; j < (y + 1) * zoom; ++j) {
                for (int i = x * zoom; i < std::min((x + 1) * zoom, width); ++i) {
                    sum += Pattern(i, j) / static_cast<unsigned>(zoom * zoom);
                }
            }
            at(x, y) = static_cast<std::uint8_t>(sum % 256);
        }
    }
    return screen;
}

struct GeometryCase {
    const char* name;
    int width, height;
    std::uint8_t zoom;
    int banks;  // bank changes of the painting
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

const GeometryCase kGeometryCases[] = {
    {"FullScreen", 800, 600, 1, 7},
    // Row 82 fits before the boundary, yet the bank changes after it; row 164 is split 672 + 28.
    {"Width700", 700, 600, 1, 7},
    {"Width352NeverSplits", 352, 600, 1, 7},
    {"Width353SplitsRow574", 353, 600, 1, 7},
    // No byte is copied; the bank changes and their dots still happen.
    {"Width0", 0, 600, 1, 7},
    // The diagonal stays from (100, 100) on; the marker pixel is painted over.
    {"Small100x100", 100, 100, 1, 1},
    {"Cut1200x900", 1200, 900, 1, 7},
    {"Zoom2Cut1700x1300", 1700, 1300, 2, 7},
    {"Zoom3OddSize", 1000, 700, 3, 2},
    {"OneRowShortOfABank", 800, 81, 1, 0},
};

class GeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, DisplayMemoryHoldsTheImageWhereItFits) {
    const GeometryCase& c = GetParam();
    const test::CameraFile image = PatternImage(c.width, c.height);
    const std::vector<std::uint8_t> expected = ExpectedScreen(c.width, c.height, c.zoom);
    std::vector<std::uint16_t> banks;
    for (int b = 1; b <= c.banks; ++b)
        banks.push_back(static_cast<std::uint16_t>(b));

    for (const core::BuildSettings settings : {Bgi(c.zoom), Vesa(c.zoom)}) {
        SCOPED_TRACE(settings.UseVesa ? "VESA" : "BGI");
        PaintedRun run(settings, image, 0, 255);
        ASSERT_EQ(run.exit_code, 0) << run.m.console.output();
        const auto memory = run.m.pc.vga.memory();
        ASSERT_EQ(run.driver.run.Range, 255);
        std::size_t first_difference = kScreenBytes;
        for (std::size_t i = 0; i < kScreenBytes; ++i) {
            if (memory[i] != expected[i]) {
                first_difference = i;
                break;
            }
        }
        EXPECT_EQ(first_difference, kScreenBytes)
            << "pixel (" << first_difference % 800 << ", " << first_difference / 800 << ") is "
            << int{memory[first_difference]} << ", not " << int{expected[first_difference]};
        // Nothing below screen row 600.
        EXPECT_TRUE(std::all_of(memory.begin() + kScreenBytes, memory.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(run.PaintingBanks(), banks);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryTest, testing::ValuesIn(kGeometryCases), test::CaseName());

// ---- The bank changes of a full-screen image, one by one ---------------------------------------

struct BankChange {
    const char* name;
    int change;       // number of the bank change
    int split_bytes;  // of the straddling row
    int rest;         // bytes of it that start the new bank
    int bank_offset;  // after the change
    int screen_segment;
    int next_split;  // SplitBytes after the change: of the next straddling row
};

void PrintTo(const BankChange& c, std::ostream* os) {
    *os << c.name;
}

const BankChange kBankChanges[] = {
    {"AfterRow82", 1, 736, 64, 4, 0xA004, 672},    {"AfterRow164", 2, 672, 128, 8, 0xA008, 608},
    {"AfterRow246", 3, 608, 192, 12, 0xA00C, 544}, {"AfterRow328", 4, 544, 256, 16, 0xA010, 480},
    {"AfterRow410", 5, 480, 320, 20, 0xA014, 416}, {"AfterRow492", 6, 416, 384, 24, 0xA018, 352},
    {"AfterRow574", 7, 352, 448, 28, 0xA01C, 288},
};

class BankChangeTest : public testing::TestWithParam<BankChange> {};

TEST_P(BankChangeTest, SplitsTheRowAndStartsTheNextBankFurtherIn) {
    const BankChange& c = GetParam();
    const int s = 82 * c.change;  // the image ends with the straddling row
    const test::CameraFile image = PatternImage(800, s);
    std::vector<std::string> window_calls;
    for (int b = 1; b <= c.change; ++b) {
        char line[64];
        std::snprintf(line, sizeof line, "int 10h AX=4F05 BX=0000 CX=0000 DX=%04X", b * 16);
        window_calls.push_back(line);
    }

    for (const core::BuildSettings settings : {Bgi(1), Vesa(1)}) {
        SCOPED_TRACE(settings.UseVesa ? "VESA" : "BGI");
        PaintedRun run(settings, image, 0, 255);
        ASSERT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.driver.paint.BankOffset, c.bank_offset);
        EXPECT_EQ(run.driver.paint.ScreenSegment, c.screen_segment);
        EXPECT_EQ(run.driver.paint.SplitBytes, c.next_split);
        EXPECT_EQ(run.driver.paint.ScreenRow, s);

        // The straddling row: its first SplitBytes bytes end the previous bank, the rest start
        // the new one, and the byte after them is the next row's, never painted.
        const auto memory = run.m.pc.vga.memory();
        const std::size_t bank_start = std::size_t{65536} * static_cast<std::size_t>(c.change);
        const std::size_t row_start = static_cast<std::size_t>(s - 1) * 800;
        EXPECT_EQ(bank_start - row_start, static_cast<std::size_t>(c.split_bytes));
        for (int x = 0; x < 800; ++x) {
            ASSERT_EQ(memory[row_start + static_cast<std::size_t>(x)], Pattern(x, s - 1))
                << "column " << x;
        }
        EXPECT_EQ(memory[bank_start + static_cast<std::size_t>(c.rest)], 0);
        EXPECT_EQ(run.At(s, s), 1);  // the dot of the bank change

        if (settings.UseVesa) {
            // The start, then the moves of the diagonal and the marker, then the painting's.
            const std::vector<std::string> lines = test::Int10Lines(run.m.pc.log);
            const std::vector<std::string> painting(lines.end() - c.change - 1, lines.end() - 1);
            EXPECT_EQ(painting, window_calls);
            EXPECT_EQ(lines.back(), "int 10h AX=0003 BX=0000 CX=0000 DX=0000");
        } else {
            std::vector<std::uint16_t> banks;
            for (int b = 1; b <= c.change; ++b)
                banks.push_back(static_cast<std::uint16_t>(b));
            EXPECT_EQ(run.PaintingBanks(), banks);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BankChangeTest, testing::ValuesIn(kBankChanges), test::CaseName());

TEST(PaintImage, RowsAreCopiedAsBlocksNeverPixelByPixel) {
    PaintedRun run(Bgi(1), PatternImage(800, 600), 0, 255);
    ASSERT_EQ(run.exit_code, 0);
    // 600 diagonal pixels, the marker, 600 row copies, 7 extra copies at the straddling rows
    // and two plotted pixels at each of the 7 bank changes.
    EXPECT_EQ(run.m.pc.vga.window_writes(), 600u + 1 + 600 + 7 + 14);
}

// ---- Camera files that end early ---------------------------------------------------------------

TEST(PaintImage, ShortFileAnnouncingTheLargestImageRepeatsItsLastRow) {
    // 65535 x 65535 pixels announced, 100 pixels there: every screen row repeats them, and the
    // rest of each row takes the share of the zeros RowBuffer started with.
    std::vector<std::uint16_t> pixels(100);
    for (int x = 0; x < 100; ++x)
        pixels[static_cast<std::size_t>(x)] = Pattern(x, 0);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        test::CameraFile image;
        if (compressed) image.Compressed();
        image.Size(65535, 65535);
        if (compressed) {
            image.LengthWord(static_cast<std::uint16_t>(test::DeltaCode(pixels).size()));
            image.Append(test::DeltaCode(pixels));
        } else {
            image.Append(test::RawBytes(pixels));
        }
        for (const std::uint8_t zoom : {std::uint8_t{1}, std::uint8_t{3}}) {
            PaintedRun run(Bgi(zoom), image, 0, 255);
            ASSERT_EQ(run.exit_code, 0);
            for (int y : {0, 1, 299, 599}) {
                for (int x = 0; x < 800; ++x) {
                    unsigned sum = 0;
                    for (int i = x * zoom; i < (x + 1) * zoom && i < 100; ++i) {
                        sum += Pattern(i, 0) / static_cast<unsigned>(zoom * zoom);
                    }
                    ASSERT_EQ(run.At(x, y), (sum * zoom) % 256)
                        << "(" << x << ", " << y << ") zoom " << int{zoom};
                }
            }
        }
    }
}

TEST(PaintImage, RowsAfterTheEndOfARawFileRepeatItsLastPartialRow) {
    // Two whole rows of 10, then 4 pixels of the third: row 3 and every later one hold those 4
    // pixels and the last 6 of row 2.
    test::CameraFile image;
    image.Size(10, 50);
    image.Row({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    image.Row({20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
    image.Row({30, 31, 32, 33});
    PaintedRun run(Bgi(1), image, 0, 255);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.At(9, 0), 19);
    EXPECT_EQ(run.At(9, 1), 29);
    for (int y : {2, 3, 49}) {
        EXPECT_EQ(run.At(3, y), 33) << y;
        EXPECT_EQ(run.At(4, y), 24) << y;
    }
    EXPECT_EQ(run.At(3, 50), 0);  // below the image
}

// ---- Both back ends ----------------------------------------------------------------------------

TEST(PaintImage, BothBackEndsLeaveTheSameDisplayMemory) {
    const test::CameraFile image = PatternImage(640, 600);
    PaintedRun bgi(Bgi(1), image, 0, 255);
    PaintedRun vesa(Vesa(1), image, 0, 255);
    ASSERT_EQ(bgi.exit_code, 0);
    ASSERT_EQ(vesa.exit_code, 0);
    const auto a = bgi.m.pc.vga.memory();
    const auto b = vesa.m.pc.vga.memory();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

}  // namespace
