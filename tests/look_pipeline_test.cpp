// greyview-look's pictures: area means and blocks checked against sums worked out here, the
// pyramid against its own definition, every limit and stretch on small images with known
// answers, and zscale against the figures of astropy's ZScaleInterval.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "look/image.h"
#include "look/levels.h"
#include "look/pyramid.h"
#include "look/render.h"
#include "look/view.h"
#include "tests/testing/case_name.h"

namespace {

// NaN stands for a pixel without a value. It is unequal to itself, so a picture that may hold
// blanks is checked with std::isnan or SameValues; a plain == on the vectors would fail even for
// two identical pictures.
const float kBlank = std::numeric_limits<float>::quiet_NaN();

// The values go row by row, the picture's top row first, whatever `rows` says: the row order
// changes the row number a readout gives, not where a value is drawn.
look::Image MakeImage(std::size_t width, std::size_t height, std::vector<float> values,
                      look::RowOrder rows = look::RowOrder::kFromTop) {
    return look::ImageOfValues(width, height, std::move(values), rows);
}

// The image with values v(x, y) = x + k y.
look::Image Grid(std::size_t width, std::size_t height, std::size_t k = 10) {
    // The values are linear in x and y, so the mean of a whole block is the value at its middle.
    // With k = 10, the 2 x 2 block at the origin holds 0, 1, 10 and 11 and has the mean 5.5.
    std::vector<float> values;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x)
            values.push_back(static_cast<float>(x + k * y));
    }
    return MakeImage(width, height, std::move(values));
}

// One value for each screen pixel, row by row and without gaps, since the stride passed on is the
// view's own width: screen pixel (x, y) is at y * width + x.
std::vector<float> Values(const look::Pyramid& pyramid, const look::View& view,
                          unsigned threads = 1) {
    std::vector<float> out(static_cast<std::size_t>(view.width * view.height));
    look::RenderValues(pyramid, view, out, static_cast<std::size_t>(view.width), threads);
    return out;
}

TEST(LookShrink, ThreeByThreeBlocksAreTheirMeans) {
    // 6 x 3 pixels at zoom 1/3 from the image itself: two screen pixels, each the mean of a
    // 3 x 3 block. (The pyramid's level 1 would blur the blocks' edges by half a level pixel.)
    const look::Pyramid pyramid(Grid(6, 3), 1, 1);
    // The view spans width / zoom = 2 / (1/3) = 6 image pixels around x = 3 and 3 rows around y =
    // 1.5, so its edges are the image's edges and the screen pixels meet exactly at x = 3.
    const look::View view{.zoom = 1.0 / 3, .centre_x = 3, .centre_y = 1.5, .width = 2, .height = 1};
    const std::vector<float> means = Values(pyramid, view);
    EXPECT_FLOAT_EQ(means[0], 11);  // (0+1+2)/3 + 10
    EXPECT_FLOAT_EQ(means[1], 14);
}

TEST(LookShrink, PartlyCoveredPixelsCountByTheirShare) {
    // Zoom 0.8: screen pixel 0 covers x in [0, 1.25), pixel 1 [1.25, 2.5) of a row 0 1 2 3 4.
    look::Image image = MakeImage(5, 1, {0, 1, 2, 3, 4});
    const look::Pyramid pyramid(std::move(image), 1);
    // Four screen pixels at 1.25 image pixels each span the row's 5 pixels. The one screen row is
    // 1.25 image rows high but the image has a single row; the part hanging over its edges must
    // carry no weight, or the means below would come out too small.
    const look::View view{.zoom = 0.8, .centre_x = 2.5, .centre_y = 0.5, .width = 4, .height = 1};
    const std::vector<float> means = Values(pyramid, view);
    EXPECT_FLOAT_EQ(means[0], (0 * 1.0f + 1 * 0.25f) / 1.25f);
    EXPECT_FLOAT_EQ(means[1], (1 * 0.75f + 2 * 0.5f) / 1.25f);
    EXPECT_FLOAT_EQ(means[2], (2 * 0.5f + 3 * 0.75f) / 1.25f);
    EXPECT_FLOAT_EQ(means[3], (3 * 0.25f + 4 * 1.0f) / 1.25f);
}

TEST(LookShrink, BlanksAreLeftOutOfTheMean) {
    // At zoom 0.5 the left screen pixel takes the 2 x 2 block 1, blank, 3, 5 and divides by the
    // three values it found: 9 / 3 = 3. The right block holds four blanks, and a mean of nothing
    // has to stay blank, not become 0.
    look::Image image = MakeImage(4, 2, {1, kBlank, kBlank, kBlank, 3, 5, kBlank, kBlank});
    const look::Pyramid pyramid(std::move(image), 1);
    const look::View view{.zoom = 0.5, .centre_x = 2, .centre_y = 1, .width = 2, .height = 1};
    const std::vector<float> means = Values(pyramid, view);
    EXPECT_FLOAT_EQ(means[0], 3);  // 1, 3 and 5
    EXPECT_TRUE(std::isnan(means[1]));
}

TEST(LookShrink, PyramidLevelsGiveTheMeansOfTheWholeBlocks) {
    // 64 x 32 at zoom 1/8 comes from level 3; every screen pixel is the mean of an 8 x 8
    // block, worked out here from the image.
    const look::Image image = Grid(64, 32);
    const look::Pyramid pyramid(image, 4);
    ASSERT_EQ(pyramid.levels(), 7u);  // 64, 32, 16, 8, 4, 2, 1 wide
    const look::View view = look::FitView(64, 32, 8, 4);
    ASSERT_DOUBLE_EQ(view.zoom, 0.125);
    const std::vector<float> means = Values(pyramid, view, 3);
    for (std::size_t by = 0; by < 4; ++by) {
        for (std::size_t bx = 0; bx < 8; ++bx) {
            // The sum is kept in double so that the expected mean carries no rounding of its own
            // until the last cast. For the first block it is 3.5 from the columns plus 10 * 3.5
            // from the rows, 38.5.
            double sum = 0;
            for (std::size_t y = 0; y < 8; ++y) {
                for (std::size_t x = 0; x < 8; ++x)
                    sum += image.At(8 * bx + x, 8 * by + y);
            }
            EXPECT_FLOAT_EQ(means[by * 8 + bx], static_cast<float>(sum / 64)) << bx << "," << by;
        }
    }
}

TEST(LookShrink, OddLevelsEndInMeansOfFewerPixels) {
    const look::Pyramid pyramid(Grid(5, 3), 1);
    const look::Level one = pyramid.level(1);
    ASSERT_EQ(one.width, 3u);
    ASSERT_EQ(one.height, 2u);
    // The columns pair up as 0-1, 2-3 and 4 alone, the rows as 0-1 and 2 alone. So the third value
    // is the mean of two pixels, (4 + 14) / 2 = 9, and the last is the single corner pixel, 24.
    // Dividing by four at the edges would darken them.
    const std::vector<float> expected = {5.5f, 7.5f, 9.0f, 20.5f, 22.5f, 24.0f};
    EXPECT_EQ(std::vector<float>(one.values.begin(), one.values.end()), expected);
    // Halving rounds up, so the widths run 5, 3, 2, 1 and the last level is a single pixel wide.
    EXPECT_EQ(pyramid.level(pyramid.levels() - 1).width, 1u);
}

TEST(LookShrink, ThreadsGiveTheSameLevels) {
    // Bands of rows on threads, several levels made by each band: every level of odd sizes the
    // same as one thread makes it, down to the last pixel.
    for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{97, 613},
                                        {1203, 37},
                                        {515, 259},
                                        {1, 300},
                                        {300, 1}}) {
        const look::Image image = Grid(width, height, 3);
        const look::Pyramid one(image, 1);
        // Some of these counts exceed the rows there are: the 300 x 1 image has one row for up to
        // 16 threads, so the division into bands must cope with having less work than threads.
        for (const unsigned threads : {2u, 5u, 16u}) {
            const look::Pyramid many(image, threads);
            ASSERT_EQ(many.levels(), one.levels());
            // Starts at 1 because level 0 is the image itself. Comparing whole vectors with ==
            // asks for equal bits, near enough, and works here because Grid makes no blanks.
            for (std::size_t k = 1; k < one.levels(); ++k) {
                const look::Level a = one.level(k);
                const look::Level b = many.level(k);
                EXPECT_EQ(std::vector<float>(a.values.begin(), a.values.end()),
                          std::vector<float>(b.values.begin(), b.values.end()))
                    << width << " x " << height << ", " << threads << " threads, level " << k;
            }
        }
    }
}

TEST(LookShrink, ThreadsGiveTheSamePicture) {
    const look::Image image = Grid(301, 203);
    const look::View view{
        .zoom = 0.37, .centre_x = 140.2, .centre_y = 99.9, .width = 97, .height = 61};
    // Plain == needs a view without blanks, and this one lies wholly inside the image: 97 / 0.37
    // is about 262 columns, from 9.1 to 271.3 of 301, and 61 / 0.37 about 165 rows, from 17.5 to
    // 182.3 of 203. A view moved past an edge would have to be compared with SameValues.
    EXPECT_EQ(Values(look::Pyramid(image, 1), view, 1), Values(look::Pyramid(image, 7), view, 5));
}

// An image of 16-bit values, and the same values as floats.
struct TwinImages {
    // Besides filling `sixteen`, this vector is what the HeldRows made by InItsFile refers to, so
    // the twins must outlive each image made from them that way.
    std::vector<std::uint16_t> held16;
    look::Image sixteen;
    look::Image floats;
};

TwinImages Twins(std::size_t width, std::size_t height) {
    TwinImages twins;
    std::vector<float> values;
    for (std::size_t i = 0; i < width * height; ++i) {
        // A sky of 1000 or so with stars up to 65535, to the last bit of 16.
        const std::size_t x = i % width;
        const std::size_t y = i / width;
        // About one pixel in 23 is a star of 65036 to 65535, the others a sky of 1000 to 1096.
        // Pixel (0, 0) gives 0 % 23 == 0 and so 65535; pixel (1, 0) gives 37 % 23 = 14 and so 1000
        // + 7919 % 97 = 1062. Each 16-bit value is exact as a float, which is what lets the tests
        // ask for equality between the twins.
        const auto v = static_cast<std::uint16_t>(
            (x * 37 + y * 11) % 23 == 0 ? 65535 - (x * y) % 500 : 1000 + (x * 7919 + y) % 97);
        twins.held16.push_back(v);
        values.push_back(static_cast<float>(v));
    }
    twins.sixteen = {.width = width, .height = height, .values16 = twins.held16};
    twins.floats = MakeImage(width, height, std::move(values));
    return twins;
}

// Whether two pictures' values are equal, NaN (outside the image) as NaN.
bool SameValues(const std::vector<float>& a, const std::vector<float>& b) {
    // With both ends given, std::equal also finds vectors of different lengths unequal. A blank
    // matches only a blank, so a value drawn where the other picture has none is still a
    // difference.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](float u, float v) { return u == v || (std::isnan(u) && std::isnan(v)); });
}

TEST(LookSixteenBits, AnImageOf16BitValuesIsDrawnAsTheSameValuesInFloats) {
    // Odd sizes, so that the levels end in means of fewer pixels; every level, picture and
    // limit the same to the bit.
    const TwinImages twins = Twins(203, 117);
    const look::Pyramid sixteen(twins.sixteen, 3);
    const look::Pyramid floats(twins.floats, 1);
    ASSERT_EQ(sixteen.levels(), floats.levels());
    for (std::size_t k = 1; k < sixteen.levels(); ++k) {
        const look::Level a = sixteen.level(k);
        const look::Level b = floats.level(k);
        EXPECT_EQ(std::vector<float>(a.values.begin(), a.values.end()),
                  std::vector<float>(b.values.begin(), b.values.end()))
            << "level " << k;
    }
    // The zooms cover shrinking by powers of two and by other factors, one to one, and enlarging.
    // At 0.0731 the view spans about 1245 columns over an image of 203, so much of that picture is
    // blank.
    for (const double zoom : {0.0731, 0.25, 0.37, 0.5, 1.0, 2.6}) {
        const look::View view{
            .zoom = zoom, .centre_x = 101.3, .centre_y = 57.9, .width = 91, .height = 53};
        EXPECT_TRUE(SameValues(Values(sixteen, view, 4), Values(floats, view, 1)))
            << "zoom " << zoom;
        // The last argument, 1, keeps the pyramid to the image itself. The same zooms are then
        // averaged straight from the 16-bit values, where the pyramids above could draw from their
        // float levels.
        const look::Pyramid exact(twins.sixteen, 2, 1);
        EXPECT_TRUE(
            SameValues(Values(exact, view, 3), Values(look::Pyramid(twins.floats, 1, 1), view)))
            << "zoom " << zoom << " from the image itself";
    }
    for (const look::LimitsChoice& choice : look::kLimitsCycle) {
        const auto a = look::FindLimits(twins.sixteen, choice);
        const auto b = look::FindLimits(twins.floats, choice);
        ASSERT_EQ(a.has_value(), b.has_value());
        // A choice can have no answer for an image, as the header's limits have none when the
        // image carries no header levels. The twins must then agree on that, and there is nothing
        // to dereference.
        if (!a) continue;
        EXPECT_EQ(a->low, b->low) << look::LimitsName(choice);
        EXPECT_EQ(a->high, b->high) << look::LimitsName(choice);
    }
    // Screen pixel (7, 9) lies about 12 screen pixels left of the view's centre, about 4 image
    // pixels at zoom 3, so it falls in image column 15 counted from 0. It is inside the image and
    // no blank, so the values can be compared with ==.
    const look::View view{.zoom = 3, .centre_x = 20, .centre_y = 30, .width = 40, .height = 40};
    const look::Readout a = look::ValueAt(twins.sixteen, view, 7, 9);
    const look::Readout b = look::ValueAt(twins.floats, view, 7, 9);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.column, b.column);
}

TEST(LookSixteenBits, HistogramEqualisationCountsEveryValue) {
    const TwinImages twins = Twins(64, 48);
    const look::Limits limits = look::MinMaxLimits(twins.sixteen);
    const look::Mapping a(twins.sixteen, limits, look::Stretch::kHistEq, false);
    const look::Mapping b(twins.floats, limits, look::Stretch::kHistEq, false);
    // Steps of a quarter, exact in a float, from below the sky's lowest possible value to above
    // its highest. They also ask about values between two whole numbers, which no 16-bit pixel can
    // hold but a mean of pixels can.
    for (int quarter = 990 * 4; quarter <= 1100 * 4; ++quarter) {
        const float v = static_cast<float>(quarter) / 4;
        EXPECT_EQ(a.Grey16(v), b.Grey16(v)) << v;
    }
    // The same for the stars: 64000 in the gap between sky and stars, 65035 just under the lowest
    // value a star can have, one value between two whole numbers, and the top of the range.
    for (const float v : {64000.0f, 65035.0f, 65400.5f, 65535.0f})
        EXPECT_EQ(a.Grey16(v), b.Grey16(v)) << v;
}

TEST(LookSixteenBits, PercentilesAreThoseOfTheSameValuesInFloats) {
    // A 16-bit image's ranks come from a count of its values, a float image's from a search.
    const TwinImages twins = Twins(301, 97);
    // There are 301 * 97 = 29197 values, so p % means rank p % of 29196. 25 % falls on rank 7299
    // exactly, while 0.25 % gives 72.99 and has to be worked out between two neighbouring ranks;
    // both ways of finding ranks must do that alike.
    for (const auto& [lo, hi] : {std::pair{0.0, 100.0},
                                 {0.25, 99.75},
                                 {1.0, 99.0},
                                 {25.0, 75.0},
                                 {50.0, 50.5},
                                 {99.99, 100.0}}) {
        const look::Limits a = look::PercentLimits(twins.sixteen, lo, hi);
        const look::Limits b = look::PercentLimits(twins.floats, lo, hi);
        EXPECT_EQ(a.low, b.low) << lo;
        EXPECT_EQ(a.high, b.high) << hi;
    }
}

// The rows of a 16-bit image held here, given as a file's would be, with a row that fails.
class HeldRows : public look::RowSource {
public:
    // The values are held by reference and not copied: they must live as long as the last image
    // that shares this source.
    HeldRows(const std::vector<std::uint16_t>& values, std::size_t width, std::size_t bad_row)
        : values_(values), width_(width), bad_row_(bad_row) {}

    // Copies a block of the image into a packed buffer, whose rows follow each other at `columns`,
    // not at the image's width. With width 10, x = 2, columns = 3, y = 4 and rows = 2, values 42
    // to 44 go to 0 to 2 and values 52 to 54 to 3 to 5. On the bad row it stops and returns false,
    // with the rows before it already copied.
    bool Read(std::size_t x, std::size_t columns, std::size_t y, std::size_t rows,
              std::uint16_t* into) const override {
        for (std::size_t r = 0; r < rows; ++r) {
            if (y + r == bad_row_) {
                failure_ = "row " + std::to_string(bad_row_);
                return false;
            }
            const auto from = values_.begin() + static_cast<std::ptrdiff_t>((y + r) * width_ + x);
            std::copy(from, from + static_cast<std::ptrdiff_t>(columns), into + r * columns);
        }
        return true;
    }

    std::string Failure() const override { return failure_; }

private:
    const std::vector<std::uint16_t>& values_;
    std::size_t width_;
    std::size_t bad_row_;
    // Mutable because Read is const yet has to leave its reason for Failure. It is written without
    // a lock, but only when the bad row is met: a source without one changes nothing in Read and
    // can serve several threads at once.
    mutable std::string failure_;  // one thread in these tests
};

// An image that has its size and a source of rows but no values of its own. The default bad_row is
// a row number no image reaches, so every read succeeds. Copies of the image share the one source,
// and its failure text with it.
look::Image InItsFile(const TwinImages& twins, std::size_t bad_row = SIZE_MAX) {
    look::Image image{.width = twins.sixteen.width, .height = twins.sixteen.height};
    image.source = std::make_shared<HeldRows>(twins.held16, image.width, bad_row);
    return image;
}

TEST(LookInItsFile, DrawnAsFromTheImageItselfAndReadWholeToTheSameValues) {
    const TwinImages twins = Twins(203, 117);
    const look::Image in_file = InItsFile(twins);
    ASSERT_TRUE(in_file.InItsFile());
    for (const double zoom : {0.0731, 0.25, 0.37, 0.5, 1.0, 2.6}) {
        const look::View view{
            .zoom = zoom, .centre_x = 101.3, .centre_y = 57.9, .width = 91, .height = 53};
        std::vector<float> drawn(91 * 53);
        look::RenderValues(in_file, view, drawn, 91, 3);
        // Compared with a pyramid kept to the image itself, because RenderValues is given the
        // image here and has no levels to draw from. Equality with a full pyramid would not hold
        // where that one uses a smaller level.
        EXPECT_TRUE(SameValues(drawn, Values(look::Pyramid(twins.floats, 1, 1), view)))
            << "zoom " << zoom;
    }
    // zscale takes its samples from the file, the same ones.
    const look::Limits a = look::ZScaleLimits(in_file);
    const look::Limits b = look::ZScaleLimits(twins.floats);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
    // LoadValues changes the image it is given, so it works on a copy and in_file goes on reading
    // from its source.
    look::Image whole = in_file;
    std::string reason;
    ASSERT_TRUE(look::LoadValues(whole, 4, reason)) << reason;
    EXPECT_FALSE(whole.InItsFile());
    EXPECT_EQ(std::vector<std::uint16_t>(whole.values16.begin(), whole.values16.end()),
              twins.held16);
}

TEST(LookInItsFile, ARowThatCannotBeReadIsLeftWithoutValuesAndSaid) {
    const TwinImages twins = Twins(40, 30);
    const look::Image in_file = InItsFile(twins, 12);
    const look::View view{.zoom = 0.5, .centre_x = 20, .centre_y = 15, .width = 20, .height = 15};
    std::vector<float> drawn(20 * 15);
    look::RenderValues(in_file, view, drawn, 20);
    // Image row 13 could be read, but the screen pixel is still blank: a mean of the rows that
    // happened to arrive would look like a real value. Screen row 5, from image rows 10 and 11,
    // shows that the failure does not spread to its neighbours.
    EXPECT_TRUE(std::isnan(drawn[6 * 20 + 3]));  // screen row 6 covers image rows 12 and 13
    EXPECT_FALSE(std::isnan(drawn[5 * 20 + 3]));
    EXPECT_EQ(in_file.source->Failure(), "row 12");
    look::Image whole = in_file;
    std::string reason;
    EXPECT_FALSE(look::LoadValues(whole, 1, reason));
    EXPECT_EQ(reason, "row 12");
    // A load that fails must leave the image as it was, still drawn from its source, and not with
    // half of its values.
    EXPECT_TRUE(whole.InItsFile());
}

TEST(LookShrink, ARampKeepsItsSmoothness) {
    // A linear ramp 8800 wide fitted to 800 pixels keeps at least 250 distinct greys along a row.
    const std::size_t width = 8800;
    // Each screen pixel covers 8800 / 800 = 11 columns, and 800 pixels share 256 greys, about
    // three to a grey. So nearly every grey should turn up; picking them from coarser values would
    // skip some.
    std::vector<float> values(width * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % width);
    const look::Image image = MakeImage(width, 4, values);
    const look::Mapping mapping(image, look::MinMaxLimits(image), look::Stretch::kLinear, false);
    const look::Pyramid pyramid(image, 2);
    const look::View view = look::FitView(width, 4, 800, 600);
    std::vector<std::uint8_t> row(800);
    // One screen row is enough, as all four image rows are the same ramp. It is 11 image rows high
    // at this zoom and is centred on y = 2, the middle of the image, so it takes in all four.
    look::View one_row = view;
    one_row.height = 1;
    one_row.centre_y = 2;
    look::Render(pyramid, one_row, mapping, row, 800);
    std::vector<bool> seen(256, false);
    for (const std::uint8_t g : row)
        seen[g] = true;
    EXPECT_GE(std::count(seen.begin(), seen.end(), true), 250);
}

TEST(LookEnlarge, PixelsAreBlocksAndTheReadoutNamesThem) {
    // A 2 x 2 image at zoom 3, the window 6 x 6: every image pixel a 3 x 3 block.
    look::Image image = MakeImage(2, 2, {1, 2, 3, kBlank}, look::RowOrder::kFromBottom);
    const look::View view = look::FitView(2, 2, 6, 6);
    ASSERT_DOUBLE_EQ(view.zoom, 3);
    const look::Pyramid pyramid(image, 1);
    const std::vector<float> shown = Values(pyramid, view);
    for (std::size_t sy = 0; sy < 6; ++sy) {
        for (std::size_t sx = 0; sx < 6; ++sx) {
            const float expected = image.At(sx / 3, sy / 3);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(shown[sy * 6 + sx]));
            } else {
                EXPECT_EQ(shown[sy * 6 + sx], expected) << sx << "," << sy;
            }
        }
    }
    // Rows counted from the bottom as standard FITS counts them.
    const look::Readout top_left = look::ValueAt(image, view, 0, 0);
    EXPECT_TRUE(top_left.inside);
    EXPECT_EQ(top_left.column, 1u);
    EXPECT_EQ(top_left.row, 2u);
    EXPECT_EQ(top_left.value, 1);
    const look::Readout bottom_right = look::ValueAt(image, view, 5, 5);
    EXPECT_EQ(bottom_right.column, 2u);
    EXPECT_EQ(bottom_right.row, 1u);
    EXPECT_TRUE(std::isnan(bottom_right.value));
    image.rows = look::RowOrder::kFromTop;
    EXPECT_EQ(look::ValueAt(image, view, 5, 5).row, 2u);
}

TEST(LookEnlarge, OutsideTheImageIsNothing) {
    const look::Image image = Grid(2, 2);
    // Eight screen columns at zoom 2 span x from -1 to 3, so the image's two columns fill screen
    // columns 2 to 5 and two columns stay empty on each side. In height the view fits the image
    // exactly.
    const look::View view{.zoom = 2, .centre_x = 1, .centre_y = 1, .width = 8, .height = 4};
    const look::Pyramid pyramid(image, 1);
    const std::vector<float> shown = Values(pyramid, view);
    EXPECT_TRUE(std::isnan(shown[0]));  // two columns left of the image
    EXPECT_EQ(shown[2], 0);
    EXPECT_FALSE(look::ValueAt(image, view, 1, 0).inside);
    EXPECT_FALSE(look::ValueAt(image, view, 6, 3).inside);
}

TEST(LookView, ZoomingAboutAPointKeepsItInPlace) {
    const look::View view = look::FitView(1000, 500, 400, 300);
    EXPECT_DOUBLE_EQ(view.zoom, 0.4);
    // The factor moves the view's centre, and the image point under screen position (37, 250) must
    // come out where it was. The new centre is rounded, hence the tolerance in place of equality.
    const look::View zoomed = look::ZoomedAbout(view, std::pow(2.0, 0.25), 37, 250);
    EXPECT_NEAR(look::ImageX(zoomed, 37), look::ImageX(view, 37), 1e-9);
    EXPECT_NEAR(look::ImageY(zoomed, 250), look::ImageY(view, 250), 1e-9);
}

// ---- Limits

TEST(LookLimits, MinMaxAndPercentLeaveBlanksOut) {
    // 0 to 100 and a blank: the percentiles fall between ranks as numpy's do.
    std::vector<float> values;
    // Written from high to low so that the order of the pixels gives nothing away. With 101
    // values, p % is rank p, and the value at rank p is p. If the blank were counted, 25 % would
    // be rank 25.25 and the result 25.25.
    for (int v = 100; v >= 0; --v)
        values.push_back(static_cast<float>(v));
    values.push_back(kBlank);
    const look::Image image = MakeImage(values.size(), 1, values);
    const look::Limits minmax = look::MinMaxLimits(image);
    EXPECT_EQ(minmax.low, 0);
    EXPECT_EQ(minmax.high, 100);
    const look::Limits percent = look::PercentLimits(image, 0.25, 99.75);
    EXPECT_DOUBLE_EQ(percent.low, 0.25);
    EXPECT_DOUBLE_EQ(percent.high, 99.75);
    const look::Limits quartiles = look::PercentLimits(image, 25, 75);
    EXPECT_DOUBLE_EQ(quartiles.low, 25);
    EXPECT_DOUBLE_EQ(quartiles.high, 75);
}

TEST(LookLimits, PercentOfALargeImageNarrowsToTheRank) {
    // Two million values, most of them one value: the histogram narrows twice before the rank is
    // sorted out. 1 % of them are 0 to 19999, the rest 5e6 and above.
    std::vector<float> values(2'000'000, 5e6f);
    for (std::size_t i = 0; i < 20000; ++i)
        values[i * 100] = static_cast<float>(i);
    // These slots lie one after those of the small values, so neither loop overwrites the other's.
    // Floats near 5e6 are half a unit apart, so each 5e6 + i is exact and the top ranks differ by
    // whole units.
    for (std::size_t i = 0; i < 1000; ++i)
        values[i * 100 + 1] = 5e6f + static_cast<float>(i);
    const look::Image image = MakeImage(2000, 1000, values);
    // Rank 0.5 % of 1999999 = 9999.995: between 9999 and 10000.
    const look::Limits limits = look::PercentLimits(image, 0.5, 99.99);
    EXPECT_NEAR(limits.low, 9999.995, 1e-6);
    // Rank 99.99 % of 1999999 = 1999798.0001: among the 5e6 + i, at i = 799.
    EXPECT_NEAR(limits.high, 5e6 + 799.0001, 1e-3);
}

TEST(LookLimits, HeaderLimitsAreBackgroundToBackgroundPlusRange) {
    look::Image image = Grid(3, 3);
    const look::LimitsChoice header{look::LimitsChoice::Kind::kHeader};
    EXPECT_FALSE(look::FindLimits(image, header).has_value());
    image.header_levels = look::HeaderLevels{.background = 150, .range = 900};
    const auto limits = look::FindLimits(image, header);
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->low, 150);
    EXPECT_EQ(limits->high, 1050);
}

struct ParseLimitsCase {
    const char* name;
    const char* text;
    bool valid;
    look::LimitsChoice::Kind kind;
    double first;
    double second;
    // The name LimitsName gives back, which need not be the text parsed: "3e4" returns as 30000,
    // and a bare "percent" with its two default percentages written out.
    const char* read_back;
};

using Kind = look::LimitsChoice::Kind;

// Two plain values may be reversed, which turns the picture's greys round, but they may not be
// equal; percentages must rise and stay within 100. The rows that are not valid leave the later
// fields out, so these are zero and read_back is null.
const ParseLimitsCase kParseLimitsCases[] = {
    {"ZScale", "zscale", true, Kind::kZScale, 0, 0, "zscale"},
    {"MinMax", "minmax", true, Kind::kMinMax, 0, 0, "minmax"},
    {"Header", "header", true, Kind::kHeader, 0, 0, "header"},
    {"PercentAlone", "percent", true, Kind::kPercent, 0.25, 99.75, "percent:0.25,99.75"},
    {"Percent", "percent:1,99.5", true, Kind::kPercent, 1, 99.5, "percent:1,99.5"},
    {"Values", "-20.5,3e4", true, Kind::kValues, -20.5, 30000, "-20.5,30000"},
    {"ValuesReversed", "100,10", true, Kind::kValues, 100, 10, "100,10"},
    {"PercentOver100", "percent:1,101", false},
    {"PercentReversed", "percent:60,40", false},
    {"EqualValues", "5,5", false},
    {"OneValue", "5", false},
    {"TrailingText", "1,2x", false},
    {"NotANumber", "nan,1", false},
    {"Unknown", "zscal", false},
    {"Empty", "", false},
};

class ParseLimitsTest : public testing::TestWithParam<ParseLimitsCase> {};

TEST_P(ParseLimitsTest, MatchesTable) {
    const ParseLimitsCase& c = GetParam();
    const auto choice = look::ParseLimits(c.text);
    ASSERT_EQ(choice.has_value(), c.valid);
    // Has to come before the checks below: an invalid case has no choice to dereference and a null
    // read_back.
    if (!c.valid) return;
    EXPECT_EQ(choice->kind, c.kind);
    EXPECT_EQ(choice->first, c.first);
    EXPECT_EQ(choice->second, c.second);
    EXPECT_EQ(look::LimitsName(*choice), c.read_back);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseLimitsTest, testing::ValuesIn(kParseLimitsCases),
                         test::CaseName());

// ---- zscale against astropy

// The same pseudo-random images the figures below were made from: an LCG of 31 bits, the sky
// base + (state >> 8) % spread, every star_every-th pixel (in the order written) brighter by
// `star`.
std::vector<float> LcgValues(std::size_t count, std::uint64_t seed, float base,
                             std::uint64_t spread, std::size_t star_every, float star) {
    std::vector<float> values(count);
    std::uint64_t x = seed;
    for (std::size_t i = 0; i < count; ++i) {
        // The state stays below 2^31, so the product stays below 2^62 and cannot overflow 64 bits.
        // From seed 1 the first state is 1103527590; shifted by 8 it is 4310654, and % 200 gives
        // 54. With base 1000 and a star of 5000 on pixel 0, the first value is 6054.
        x = (x * 1103515245 + 12345) % (std::uint64_t{1} << 31);
        float v = base + static_cast<float>((x >> 8) % spread);
        // The test for 0 comes first, as `%` by zero is undefined; 0 means no stars. Otherwise
        // pixel 0 is a star.
        if (star_every != 0 && i % star_every == 0) v += star;
        values[i] = v;
    }
    return values;
}

look::Image LcgImage(std::size_t width, std::size_t height, std::uint64_t seed, float base,
                     std::uint64_t spread, std::size_t star_every, float star) {
    return MakeImage(width, height,
                     LcgValues(width * height, seed, base, spread, star_every, star));
}

struct ZScaleCase {
    const char* name;
    look::Image image;
    double low;
    double high;
};

// The figures: astropy 5.2.1's ZScaleInterval().get_limits() with its defaults (1000 samples,
// contrast 0.25, rejection 2.5, at most 5 iterations), run once on this machine over the same
// images built with numpy as float32 arrays whose row 0 is the picture's top row, and kept here.
std::vector<ZScaleCase> ZScaleCases() {
    const look::Image ramp = Grid(50, 40, 3);
    std::vector<float> blank_values = LcgValues(40 * 30, 5, 100, 50, 17, 900);
    // Every other pixel of every third row is blank, 200 of the 1200, so the samples have to be
    // taken with the blanks left out.
    for (std::size_t y = 0; y < 30; y += 3) {
        for (std::size_t x = 0; x < 40; x += 2)
            blank_values[y * 40 + x] = kBlank;
    }
    const look::Image blanks = MakeImage(40, 30, std::move(blank_values));
    std::vector<ZScaleCase> cases;
    // The ramp's highest value is 49 + 3 * 39 = 166, yet the limit is 165: 2000 pixels for 1000
    // samples mean every second one, and the last sample is x = 48 of the bottom row, 48 + 117. A
    // different choice of samples would show here first.
    cases.push_back({"Ramp", ramp, 0.0, 165.0});
    cases.push_back({"NoisySkyWithStars", LcgImage(123, 97, 1, 1000, 200, 37, 5000), 1000.0,
                     1518.0967612109987});
    cases.push_back(
        {"FaintSkyFewStars", LcgImage(64, 64, 7, 50, 20, 101, 30000), 50.0, 100.13525908420067});
    cases.push_back({"FourPixels", MakeImage(2, 2, {1, 2, 3, 40}), 1.0, 40.0});
    cases.push_back({"SmallSky", LcgImage(9, 11, 3, -20, 41, 13, 400), -20.0, 87.1030418856506});
    cases.push_back({"SkyWithBlanks", blanks, 100.0, 236.89401204676756});
    return cases;
}

class ZScaleTest : public testing::TestWithParam<ZScaleCase> {};

TEST_P(ZScaleTest, MatchesAstropy) {
    const look::Limits limits = look::ZScaleLimits(GetParam().image);
    // The tolerance is relative to the figure but never under 1e-6, because the ramp's low limit
    // is 0 and a purely relative one would demand equality there.
    EXPECT_NEAR(limits.low, GetParam().low, 1e-6 * std::max(1.0, std::abs(GetParam().low)));
    EXPECT_NEAR(limits.high, GetParam().high, 1e-6 * std::max(1.0, std::abs(GetParam().high)));
}

INSTANTIATE_TEST_SUITE_P(Astropy, ZScaleTest, testing::ValuesIn(ZScaleCases()), test::CaseName());

TEST(LookZScale, AConstantImageHasEqualLimits) {
    // Equal limits are a proper answer, so whoever takes them must not divide by their difference;
    // LimitsHoldValuesAndBlanksAreBlack checks what Mapping does with them.
    const look::Image image = MakeImage(30, 30, std::vector<float>(900, 7));
    const look::Limits limits = look::ZScaleLimits(image);
    EXPECT_EQ(limits.low, 7);
    EXPECT_EQ(limits.high, 7);
}

TEST(LookZScale, AnImageWithoutValuesHasLimitsZeroAndOne) {
    const look::Image image = MakeImage(3, 1, {kBlank, kBlank, kBlank});
    const look::Limits limits = look::ZScaleLimits(image);
    EXPECT_EQ(limits.low, 0);
    EXPECT_EQ(limits.high, 1);
}

// ---- Stretches

struct StretchCase {
    const char* name;
    look::Stretch stretch;
    bool invert;
    double t;
    // For an inverted case this is the value after inversion. It may pass 1, as the log curve does
    // at t = 1, and the test clamps it before comparing.
    double y;  // the formula's value, worked out by hand
};

const StretchCase kStretchCases[] = {
    {"LinearQuarter", look::Stretch::kLinear, false, 0.25, 0.25},
    {"LinearInverted", look::Stretch::kLinear, true, 0.25, 0.75},
    {"SqrtQuarter", look::Stretch::kSqrt, false, 0.25, 0.5},
    {"LogTenth", look::Stretch::kLog, false, 0.1, 0.6681071},            // log10(101) / 3
    {"LogWhole", look::Stretch::kLog, false, 1, 1.0001448},              // log10(1001) / 3
    {"AsinhTenth", look::Stretch::kAsinh, false, 0.1, 0.2937910},        // asinh(1) / 3
    {"AsinhInverted", look::Stretch::kAsinh, true, 0.5, 1 - 0.7708128},  // asinh(5) / 3
};

class StretchTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, GreyIsTheFormulaRounded) {
    // Limits 100 to 500: t of the value 100 + 400 t.
    const StretchCase& c = GetParam();
    const look::Image image = MakeImage(1, 1, {0});
    const look::Mapping mapping(image, {100, 500}, c.stretch, c.invert);
    // t = 0.25 becomes the value 200, t = 1 the upper limit 500. The one pixel of the image plays
    // no part in the expected grey: these curves follow from the limits alone.
    const auto value = static_cast<float>(100 + 400 * c.t);
    const double y = std::clamp(c.y, 0.0, 1.0);
    // Rounding to a whole grey moves it by at most a half: t = 0.25 on the linear curve is 63.75
    // and shows as 64.
    EXPECT_NEAR(mapping.Grey8(value), y * 255, 0.5 + 1e-9) << mapping.Grey8(value);
    // The table takes t in steps of 1 / 65535: where the curve is steep, a 16-bit grey may be a
    // step or two off the formula.
    EXPECT_NEAR(mapping.Grey16(value), y * 65535, 3) << mapping.Grey16(value);
}

INSTANTIATE_TEST_SUITE_P(Table, StretchTest, testing::ValuesIn(kStretchCases), test::CaseName());

TEST(LookMapping, EveryEntryIsTheFormulaRoundedHalfUp) {
    // Limits 0 to 65535 make the value i the table's entry i, t = i / 65535.
    const look::Image image = MakeImage(1, 1, {0});
    const std::pair<look::Stretch, double (*)(double)> curves[] = {
        {look::Stretch::kLinear, [](double t) { return t; }},
        {look::Stretch::kSqrt, [](double t) { return std::sqrt(t); }},
        {look::Stretch::kLog,
         [](double t) { return std::log10(1000 * t + 1) / std::log10(1000.0); }},
        {look::Stretch::kAsinh, [](double t) { return std::asinh(10 * t) / 3; }},
    };
    for (const auto& [stretch, curve] : curves) {
        for (const bool invert : {false, true}) {
            SCOPED_TRACE(std::string(look::StretchName(stretch)) + (invert ? " inverted" : ""));
            const look::Mapping mapping(image, {0, 65535}, stretch, invert);
            int wrong = 0;
            // Whole numbers up to 65535 are exact in a float, so each lands on its own entry.
            // Linear entry 13107 has t = 0.2 and gives 51 in 8 bits and 13107 in 16. The loop ends
            // after five wrong entries, so that a broken curve does not print thousands of lines.
            for (int i = 0; i <= 65535 && wrong < 5; ++i) {
                const double y = curve(i / 65535.0);
                const double shown = std::clamp(invert ? 1 - y : y, 0.0, 1.0);
                const auto value = static_cast<float>(i);
                // lround rounds halves away from zero, which is upwards here since the clamped
                // value is not negative.
                if (mapping.Grey8(value) != std::lround(shown * 255) ||
                    mapping.Grey16(value) != std::lround(shown * 65535)) {
                    ADD_FAILURE() << "entry " << i << ": " << int{mapping.Grey8(value)} << ", "
                                  << mapping.Grey16(value);
                    ++wrong;
                }
            }
        }
    }
}

TEST(LookMapping, LimitsHoldValuesAndBlanksAreBlack) {
    const look::Image image = MakeImage(1, 1, {0});
    // Inverted, a value below the limits is held at t = 0 and shows white, one above at t = 1 and
    // shows black. A blank is black all the same: it must skip the inversion, or empty areas would
    // turn white.
    const look::Mapping mapping(image, {100, 500}, look::Stretch::kLinear, true);
    EXPECT_EQ(mapping.Grey8(-1e30f), 255);
    EXPECT_EQ(mapping.Grey8(1e30f), 0);
    EXPECT_EQ(mapping.Grey8(kBlank), 0);
    EXPECT_EQ(mapping.Grey16(340), 26214);  // 1 - 0.6
    // With the limits reversed, t = (v - 500) / (100 - 500) runs from 0 at 500 to 1 at 100, so
    // small values are the bright ones.
    const look::Mapping reversed(image, {500, 100}, look::Stretch::kLinear, false);
    EXPECT_EQ(reversed.Grey8(500), 0);
    EXPECT_EQ(reversed.Grey8(100), 255);
    // Equal limits leave no range to divide by and act as a threshold: below 7 is black, 7 and
    // above is white, and a blank fails that comparison and stays black.
    const look::Mapping equal(image, {7, 7}, look::Stretch::kLinear, false);
    EXPECT_EQ(equal.Grey8(6.9f), 0);
    EXPECT_EQ(equal.Grey8(7), 255);
    EXPECT_EQ(equal.Grey8(kBlank), 0);
}

TEST(LookMapping, HistogramEqualisationSpreadsTheValuesEvenly) {
    // Values 0 (six times), 1, 2, 100 between limits 0 and 100: the share at or below each.
    const look::Image image = MakeImage(9, 1, {0, 0, 0, 0, 0, 0, 1, 2, 100});
    // The grey is the share of values at or below the one asked for, times 255: 7 / 9 gives 198.3
    // and so 198, 8 / 9 gives 226.7 and so 227. 50 occurs nowhere in the image and takes the share
    // of 2, the nearest value below it.
    const look::Mapping mapping(image, {0, 100}, look::Stretch::kHistEq, false);
    EXPECT_EQ(mapping.Grey8(0), 170);  // 6 / 9
    EXPECT_EQ(mapping.Grey8(1), 198);  // 7 / 9
    EXPECT_EQ(mapping.Grey8(2), 227);  // 8 / 9
    EXPECT_EQ(mapping.Grey8(50), 227);
    EXPECT_EQ(mapping.Grey8(100), 255);
}

TEST(LookMapping, StretchNamesReadBack) {
    for (const look::Stretch s : look::kStretches)
        EXPECT_EQ(look::ParseStretch(look::StretchName(s)), s);
    // The names are matched with their case, so a capital letter makes an unknown name, and an
    // unknown name gives no stretch where a default might have been expected.
    EXPECT_FALSE(look::ParseStretch("Linear").has_value());
}

}  // namespace
