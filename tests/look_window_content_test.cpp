// What greyview-look's window shows, without a window: the view that fits until the user
// zooms or pans, the view kept across images, the list that grows in watch mode, unreadable
// images, the status line and the readout; a first image left in its file, drawn from there
// until it is read whole.
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/look/picture.h"
#include "app/look/window_content.h"
#include "look/render.h"

namespace {

using host::LookCommand;

// Images made in the test, by name: WxH, values x + 1000 y; "bottom" ones count rows from the
// bottom; a name not in the table cannot be read.
struct Images {
    std::map<std::string, look::Image> by_name;
    std::vector<std::string> read;  // the names read, in order

    void Add(const std::string& name, std::size_t width, std::size_t height,
             look::RowOrder rows = look::RowOrder::kFromTop) {
        std::vector<float> values(width * height);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x)
                values[y * width + x] = static_cast<float>(x + 1000 * y);
        }
        look::Image image = look::ImageOfValues(width, height, std::move(values), rows);
        image.header = {"NAME    = '" + name + "'"};
        by_name[name] = std::move(image);
    }

    lookapp::ImageLoader Loader() {
        return [this](const std::string& path, std::string& why) -> std::optional<look::Image> {
            read.push_back(path);
            const auto found = by_name.find(path);
            if (found == by_name.end()) {
                why = "no such image";
                return std::nullopt;
            }
            return found->second;
        };
    }
};

class WindowContentTest : public testing::Test {
protected:
    void SetUp() override {
        images_.Add("wide", 400, 100);
        images_.Add("square", 200, 200);
        images_.Add("sky", 50, 40, look::RowOrder::kFromBottom);
    }

    lookapp::WindowContent Content(std::vector<std::string> paths) {
        return lookapp::WindowContent(std::move(paths), images_.Loader(), {}, 1);
    }

    Images images_;
};

TEST_F(WindowContentTest, FitsUntilTheUserZoomsAndRefitsAsTheAreaChanges) {
    lookapp::WindowContent content = Content({"wide"});
    EXPECT_EQ(content.ImageSize(), (host::LookSize{400, 100}));

    content.Resize({200, 200});
    EXPECT_DOUBLE_EQ(content.view().zoom, 0.5);
    content.Resize({800, 100});
    EXPECT_DOUBLE_EQ(content.view().zoom, 1);
    EXPECT_DOUBLE_EQ(content.view().centre_x, 200);

    // Four steps about area x 600 (image x 400, the right edge) double the zoom and keep
    // image x 400 there.
    content.ZoomAbout(600, 50, 4);
    EXPECT_DOUBLE_EQ(content.view().zoom, 2);
    EXPECT_DOUBLE_EQ(content.view().centre_x, 300);
    content.Resize({400, 400});
    EXPECT_DOUBLE_EQ(content.view().zoom, 2);  // zoomed: no refit

    content.Command(LookCommand::kFit);
    EXPECT_DOUBLE_EQ(content.view().zoom, 1);
    content.Command(LookCommand::kOneToOne);
    content.Resize({100, 100});
    EXPECT_DOUBLE_EQ(content.view().zoom, 1);
}

TEST_F(WindowContentTest, PanningMovesThePictureAndNeverLosesTheImage) {
    lookapp::WindowContent content = Content({"square"});
    content.Resize({100, 100});
    content.Command(LookCommand::kOneToOne);

    content.Pan(30, -20);  // the picture moves right and up: the centre moves left and down
    EXPECT_DOUBLE_EQ(content.view().centre_x, 70);
    EXPECT_DOUBLE_EQ(content.view().centre_y, 120);

    content.Pan(10000, 10000);
    EXPECT_DOUBLE_EQ(content.view().centre_x, 0);
    EXPECT_DOUBLE_EQ(content.view().centre_y, 0);
}

TEST_F(WindowContentTest, SteppingKeepsTheViewAndAnUnreadableImageIsSaidInTheStatus) {
    lookapp::WindowContent content = Content({"square", "missing", "wide"});
    content.Resize({100, 100});
    content.ZoomAbout(50, 50, 4);
    const look::View zoomed = content.view();

    content.Command(LookCommand::kNextImage);
    EXPECT_EQ(content.Status(), "missing  2/3  no such image  (missing: no such image)");
    EXPECT_EQ(content.Readout(50, 50), "");
    std::vector<std::uint8_t> grey(100 * 100, 7);
    content.Render(grey);
    EXPECT_EQ(grey, std::vector<std::uint8_t>(100 * 100, 0));

    content.Command(LookCommand::kNextImage);
    EXPECT_EQ(content.view().zoom, zoomed.zoom);
    EXPECT_EQ(content.view().centre_x, zoomed.centre_x);
    EXPECT_EQ(content.Title(), "greyview-look \u2014 wide");
    content.Command(LookCommand::kNextImage);  // nothing after the last
    EXPECT_EQ(content.Title(), "greyview-look \u2014 wide");

    content.Command(LookCommand::kFirstImage);
    content.Command(LookCommand::kPreviousImage);  // nothing before the first
    EXPECT_EQ(content.Title(), "greyview-look \u2014 square");
    content.Command(LookCommand::kLastImage);
    EXPECT_EQ(content.Title(), "greyview-look \u2014 wide");
}

TEST_F(WindowContentTest, BlinkingShowsTheImageBeforeWithoutReadingEitherAgain) {
    lookapp::WindowContent content = Content({"square", "wide"});
    content.Resize({100, 100});
    content.Command(LookCommand::kNextImage);
    images_.read.clear();

    for (int i = 0; i < 3; ++i) {
        content.ShowPrevious(true);
        EXPECT_EQ(content.Title(), "greyview-look \u2014 square");
        content.ShowPrevious(false);
        EXPECT_EQ(content.Title(), "greyview-look \u2014 wide");
    }
    EXPECT_TRUE(images_.read.empty());

    content.Command(LookCommand::kFirstImage);
    content.ShowPrevious(true);
    EXPECT_EQ(content.Title(), "greyview-look \u2014 square");
    EXPECT_NE(content.Status().find("no image before this one"), std::string::npos);
}

TEST_F(WindowContentTest, ArrivalsGrowTheListAndAreShownKeepingTheView) {
    lookapp::WindowContent content = Content({});
    content.Resize({100, 100});
    EXPECT_EQ(content.Status(), "waiting for images");
    EXPECT_EQ(content.Title(), "greyview-look");

    content.Arrived("square");
    EXPECT_DOUBLE_EQ(content.view().zoom, 0.5);  // the first one is fitted
    content.ZoomAbout(0, 0, -4);
    content.Arrived("missing");
    EXPECT_EQ(content.Status().substr(0, 11), "square  1/1");
    EXPECT_NE(content.Status().find("(missing: no such image)"), std::string::npos);
    content.Arrived("wide");
    EXPECT_DOUBLE_EQ(content.view().zoom, 0.25);
    EXPECT_EQ(content.Status().substr(0, 9), "wide  2/2");

    content.Command(LookCommand::kPreviousImage);
    EXPECT_EQ(content.Title(), "greyview-look \u2014 square");
}

TEST_F(WindowContentTest, StatusNamesSizeZoomStretchAndLimits) {
    lookapp::WindowContent content = Content({"square", "wide"});
    content.Resize({100, 100});
    EXPECT_EQ(content.Status().substr(0, 49), "square  1/2  200 x 200  zoom 0.5  linear  zscale ");

    content.Command(LookCommand::kNextStretch);
    content.Command(LookCommand::kNextLimits);  // zscale, then percent
    content.Command(LookCommand::kNextLimits);  // minmax
    content.Command(LookCommand::kInvert);
    EXPECT_EQ(content.Status(),
              "square  1/2  200 x 200  zoom 0.5  sqrt inverted  minmax 0..199199");
    // The next image keeps the stretch and the choice of limits, found in it.
    content.Command(LookCommand::kNextImage);
    EXPECT_EQ(content.Status(), "wide  2/2  400 x 100  zoom 0.25  sqrt inverted  minmax 0..99399");
}

// The readout: columns and rows from 1, rows as the file counts them.
TEST_F(WindowContentTest, ReadsOutThePixelAsTheFileCountsIt) {
    images_.by_name["square"].header.clear();
    std::vector<float> values(4, 5.5f);
    values[3] = std::numeric_limits<float>::quiet_NaN();
    images_.by_name["blank"] = look::ImageOfValues(2, 2, values, look::RowOrder::kFromBottom);
    // 32-bit data: the floats of the picture round it, the readout says the file's values.
    static const double kExact[] = {123456789, -0.1234567890123, 7, 8};
    look::Image wide = look::ImageOfValues(2, 2, {123456792.0f, -0.12345679f, 7, 8});
    wide.exact_values = kExact;
    images_.by_name["wide"] = wide;
    lookapp::WindowContent content = Content({"square", "sky", "blank", "wide"});
    content.Resize({200, 200});

    EXPECT_EQ(content.Readout(0, 0), "row 1  column 1  value 0");
    EXPECT_EQ(content.Readout(199, 10), "row 11  column 200  value 10199");
    EXPECT_EQ(content.Readout(200, 10), "");  // outside the picture area

    content.Command(LookCommand::kNextImage);  // 50 x 40 fitted at zoom 4, 20 rows of margin
    EXPECT_EQ(content.Readout(0, 20), "x 1  y 40  value 0");
    EXPECT_EQ(content.Readout(199, 179), "x 50  y 1  value 39049");
    EXPECT_EQ(content.Readout(10, 10), "");  // in the margin above the image

    content.Command(LookCommand::kNextImage);  // 2 x 2 at zoom 100
    EXPECT_EQ(content.Readout(150, 150), "x 2  y 1  value blank");
    EXPECT_EQ(content.Readout(50, 150), "x 1  y 1  value 5.5");

    content.Command(LookCommand::kNextImage);
    EXPECT_EQ(content.Readout(50, 50), "row 1  column 1  value 123456789");
    EXPECT_EQ(content.Readout(150, 50), "row 1  column 2  value -0.1234567890123");
    EXPECT_EQ(content.Header(), std::vector<std::string>{});
}

// A plain 16-bit image left in its file: rows read from `values`, except `bad_row`.
class FileRows : public look::RowSource {
public:
    FileRows(std::vector<std::uint16_t> values, std::size_t width, std::size_t bad_row)
        : values_(std::move(values)), width_(width), bad_row_(bad_row) {}

    bool Read(std::size_t x, std::size_t columns, std::size_t y, std::size_t rows,
              std::uint16_t* into) const override {
        for (std::size_t r = 0; r < rows; ++r) {
            if (y + r == bad_row_) {
                failure_ = "row " + std::to_string(bad_row_) + " cannot be read";
                return false;
            }
            const auto from = values_.begin() + static_cast<std::ptrdiff_t>((y + r) * width_ + x);
            std::copy(from, from + static_cast<std::ptrdiff_t>(columns), into + r * columns);
        }
        return true;
    }

    std::string Failure() const override { return failure_; }

private:
    std::vector<std::uint16_t> values_;
    std::size_t width_;
    std::size_t bad_row_;
    mutable std::string failure_;  // one thread in these tests
};

look::Image InItsFile(std::size_t width, std::size_t height, std::size_t bad_row) {
    std::vector<std::uint16_t> values(width * height);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>((i * 7919) % 50000 + (i / width) * 3);
    look::Image image;
    image.width = width;
    image.height = height;
    image.header = {"NAXIS1  = " + std::to_string(width)};
    image.source = std::make_shared<FileRows>(std::move(values), width, bad_row);
    return image;
}

// The first image, left in its file, is drawn straight from it as a picture drawn once; Settle
// reads it whole, once, and the picture, the limits and the status after are those of the
// image read whole at once.
TEST(WindowContentInItsFile, FirstPictureComesFromTheFileThenFromTheWholeImage) {
    constexpr std::size_t kNoBadRow = ~std::size_t{0};
    const auto load_whole = [](const std::string&, std::string& why) {
        look::Image image = InItsFile(640, 480, kNoBadRow);
        EXPECT_TRUE(look::LoadValues(image, 1, why));
        return std::optional<look::Image>(std::move(image));
    };
    int first_reads = 0;
    const auto load_in_file = [&](const std::string&, std::string&) {
        ++first_reads;
        return std::optional<look::Image>(InItsFile(640, 480, kNoBadRow));
    };
    const auto refuse = [](const std::string&, std::string& why) {
        why = "read the second time";
        return std::optional<look::Image>();
    };
    for (const lookapp::PictureSettings& settings :
         {lookapp::PictureSettings{},
          lookapp::PictureSettings{.stretch = look::Stretch::kSqrt, .invert = true},
          lookapp::PictureSettings{.limits = look::kLimitsCycle[1]}}) {
        lookapp::WindowContent whole({"sky"}, load_whole, settings, 1);
        lookapp::WindowContent content({"sky"}, refuse, settings, 1, load_in_file);
        for (lookapp::WindowContent* c : {&whole, &content})
            c->Resize({200, 150});
        std::vector<std::uint8_t> expected(200 * 150);
        std::vector<std::uint8_t> first(expected.size());
        std::vector<std::uint8_t> settled(expected.size());
        whole.Render(expected);
        content.Render(first);
        EXPECT_EQ(content.ImageSize(), (host::LookSize{640, 480}));
        EXPECT_EQ(content.Header(), std::vector<std::string>{"NAXIS1  = 640"});
        // Limits that look at every value read the image whole before its first picture, which
        // is otherwise drawn as a picture drawn once: exact area means of the image's own rows.
        const bool every_value = settings.limits.kind == look::LimitsChoice::Kind::kPercent;
        std::vector<std::uint8_t> drawn_once = expected;
        if (!every_value) {
            std::string why;
            const look::Image image = *load_whole("sky", why);
            bool fell_back = false;
            const look::Mapping mapping(image,
                                        lookapp::PictureLimits(image, settings.limits, fell_back),
                                        settings.stretch, settings.invert);
            look::Render(look::Pyramid(image, 1, 1), content.view(), mapping, drawn_once, 200);
        }
        EXPECT_EQ(first, drawn_once);
        EXPECT_EQ(content.Settle(), !every_value);
        EXPECT_FALSE(content.Settle());
        content.Render(settled);
        EXPECT_EQ(settled, expected);
        EXPECT_EQ(content.Status(), whole.Status());
        EXPECT_EQ(content.Readout(100, 75), whole.Readout(100, 75));
    }
    EXPECT_EQ(first_reads, 3);
}

// A request before Settle reads the image whole first; rows that cannot be read leave no
// picture, and the status says why.
TEST(WindowContentInItsFile, RequestsReadTheImageWholeAndUnreadableRowsAreSaid) {
    const auto refuse = [](const std::string&, std::string& why) {
        why = "read the second time";
        return std::optional<look::Image>();
    };
    const auto in_file = [](std::size_t bad_row) {
        return [bad_row](const std::string&, std::string&) {
            return std::optional<look::Image>(InItsFile(64, 48, bad_row));
        };
    };
    lookapp::WindowContent content({"sky"}, refuse, {}, 1, in_file(1000));
    content.Resize({64, 48});
    content.ZoomAbout(32, 24, 4);
    EXPECT_FALSE(content.Settle());
    EXPECT_DOUBLE_EQ(content.view().zoom, 2);
    EXPECT_NE(content.Readout(0, 0), "");

    lookapp::WindowContent broken({"sky"}, refuse, {}, 1, in_file(20));
    broken.Resize({64, 48});
    EXPECT_TRUE(broken.Settle());
    EXPECT_EQ(broken.Status(), "sky  1/1  row 20 cannot be read");
    std::vector<std::uint8_t> grey(64 * 48, 7);
    broken.Render(grey);
    EXPECT_EQ(grey, std::vector<std::uint8_t>(64 * 48, 0));
    EXPECT_EQ(broken.Readout(10, 10), "");
}

}  // namespace
