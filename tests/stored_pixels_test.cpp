// Uncompressed images decoded from their stored bytes, on the cores: every BITPIX, with and
// without BSCALE, BZERO and BLANK, the floats CFITSIO treats apart (NaN and the infinities, the
// subnormal numbers and both zeros), planes of cubes, extensions, gzip content, and images large
// enough to be split over the threads. Each file is made byte by byte here and read once more
// through CFITSIO in the test; the decoder's 16-bit pixels must follow the mapping rules from
// CFITSIO's values, and its physical values must be CFITSIO's, bit for bit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <fitsio.h>
#include <zlib.h>

#include "host/fits_client/fits_decoder.h"
#include "tests/testing/case_name.h"
#include "tests/testing/decoder.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

// Holds the sum of any 64-bit stored value and an integer BZERO, and the difference of two such
// sums, without overflow or rounding; a double keeps only 53 bits. The __extension__ mark lets a
// pedantic build accept the non-standard type.
__extension__ using Int128 = __int128;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Where { kPrimary, kExtension, kGzip };

// Cases are written with designated initializers, so a new field must be named in them in
// declaration order, and one left out takes its default. The same record drives both the writer
// and the expected values, so the two cannot disagree about the file's layout.
struct StoredCase {
    const char* name;
    int bitpix = 16;
    long width = 6;
    long height = 4;
    long planes = 1;
    // Counted from 1 and must not exceed planes, since ReadWithLibrary turns it into an offset in
    // the cube.
    long plane = 1;                // the plane decoded
    // The text goes to the card as it stands and is parsed again for the expected values. A null
    // pointer means that no card is written, and then BSCALE counts as 1 and BZERO as 0.
    const char* bscale = nullptr;  // the cards' values as written, when written
    const char* bzero = nullptr;
    const char* blank = nullptr;
    // The stored value of pixel (x, y) of plane p, all from 1: for floats the value whose nearest
    // float (or double) is stored; for integers the integer.
    std::function<double(long x, long y, long p)> stored;
    Where where = Where::kPrimary;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of a dump of
// its bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

// FITS stores its numbers most significant byte first, whatever the host's order. Only the low
// `count` bytes are written, so a sign-extended negative value comes out in two's complement: -7
// with a count of 2 gives FF F9.
void PutBig(std::vector<std::uint8_t>& bytes, std::uint64_t value, int count) {
    for (int k = count - 1; k >= 0; --k)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// The loops run with x fastest, then y, then the plane, as FITS orders NAXIS1, NAXIS2 and NAXIS3.
// StoredCase::stored must be set, because an empty std::function throws when called.
std::vector<std::uint8_t> StoredBytes(const StoredCase& c) {
    std::vector<std::uint8_t> bytes;
    for (long p = 1; p <= c.planes; ++p) {
        for (long y = 1; y <= c.height; ++y) {
            for (long x = 1; x <= c.width; ++x) {
                const double v = c.stored(x, y, p);
                switch (c.bitpix) {
                case -32:
                    // The narrowing to float comes first, then the bits are taken unchanged, so
                    // that the sign of -0.0 and the subnormal numbers reach the file.
                    PutBig(bytes, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
                    break;
                case -64: PutBig(bytes, std::bit_cast<std::uint64_t>(v), 8); break;
                default:
                    // The value passes through a signed integer because converting a negative
                    // double straight to an unsigned type is undefined. BITPIX / 8 is the width in
                    // bytes, 1 for BITPIX 8 and 8 for BITPIX 64.
                    PutBig(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)),
                           c.bitpix / 8);
                }
            }
        }
    }
    return bytes;
}

std::string WriteCase(const test::TempDir& dir, const StoredCase& c) {
    test::FitsBlocks blocks;
    if (c.where == Where::kExtension) {
        // An extension needs a primary header before it. This one has NAXIS 0, so no data follow
        // it and the extension's header starts in the next block.
        blocks.Key("SIMPLE", "T").Key("BITPIX", 8).Key("NAXIS", 0).Key("EXTEND", "T").End();
        blocks.Key("XTENSION", "'IMAGE   '");
    } else {
        blocks.Key("SIMPLE", "T");
    }
    blocks.Key("BITPIX", c.bitpix).Key("NAXIS", c.planes > 1 ? 3 : 2);
    blocks.Key("NAXIS1", c.width).Key("NAXIS2", c.height);
    if (c.planes > 1) blocks.Key("NAXIS3", c.planes);
    // The standard wants these two straight after the last NAXISn card of an extension, so they
    // must stay ahead of BSCALE, BZERO and BLANK.
    if (c.where == Where::kExtension) blocks.Key("PCOUNT", 0).Key("GCOUNT", 1);
    if (c.bscale != nullptr) blocks.Key("BSCALE", c.bscale);
    if (c.bzero != nullptr) blocks.Key("BZERO", c.bzero);
    if (c.blank != nullptr) blocks.Key("BLANK", c.blank);
    const std::vector<std::uint8_t> data = StoredBytes(c);
    const std::string plain = blocks.End().Data(data).PadData().WriteTo(dir, "plain.fits");
    if (c.where != Where::kGzip) return plain;
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(plain);
    const std::string path = dir / "image.fits.gz";
    gzFile gz = gzopen(path.c_str(), "wb");
    // EXPECT and not ASSERT, as a fatal assertion returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_NE(gz, nullptr);
    EXPECT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    // Closing writes out what zlib still holds and the gzip trailer, so the file is complete only
    // after this call.
    gzclose(gz);
    return path;
}

// CFITSIO's own reading of the plane, image row 1 first: its values in double precision with
// NaN for none, and for 64-bit integers with BSCALE 1 and an integer BZERO the stored values.
struct LibraryPlane {
    std::vector<double> values;
    std::vector<long long> stored;  // 64-bit integers only
    double bzero = 0;
    bool blank = false;
    long long blank_value = 0;
};

// CFITSIO calls do nothing once the status they are handed shows an error, so the first failure is
// carried through to the single check at the end.
LibraryPlane ReadWithLibrary(const std::string& path, const StoredCase& c) {
    LibraryPlane plane;
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_image(&file, path.c_str(), READONLY, &status);
    const LONGLONG count = static_cast<LONGLONG>(c.width) * c.height;
    // CFITSIO counts elements from 1 through the whole cube. Plane 2 of a 1024 by 700 cube starts
    // at 1 x 716800 + 1 = 716801.
    const LONGLONG first = (c.plane - 1) * count + 1;
    plane.values.resize(static_cast<std::size_t>(count));
    double nan = kNan;
    int any = 0;
    // Passing the address of a NaN asks CFITSIO to put NaN where a pixel has no value, including
    // integers equal to BLANK.
    fits_read_img(file, TDOUBLE, first, count, &nan, plane.values.data(), &any, &status);
    if (c.bitpix == 64) {
        plane.stored.resize(static_cast<std::size_t>(count));
        // Overrides the header's scaling for this open file only, so the next read returns the
        // integers as stored. It must follow the read of the physical values, which needs the
        // header's scaling.
        fits_set_bscale(file, 1.0, 0.0, &status);
        // With no null value given, blank pixels arrive as their stored integer; the callers pick
        // them out by comparing with blank_value.
        fits_read_img(file, TLONGLONG, first, count, nullptr, plane.stored.data(), &any, &status);
        plane.bzero = c.bzero != nullptr ? std::stod(c.bzero) : 0.0;
        plane.blank = c.blank != nullptr;
        plane.blank_value = c.blank != nullptr ? std::stoll(c.blank) : 0;
    }
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << "CFITSIO reading " << path;
    return plane;
}

// The rules: m and M over the finite values; integers (BSCALE 1, an integer BZERO) in 0 to
// 65535 are their own pixels, anything else is floor((v - m) x 65535 / (M - m) + 0.5) clipped;
// 0 for no value and for M = m. 64-bit integers with BSCALE 1 and an integer BZERO are combined
// exactly. Rows as the picture holds them, the image's last row first.
std::vector<std::uint16_t> ExpectedPixels(const LibraryPlane& library, const StoredCase& c) {
    const double bscale = c.bscale != nullptr ? std::stod(c.bscale) : 1.0;
    const double bzero = c.bzero != nullptr ? std::stod(c.bzero) : 0.0;
    // The range of the values is not part of this test. Integers that leave 0 to 65535 are
    // stretched further down like everything else.
    const bool integers = c.bitpix > 0 && bscale == 1 && std::floor(bzero) == bzero;
    const std::size_t width = static_cast<std::size_t>(c.width);
    const std::size_t height = static_cast<std::size_t>(c.height);
    std::vector<std::uint16_t> picture(width * height);
    // Turns the index in file order into the picture's, upside down. With width 6 and height 4, k
    // = 8 is column 2 of file row 1, which lands in picture row 2 at 2 x 6 + 2 = 14.
    const auto place = [&](std::size_t k, std::uint16_t pixel) {
        picture[(height - 1 - k / width) * width + k % width] = pixel;
    };
    if (c.bitpix == 64 && integers) {
        bool any = false;
        Int128 low = 0;
        Int128 high = 0;
        const auto value = [&](std::size_t k) { return Int128{library.stored[k]} + Int128(bzero); };
        for (std::size_t k = 0; k < library.stored.size(); ++k) {
            // A blank must not widen the range, or it would change the stretch of every other
            // pixel.
            if (library.blank && library.stored[k] == library.blank_value) continue;
            // Until `any` is set, low and high hold no real value, so the first one found replaces
            // both. The flag is therefore set only after both lines have read it.
            low = any ? std::min(low, value(k)) : value(k);
            high = any ? std::max(high, value(k)) : value(k);
            any = true;
        }
        for (std::size_t k = 0; k < library.stored.size(); ++k) {
            double p = 0;
            if (!any || (library.blank && library.stored[k] == library.blank_value)) {
                p = 0;
            } else if (low >= 0 && high <= 65535) {
                p = static_cast<double>(value(k));
            } else if (high != low) {
                // The subtraction is exact and only its result is rounded to double. In
                // LongLongsCombinedExactly the values run from 89 to 93795; 46942 lies halfway,
                // 46853 of 93706, which gives 32767.5 + 0.5 and so pixel 32768.
                p = std::floor(static_cast<double>(value(k) - low) * 65535 /
                                   static_cast<double>(high - low) +
                               0.5);
            }
            place(k, static_cast<std::uint16_t>(std::clamp(p, 0.0, 65535.0)));
        }
        return picture;
    }
    // Starting from opposite infinities needs no flag: if no value is finite, m stays above big_m,
    // and every pixel becomes 0 below.
    double m = kInf;
    double big_m = -kInf;
    for (const double v : library.values) {
        if (!std::isfinite(v)) continue;
        m = std::min(m, v);
        big_m = std::max(big_m, v);
    }
    for (std::size_t k = 0; k < library.values.size(); ++k) {
        const double v = library.values[k];
        double p = 0;
        if (!std::isfinite(v) || m > big_m) {
            p = 0;
        } else if (integers && m >= 0 && big_m <= 65535) {
            // LongsInRangeAreTheirValues comes here: its values run from 101 to 30200, so 307
            // stays 307 and is not stretched.
            p = v;
        } else if (big_m != m) {
            // In ShortsWithBlankAndScaling the physical values run from -469.5 to 729.5. A stored
            // 300 is 130, which is 599.5 of 1199, and becomes pixel 32768. Equal limits skip this
            // line, which would divide by zero, and leave 0.
            p = std::floor((v - m) * 65535 / (big_m - m) + 0.5);
        }
        place(k, static_cast<std::uint16_t>(std::clamp(p, 0.0, 65535.0)));
    }
    return picture;
}

// Floats and doubles with the same bits, NaN with any NaN.
template <typename T>
bool SameValue(T a, T b) {
    // NaN is unequal even to itself, and its payload may differ between the two readings, so it is
    // settled before the bits are compared.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    // Comparing bits tells -0.0 from 0.0, which == would take as equal.
    return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
}

// A stored value cycling through the floats CFITSIO treats apart and ordinary values.
double SpecialFloat(long x, long y) {
    // 7 and 11 have no common factor, so any 11 neighbouring pixels of a row meet every case once.
    // For example, x = 1, y = 5 gives 22 % 11 = 0, a NaN.
    switch ((x * 7 + y * 3) % 11) {
    case 0: return kNan;
    case 1: return kInf;
    case 2: return -kInf;
    case 3: return 1e-40;  // subnormal as a float
    case 4: return -0.0;
    case 5: return -1e-42;  // subnormal as a float
    default: return std::sin(static_cast<double>(x) * 0.01) * 1000 + static_cast<double>(y) * 0.25;
    }
}

double SpecialDouble(long x, long y) {
    // Any 9 neighbouring pixels of a row meet every case, as 5 and 9 have no common factor: x = 1,
    // y = 5 gives 10 % 9 = 1, minus infinity.
    switch ((x * 5 + y) % 9) {
    case 0: return kNan;
    case 1: return -kInf;
    case 2: return 3e-310;  // subnormal as a double
    case 3: return -0.0;
    default: return std::cos(static_cast<double>(x) * 0.003) * 1e6 - static_cast<double>(y);
    }
}

// The values decide which rule a case exercises, so change them with care. BytesWithBlank keeps 0
// to 254 as its pixels; LongLongsWithScaling leaves the exact path because its BSCALE is 0.5. In
// SecondPlaneOfAFloatCube the other planes hold 1e30 and 3e30, so a range taken over the whole
// cube would flatten the plane under test.
const StoredCase kStoredCases[] = {
    {.name = "SignedShortsOnTheCores",
     .bitpix = 16,
     .width = 2048,
     .height = 1100,
     .stored = [](long x, long y,
                  long) { return static_cast<double>((x * 37 + y * 101) % 60000 - 30000); }},
    {.name = "ShortsWithBlankAndScaling",
     .bitpix = 16,
     .width = 1500,
     .height = 900,
     .bscale = "0.5",
     .bzero = "-20",
     .blank = "-7",
     .stored = [](long x, long y,
                  long) { return x % 13 == 0 ? -7.0 : static_cast<double>(x - y); }},
    {.name = "BytesWithBlank",
     .bitpix = 8,
     .width = 2000,
     .height = 700,
     .blank = "255",
     .stored = [](long x, long y, long) { return static_cast<double>((x + 3 * y) % 256); }},
    {.name = "FloatsOnTheCores",
     .bitpix = -32,
     .width = 2048,
     .height = 1100,
     .stored = [](long x, long y, long) { return SpecialFloat(x, y); }},
    {.name = "FloatsWithScaling",
     .bitpix = -32,
     .width = 901,
     .height = 1500,
     .bscale = "2.5",
     .bzero = "-3.25",
     .stored = [](long x, long y, long) { return SpecialFloat(x, y); }},
    {.name = "FloatsOfOneValueAndSubnormals",
     .bitpix = -32,
     .width = 43,
     .height = 30,
     .stored = [](long x, long, long) { return x % 2 == 0 ? 1e-40 : 0.0; }},
    {.name = "DoublesOnTheCores",
     .bitpix = -64,
     .width = 1200,
     .height = 1000,
     .bscale = "0.125",
     .bzero = "7",
     .stored = [](long x, long y, long) { return SpecialDouble(x, y); }},
    {.name = "DoublesInRowsLongerThanABand",
     .bitpix = -64,
     .width = 65535,
     .height = 3,
     .stored = [](long x, long y, long) { return SpecialDouble(x, y); }},
    {.name = "LongsWithBlankAndBzero",
     .bitpix = 32,
     .width = 1000,
     .height = 1000,
     .bzero = "1000",
     .blank = "-2147483648",
     .stored = [](long x, long y,
                  long) { return x == y ? -2147483648.0 : static_cast<double>(x * y - 300000); }},
    {.name = "LongsInRangeAreTheirValues",
     .bitpix = 32,
     .width = 300,
     .height = 200,
     .stored = [](long x, long y, long) { return static_cast<double>(x * 100 + y); }},
    {.name = "LongLongsCombinedExactly",
     .bitpix = 64,
     .width = 1000,
     .height = 800,
     .bzero = "-5",
     .blank = "9",
     .stored = [](long x, long y, long) { return static_cast<double>((x * 1000003 + y) % 99991); }},
    {.name = "LongLongsWithScaling",
     .bitpix = 64,
     .width = 700,
     .height = 600,
     .bscale = "0.5",
     .stored = [](long x, long y, long) { return static_cast<double>(x * y - 7000); }},
    {.name = "SecondPlaneOfAFloatCube",
     .bitpix = -32,
     .width = 1024,
     .height = 700,
     .planes = 3,
     .plane = 2,
     .stored = [](long x, long y,
                  long p) { return p == 2 ? SpecialFloat(x, y) : 1e30 * static_cast<double>(p); }},
    {.name = "TallNarrowShorts",
     .bitpix = 16,
     .width = 5,
     .height = 60000,
     .stored = [](long x, long y, long) { return static_cast<double>(y % 5000 - x * 1000); }},
    {.name = "FloatsInAnExtension",
     .bitpix = -32,
     .width = 700,
     .height = 500,
     .stored = [](long x, long y, long) { return SpecialFloat(x, y); },
     .where = Where::kExtension},
    {.name = "GzipFloatsOnTheCores",
     .bitpix = -32,
     .width = 1600,
     .height = 1000,
     .stored = [](long x, long y, long) { return SpecialFloat(x, y); },
     .where = Where::kGzip},
    {.name = "GzipShorts",
     .bitpix = 16,
     .width = 1600,
     .height = 1000,
     .stored = [](long x, long y, long) { return static_cast<double>(x * 11 - y * 13); },
     .where = Where::kGzip},
};

class StoredPixelsTest : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredPixelsTest, PixelsFollowTheRulesFromTheLibrarysValues) {
    const StoredCase& c = GetParam();
    test::TempDir dir;
    const std::string path = WriteCase(dir, c);
    const host::DecodedPlane plane = test::Decoder().DecodeFile(
        path,
        {.output = host::FitsOutput::kPixels16, .plane = static_cast<std::uint64_t>(c.plane)});
    ASSERT_EQ(plane.outcome, host::DecodedPlane::Outcome::kImage) << plane.reason;
    const std::vector<std::uint16_t> expected = ExpectedPixels(ReadWithLibrary(path, c), c);
    const std::span<const std::uint16_t> pixels = plane.pixels16();
    // Fatal, because the loop below indexes both by the same k.
    ASSERT_EQ(pixels.size(), expected.size());
    std::size_t wrong = 0;
    std::size_t first_wrong = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (pixels[k] == expected[k]) continue;
        // Mismatches are counted and only the first is kept, so a wrong rule gives one message and
        // not one for each of up to 2.2 million pixels.
        if (wrong++ == 0) first_wrong = k;
    }
    EXPECT_EQ(wrong, 0u) << "first at " << first_wrong << ": " << pixels[first_wrong]
                         << " where the rules give " << expected[first_wrong];
}

// The physical values greyview-look takes: CFITSIO's, as float for 8- and 16-bit integers and
// floats, as double for the others.
TEST_P(StoredPixelsTest, PhysicalValuesAreTheLibrarys) {
    const StoredCase& c = GetParam();
    test::TempDir dir;
    const std::string path = WriteCase(dir, c);
    const host::DecodedPlane plane = test::Decoder().DecodeFile(
        path,
        {.output = host::FitsOutput::kPhysical, .plane = static_cast<std::uint64_t>(c.plane)});
    ASSERT_EQ(plane.outcome, host::DecodedPlane::Outcome::kImage) << plane.reason;
    const LibraryPlane library = ReadWithLibrary(path, c);
    const auto width = static_cast<std::size_t>(c.width);
    const auto height = static_cast<std::size_t>(c.height);
    const bool narrow = c.bitpix == 8 || c.bitpix == 16 || c.bitpix == -32;
    // Settles the sample type before the loop, which picks values32() or values64() by `narrow`
    // alone.
    ASSERT_EQ(plane.sample(), narrow ? host::FitsSample::kF32 : host::FitsSample::kF64);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < library.values.size(); ++k) {
        // The library's values are in file order and the decoder's in picture order, so the rows
        // are reversed here as `place` does in ExpectedPixels.
        const std::size_t at = (height - 1 - k / width) * width + k % width;
        double want = library.values[k];
        // Here the sum of stored value and BZERO is made exactly and rounded to double once.
        // Int128 drops any fraction of BZERO, so a 64-bit case without BSCALE must have an integer
        // BZERO. With BSCALE written, CFITSIO's own double is the reference.
        if (c.bitpix == 64 && c.bscale == nullptr) {
            const bool blank = library.blank && library.stored[k] == library.blank_value;
            want = blank ? kNan
                         : static_cast<double>(Int128{library.stored[k]} + Int128(library.bzero));
        }
        // For narrow samples the library's double is rounded to float before the bits are
        // compared, as the decoder delivers floats there.
        const bool same = narrow ? SameValue(plane.values32()[at], static_cast<float>(want))
                                 : SameValue(plane.values64()[at], want);
        wrong += same ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredPixelsTest, testing::ValuesIn(kStoredCases),
                         test::CaseName());

}  // namespace
