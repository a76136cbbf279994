// The standard FITS reading: files written here with CFITSIO in every form a user meets (each
// BITPIX, BZERO and BSCALE, BLANK and NaN, cubes, extensions, gzip and tile compression), read
// through the host's reading and checked against pixels worked out here from the mapping rules;
// the files it refuses and why; names that CFITSIO's own syntax would read otherwise; and whole
// runs of the binary, whose screen and report match the same picture stored the original way.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <fitsio.h>
#include <zlib.h>

#include "host/fits_client/plain_image.h"
#include "host/fits_client/standard_fits_reading.h"
#include "host/posix.h"
#include "pc/dos/console.h"
#include "tests/testing/case_name.h"
#include "tests/testing/decoder.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

// Where WriteStored puts the image. kPrimary and kGzip both write it into the primary HDU, the
// latter compressing the finished file afterwards; kExtension and kTileCompressed first write an
// empty primary, so the image comes second in the file.
enum class Placement { kPrimary, kExtension, kTileCompressed, kGzip };

// An image as stored: BITPIX, axes, the scaling keywords and the stored value of each pixel.
struct StoredImage {
    // Signed as FITS counts it: 8, 16, 32 and 64 are integers, -32 and -64 floating point.
    // ExpectedPicture relies on the sign to tell the two kinds apart.
    int bitpix = 16;
    std::vector<long> axes = {6, 4};
    // Physical value = bzero + bscale x stored. WriteStored leaves a keyword out where it has its
    // default of 1 or 0, so the default cases also cover headers without the cards.
    double bscale = 1;
    double bzero = 0;
    // A stored value, compared before BZERO and BSCALE are applied. With BZERO 32768 a blank of
    // -32768 marks the pixels that would otherwise have the physical value 0.
    std::optional<long long> blank = {};
    // Stored value of pixel (x, y) of plane `plane`, all from 1; 0 everywhere when empty.
    std::function<double(double x, double y, double plane)> stored = {};
    Placement placement = Placement::kPrimary;
    std::vector<long> tile = {};  // of a tile-compressed image: its tile's sides (rows by default)
    int compression = RICE_1;
};

// The product of the axes from the third on: {5, 3, 2, 2} gives 2 x 2 = 4. With one or two axes
// the loop does not run and the answer is 1.
long PlaneCount(const StoredImage& image) {
    long planes = 1;
    for (std::size_t k = 2; k < image.axes.size(); ++k)
        planes *= image.axes[k];
    return planes;
}

// CFITSIO calls pass a status along and do nothing more once it is nonzero, so one check after a
// chain of calls reports the first failure among them. The failure is not fatal: the helper that
// called goes on, and the test is marked failed in the end.
void Check(int status, const std::string& what) {
    if (status == 0) return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    ADD_FAILURE() << "CFITSIO " << what << ": " << text << " (status " << status << ")";
}

// Writes `image` with CFITSIO; a gzip-compressed file is the plain one run through zlib.
std::string WriteStored(const test::TempDir& dir, const std::string& name,
                        const StoredImage& image) {
    // A gzip file's plain form gets a name of its own, as the compressed one is written under
    // `name` while the plain bytes are still needed.
    const std::string plain =
        image.placement == Placement::kGzip ? dir / (name + ".plain") : dir / name;
    int status = 0;
    fitsfile* file = nullptr;
    // The diskfile call takes the path literally, without CFITSIO's extended file name syntax. The
    // calls below share `status`, so a failure here makes them idle and is reported at the end of
    // the chain.
    fits_create_diskfile(&file, plain.c_str(), &status);
    // An image of no axes makes the empty primary HDU. Tile compression stores its image as a
    // binary table, a form FITS allows in an extension and not in the primary.
    if (image.placement == Placement::kExtension || image.placement == Placement::kTileCompressed) {
        fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
    }
    // Compression type and tile sides apply to images created after they are set, so this stands
    // after the empty primary and before the fits_create_img call for the real image.
    if (image.placement == Placement::kTileCompressed) {
        fits_set_compression_type(file, image.compression, &status);
        if (!image.tile.empty()) {
            // A copy, as CFITSIO takes the sides through a pointer to non-const. With no sides
            // given, its own default stands: one tile to a row.
            std::vector<long> tile = image.tile;
            fits_set_tile_dim(file, static_cast<int>(tile.size()), tile.data(), &status);
        }
    }
    // The tile compressor takes 16-bit pixels only as shorts, and unsigned ones only through
    // its own image type, which writes BZERO 32768 itself.
    const bool tiles = image.placement == Placement::kTileCompressed;
    const bool unsigned_tiles = tiles && image.bitpix == 16 && image.bzero == 32768;
    std::vector<long> axes = image.axes;
    // USHORT_IMG is CFITSIO's name for BITPIX 16 with BZERO 32768, not a BITPIX value itself; in
    // the other cases the image's own BITPIX is passed. The scaling cards follow afterwards, since
    // they belong to the header this call begins.
    fits_create_img(file, unsigned_tiles ? USHORT_IMG : image.bitpix, static_cast<int>(axes.size()),
                    axes.data(), &status);
    double bscale = image.bscale;
    double bzero = image.bzero;
    if (bscale != 1) fits_write_key(file, TDOUBLE, "BSCALE", &bscale, nullptr, &status);
    // For unsigned tiles the image type has already put the BZERO card in, so a second one is not
    // written.
    if (bzero != 0 && !unsigned_tiles) {
        fits_write_key(file, TDOUBLE, "BZERO", &bzero, nullptr, &status);
    }
    if (image.blank) {
        LONGLONG blank = *image.blank;
        fits_write_key(file, TLONGLONG, "BLANK", &blank, nullptr, &status);
    }
    // This sets the scaling CFITSIO applies on writing to 1 and 0 and leaves the header cards
    // alone. Without it, values could be taken as physical ones and run backwards through BZERO
    // and BSCALE. Unsigned tiles keep the library's scaling, because they are handed over as
    // physical values below.
    if (!unsigned_tiles) fits_set_bscale(file, 1.0, 0.0, &status);  // values stored as they are
    const long width = axes[0];
    const long height = axes.size() > 1 ? axes[1] : 1;  // a one-axis image is one row
    std::vector<double> values;
    // FITS order: x runs fastest, then y, then the plane, with image row 1 first. A cube's planes
    // thus lie one after the other in `values`, and one write call stores them all.
    for (long plane = 1; plane <= PlaneCount(image); ++plane) {
        for (long y = 1; y <= height; ++y) {
            for (long x = 1; x <= width; ++x)
                values.push_back(image.stored
                                     ? image.stored(static_cast<double>(x), static_cast<double>(y),
                                                    static_cast<double>(plane))
                                     : 0.0);
        }
    }
    const auto count = static_cast<LONGLONG>(values.size());
    // Here CFITSIO expects physical values and subtracts 32768 itself, so the stored ones are
    // lifted first: a stored -31267 is handed over as 1501 and lands in the file as -31267 again.
    // The stored values must lie in -32768 to 32767 for the cast to hold them.
    if (unsigned_tiles) {
        std::vector<unsigned short> physical;
        for (const double v : values)
            physical.push_back(static_cast<unsigned short>(v + 32768));
        fits_write_img(file, TUSHORT, 1, count, physical.data(), &status);
    } else if (tiles && image.bitpix == 16) {
        std::vector<short> shorts;
        for (const double v : values)
            shorts.push_back(static_cast<short>(v));
        fits_write_img(file, TSHORT, 1, count, shorts.data(), &status);
    } else {
        // CFITSIO converts the doubles to the image's own type. A NaN in floating-point data stays
        // a NaN in the file, which the cases with undefined pixels rely on.
        fits_write_img(file, TDOUBLE, 1, count, values.data(), &status);
    }
    Check(status, "write " + plain);
    // Cleared so that the close is judged on its own: a write that failed has been reported above
    // and would otherwise be reported a second time.
    status = 0;
    fits_close_file(file, &status);
    Check(status, "close " + plain);
    if (image.placement != Placement::kGzip) return plain;

    // The plain file must be closed by now, since CFITSIO keeps buffers that reach the disk only
    // on closing. The bytes go out through one gzopen stream, and the plain file is removed so
    // that only the compressed one is left to be read.
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(plain);
    const std::string path = dir / name;
    gzFile gz = gzopen(path.c_str(), "wb");
    EXPECT_NE(gz, nullptr);
    // gzwrite answers the number of uncompressed bytes it took, so it is compared with the input's
    // size and not with what reaches the disk.
    EXPECT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    gzclose(gz);
    std::filesystem::remove(plain);
    return path;
}

// The picture the rules make of `image`, row 1 at the top: physical values BZERO + BSCALE x
// stored; BLANK and NaN undefined; m and M the extremes of the finite ones; integers in 0 to
// 65535 as they are, anything else stretched over 0 to 65535.
std::vector<std::vector<std::uint16_t>> ExpectedPicture(const StoredImage& image) {
    // The image must have two axes or more and a `stored` function: unlike WriteStored, nothing
    // here stands in for an empty one. Axes beyond the second are left aside, as the picture is
    // that of plane 1.
    const long width = image.axes[0];
    const long height = image.axes[1];
    const auto physical = [&](long x, long y) {
        const double s = image.stored(static_cast<double>(x), static_cast<double>(y), 1);
        // BLANK has a meaning for integer data only, so a floating-point image with a blank value
        // would keep those pixels. Answering NaN puts blank pixels and stored NaNs on the same
        // path below: both are skipped by the extremes and both come out as 0.
        if (image.blank && image.bitpix > 0 && s == static_cast<double>(*image.blank)) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return image.bzero + image.bscale * s;
    };
    // Starting from the infinities leaves m above big_m when no value is finite, and that is the
    // mark by which the loop below makes the whole picture 0.
    double m = INFINITY;
    double big_m = -INFINITY;
    for (long y = 1; y <= height; ++y) {
        for (long x = 1; x <= width; ++x) {
            const double v = physical(x, y);
            if (std::isfinite(v)) {
                m = std::min(m, v);
                big_m = std::max(big_m, v);
            }
        }
    }
    // Decided by the form of the data and not by the values: floats that happen to be whole
    // numbers are stretched all the same, and so are integers with a BSCALE other than 1 or a
    // fractional BZERO.
    const bool integers =
        image.bitpix > 0 && image.bscale == 1 && std::floor(image.bzero) == image.bzero;
    std::vector<std::vector<std::uint16_t>> picture;
    for (long j = 1; j <= height; ++j) {
        std::vector<std::uint16_t> row;
        for (long x = 1; x <= width; ++x) {
            // Turns the rows over: FITS counts them from the bottom, the picture from the top.
            // With a height of 4, picture row 1 is image row 4 and picture row 4 is image row 1.
            const double v = physical(x, height + 1 - j);
            double p = 0;
            // The order of the branches matters: undefined pixels first, then integers that fit,
            // then the stretch. For values from -499 to 754 the value 1 gives 500 x 65535 / 1253 +
            // 0.5, rounded down to 26151. Where m equals big_m and the values are not taken as
            // they are, no branch applies and p stays 0, which also keeps the division from having
            // a zero divisor.
            if (!std::isfinite(v) || m > big_m) {
                p = 0;
            } else if (integers && m >= 0 && big_m <= 65535) {
                p = v;
            } else if (big_m != m) {
                p = std::floor((v - m) * 65535 / (big_m - m) + 0.5);
            }
            row.push_back(static_cast<std::uint16_t>(p));
        }
        picture.push_back(row);
    }
    return picture;
}

// The picture the host's reading delivers, with its reasons for any failure.
struct ReadResult {
    // Starts as kNotFits with no picture; ReadThroughHost fills the rows only when an image was
    // found, so a comparison of pictures means something only after `found` has been checked.
    pc::StandardFits::Found found = pc::StandardFits::Found::kNotFits;
    std::string reason;
    std::vector<std::vector<std::uint16_t>> picture;
};

ReadResult ReadThroughHost(const std::string& path,
                           host::StandardFitsReading::PlainImages plain_images =
                               host::StandardFitsReading::PlainImages::kFromTheFile) {
    // `plain_images` chooses between the two ways to read a plain unsigned 16-bit image, straight
    // from the file or through the decoder process, so that a test can hold one against the other.
    host::StandardFitsReading reading(test::Decoder(), nullptr, plain_images);
    ReadResult result;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    result.found = reading.Open(path, width, height, result.reason);
    // Not FITS and refused both end here, with an empty picture and whatever reason Open gave;
    // there are no rows to ask for.
    if (result.found != pc::StandardFits::Found::kImage) return result;
    // Long enough for the widest row a 16-bit width allows. The pattern makes pixels of the first
    // row that ReadRow fails to write stand out as 0xA5A5 rather than pass for black; later rows
    // find the row before them in the buffer.
    std::vector<std::uint16_t> buffer(65535, 0xA5A5);
    for (std::uint32_t j = 1; j <= height; ++j) {
        std::string reason;
        // Rows are counted from 1 at the top of the picture. A row that fails is reported and
        // still appended, so the picture keeps its height and the remaining rows stay in their
        // places.
        EXPECT_TRUE(reading.ReadRow(j, buffer, reason)) << reason;
        result.picture.emplace_back(buffer.begin(), buffer.begin() + width);
    }
    reading.Close();
    return result;
}

double Nan() {
    return std::numeric_limits<double>::quiet_NaN();
}

// A gzip-compressed image of 16-bit noise, which deflate keeps about as large as it is.
StoredImage NoisyGzip(std::vector<long> axes) {
    // Neighbours in a row lie 7919 apart modulo 30011, which leaves deflate little to repeat:
    // pixel (1, 1) of plane 1 is 112649 mod 30011 = 22616. The values run from 0 to 30010, so they
    // fit a signed 16-bit pixel and are shown as they are, without a BZERO.
    return {.bitpix = 16,
            .axes = std::move(axes),
            .stored = [](double x, double y,
                         double plane) { return std::fmod(x * 7919 + y * 104729 + plane, 30011); },
            .placement = Placement::kGzip};
}

// Large enough to be inflated on the cores (more than a megabyte of gzip content, more than
// 2^21 pixels), where the machine has two.
const std::vector<long> kNoiseOnTheCores = {2048, 1100};

// One row of the table below. The image needs at least two axes and a `stored` function, because
// ExpectedPicture works out its pixels from them.
struct MappingCase {
    const char* name;
    StoredImage image;
};

// Unless a case sets its axes, the image is 6 x 4. The values are chosen so that a wrong rule
// changes the picture: in BlankIsLeftOutOfTheExtremes the true minimum is 2 x 7 + 1 = 15 and the
// pixels stay as they are, while counting the blank -999 would stretch them all; in
// CubeShowsItsFirstPlane the -30000 of the later planes would do the same.
const MappingCase kMappingCases[] = {
    {"UnsignedShortsAreTheirValues",
     {.bitpix = 16,
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 9000 + y * 1000 - 32768; }}},
    {"SignedShortsWithNegativesAreStretched",
     {.bitpix = 16, .stored = [](double x, double y, double) { return (x - 3) * 250.0 + y; }}},
    {"SignedShortsAllPositiveAreTheirValues",
     {.bitpix = 16, .stored = [](double x, double y, double) { return x * 100.0 + y; }}},
    {"BytesAreTheirValues",
     {.bitpix = 8, .stored = [](double x, double y, double) { return x * 40.0 + y; }}},
    {"SignedBytesAreStretched",
     {.bitpix = 8,
      .bzero = -128,
      .stored = [](double x, double y, double) { return x * 40.0 + y; }}},
    {"LongsInRangeAreTheirValues",
     {.bitpix = 32, .stored = [](double x, double y, double) { return x * 10000.0 + y; }}},
    {"LongsBeyond65535AreStretched",
     {.bitpix = 32, .stored = [](double x, double y, double) { return x * 30000.0 - y * 7; }}},
    {"LongLongsAreTheirValues",
     {.bitpix = 64, .bzero = 5, .stored = [](double x, double y, double) { return x * 3.0 + y; }}},
    {"FloatsWithNanAreStretched",
     {.bitpix = -32,
      .stored = [](double x, double y,
                   double) { return x == 2 && y == 3 ? Nan() : x * 0.25 - y * 1.5; }}},
    {"DoublesAreStretched",
     {.bitpix = -64, .stored = [](double x, double y, double) { return 1e-3 * x * x + y; }}},
    {"IntegralFloatsInRangeAreStretchedToo",
     {.bitpix = -32, .stored = [](double x, double y, double) { return x * 10.0 + y; }}},
    {"BlankPixelsAreZero",
     {.bitpix = 16,
      .bzero = 32768,
      .blank = -32768,
      .stored = [](double x, double y, double) { return x == y ? -32768.0 : x * 1000.0 + y; }}},
    {"BlankIsLeftOutOfTheExtremes",
     {.bitpix = 16,
      .blank = -999,
      .stored = [](double x, double y, double) { return x == 1 ? -999.0 : x * 7.0 + y; }}},
    {"BscaleOtherThanOneIsStretched",
     {.bitpix = 16,
      .bscale = 2,
      .bzero = 100,
      .stored = [](double x, double y, double) { return x * 50.0 + y; }}},
    {"FractionalBzeroIsStretched",
     {.bitpix = 16,
      .bzero = 0.5,
      .stored = [](double x, double y, double) { return x * 50.0 + y; }}},
    {"ConstantFloatsAreZero",
     {.bitpix = -32, .stored = [](double, double, double) { return 12.5; }}},
    {"ConstantIntegersAreTheirValue",
     {.bitpix = 16, .stored = [](double, double, double) { return 321.0; }}},
    {"NoFiniteValueIsZero",
     {.bitpix = -64, .stored = [](double, double, double) { return Nan(); }}},
    {"CubeShowsItsFirstPlane",
     {.bitpix = 16,
      .axes = {5, 3, 2, 2},
      .stored = [](double x, double y,
                   double plane) { return plane == 1 ? x * 10.0 + y : -30000.0; }}},
    {"UnsignedCubeShowsItsFirstPlane",
     {.bitpix = 16,
      .axes = {7, 3, 3},
      .bzero = 32768,
      .stored = [](double x, double y,
                   double plane) { return plane == 1 ? x * 3000 + y - 32768 : 32767; }}},
    {"ImageInAnExtension",
     {.bitpix = 16,
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 999.0 - y * 5 - 32768; },
      .placement = Placement::kExtension}},
    {"TileCompressedImage",
     {.bitpix = 16,
      .axes = {40, 7},
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 1500.0 + y - 32768; },
      .placement = Placement::kTileCompressed}},
    // Tiles of many rows, and one tile for the whole image: each decoded once, where CFITSIO's
    // read with a null array crashed on them.
    {"TileCompressedInTilesOfSixteenRows",
     {.bitpix = 16,
      .axes = {300, 40},
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 200.0 + y - 32768; },
      .placement = Placement::kTileCompressed,
      .tile = {300, 16}}},
    {"TileCompressedInOneTile",
     {.bitpix = 16,
      .axes = {300, 200},
      .stored = [](double x, double y, double) { return x * 3.0 + y; },
      .placement = Placement::kTileCompressed,
      .tile = {300, 200}}},
    {"TileCompressedNarrowerTilesThanARow",
     {.bitpix = 16,
      .axes = {120, 9},
      .stored = [](double x, double y, double) { return x * 5.0 - y; },
      .placement = Placement::kTileCompressed,
      .tile = {50, 2}}},
    // Images of many bands, their tiles decoded by several threads at once.
    {"TileCompressedInRowsOfManyBands",
     {.bitpix = 16,
      .axes = {2048, 1000},
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 20.0 + y * 5.0 - 32768; },
      .placement = Placement::kTileCompressed}},
    {"TileCompressedInTilesOfSixteenRowsOfManyBands",
     {.bitpix = 16,
      .axes = {1000, 1100},
      .stored = [](double x, double y, double) { return x * 11.0 - y * 13.0; },
      .placement = Placement::kTileCompressed,
      .tile = {1000, 16}}},
    {"TileCompressedNarrowTilesOfManyBands",
     {.bitpix = 16,
      .axes = {4000, 300},
      .stored = [](double x, double y, double) { return std::fmod(x * 3.0 + y * 7.0, 9000.0); },
      .placement = Placement::kTileCompressed,
      .tile = {500, 1}}},
    {"TileCompressedLongsOfManyBands",
     {.bitpix = 32,
      .axes = {2048, 700},
      .stored = [](double x, double y, double) { return x * 1000.0 - y * y; },
      .placement = Placement::kTileCompressed}},
    {"TileCompressedLongsInOneTile",
     {.bitpix = 32,
      .axes = {400, 300},
      .stored = [](double x, double y, double) { return x * 70000.0 - y; },
      .placement = Placement::kTileCompressed,
      .tile = {400, 300}}},
    {"HcompressedImage",
     {.bitpix = 16,
      .axes = {64, 64},
      .stored = [](double x, double y, double) { return x * 10.0 + y; },
      .placement = Placement::kTileCompressed,
      .compression = HCOMPRESS_1}},
    {"TileCompressedSignedImage",
     {.bitpix = 16,
      .axes = {30, 5},
      .stored = [](double x, double y, double) { return x * 10.0 - y * 40; },
      .placement = Placement::kTileCompressed}},
    {"GzipCompressedFile",
     {.bitpix = 16,
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 2000.0 + y * 3 - 32768; },
      .placement = Placement::kGzip}},
    {"GzipCompressedBytes",
     {.bitpix = 8,
      .axes = {50, 9},
      .stored = [](double x, double y, double) { return x * 4.0 + y; },
      .placement = Placement::kGzip}},
    {"GzipCompressedSignedWithBlank",
     {.bitpix = 16,
      .blank = -7,
      .stored = [](double x, double y, double) { return x == y ? -7.0 : x * 300.0 - y * 900.0; },
      .placement = Placement::kGzip}},
    // Large enough for its pages to be made by a thread of their own while it is inflated,
    // and mapped and turned over on several threads, the middle row of an odd height among them.
    {"GzipCompressedLargeImage",
     {.bitpix = 16,
      .axes = {2560, 2049},
      .bzero = 32768,
      .stored = [](double x, double y, double) { return x * 11.0 + y * 13.0 - 32768; },
      .placement = Placement::kGzip}},
    {"GzipCompressedNoiseOnTheCores", NoisyGzip(kNoiseOnTheCores)},
    {"GzipCompressedFloats",
     {.bitpix = -32,
      .stored = [](double x, double y, double) { return x * y * 0.1; },
      .placement = Placement::kGzip}},
};

class StandardMappingTest : public testing::TestWithParam<MappingCase> {};

// The same StoredImage drives both sides: WriteStored puts it into a file that the host reads
// back, and ExpectedPicture computes the result without CFITSIO. `found` is asserted first, so a
// refusal shows its reason instead of a difference from an empty picture.
TEST_P(StandardMappingTest, PixelsFollowTheRules) {
    test::TempDir dir;
    const StoredImage& image = GetParam().image;
    const std::string path = WriteStored(dir, "image.fits", image);
    const ReadResult result = ReadThroughHost(path);
    ASSERT_EQ(result.found, pc::StandardFits::Found::kImage) << result.reason;
    EXPECT_EQ(result.picture, ExpectedPicture(image));
}

INSTANTIATE_TEST_SUITE_P(Table, StandardMappingTest, testing::ValuesIn(kMappingCases),
                         test::CaseName());

// The expected numbers are written out by hand, so the stretch is checked here without
// ExpectedPicture: a mistake made alike in that function and in the reading would show.
TEST(StandardMapping, StretchHasTheStatedLandmarks) {
    // -100 to 100: the ends reach 0 and 65535, 0 lies at 100 x 65535 / 200 + 0.5 = 32768.
    test::TempDir dir;
    const StoredImage image{.bitpix = 16, .axes = {3, 1}, .stored = [](double x, double, double) {
                                return (x - 2) * 100.0;
                            }};
    const ReadResult result = ReadThroughHost(WriteStored(dir, "ends.fits", image));
    ASSERT_EQ(result.found, pc::StandardFits::Found::kImage) << result.reason;
    EXPECT_EQ(result.picture, (std::vector<std::vector<std::uint16_t>>{{0, 32768, 65535}}));
}

// Image row 3 holds 31 and 32 and must come first. The literal rows pin the direction down apart
// from the turning over done in ExpectedPicture.
TEST(StandardMapping, RowOneOfTheImageIsTheBottomOfThePicture) {
    test::TempDir dir;
    const StoredImage image{
        .bitpix = 16, .axes = {2, 3}, .bzero = 32768, .stored = [](double x, double y, double) {
            return y * 10.0 + x - 32768;
        }};
    const ReadResult result = ReadThroughHost(WriteStored(dir, "rows.fits", image));
    ASSERT_EQ(result.found, pc::StandardFits::Found::kImage) << result.reason;
    EXPECT_EQ(result.picture,
              (std::vector<std::vector<std::uint16_t>>{{31, 32}, {21, 22}, {11, 12}}));
}

// ---- Files the reading does not show.

// A binary table as the only extension, under an empty primary.
void WriteTableOnly(const std::string& path) {
    // The empty primary is needed because a table can only be an extension. The table has three
    // rows and one column of single floats, so its header says TFIELDS 1, a card that some refusal
    // cases find by its exact text and alter.
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
    // Writable arrays, since CFITSIO takes the column names and formats as pointers to non-const
    // strings.
    char name[] = "FLUX";
    char form[] = "1E";
    char* names[] = {name};
    char* forms[] = {form};
    fits_create_tbl(file, BINARY_TBL, 3, 1, names, forms, nullptr, "STARS", &status);
    float flux[] = {1, 2, 3};
    // Column 1, starting at row 1 and element 1, three values: one for each row of the table.
    fits_write_col(file, TFLOAT, 1, 1, 1, 3, flux, &status);
    fits_close_file(file, &status);
    Check(status, "table " + path);
}

// The bytes of the file at `path` changed in place by `change`.
void ChangeBytes(const std::string& path,
                 const std::function<void(std::vector<std::uint8_t>& bytes)>& change) {
    // The whole content is held in memory and written back over the truncated file, so `change`
    // may alter the length as well. The temporary stream is closed at the end of its statement,
    // and the new bytes are on file when the function returns.
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    change(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The first `from` in the file at `path` replaced by `to`, of the same length.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    // Equal lengths keep each 80-character card and each 2880-byte block where it was, so only the
    // value meant to be wrong is wrong. A failed assertion leaves this helper and not the test:
    // the case then goes on with the unchanged file and fails for want of a refusal.
    ASSERT_EQ(from.size(), to.size());
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    std::string text(bytes.begin(), bytes.end());
    // The content is searched as a string with its length, so zero bytes in the binary data do not
    // end the search. A text that is not found fails loudly, for instance if CFITSIO laid the card
    // out differently.
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// `reason_part` needs to be only a piece of the refusal, as the rest may hold numbers or CFITSIO's
// own wording. The file is made when the test runs, in that test's own folder.
struct RefusalCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;  // answers the file's path
    const char* reason_part;
};

// Each case makes a file with one thing wrong. The gzip cases keep two kinds of failure apart: a
// stream that ends too early must read like a short plain file, with CFITSIO's status 107, while a
// stream with wrong bytes must be called damaged.
const RefusalCase kRefusalCases[] = {
    {"TablesOnly",
     [](const test::TempDir& dir) {
         WriteTableOnly(dir / "table.fits");
         return dir / "table.fits";
     },
     "no image of two or more axes"},
    {"OneAxis",
     [](const test::TempDir& dir) {
         // An image in FITS terms, but with a single axis of ten pixels: the search must pass over
         // it and end with the same reason as for a file of tables. The empty `stored` writes
         // zeros.
         return WriteStored(dir, "line.fits", {.bitpix = 16, .axes = {10}, .stored = {}});
     },
     "no image of two or more axes"},
    {"WiderThan65535",
     [](const test::TempDir& dir) {
         // One pixel more than a 16-bit width can hold. Without the check, 65536 would wrap round
         // to a width of 0. One row of bytes keeps the file small.
         return WriteStored(dir, "wide.fits",
                            {.bitpix = 8, .axes = {65536, 1}, .stored = [](double, double, double) {
                                 return 1.0;
                             }});
     },
     "65536 x 1 pixels, more than 65535 on a side"},
    {"EmptyAxis",
     [](const test::TempDir& dir) {
         // The first plane would be 4 x 4, but a third axis of 0 makes the product of the axes 0.
         // The header is put together card by card, with no data after it.
         return test::FitsBlocks()
             .Key("SIMPLE", "T")
             .Key("BITPIX", 16)
             .Key("NAXIS", 3)
             .Key("NAXIS1", 4)
             .Key("NAXIS2", 4)
             .Key("NAXIS3", 0)
             .End()
             .WriteTo(dir, "empty.fits");
     },
     "holds no pixels"},
    {"DataCutShort",
     [](const test::TempDir& dir) {
         const std::string path =
             WriteStored(dir, "cut.fits",
                         {.bitpix = 16,
                          .axes = {100, 100},
                          .bzero = 32768,
                          .stored = [](double, double, double) { return 5.0; }});
         // One block of header and 5000 bytes of the 20000 the image needs: 25 of its 100 rows are
         // there. The reading must refuse it and not show the part that is left.
         test::CutFile(path, 2880 + 5000);
         return path;
     },
     "CFITSIO status"},
    {"DamagedHeader",
     [](const test::TempDir& dir) {
         // 13 is none of the BITPIX values FITS knows, so the refusal comes from CFITSIO's own
         // reading of the header, as its status in the reason shows.
         return test::FitsBlocks()
             .Key("SIMPLE", "T")
             .Key("BITPIX", 13)
             .Key("NAXIS", 2)
             .Key("NAXIS1", 4)
             .Key("NAXIS2", 4)
             .End()
             .WriteTo(dir, "damaged.fits");
     },
     "CFITSIO status"},
    {"RiceBlockSizeOutOfRange",
     [](const test::TempDir& dir) {
         const std::string path =
             WriteStored(dir, "rice.fz",
                         {.bitpix = 16,
                          .axes = {40, 4},
                          .bzero = 32768,
                          .stored = [](double x, double, double) { return x * 100 - 32768; },
                          .placement = Placement::kTileCompressed});
         // The card of the Rice block size is altered in place from 32 to 2. The compressed data
         // stay as they were, so the header value alone must bring the refusal.
         ReplaceInFile(path, "ZVAL1   =                   32", "ZVAL1   =                    2");
         return path;
     },
     "block size other than 16 or 32"},
    {"TableWithoutTfieldsBeforeTheImage",
     [](const test::TempDir& dir) {
         const std::string path = dir / "table.fits";
         WriteTableOnly(path);
         // Renaming the keyword by one letter makes the required TFIELDS card missing, while the
         // header keeps its length.
         ReplaceInFile(path, "TFIELDS =", "TFIELDX =");
         return path;
     },
     "damaged table header"},
    // A gzip stream cut short is refused as the same bytes uncompressed are (DataCutShort).
    {"GzipCutShort",
     [](const test::TempDir& dir) {
         const std::string path =
             WriteStored(dir, "cut.fits.gz",
                         {.bitpix = 16,
                          .axes = {300, 300},
                          .stored = [](double x, double y,
                                       double) { return std::fmod(x * 7919 + y * 104729, 30000); },
                          .placement = Placement::kGzip});
         // The image is 180000 bytes before compression and varied enough that 4000 compressed
         // bytes end well inside it.
         test::CutFile(path, 4000);
         return path;
     },
     "tried to move past end of file (CFITSIO status 107)"},
    {"DamagedGzip",
     [](const test::TempDir& dir) {
         const std::string path =
             WriteStored(dir, "damaged.fits.gz",
                         {.bitpix = 16,
                          .axes = {300, 300},
                          .stored = [](double x, double y,
                                       double) { return std::fmod(x * 7919 + y * 104729, 30000); },
                          .placement = Placement::kGzip});
         // Bytes 100 to 399 lie behind the short gzip header, so the file is still recognized as
         // gzip and the fault shows up while its content is inflated.
         ChangeBytes(path, [](std::vector<std::uint8_t>& bytes) {
             for (std::size_t k = 100; k < 400; ++k)
                 bytes[k] = 0xFF;
         });
         return path;
     },
     "gzip-compressed data are damaged"},
    // The image's data are inflated straight into the plane: a stream that is cut or damaged
    // inside them, or after them, is refused all the same.
    {"GzipCutInsideItsData",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "cut.fits.gz", NoisyGzip({400, 300}));
         // The noise shrinks little, so two thirds of the compressed file is about two thirds of
         // the content: the cut falls in the image data, after a complete header.
         test::CutFile(path, test::ReadFileBytes(path).size() * 2 / 3);
         return path;
     },
     "tried to move past end of file (CFITSIO status 107)"},
    {"GzipCubeCutInItsLastPlane",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "cut.fits.gz", NoisyGzip({200, 100, 3}));
         // Three planes of equal size: the last begins at about two thirds of the stream, and five
         // sixths is near its middle. The plane to be shown is complete in the file, and the file
         // must be refused nevertheless.
         test::CutFile(path, test::ReadFileBytes(path).size() * 5 / 6);
         return path;
     },
     "tried to move past end of file (CFITSIO status 107)"},
    {"GzipDamagedInItsCheck",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "damaged.fits.gz", NoisyGzip({400, 300}));
         ChangeBytes(path, [](std::vector<std::uint8_t>& bytes) {
             // A gzip file ends with four bytes of CRC and four of length, so this is the first
             // byte of the CRC. The pixels inflate without an error, and only the check at the end
             // can tell that something is wrong.
             bytes[bytes.size() - 8] ^= 0xFF;  // the CRC of the content, after the data
         });
         return path;
     },
     "gzip-compressed data are damaged"},
    {"GzipOnTheCoresCutInsideItsData",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "cut.fits.gz", NoisyGzip(kNoiseOnTheCores));
         // The same cut as in GzipCutInsideItsData, on an image of 2048 x 1100 = 2252800 pixels,
         // which passes the size for inflating on several threads. The reason must be the same by
         // either way.
         test::CutFile(path, test::ReadFileBytes(path).size() * 2 / 3);
         return path;
     },
     "tried to move past end of file (CFITSIO status 107)"},
    {"GzipOnTheCoresDamagedInItsMiddle",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "damaged.fits.gz", NoisyGzip(kNoiseOnTheCores));
         // Overwrites 64 bytes halfway through the stream with the low byte of each one's
         // position. The start of the stream stays good, so the fault has to be noticed by work
         // that began well.
         ChangeBytes(path, [](std::vector<std::uint8_t>& bytes) {
             for (std::size_t k = bytes.size() / 2; k < bytes.size() / 2 + 64; ++k)
                 bytes[k] = static_cast<std::uint8_t>(k);
         });
         return path;
     },
     "gzip-compressed data are damaged"},
    {"GzipDamagedInItsLength",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "damaged.fits.gz", NoisyGzip({400, 300}));
         ChangeBytes(path, [](std::vector<std::uint8_t>& bytes) {
             // The length is stored with its lowest byte first, so this flips its lowest bit. FITS
             // content is whole blocks of 2880 bytes, an even number, and the file now claims one
             // byte more than it holds, with a correct CRC.
             bytes[bytes.size() - 4] ^= 0x01;  // the length of the content, the last four bytes
         });
         return path;
     },
     "gzip-compressed data are damaged"},
};

class StandardRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The reason must also stay free of line breaks, because a run prints it after the file's name as
// a single line, as the whole runs further down check.
TEST_P(StandardRefusalTest, NamesTheReason) {
    test::TempDir dir;
    const ReadResult result = ReadThroughHost(GetParam().make(dir));
    EXPECT_EQ(result.found, pc::StandardFits::Found::kRefused);
    EXPECT_NE(result.reason.find(GetParam().reason_part), std::string::npos) << result.reason;
    EXPECT_EQ(result.reason.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, StandardRefusalTest, testing::ValuesIn(kRefusalCases),
                         test::CaseName());

// kNotFits differs from kRefused: it says nothing against the file and leaves it to the other
// reader. The name does not decide, as empty.fits, a missing file and a folder show; none of them
// may become a refusal.
TEST(StandardReading, FilesThatAreNotFitsAreLeftToTheCameraReader) {
    test::TempDir dir;
    EXPECT_EQ(ReadThroughHost(dir.Write("camera.cam", "Width 10\nHeight 10\n")).found,
              pc::StandardFits::Found::kNotFits);
    EXPECT_EQ(ReadThroughHost(dir.Write("empty.fits", "")).found,
              pc::StandardFits::Found::kNotFits);
    EXPECT_EQ(ReadThroughHost(dir / "missing.fits").found, pc::StandardFits::Found::kNotFits);
    std::filesystem::create_directory(dir / "folder.fits");
    EXPECT_EQ(ReadThroughHost(dir / "folder.fits").found, pc::StandardFits::Found::kNotFits);
}

// ---- The decoder process: its deaths, a stale build, and the files CFITSIO fails on.

struct DeathCase {
    const char* name;
    const char* fault;   // what the tests' decoder is told to do
    const char* reason;  // the refusal that names it
};

void PrintTo(const DeathCase& c, std::ostream* os) {
    *os << c.name;
}

// The reasons are compared in full. The first two name the signal that ended the decoder, the
// third stands for a decoder that ran into its memory limit.
const DeathCase kDeathCases[] = {
    {"Crash", "crash", "the FITS library failed on this file (SIGSEGV, signal 11)"},
    {"Abort", "abort", "the FITS library failed on this file (SIGABRT, signal 6)"},
    {"MemoryLimit", "memory", "its image needs more memory than the decoder may use"},
};

class DecoderDeathTest : public testing::TestWithParam<DeathCase> {};

// A decoder that dies on a file is that file refused in one line; the run goes on as for a file
// with nothing to show, to the same screen and report as any refused file.
TEST_P(DecoderDeathTest, IsARefusalOfThatFile) {
    const DeathCase& c = GetParam();
    // Without a limit there would be nothing for the decoder to run into, so the case is skipped
    // there rather than expected to fail.
    if (std::string_view(c.fault) == "memory" && host::decoder::kSanitizedBuild) {
        GTEST_SKIP() << "the sanitizers' builds set no memory limit";
    }
    test::TempDir dir;
    std::filesystem::copy_file(test::BinaryPath(), dir / "greyview");
    std::filesystem::copy_file(test::FaultyDecoderPath(), dir / "greyview-fits-decoder");
    // A complete 4 x 4 image of 16-bit pixels, 32 bytes of data, so nothing but the GVFAULT card
    // makes it special. The quotes make the card's value a FITS string. There is no BZERO card, so
    // it is not an unsigned image to be read without the decoder.
    test::FitsBlocks()
        .Key("SIMPLE", "T")
        .Key("BITPIX", 16)
        .Key("NAXIS", 2)
        .Key("NAXIS1", 4)
        .Key("NAXIS2", 4)
        .Key("GVFAULT", "'" + std::string(c.fault) + "'")
        .End()
        .Data(std::vector<std::uint8_t>(32, 0))
        .WriteTo(dir, "fault.fits");
    // The yardstick: a file refused in the ordinary way, whose report and screen the run with the
    // dead decoder is compared with.
    WriteTableOnly(dir / "table.fits");

    // Runs in the test's folder with names relative to it, so the message holds the bare name
    // `fault.fits`. Each run writes a capture of its own, named after its file, and the one empty
    // line on standard input is all it gets to read.
    const auto run = [&](const std::string& name) {
        return test::RunProcess({dir / "greyview", name, test::BinaryDir()},
                                {.stdin_text = "\n",
                                 .cwd = dir.path().string(),
                                 .env = {{"GREYVIEW_FITS", "standard"},
                                         {"GREYVIEW_SCREEN", "none"},
                                         {"GREYVIEW_CAPTURE", dir / (name + ".png")}}});
    };
    const auto died = run("fault.fits");
    const auto refused = run("table.fits");
    // Exit code 0 and exactly one line of error text: the decoder's death may not end the program,
    // nor add a message of its own. Report and screen are then compared byte for byte with those
    // of the refused table.
    EXPECT_EQ(died.exit_code, 0);
    EXPECT_EQ(died.err, "greyview: fault.fits: " + std::string(c.reason) + "\n");
    EXPECT_EQ(died.out, refused.out);
    EXPECT_EQ(test::ReadFileBytes(dir / "fault.fits.png"),
              test::ReadFileBytes(dir / "table.fits.png"));
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderDeathTest, testing::ValuesIn(kDeathCases), test::CaseName());

// The script takes the decoder's place and answers with the mark GVFD and a version number. Octal
// 143 is 99, and the three zero bytes after it complete a 32-bit number with its lowest byte
// first.
TEST(FitsDecoder, DecoderOfAnotherVersionIsRefusedInOneLine) {
    test::TempDir dir;
    // A decoder whose report is of protocol 99.
    const std::string stale =
        dir.Write("stale-decoder", "#!/bin/sh\nprintf 'GVFD\\143\\0\\0\\0'\n");
    // The file was written as plain text, and it can be started as a program only once its owner
    // may execute it.
    std::filesystem::permissions(stale, std::filesystem::perms::owner_all);
    const std::string image = WriteStored(
        dir, "a.fits", {.bitpix = 16, .stored = [](double x, double, double) { return x; }});
    const host::DecodedPlane plane =
        host::FitsDecoder(stale, nullptr)
            .DecodeFile(image, {.output = host::FitsOutput::kPixels16});
    EXPECT_EQ(plane.outcome, host::DecodedPlane::Outcome::kRefused);
    // The message must name the decoder's path and both versions, so that whoever reads it can
    // tell which program is out of step. The current version is taken from the constant and so
    // need not be changed here with the protocol.
    EXPECT_EQ(plane.reason, "the FITS decoder " + stale +
                                " is of another version (protocol 99, not " +
                                std::to_string(host::decoder::kProtocolVersion) + ")");
}

// The physical values for greyview-look: float for 16-bit data, NaN for BLANK, the picture's
// top row first, and the header's cards.
TEST(FitsDecoder, PhysicalValuesAndHeader) {
    test::TempDir dir;
    const std::string image = WriteStored(dir, "a.fits",
                                          {.bitpix = 16,
                                           .axes = {3, 2},
                                           .bscale = 0.5,
                                           .bzero = 10,
                                           .blank = -1,
                                           .stored = [](double x, double y, double) {
                                               return x == 1 && y == 1 ? -1.0 : x * 10 + y;
                                           }});
    const host::DecodedPlane plane =
        test::Decoder().DecodeFile(image, {.output = host::FitsOutput::kPhysical, .header = true});
    // Asserted before the values are touched, as values32 and the header mean something only for a
    // decoded image holding 32-bit floats.
    ASSERT_EQ(plane.outcome, host::DecodedPlane::Outcome::kImage) << plane.reason;
    ASSERT_EQ(plane.sample(), host::FitsSample::kF32);
    const std::span<const float> values = plane.values32();
    ASSERT_EQ(values.size(), 6u);
    // Row 0 is image row 2.
    EXPECT_EQ(values[0], 10 + 0.5f * 12);
    EXPECT_EQ(values[2], 10 + 0.5f * 32);
    EXPECT_TRUE(std::isnan(values[3]));  // (1, 1) is BLANK
    EXPECT_EQ(values[4], 10 + 0.5f * 21);
    // Header cards are 80 characters each with no line ends between them, so the length must
    // divide by 80. The text looked for is a card in fixed format, with its number set to the
    // right.
    EXPECT_EQ(plane.header().size() % 80, 0u);
    EXPECT_NE(plane.header().find("NAXIS1  =                    3"), std::string_view::npos);
}

// A gzip-compressed file gives every plane of its image as the same file uncompressed does,
// whether the header walk inflated some of the data already (a small image) or none.
TEST(FitsDecoder, GzipCompressedPlanesAreThoseOfThePlainFile) {
    test::TempDir dir;
    // Sizes that put the end of the header walk at different places in the data: 3600 bytes,
    // 120000 bytes and 1120000 bytes. The last case takes only the noise function from NoisyGzip,
    // whose axes are not used.
    const StoredImage cases[] = {
        {.bitpix = 16,
         .axes = {30, 20, 3},
         .stored = [](double x, double y, double plane) { return x * 100 - y * 50 + plane * 999; }},
        {.bitpix = 8,
         .axes = {300, 200, 2},
         .stored = [](double x, double y,
                      double plane) { return std::fmod(x + y * 3 + plane * 50, 256); }},
        {.bitpix = 16, .axes = {700, 400, 2}, .bzero = 32768, .stored = NoisyGzip({}).stored},
    };
    for (const StoredImage& image : cases) {
        StoredImage packed = image;
        packed.placement = Placement::kGzip;
        // The position in the array names the files. This works because the loop variable is a
        // reference to the element itself; a copy would have an address outside the array.
        const std::string name = std::to_string(&image - cases);
        const std::string plain = WriteStored(dir, name + ".fits", image);
        const std::string gzip = WriteStored(dir, name + ".fits.gz", packed);
        for (std::uint64_t plane = 1; plane <= static_cast<std::uint64_t>(PlaneCount(image));
             ++plane) {
            // The plain file is the yardstick for its compressed twin, plane by plane. Both are
            // asserted to be images first, since two refusals would also give equal, empty pixels.
            const host::DecodedPlane want = test::Decoder().DecodeFile(plain, {.plane = plane});
            const host::DecodedPlane got = test::Decoder().DecodeFile(gzip, {.plane = plane});
            ASSERT_EQ(want.outcome, host::DecodedPlane::Outcome::kImage) << want.reason;
            ASSERT_EQ(got.outcome, host::DecodedPlane::Outcome::kImage) << got.reason;
            EXPECT_TRUE(std::ranges::equal(want.pixels16(), got.pixels16()))
                << "BITPIX " << image.bitpix << ", plane " << plane;
        }
    }
}

// Tile-compressed floats (quantized as they are written) give the pixels of their values as
// CFITSIO decompresses them, written uncompressed: in many bands and in one tile.
TEST(FitsDecoder, TileCompressedFloatsGiveThePixelsOfTheirValues) {
    test::TempDir dir;
    // No sides stands for the default of one tile to a row, used with 2048 x 600 pixels; the
    // second entry covers its 500 x 400 image with a single tile.
    const std::vector<long> tiles[] = {{}, {500, 400}};
    for (const std::vector<long>& tile : tiles) {
        const StoredImage image{
            .bitpix = -32,
            .axes = {tile.empty() ? 2048L : 500L, tile.empty() ? 600L : 400L},
            .stored = [](double x, double y, double) { return std::sin(x * 0.01) * y + x * 0.5; }};
        const std::string name = tile.empty() ? "bands" : "tile";
        const std::string floats = WriteStored(dir, name + "-floats.fits", image);
        const std::string packed = dir / (name + ".fz");
        int status = 0;
        fitsfile* in = nullptr;
        fitsfile* file = nullptr;
        fits_open_file(&in, floats.c_str(), READONLY, &status);
        fits_create_file(&file, packed.c_str(), &status);
        fits_set_compression_type(file, RICE_1, &status);
        if (!tile.empty()) {
            std::vector<long> sides = tile;
            fits_set_tile_dim(file, 2, sides.data(), &status);
        }
        // CFITSIO rounds the floats to steps when it compresses them, so the packed values differ
        // a little from those of the formula. What is expected must therefore be read back from
        // the packed file and cannot be taken from `image`.
        fits_img_compress(in, file, &status);
        fits_close_file(file, &status);
        fits_close_file(in, &status);
        Check(status, "compress " + packed);
        // Extensions are counted with the primary as 0, so [1] is the first one, where the
        // compressed image lies. The name goes through CFITSIO's extended syntax here on purpose.
        fits_open_file(&file, (packed + "[1]").c_str(), READONLY, &status);
        std::vector<double> values(static_cast<std::size_t>(image.axes[0] * image.axes[1]));
        int any_undefined = 0;
        fits_read_img(file, TDOUBLE, 1, static_cast<LONGLONG>(values.size()), nullptr,
                      values.data(), &any_undefined, &status);
        fits_close_file(file, &status);
        Check(status, "read " + packed);
        const long width = image.axes[0];
        // Written as doubles, so the values read back are kept without another rounding. In the
        // lookup, pixel (3, 2) of an image 500 wide has the index 1 x 500 + 2 = 502. The lambda
        // refers to `values` and `width`, which outlive the call.
        const std::string plain = WriteStored(
            dir, name + ".fits",
            {.bitpix = -64, .axes = image.axes, .stored = [&](double x, double y, double) {
                 return values[static_cast<std::size_t>((y - 1) * static_cast<double>(width) +
                                                        (x - 1))];
             }});
        const host::DecodedPlane want = test::Decoder().DecodeFile(plain, {});
        const host::DecodedPlane got = test::Decoder().DecodeFile(packed, {});
        ASSERT_EQ(want.outcome, host::DecodedPlane::Outcome::kImage) << want.reason;
        ASSERT_EQ(got.outcome, host::DecodedPlane::Outcome::kImage) << got.reason;
        EXPECT_TRUE(std::ranges::equal(want.pixels16(), got.pixels16())) << name;
    }
}

// A tile of a middle band whose place lies beyond the file: the bands decoded on several
// threads end in a refusal with CFITSIO's reason, the same on every reading.
TEST(StandardReading, DamagedTileOfAMiddleBandIsRefused) {
    // The damage is done in the file's bytes: CFITSIO is used first to learn where the compressed
    // table lies, then closed, and the place of one tile is overwritten directly.
    test::TempDir dir;
    const std::string path = WriteStored(
        dir, "damaged.fz",
        {.bitpix = 16,
         .axes = {2048, 700},
         .stored = [](double x, double y, double) { return std::fmod(x * 7 + y * 3, 20000); },
         .placement = Placement::kTileCompressed});
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_file(&file, (path + "[1]").c_str(), READONLY, &status);
    LONGLONG header_start = 0;
    LONGLONG data_start = 0;
    LONGLONG data_end = 0;
    // Gives the byte positions of the header, the data and the end of the data in the file. For a
    // compressed image, NAXIS1 is the length in bytes of a row of the table and not the image's
    // width.
    fits_get_hduaddrll(file, &header_start, &data_start, &data_end, &status);
    long row_bytes = 0;
    fits_read_key(file, TLONG, "NAXIS1", &row_bytes, nullptr, &status);
    fits_close_file(file, &status);
    Check(status, "read " + path);
    // The descriptor of tile 300 (image row 300, in the third band of 128 rows): its offset.
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    // With one tile to a row, table row 300 is 299 rows past the start of the data. A descriptor
    // is a 4-byte count followed by a 4-byte offset, so 4 more bytes lead to the offset.
    const auto at = static_cast<std::size_t>(data_start + 299 * row_bytes + 4);
    ASSERT_LT(at + 4, bytes.size());
    // FITS numbers have their highest byte first, so the offset becomes 0x7FFFFFFF, the largest
    // positive 32-bit value and far beyond the end of this file.
    for (std::size_t k = 0; k < 4; ++k)
        bytes[at + k] = k == 0 ? 0x7F : 0xFF;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Read twice, since several threads decode the bands and may finish in any order: the reason
    // must not depend on which of them comes upon the fault first.
    const ReadResult first = ReadThroughHost(path);
    const ReadResult second = ReadThroughHost(path);
    EXPECT_EQ(first.found, pc::StandardFits::Found::kRefused);
    EXPECT_NE(first.reason.find("CFITSIO status"), std::string::npos) << first.reason;
    EXPECT_EQ(second.reason, first.reason);
}

// Files CFITSIO alone fails on, each with what it must give.
struct HostileCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;
    const char* reason_part;  // empty: the image is shown with the pixels `expected`
    std::vector<std::vector<std::uint16_t>> expected;
};

const HostileCase kHostileCases[] = {
    {"TwentyAxesOfOne",
     [](const test::TempDir& dir) {
         // The axes beyond the second are 1, so the image is still 2 x 1. The stored bytes 0x8005
         // and 0x8007 are -32763 and -32761, and with BZERO 32768 they are the pixels 5 and 7.
         test::FitsBlocks blocks;
         blocks.Key("SIMPLE", "T")
             .Key("BITPIX", 16)
             .Key("NAXIS", 20)
             .Key("NAXIS1", 2)
             .Key("NAXIS2", 1);
         for (int n = 3; n <= 20; ++n)
             blocks.Key("NAXIS" + std::to_string(n), 1);
         return blocks.Key("BZERO", 32768)
             .End()
             .Data({0x80, 0x05, 0x80, 0x07})
             .PadData()
             .WriteTo(dir, "axes.fits");
     },
     "",
     {{5, 7}}},
    {"NaxisBeyond999",
     [](const test::TempDir& dir) {
         // One above the 999 axes a header may declare. The number itself must lead to the
         // refusal, since the header holds no NAXISn cards at all.
         return test::FitsBlocks()
             .Key("SIMPLE", "T")
             .Key("BITPIX", 16)
             .Key("NAXIS", 1000)
             .End()
             .WriteTo(dir, "n.fits");
     },
     "NAXIS = 1000, not 0 to 999",
     {}},
    {"AxisLengthMissing",
     [](const test::TempDir& dir) {
         // Three axes are declared and two lengths given. The reason must name the missing card,
         // so the length is neither guessed nor taken as 1.
         return test::FitsBlocks()
             .Key("SIMPLE", "T")
             .Key("BITPIX", 16)
             .Key("NAXIS", 3)
             .Key("NAXIS1", 2)
             .Key("NAXIS2", 2)
             .End()
             .WriteTo(dir, "m.fits");
     },
     "no length NAXIS3",
     {}},
    {"TileSizeZero",
     [](const test::TempDir& dir) {
         const std::string path = WriteStored(dir, "t.fz",
                                              {.bitpix = 16,
                                               .axes = {40, 4},
                                               .stored = [](double x, double, double) { return x; },
                                               .placement = Placement::kTileCompressed});
         // Alters the height of the tiles from 1 row to 0. Such tiles could never cover the image,
         // and a count of tiles worked out from that height would divide by zero.
         ReplaceInFile(path, "ZTILE2  =                    1", "ZTILE2  =                    0");
         return path;
     },
     "ZTILE2 that is not a positive integer",
     {}},
    {"TableOfFourDigitTfields",
     [](const test::TempDir& dir) {
         const std::string path = dir / "table.fits";
         WriteTableOnly(path);
         // The table has a single column and its header now claims 1000, one more than FITS
         // allows. The blanks before the number are cut so that the card keeps its length.
         ReplaceInFile(path, "TFIELDS =                    1", "TFIELDS =                 1000");
         return path;
     },
     "damaged table header",
     {}},
    {"DoublesNearTheirLimit",
     [](const test::TempDir& dir) {
         return WriteStored(dir, "big.fits",
                            {.bitpix = -64, .axes = {4, 1}, .stored = [](double x, double, double) {
                                 // The range is 2e305, and multiplied by 65535 it would pass the
                                 // largest double, about 1.8e308. The expected pixels are
                                 // therefore written out: 5e304 lies three quarters of the way up,
                                 // 0.75 x 65535 + 0.5 = 49151.75, which gives 49151.
                                 const double values[] = {-1e305, 0, 1e305, 5e304};
                                 return values[static_cast<int>(x) - 1];
                             }});
     },
     "",
     {{0, 32768, 65535, 49151}}},
    {"LongLongsBeyondADouble",
     [](const test::TempDir& dir) {
         // BZERO 2^53: v - m is 0 to 3 exactly, which doubles would round to 0, 0, 2, 4.
         test::FitsBlocks blocks;
         // The physical values lie far above 65535 and are stretched: the differences 0 to 3,
         // times 65535 / 3 = 21845, give the pixels expected below.
         blocks.Key("SIMPLE", "T")
             .Key("BITPIX", 64)
             .Key("NAXIS", 2)
             .Key("NAXIS1", 4)
             .Key("NAXIS2", 1)
             .Key("BZERO", 9007199254740992LL)
             .End();
         std::vector<std::uint8_t> data;
         // Eight bytes to a pixel with the highest first, so the value s goes into the last byte,
         // reached when k has come down to 0.
         for (int s = 0; s < 4; ++s)
             for (int k = 7; k >= 0; --k)
                 data.push_back(static_cast<std::uint8_t>(k == 0 ? s : 0));
         return blocks.Data(data).PadData().WriteTo(dir, "ll.fits");
     },
     "",
     {{0, 21845, 43690, 65535}}},
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileFileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, GivesWhatItMust) {
    test::TempDir dir;
    const HostileCase& c = GetParam();
    const ReadResult result = ReadThroughHost(c.make(dir));
    // An empty part asks for an image with exactly the given pixels, any other for a refusal that
    // contains the part. A case must therefore fill in one of the two fields for its result to be
    // checked in full.
    if (std::string_view(c.reason_part).empty()) {
        ASSERT_EQ(result.found, pc::StandardFits::Found::kImage) << result.reason;
        EXPECT_EQ(result.picture, c.expected);
    } else {
        EXPECT_EQ(result.found, pc::StandardFits::Found::kRefused);
        EXPECT_NE(result.reason.find(c.reason_part), std::string::npos) << result.reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFileTest, testing::ValuesIn(kHostileCases),
                         test::CaseName());

// gzip writes a file it appends to as several members: every one is inflated.
TEST(StandardReading, MultiMemberGzipIsReadWhole) {
    test::TempDir dir;
    const StoredImage image{
        .bitpix = 16, .axes = {200, 150}, .bzero = 32768, .stored = [](double x, double y, double) {
            return std::fmod(x * 31 + y * 17, 4000) + 1000 - 32768;
        }};
    const std::string plain = WriteStored(dir, "plain.fits", image);
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(plain);
    const std::string path = dir / "members.fits.gz";
    std::ofstream out(path, std::ios::binary);
    // Each 10000 bytes become a gzip member of their own. With one header block the file has 2880
    // + 60480 = 63360 bytes, so there are seven members, the last of 3360 bytes. The first ends
    // 7120 bytes into the data, in the middle of a row, so the joins do not fall on the bounds of
    // blocks or rows.
    for (std::size_t from = 0; from < bytes.size(); from += 10000) {
        const std::size_t length = std::min<std::size_t>(10000, bytes.size() - from);
        // compressBound counts the smaller zlib wrapping, and the 64 bytes make room for gzip's.
        // The one deflate call with Z_FINISH can complete a member only if the output has room for
        // all of it.
        uLongf room = compressBound(static_cast<uLong>(length)) + 64;
        std::vector<std::uint8_t> member(room);
        z_stream stream = {};
        // 15 asks for the largest window, and the added 16 for a gzip header and trailer instead
        // of zlib's. Each member thus carries its own CRC and length.
        deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = const_cast<std::uint8_t*>(bytes.data() + from);
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = member.data();
        stream.avail_out = static_cast<uInt>(room);
        deflate(&stream, Z_FINISH);
        // The buffer is larger than the member, so only the total_out bytes that deflate produced
        // are written; anything more would put stray zeros between the members.
        out.write(reinterpret_cast<const char*>(member.data()),
                  static_cast<std::streamsize>(stream.total_out));
        deflateEnd(&stream);
    }
    // Closed before the reading opens the file, or the last bytes could still be in the stream's
    // buffer and the file would look cut.
    out.close();
    const ReadResult result = ReadThroughHost(path);
    ASSERT_EQ(result.found, pc::StandardFits::Found::kImage) << result.reason;
    EXPECT_EQ(result.picture, ExpectedPicture(image));
}

// ---- Plain unsigned 16-bit images: read from the file, without the decoder.

struct PlainCase {
    const char* name;
    std::function<std::string(const test::TempDir&)> make;
};

void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << c.name;
}

// The header is left open, without END and without BZERO, so that each case adds its own cards
// before closing it.
test::FitsBlocks PlainHeader(int width, int height) {
    test::FitsBlocks blocks;
    blocks.Key("SIMPLE", "T")
        .Key("BITPIX", 16)
        .Key("NAXIS", 2)
        .Key("NAXIS1", width)
        .Key("NAXIS2", height);
    return blocks;
}

// Pixels in file order, highest byte first and without padding. The first is 2311 + 977 = 3288,
// stored as 0x0C 0xD8, which BZERO 32768 makes 36056. The mask keeps the low 16 bits, so in wider
// images the values wrap round and cover negative stored numbers too.
std::vector<std::uint8_t> PlainData(int width, int height) {
    std::vector<std::uint8_t> data;
    for (int y = 1; y <= height; ++y) {
        for (int x = 1; x <= width; ++x) {
            const auto stored = static_cast<std::uint16_t>((x * 2311 + y * 977) & 0xFFFF);
            data.push_back(static_cast<std::uint8_t>(stored >> 8));
            data.push_back(static_cast<std::uint8_t>(stored & 0xFF));
        }
    }
    return data;
}

// Files of the plain form and files a little off it: each read both ways gives the same.
const PlainCase kPlainCases[] = {
    {"Plain",
     [](const test::TempDir& dir) {
         return PlainHeader(37, 11)
             .Key("BZERO", 32768)
             .End()
             .Data(PlainData(37, 11))
             .PadData()
             .WriteTo(dir, "a.fits");
     }},
    {"WithBscaleAndOtherCards",
     [](const test::TempDir& dir) {
         return PlainHeader(20, 5)
             .Key("EXTEND", "T")
             .Key("BSCALE", 1)
             .Key("BZERO", 32768)
             .Key("OBJECT", "'M 31'")
             .End()
             .Data(PlainData(20, 5))
             .PadData()
             .WriteTo(dir, "b.fits");
     }},
    {"OneRowWide",
     [](const test::TempDir& dir) {
         // 6000 bytes in a single row, so the row is longer than two blocks and is not contained
         // in the first part of the data.
         return PlainHeader(3000, 1)
             .Key("BZERO", 32768)
             .End()
             .Data(PlainData(3000, 1))
             .PadData()
             .WriteTo(dir, "c.fits");
     }},
    {"DataNotPadded",
     [](const test::TempDir& dir) {
         // The pixels are complete, 42 bytes, but the block is not filled up. The image must be
         // the same either way, though OnlyThePlainFormIsFound does not count it as plain.
         return PlainHeader(7, 3)
             .Key("BZERO", 32768)
             .End()
             .Data(PlainData(7, 3))
             .WriteTo(dir, "d.fits");
     }},
    {"BzeroAsAFloat",
     [](const test::TempDir& dir) {
         return PlainHeader(7, 3)
             .Key("BZERO", "32768.0")
             .End()
             .Data(PlainData(7, 3))
             .PadData()
             .WriteTo(dir, "e.fits");
     }},
    {"BzeroTwice",
     [](const test::TempDir& dir) {
         // Two cards contradict each other on whether the pixels are unsigned. Both ways must
         // settle on the same one, so this form is left to the decoder.
         return PlainHeader(7, 3)
             .Key("BZERO", 32768)
             .Key("BZERO", 0)
             .End()
             .Data(PlainData(7, 3))
             .PadData()
             .WriteTo(dir, "f.fits");
     }},
    {"WithBlank",
     [](const test::TempDir& dir) {
         return PlainHeader(7, 3)
             .Key("BZERO", 32768)
             .Key("BLANK", 2311 + 977 - 32768)
             .End()
             .Data(PlainData(7, 3))
             .PadData()
             .WriteTo(dir, "g.fits");
     }},
    {"DataCut",
     [](const test::TempDir& dir) {
         // The header promises three rows and the data hold two, 28 of 42 bytes. Found, reason and
         // picture must agree here as well, so a failure has to read the same by either way.
         return PlainHeader(7, 3)
             .Key("BZERO", 32768)
             .End()
             .Data(PlainData(7, 2))
             .WriteTo(dir, "h.fits");
     }},
    {"BscaleTwo",
     [](const test::TempDir& dir) {
         return PlainHeader(7, 3)
             .Key("BZERO", 32768)
             .Key("BSCALE", 2)
             .End()
             .Data(PlainData(7, 3))
             .PadData()
             .WriteTo(dir, "i.fits");
     }},
    {"ExtensionAfter",
     [](const test::TempDir& dir) {
         const std::string path = PlainHeader(7, 3)
                                      .Key("BZERO", 32768)
                                      .Key("EXTEND", "T")
                                      .End()
                                      .Data(PlainData(7, 3))
                                      .PadData()
                                      .WriteTo(dir, "j.fits");
         // A header without data is enough to make a second HDU. An extension has to begin on a
         // block boundary, which is why the image's data are padded before this is appended.
         const std::string extension = test::FitsBlocks()
                                           .Key("XTENSION", "'IMAGE   '")
                                           .Key("BITPIX", 8)
                                           .Key("NAXIS", 0)
                                           .Key("PCOUNT", 0)
                                           .Key("GCOUNT", 1)
                                           .End()
                                           .WriteTo(dir, "x.fits");
         std::ofstream(path, std::ios::binary | std::ios::app)
             << std::ifstream(extension, std::ios::binary).rdbuf();
         return path;
     }},
};

class PlainImageTest : public testing::TestWithParam<PlainCase> {};

// For the forms off the plain one, both readings end in the decoder and agree for that reason. The
// comparison tells most for the plain ones, where different code produces the pixels.
TEST_P(PlainImageTest, ReadFromTheFileAsThroughTheDecoder) {
    test::TempDir dir;
    const std::string path = GetParam().make(dir);
    const ReadResult direct = ReadThroughHost(path);
    const ReadResult decoded =
        ReadThroughHost(path, host::StandardFitsReading::PlainImages::kThroughTheDecoder);
    EXPECT_EQ(direct.found, decoded.found);
    EXPECT_EQ(direct.reason, decoded.reason);
    EXPECT_EQ(direct.picture, decoded.picture);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainImageTest, testing::ValuesIn(kPlainCases), test::CaseName());

// The comparison above would also pass if no file were ever taken for a plain one. This shows that
// the shortcut is really chosen for three of the cases and for no others; a plain case added to
// the table must be named here too.
TEST(PlainImage, OnlyThePlainFormIsFound) {
    test::TempDir dir;
    for (const PlainCase& c : kPlainCases) {
        const std::string path = c.make(dir);
        const host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string_view name = c.name;
        const bool plain =
            name == "Plain" || name == "WithBscaleAndOtherCards" || name == "OneRowWide";
        EXPECT_EQ(host::FindPlainImage(fd.get()).has_value(), plain) << name;
    }
}

// ---- Whole runs of the binary.

test::ProcessResult RunStandard(const std::vector<std::string>& arguments, const std::string& cwd,
                                const std::string& capture = {}) {
    // The one empty line answers the program's dialogue. The capture variable is set only when a
    // path is given, so a run without one leaves no picture behind.
    test::ProcessOptions options{.stdin_text = "\n", .cwd = cwd};
    options.env["GREYVIEW_FITS"] = "standard";
    options.env["GREYVIEW_SCREEN"] = "none";
    if (!capture.empty()) options.env["GREYVIEW_CAPTURE"] = capture;
    return test::RunGreyview(arguments, options);
}

struct PictureCase {
    const char* name;
    StoredImage image;
};

// 900 x 700 values from 1000 to 5999 that are shown as they are, a cube whose second plane of 1e9
// would flatten the first if it were counted, and compressed 32-bit integers with negatives, which
// are stretched.
const PictureCase kPictureCases[] = {
    {"UnsignedShorts",
     {.bitpix = 16,
      .axes = {900, 700},
      .bzero = 32768,
      .stored = [](double x, double y,
                   double) { return std::fmod(x * 37 + y * 91, 5000) + 1000 - 32768; }}},
    {"SignedFloatsInACube",
     {.bitpix = -32,
      .axes = {300, 200, 2},
      .stored =
          [](double x, double y, double plane) {
              return plane == 1 ? std::sin(x * 0.05) * std::cos(y * 0.03) : 1e9;
          }}},
    {"TileCompressedLongs",
     {.bitpix = 32,
      .axes = {640, 480},
      .stored = [](double x, double y, double) { return x * 1000.0 - y * y; },
      .placement = Placement::kTileCompressed}},
};

class StandardPictureTest : public testing::TestWithParam<PictureCase> {};

TEST_P(StandardPictureTest, ScreenAndReportMatchTheOriginalForm) {
    // The expected pixels, stored the original way, give the screen and the report the
    // standard file must give.
    test::TempDir dir;
    const StoredImage& image = GetParam().image;
    WriteStored(dir, "standard.fits", image);
    const auto picture = ExpectedPicture(image);
    // Stores the pixels ExpectedPicture worked out in the viewer's own form, with row 1 as the top
    // row. From here on both files go through the same program, and only the reading differs.
    test::FitsBlocks::ViewerImage(
        static_cast<std::uint16_t>(image.axes[0]), static_cast<std::uint16_t>(image.axes[1]),
        [&](int x, int y) {
            return picture[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)];
        })
        .WriteTo(dir, "original.fit");

    const auto standard = RunStandard({"standard.fits", test::BinaryDir()}, dir.path().string(),
                                      dir / "standard.png");
    // The same run without GREYVIEW_FITS, so the original reading is used. The two captures have
    // different names and can be compared afterwards.
    test::ProcessOptions options{.stdin_text = "\n", .cwd = dir.path().string()};
    options.env["GREYVIEW_SCREEN"] = "none";
    options.env["GREYVIEW_CAPTURE"] = dir / "original.png";
    const auto original = test::RunGreyview({"original.fit", test::BinaryDir()}, options);

    EXPECT_EQ(standard.exit_code, 0) << standard.err;
    EXPECT_EQ(test::WithoutNotes(standard.err), "");  // 900 x 700: a note says so
    EXPECT_EQ(standard.out, original.out);
    // Guards the comparison above: two runs that both showed nothing would also agree, and this is
    // the report such a run gives.
    EXPECT_NE(standard.out, "Bottom:    0  Range:  255\n");
    EXPECT_EQ(test::ReadFileBytes(dir / "standard.png"), test::ReadFileBytes(dir / "original.png"));
}

INSTANTIATE_TEST_SUITE_P(Table, StandardPictureTest, testing::ValuesIn(kPictureCases),
                         test::CaseName());

// A refusal is no failure of the program: it exits with 0, gives the report of a run without an
// image and names the file and the reason in one line of error text.
TEST(StandardRun, RefusedFileIsARunWithoutImage) {
    test::TempDir dir;
    WriteTableOnly(dir / "table.fits");
    const auto result = RunStandard({"table.fits", test::BinaryDir()}, dir.path().string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Bottom:    0  Range:  255\n");
    EXPECT_EQ(result.err, "greyview: table.fits: it holds no image of two or more axes\n");
}

TEST(StandardRun, NamesAreFilesNotSyntax) {
    // Each of these names is a file in the folder, holding the same image; none of them is read
    // as a bracket, an extension number, standard input, a URL or a memory file.
    test::TempDir dir;
    const StoredImage image{
        .bitpix = 16, .axes = {20, 10}, .bzero = 32768, .stored = [](double x, double y, double) {
            return x * 300.0 + y - 32768;
        }};
    WriteStored(dir, "sky.fits", image);
    const auto reference = RunStandard({"sky.fits", test::BinaryDir()}, dir.path().string());
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    std::filesystem::create_directory(dir / "http:");
    std::filesystem::create_directory(dir / "mem:");
    for (const std::string name : {"sky[1].fits", "x.fits+1", "-", "http://a", "mem://x"}) {
        // A name without a point is looked up with ".fit" added, as in the original reading.
        const bool has_point = name.find('.') != std::string::npos;
        std::filesystem::copy_file(dir / "sky.fits", dir / (has_point ? name : name + ".fit"));
        const auto result = RunStandard({name, test::BinaryDir()}, dir.path().string());
        EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out, reference.out) << name;
        EXPECT_EQ(result.err, "") << name;
    }
}

TEST(StandardRun, SyntaxAfterARealNameFindsNoFile) {
    // "sky.fits[0]" is no file, though CFITSIO's syntax would open sky.fits by it.
    test::TempDir dir;
    WriteStored(dir, "sky.fits",
                {.bitpix = 16, .stored = [](double x, double, double) { return x * 100.0; }});
    // The square brackets must stay part of the name: the run says that there is no such file,
    // although sky.fits lies beside it, and goes on to the report of a run without an image.
    const auto result = RunStandard({"sky.fits[0]", test::BinaryDir()}, dir.path().string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "\nThere is no file >>sky.fits[0]<<. Spell the name correctly, please.\n"
              "Bottom:    0  Range:  255\n");
}

// The given name is tried with `.fit` added in the standard reading as well. Equal reports show
// that both names lead to the same image.
TEST(StandardRun, NameWithoutAPointOpensItsFitFile) {
    test::TempDir dir;
    const StoredImage image{.bitpix = -32,
                            .stored = [](double x, double y, double) { return x - y * 0.5; }};
    WriteStored(dir, "sky.fit", image);
    const auto with_point = RunStandard({"sky.fit", test::BinaryDir()}, dir.path().string());
    const auto without = RunStandard({"sky", test::BinaryDir()}, dir.path().string());
    EXPECT_EQ(without.exit_code, 0) << without.err;
    EXPECT_EQ(without.out, with_point.out);
}

// The setting must not touch files that are not FITS: the camera file is left to its own reader
// and gives the same report with the setting as without it.
TEST(StandardRun, CameraFilesReadAsWithoutIt) {
    const std::string sample = test::SourceDir() + "/samples/nebula.cam";
    test::ProcessOptions options{.stdin_text = "\n", .cwd = test::BinaryDir()};
    options.env["GREYVIEW_SCREEN"] = "none";
    const auto plain = test::RunGreyview({sample}, options);
    const auto standard = RunStandard({sample}, test::BinaryDir());
    EXPECT_EQ(standard.exit_code, 0) << standard.err;
    EXPECT_EQ(standard.out, plain.out);
}

TEST(StandardRun, UnknownSettingWarnsAndReadsTheOriginalWay) {
    const std::string sample = test::SourceDir() + "/samples/galaxy.fit";
    test::ProcessOptions options{.stdin_text = "\n", .cwd = test::BinaryDir()};
    options.env["GREYVIEW_SCREEN"] = "none";
    const auto plain = test::RunGreyview({sample}, options);
    // A value the program does not know. The other options stay as they were for the first run, so
    // any difference in the report would come from this setting alone.
    options.env["GREYVIEW_FITS"] = "cfitsio";
    const auto unknown = test::RunGreyview({sample}, options);
    EXPECT_EQ(unknown.out, plain.out);
    EXPECT_EQ(unknown.err,
              "greyview: GREYVIEW_FITS=cfitsio is neither original nor standard: the original "
              "reading is used\n");
}

}  // namespace
