// greyview-look's window on a private X server, over a content of the test's own that records
// what the window asks of it: the first size, the picture and the status line pixel for pixel,
// what each key and the mouse ask for, blinking, the header, the watched folder, and how the
// window ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/child_process.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"
#include "tests/testing/x_server.h"

#if defined(GREYVIEW_HAVE_LOOK_WINDOW) && defined(GREYVIEW_TEST_HAVE_X11)

#include <SDL.h>

#include "host/look_window.h"
#include "host/window/look_window.h"
#include "host/window/text_painter.h"

namespace {

using std::chrono_literals::operator""s;

// RecordingContent hands these lines to the window, and the h test multiplies their number by the
// painter's line height to find where the overlay ends. Lines may be added here without touching
// that test, as long as they leave part of the picture uncovered.
const std::vector<std::string> kHeader = {"SIMPLE  =                    T",
                                          "BITPIX  =                  -32"};

// These words are what RecordingContent writes down and what kKeyCases and the blink test compare
// with, so a change here must be made there too. The switch has no default, which lets a compiler
// warn of an enumerator without a case; at run time such a command is recorded as "?".
std::string CommandName(host::LookCommand command) {
    switch (command) {
    case host::LookCommand::kFit: return "fit";
    case host::LookCommand::kOneToOne: return "one to one";
    case host::LookCommand::kNextStretch: return "next stretch";
    case host::LookCommand::kNextLimits: return "next limits";
    case host::LookCommand::kInvert: return "invert";
    case host::LookCommand::kNextImage: return "next image";
    case host::LookCommand::kPreviousImage: return "previous image";
    case host::LookCommand::kFirstImage: return "first image";
    case host::LookCommand::kLastImage: return "last image";
    }
    return "?";
}

// A content that draws a known pattern and writes down every request, called from the
// window's thread and read from the test's.
class RecordingContent final : public host::LookContent {
public:
    explicit RecordingContent(host::LookSize image) : image_(image) {}

    // No lock is taken: image_ is const and set before the window's thread starts.
    host::LookSize ImageSize() const override { return image_; }

    void Resize(host::LookSize area) override {
        // Record takes mutex_ and lets it go before the lock below. std::mutex is not recursive,
        // so calling Record with the lock held would deadlock; the other methods that record keep
        // the same order. A reader can therefore see the call a moment before area_ has changed.
        Record("resize " + std::to_string(area.width) + "x" + std::to_string(area.height));
        const std::lock_guard lock(mutex_);
        area_ = area;
    }

    void Command(host::LookCommand command) override {
        Record(CommandName(command));
        const std::lock_guard lock(mutex_);
        // The exclusive or makes a second invert undo the first: 0, 0x80, 0. A shade of 0x80 moves
        // each grey by half the range of a byte, so no pixel of the inverted pattern equals the
        // plain one.
        if (command == host::LookCommand::kInvert) shade_ ^= 0x80;
        if (command == host::LookCommand::kNextStretch) ++stretches_;
    }

    void ZoomAbout(double x, double y, int steps) override {
        char text[64];
        // %g drops trailing zeros, so a centre of 500.0, 350.0 is written "500,350", which is the
        // form the expected strings use.
        std::snprintf(text, sizeof text, "zoom %d about %g,%g", steps, x, y);
        Record(text);
    }

    void Pan(double dx, double dy) override {
        char text[64];
        // %g writes a negative zero as "-0", so an expected "pan 125,0" also requires the idle
        // axis to be a positive zero.
        std::snprintf(text, sizeof text, "pan %g,%g", dx, dy);
        Record(text);
        const std::lock_guard lock(mutex_);
        // The sums let a test check a whole drag without knowing into how many motion events it
        // was split.
        pan_x_ += dx;
        pan_y_ += dy;
    }

    void ShowPrevious(bool previous) override {
        Record(previous ? "show previous" : "show current");
    }

    void Arrived(const std::string& path) override {
        Record("arrived " + std::filesystem::path(path).filename().string());
    }

    void Render(std::span<std::uint8_t> grey) override {
        const std::lock_guard lock(mutex_);
        // The buffer has no padding between rows, so index i is column i % width of row i / width.
        // The lower bound of 1 keeps the division defined while the area has no width.
        const auto width = static_cast<std::size_t>(std::max(1, area_.width));
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = Pattern(static_cast<int>(i % width), static_cast<int>(i / width), shade_);
    }

    std::string Status() const override {
        // The text comes from the same two values that commands change, so one screenshot shows
        // whether both the picture and the status line were redrawn.
        const std::lock_guard lock(mutex_);
        return "stretch " + std::to_string(stretches_) + (shade_ != 0 ? " inverted" : "");
    }

    std::string Readout(int x, int y) const override {
        // The answer depends on the arguments alone, so the test can predict it and no lock is
        // needed.
        return "at " + std::to_string(x) + "," + std::to_string(y);
    }

    std::vector<std::string> Header() const override { return kHeader; }

    // Open finds the X window by this title, and the end test looks for it again to see that the
    // window is gone.
    std::string Title() const override { return "look test"; }

    // A column adds 1 and a row adds 2, so a picture shifted by one column or one row, or drawn
    // with the wrong row length, does not match. The sum wraps at 256: x 100, y 50 with shade 0x80
    // gives 328, stored as 72. It is static so that ExpectedWindow can compute the same pixels
    // without a content.
    static std::uint8_t Pattern(int x, int y, int shade) {
        return static_cast<std::uint8_t>((x + 2 * y + shade) & 0xFF);
    }

    // Returns a copy made under the lock, so a test can walk through it while the window's thread
    // goes on appending.
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    double pan_x() const {
        const std::lock_guard lock(mutex_);
        return pan_x_;
    }

    double pan_y() const {
        const std::lock_guard lock(mutex_);
        return pan_y_;
    }

    int shade() const {
        const std::lock_guard lock(mutex_);
        return shade_;
    }

private:
    void Record(const std::string& call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    const host::LookSize image_;
    // Mutable because the const readers, such as Status and calls, lock it as well. It guards all
    // the members below it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    double pan_x_ = 0, pan_y_ = 0;
    host::LookSize area_;
    int shade_ = 0;
    int stretches_ = 0;
};

// The picture the window must show at `width` x `height`: the pattern above the status line.
test::Picture ExpectedWindow(const host::TextPainter& text, int width, int height, int shade,
                             const std::string& status, const std::string& readout) {
    // This format keeps a pixel in 32 bits as 0x00RRGGBB, so pixels can be written and read as
    // plain integers.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
    // The height comes from the painter passed in, so it must be opened at the window's font size;
    // otherwise the boundary between picture and status line would lie on another row.
    const int area_height = height - host::StatusLineHeight(text);
    for (int y = 0; y < area_height; ++y) {
        // Rows are found through pitch, in bytes, because a surface's rows may be longer than
        // width times four.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                     y * surface->pitch);
        // Multiplying by 0x010101 copies the grey into red, green and blue: 0x48 becomes 0x484848.
        for (int x = 0; x < width; ++x)
            row[x] = 0x010101u * RecordingContent::Pattern(x, y, shade);
    }
    // The line is painted by the host's own PaintStatusLine, so a comparison checks the texts and
    // where the line lies, while the shapes of the letters are taken from that function.
    host::PaintStatusLine(text, surface, {0, area_height, width, height - area_height}, status,
                          readout);
    test::Picture picture{.width = width, .height = height, .pixels = {}};
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
        // The mask drops the top byte, which carries no colour in this format and must not decide
        // a comparison.
        for (int x = 0; x < width; ++x)
            picture.pixels.push_back(row[x] & 0xFFFFFF);
    }
    SDL_FreeSurface(surface);
    return picture;
}

// The window of RecordingContent run in a thread of the test, on a private X server.
class LookWindowTest : public testing::Test {
protected:
    void SetUp() override {
        GREYVIEW_REQUIRE(test::HaveCommand("Xvfb"), "Xvfb (apt-get install xvfb)");
        std::string why;
        // The painter is the test's own, opened at the window's font size so that expected status
        // lines can be compared pixel for pixel.
        text_ = host::TextPainter::Open(host::kWindowFontPixels, why);
        ASSERT_NE(text_, nullptr) << why;
        status_height_ = host::StatusLineHeight(*text_);
        // If an assertion above returns first, stop_ keeps its -1 values, and the close calls in
        // TearDown merely fail with a bad descriptor.
        ASSERT_EQ(::pipe(stop_), 0);
    }

    void TearDown() override {
        // A test that did not call WaitForEnd still has its window running. The thread must be
        // joined here, since destroying a joinable std::thread ends the process, and joined before
        // the pipe is closed, since the window is still given its read end. The X server and the
        // content are fixture members and outlive the thread.
        if (thread_.joinable()) {
            Stop();
            thread_.join();
        }
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // Starts the window; `window_` is its X window once it is drawn.
    void Open(host::LookSize image = {300, 200}, host::LookWindowOptions options = {}) {
        // The screen size matters to the first size cases, whose limits of 1152 x 921 are 90 % of
        // it.
        server_ = std::make_unique<test::XServer>(test::CommandPath("Xvfb"), "1280x1024x24");
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        client_ = std::make_unique<test::XClient>(server_->display());
        ASSERT_TRUE(client_->connected());
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        // The pointer starts outside the window, so that nothing is read out until a test
        // moves it in.
        if (test::HaveCommand("xdotool")) Xdotool({"mousemove", "0", "0"});
        content_ = std::make_unique<RecordingContent>(image);
        // options is this function's own copy, and the thread's lambda copies it again, because
        // Open returns while the window is still running.
        options.stop_fd = stop_[0];
        // end_ and why_ are plain members. They are written before ended_ is set, and that atomic
        // store is what makes them readable to a thread that has seen ended_ as true, as the
        // assertion on why_ below does.
        thread_ = std::thread([this, options] {
            end_ = host::RunSdlLookWindow(*content_, options, why_);
            ended_ = true;
        });
        // Finding the title is not enough: the wait also needs a recorded call, so after Open a
        // test can count on the first resize being in calls(). It gives up early when the window
        // has ended, so that why_ is reported without waiting for the time limit.
        ASSERT_TRUE(test::Eventually([&] {
            window_ = client_->FindWindow("look test");
            return ended_ || (window_ != 0 && !content_->calls().empty());
        })) << "no window";
        ASSERT_FALSE(ended_) << why_;
        // A bare Xvfb runs no window manager to give the window the keyboard focus, and the keys
        // xdotool types go to the focused window.
        client_->Focus(window_);
    }

    // Makes the read end of the pipe readable, which is how a stop reaches the window through
    // stop_fd.
    void Stop() {
        const char byte = 1;
        ASSERT_EQ(::write(stop_[1], &byte, 1), 1);
    }

    // Joining before end_ is read ensures that the thread has finished with it, and leaves nothing
    // for TearDown to stop.
    host::LookWindowEnd WaitForEnd() {
        EXPECT_TRUE(test::Eventually([&] { return ended_.load(); })) << "the window did not end";
        if (thread_.joinable()) thread_.join();
        return end_;
    }

    // Returns when xdotool has exited, which does not mean that the window has handled the events.
    // Callers therefore wait for the effect with CallsUpTo, Shows or Eventually.
    void Xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {test::CommandPath("xdotool")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::RunProcess(argv, {.env = {{"DISPLAY", server_->display()}}});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    void RequireXdotool() {
        GREYVIEW_REQUIRE(test::HaveCommand("xdotool"), "xdotool (apt-get install xdotool)");
    }

    // The calls recorded once `last` is among them (all of them when it never is).
    std::vector<std::string> CallsUpTo(const std::string& last) {
        std::vector<std::string> calls;
        // The result of the wait is ignored on purpose: when `last` never comes, the caller's
        // comparison shows what was recorded instead. The list may also hold calls made after
        // `last`, and a `last` recorded earlier in the test ends the wait at once.
        test::Eventually([&] {
            calls = content_->calls();
            return std::find(calls.begin(), calls.end(), last) != calls.end();
        });
        return calls;
    }

    // Takes screenshots until one is `expected`; true when one was.
    ::testing::AssertionResult Shows(const test::Picture& expected) {
        // Declared outside the wait so that a failure can name the first difference in the latest
        // screenshot.
        test::Picture seen;
        if (test::Eventually([&] {
                seen = client_->Screenshot(window_);
                return seen == expected;
            })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "first difference: " << test::FirstDifference(seen, expected);
    }

    // Takes the size the window has at the moment of the call. After asking for a resize, a test
    // must first wait until the resize is recorded, or the expected picture is built at the old
    // size.
    test::Picture WindowPicture(int shade, const std::string& status,
                                const std::string& readout = "") {
        int width = 0, height = 0;
        client_->Size(window_, width, height);
        return ExpectedWindow(*text_, width, height, shade, status, readout);
    }

    std::unique_ptr<host::TextPainter> text_;
    int status_height_ = 0;
    int stop_[2] = {-1, -1};
    // Members are destroyed in reverse order, so the client's connection closes before the server
    // stops.
    std::unique_ptr<test::XServer> server_;
    std::unique_ptr<test::XClient> client_;
    std::unique_ptr<RecordingContent> content_;
    std::thread thread_;
    // Atomic because the window's thread sets it while the test's thread polls it.
    std::atomic<bool> ended_ = false;
    host::LookWindowEnd end_ = host::LookWindowEnd::kFailed;
    std::string why_;
    unsigned long window_ = 0;
};

// The first size on a desktop of 1280 x 1024: the image at most 1:1 in 90 % of it (1152 x 921
// with the status line), and never smaller than 640 x 360.
struct FirstSizeCase {
    const char* name;
    host::LookSize image;
    int width;   // the window's; 0: the image's width at the scale its height fixes
    int height;  // with the status line; 0: the image's height and the status line
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name where it would
// otherwise print the bytes of the struct. The other case types have one for the same reason.
void PrintTo(const FirstSizeCase& c, std::ostream* os) {
    *os << c.name;
}

// The wide image is limited by width: 1152 / 4000 is 0.288, which makes it 144 high, so the
// smallest height of 360 applies. The large one is limited by height, and its width depends on the
// font's status line, so the test computes it. The 1000 x 700 image fits at 1:1 and only gains the
// status line.
const FirstSizeCase kFirstSizeCases[] = {
    {"SmallImageInTheSmallestWindow", {300, 200}, 640, 360},
    {"MidSizeImageOneToOne", {1000, 700}, 1000, 0},
    {"WideImageShrunkToTheWidth", {4000, 500}, 1152, 360},
    {"LargeImageShrunkToTheHeight", {8992, 8192}, 0, 921},
    {"NoImageYet", {0, 0}, 800, 0},
};

class LookWindowFirstSizeTest : public LookWindowTest,
                                public testing::WithParamInterface<FirstSizeCase> {};

TEST_P(LookWindowFirstSizeTest, FitsTheImageIntoNinetyPercentOfTheDesktop) {
    const FirstSizeCase& c = GetParam();
    Open(c.image);
    ASSERT_NO_FATAL_FAILURE();
    int width = 0, height = 0;
    ASSERT_TRUE(client_->Size(window_, width, height));
    // Without an image the window opens with a picture area of 800 x 600; the 600 stands here
    // because the case has no image height to give.
    const int image_height = c.image.height > 0 ? c.image.height : 600;
    const int expected_height = c.height != 0 ? c.height : image_height + status_height_;
    // The status line takes its part of the 921 rows first. Were it 21 high, 900 rows would be
    // left and the width would be 8992 * 900 / 8192 = 987.9, rounded to 988. The division is
    // reached only by a case whose width is 0, and that case has an image height.
    const int expected_width =
        c.width != 0 ? c.width
                     : static_cast<int>(
                           std::lround(c.image.width * (921.0 - status_height_) / c.image.height));
    EXPECT_EQ(width, expected_width);
    EXPECT_EQ(height, expected_height);
    const std::string area =
        "resize " + std::to_string(width) + "x" + std::to_string(height - status_height_);
    // Taking the front checks that the very first thing the content hears is its area, already at
    // the final size and without the status line.
    EXPECT_EQ(content_->calls().front(), area);
}

INSTANTIATE_TEST_SUITE_P(Table, LookWindowFirstSizeTest, testing::ValuesIn(kFirstSizeCases),
                         test::CaseName());

TEST_F(LookWindowTest, ShowsThePictureAboveTheStatusLine) {
    Open();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_TRUE(Shows(WindowPicture(0, "stretch 0")));
}

// A key and what it asks of the content, after the first resize. CX,CY stands for the picture
// area's centre, DX,DY for an eighth of its width and height.
struct KeyCase {
    const char* name;
    std::vector<std::string> keys;  // as xdotool names them
    // The calls in order, with the placeholders the test fills in before comparing.
    std::vector<std::string> calls;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// A key listed beside another for the same request gives the same call twice. Left pans by a
// positive amount: the picture moves right and shows what lay to its left. Next and Prior are the
// X names of Page Down and Page Up.
const KeyCase kKeyCases[] = {
    {"FFits", {"f"}, {"fit"}},
    {"OneIsOneToOne", {"1", "KP_1"}, {"one to one", "one to one"}},
    {"PlusZoomsInAboutTheCentre", {"plus", "KP_Add"}, {"zoom 1 about CX,CY", "zoom 1 about CX,CY"}},
    {"MinusZoomsOut", {"minus", "KP_Subtract"}, {"zoom -1 about CX,CY", "zoom -1 about CX,CY"}},
    {"ArrowsPanByAnEighth",
     {"Left", "Right", "Up", "Down"},
     {"pan DX,0", "pan -DX,0", "pan 0,DY", "pan 0,-DY"}},
    {"SCyclesStretchesLLimitsIInverts", {"s", "l", "i"}, {"next stretch", "next limits", "invert"}},
    {"PageDownAndSpaceNext", {"Next", "space"}, {"next image", "next image"}},
    {"PageUpAndBackspacePrevious", {"Prior", "BackSpace"}, {"previous image", "previous image"}},
    {"HomeAndEnd", {"Home", "End"}, {"first image", "last image"}},
};

class LookWindowKeyTest : public LookWindowTest, public testing::WithParamInterface<KeyCase> {};

// The search resumes where the replacement was put, so `to` must not contain `from`, or the loop
// would not end. The callers put in numbers, which holds to that.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(LookWindowKeyTest, AsksTheContent) {
    RequireXdotool();
    Open({1000, 700});
    ASSERT_NO_FATAL_FAILURE();
    // The image is shown 1:1 in a window of its own size, as the first size cases establish, so
    // the area is known without asking the window.
    const int area_width = 1000, area_height = 700;
    char centre[32], eighth_x[16], eighth_y[16];
    std::snprintf(centre, sizeof centre, "%g,%g", area_width / 2.0, area_height / 2.0);
    // Whole division, as the window is expected to pan by whole pixels: 1000 / 8 is 125, and 700 /
    // 8 is 87, not 87.5. The centre stays a fraction when a side is odd; here it is 500,350.
    std::snprintf(eighth_x, sizeof eighth_x, "%d", area_width / 8);
    std::snprintf(eighth_y, sizeof eighth_y, "%d", area_height / 8);
    std::vector<std::string> expected = {"resize 1000x700"};
    for (const std::string& call : GetParam().calls) {
        expected.push_back(
            Replaced(Replaced(Replaced(call, "CX,CY", centre), "DX", eighth_x), "DY", eighth_y));
    }

    // The delay puts 20 ms between keystrokes, all sent by one xdotool process in the order of the
    // case.
    std::vector<std::string> keys = {"key", "--delay", "20"};
    keys.insert(keys.end(), GetParam().keys.begin(), GetParam().keys.end());
    Xdotool(keys);

    EXPECT_EQ(CallsUpTo(expected.back()), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LookWindowKeyTest, testing::ValuesIn(kKeyCases), test::CaseName());

TEST_F(LookWindowTest, RedrawsWhatTheContentChanges) {
    RequireXdotool();
    Open();
    ASSERT_NO_FATAL_FAILURE();
    // Seeing the starting picture first shows that the later one is the work of the keys.
    ASSERT_TRUE(Shows(WindowPicture(0, "stretch 0")));

    Xdotool({"key", "i", "s"});

    EXPECT_TRUE(Shows(WindowPicture(0x80, "stretch 1 inverted")));
}

TEST_F(LookWindowTest, TheWheelZoomsAboutThePointerAndADragPans) {
    RequireXdotool();
    Open({1000, 700});
    ASSERT_NO_FATAL_FAILURE();

    Xdotool({"mousemove", "--window", std::to_string(window_), "100", "50"});
    // X reports the wheel as buttons: 4 is a step up, which zooms in, and 5 a step down.
    Xdotool({"click", "4"});
    Xdotool({"click", "5"});
    // The whole list is compared, so moving the pointer with no button down must not have recorded
    // a pan.
    EXPECT_EQ(CallsUpTo("zoom -1 about 100,50"),
              (std::vector<std::string>{"resize 1000x700", "zoom 1 about 100,50",
                                        "zoom -1 about 100,50"}));

    // The drag starts at 100,50, where the wheel left the pointer. The moves add 30,20 and then
    // 30,-50, which makes 60,-30 in all; the sums are compared because the window may receive the
    // motion in other portions.
    Xdotool({"mousedown", "1"});
    Xdotool({"mousemove", "--window", std::to_string(window_), "130", "70"});
    Xdotool({"mousemove", "--window", std::to_string(window_), "160", "20"});
    Xdotool({"mouseup", "1"});
    // Made after the button is released: were the drag still on, this move would add 140,280.
    Xdotool({"mousemove", "--window", std::to_string(window_), "300", "300"});
    EXPECT_TRUE(test::Eventually([&] {
        return content_->pan_x() == 60 && content_->pan_y() == -30;
    })) << content_->pan_x()
        << "," << content_->pan_y();
    // Moving without the button pans no more.
    EXPECT_EQ(content_->pan_x(), 60);
}

TEST_F(LookWindowTest, TheStatusLineReadsOutThePixelUnderThePointer) {
    RequireXdotool();
    Open();
    ASSERT_NO_FATAL_FAILURE();

    // Window coordinates are also picture coordinates here, since the picture area starts in the
    // window's top left corner.
    Xdotool({"mousemove", "--window", std::to_string(window_), "37", "21"});
    EXPECT_TRUE(Shows(WindowPicture(0, "stretch 0", "at 37,21")));

    // Over the status line itself there is nothing to read out.
    Xdotool({"mousemove", "--window", std::to_string(window_), "37", "355"});
    // The window is 360 high for this small image, so y 355 lies among its last five rows, inside
    // the status line, and the readout must disappear.
    EXPECT_TRUE(Shows(WindowPicture(0, "stretch 0")));
}

TEST_F(LookWindowTest, ResizingGivesTheContentTheNewArea) {
    RequireXdotool();
    Open();
    ASSERT_NO_FATAL_FAILURE();

    // 500 is narrower than the smallest width a window opens with, so this also shows that the 640
    // x 360 minimum does not hold back a later resize.
    Xdotool({"windowsize", std::to_string(window_), "500", "400"});

    const std::string area = "resize 500x" + std::to_string(400 - status_height_);
    // The new area must be the last call as well as a recorded one. Waiting for it also ensures
    // that WindowPicture below measures the window at its new size.
    EXPECT_EQ(CallsUpTo(area).back(), area);
    EXPECT_TRUE(Shows(WindowPicture(0, "stretch 0")));
    int width = 0, height = 0;
    ASSERT_TRUE(client_->Size(window_, width, height));
    EXPECT_EQ(width, 500);
}

TEST_F(LookWindowTest, BBlinksTwiceASecondUntilPressedAgain) {
    RequireXdotool();
    Open();
    ASSERT_NO_FATAL_FAILURE();

    Xdotool({"key", "b"});
    std::vector<std::string> calls = CallsUpTo("show current");
    // Guards the indexing below: the first resize is at 0, then come the two halves of one blink.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1], "show previous");
    EXPECT_EQ(calls[2], "show current");
    Xdotool({"key", "b"});
    // However the blink stood, it ends on the current image and stays there.
    EXPECT_TRUE(test::Eventually([&] { return content_->calls().back() == "show current"; }));
    const std::size_t count = content_->calls().size();
    // At two changes a second, 1200 ms has room for two more, so a blink still running would show
    // up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(content_->calls().size(), count);

    // Stepping to another image ends a blink too.
    Xdotool({"key", "b", "Next"});
    calls = CallsUpTo("next image");
    ASSERT_GE(calls.size(), 2u);
    // How far the blink got before Page Down is a matter of timing, so only the end is checked: a
    // timer left running would have recorded a show call after "next image" by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(content_->calls().back(), "next image");
}

TEST_F(LookWindowTest, HShowsTheHeaderOverThePicture) {
    RequireXdotool();
    Open();
    ASSERT_NO_FATAL_FAILURE();
    // Built once and used three times: as the start, as the part the header must leave alone, and
    // as the picture after the header is closed.
    const test::Picture plain = WindowPicture(0, "stretch 0");
    ASSERT_TRUE(Shows(plain));

    Xdotool({"key", "h"});

    // The header's lines cover the top of the picture; below them it is unchanged.
    test::Picture seen;
    // No expected picture of the overlay is made; a screenshot that differs from the plain one
    // counts as the header being shown.
    ASSERT_TRUE(test::Eventually([&] {
        seen = client_->Screenshot(window_);
        return seen != plain;
    }));
    // The overlay may reach this row and no further. The loop compares the rest at full width down
    // to the bottom, so the status line must be unchanged too.
    const int covered = 3 + static_cast<int>(kHeader.size()) * text_->line_height();
    for (int y = covered; y < seen.height; ++y) {
        for (int x = 0; x < seen.width; ++x)
            ASSERT_EQ(seen.At(x, y), plain.At(x, y)) << x << "," << y;
    }
    Xdotool({"key", "h"});
    EXPECT_TRUE(Shows(plain));
}

TEST_F(LookWindowTest, AFileWrittenOrMovedIntoTheWatchedFolderArrives) {
    test::TempDir folder;
    Open({}, {.watch_folder = folder.path().string()});
    ASSERT_NO_FATAL_FAILURE();

    // The watch must already be in place here, since a file written earlier would not be
    // announced. Open has waited for a recorded call, and AFolderThatCannotBeWatchedIsAFailure
    // finds that a failed watch leaves no calls at all.
    folder.Write("first.fits", "written and closed");
    // Written under a hidden name, then renamed: only the final name arrives.
    folder.Write(".second.fits.part", "written, then moved");
    std::filesystem::rename(folder / ".second.fits.part", folder / "second.fits");
    // A new folder must not arrive. It is made before the last file so that its event has been
    // handled by the time third.fits is seen.
    std::filesystem::create_directory(folder / "night2");
    folder.Write("third.fits", "and another");

    const std::vector<std::string> calls = CallsUpTo("arrived third.fits");
    // The first call is skipped because it is the opening resize. The comparison is exact, so the
    // hidden name, the folder or a file announced twice would fail it.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"arrived first.fits", "arrived second.fits",
                                        "arrived third.fits"}));
}

TEST(LookWindowWatch, AFolderThatCannotBeWatchedIsAFailure) {
    test::TempDir folder;
    const std::string file = folder.Write("image.fits", "");
    RecordingContent content({10, 10});
    // One path that does not exist and one that is a file and no folder. RunSdlLookWindow returns
    // in the test's own thread, so neither an X server nor the fixture is needed.
    for (const std::string& path : {folder / "missing", file}) {
        std::string why;
        EXPECT_EQ(host::RunSdlLookWindow(content, {.watch_folder = path}, why),
                  host::LookWindowEnd::kFailed);
        EXPECT_NE(why.find("cannot watch " + path + ": "), std::string::npos) << why;
    }
    // The failure must come before the content is asked for anything, even its first resize.
    EXPECT_TRUE(content.calls().empty());
}

// How the window ends: a key, the window closed, a stop signal.
struct EndCase {
    const char* name;
    const char* key;  // typed; "close": closed as a window manager does; "stop": a stop signal
    host::LookWindowEnd end;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

// The user's three ways out give kQuit, and the stop descriptor gives kStopped, which lets a
// caller tell a signal from a wish to close.
const EndCase kEndCases[] = {
    {"Q", "q", host::LookWindowEnd::kQuit},
    {"Escape", "Escape", host::LookWindowEnd::kQuit},
    {"WindowClosed", "close", host::LookWindowEnd::kQuit},
    {"StopSignal", "stop", host::LookWindowEnd::kStopped},
};

class LookWindowEndTest : public LookWindowTest, public testing::WithParamInterface<EndCase> {};

TEST_P(LookWindowEndTest, Ends) {
    const std::string key = GetParam().key;
    // Closing and stopping go through the X client and the pipe, so those cases do not depend on
    // xdotool.
    if (key != "close" && key != "stop") RequireXdotool();
    Open();
    ASSERT_NO_FATAL_FAILURE();

    if (key == "close") {
        client_->RequestClose(window_);
    } else if (key == "stop") {
        Stop();
    } else {
        Xdotool({"key", key});
    }

    EXPECT_EQ(WaitForEnd(), GetParam().end);
    // The thread has ended by now, but the X server removes the window in its own time, hence the
    // wait.
    EXPECT_TRUE(test::Eventually([&] { return client_->FindWindow("look test") == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Table, LookWindowEndTest, testing::ValuesIn(kEndCases), test::CaseName());

// ---- Through the real binary: greyview-look's own window over its own reading.

// The camera file the program tests show: 800 x 600 whole values, smooth with a ripple.
std::uint16_t LookPixel(int x, int y) {
    // x and y count from 0. Values run from 1000 to at most 1000 + 499 + 96 = 1595, well within 16
    // bits. At 10,20 the parts are 50 and 200 % 97 = 6, giving 1056.
    return static_cast<std::uint16_t>(1000 + (x + 2 * y) % 500 + (x * y) % 97);
}

std::string LookImage(const test::TempDir& dir, const std::string& name) {
    test::CameraFile file;
    // The callback is given columns and rows counted from 1, so 1 is taken off each to get back to
    // LookPixel's count.
    file.Size(800, 600).Levels(1000, 500).Image(
        800, 600, [](int x, int y) { return LookPixel(x - 1, y - 1); });
    return file.WriteTo(dir, name);
}

// Both the window and the reference PNG are started through this, so the two pictures that are
// compared come from the same binary.
std::vector<std::string> LookArgv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {GREYVIEW_LOOK_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

class LookProgramWindowTest : public testing::Test {
protected:
    void SetUp() override {
        GREYVIEW_REQUIRE(test::HaveCommand("Xvfb"), "Xvfb (apt-get install xvfb)");
        GREYVIEW_REQUIRE(test::HaveCommand("xdotool"), "xdotool (apt-get install xdotool)");
        std::string why;
        text_ = host::TextPainter::Open(host::kWindowFontPixels, why);
        ASSERT_NE(text_, nullptr) << why;
        server_ = std::make_unique<test::XServer>(test::CommandPath("Xvfb"), "1280x1024x24");
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        client_ = std::make_unique<test::XClient>(server_->display());
        ASSERT_TRUE(client_->connected());
        Xdotool({"mousemove", "0", "0"});
    }

    // Starts greyview-look with `arguments` and waits for its window titled `title`.
    void Start(const std::vector<std::string>& arguments, const std::string& title) {
        // The display is passed in the child's environment, so unlike LookWindowTest this fixture
        // leaves the test process's own DISPLAY alone.
        child_ = std::make_unique<test::ChildProcess>(
            LookArgv(arguments), test::ChildOptions{.env = {{"DISPLAY", server_->display()}}});
        ASSERT_TRUE(child_->started());
        // The short Wait is reached only while no window is found. It ends the polling as soon as
        // the program exits, and the assertion below then prints what the program wrote to its
        // error output.
        ASSERT_TRUE(test::Eventually([&] {
            window_ = client_->FindWindow(title);
            return window_ != 0 || child_->Wait(std::chrono::milliseconds(1));
        }));
        ASSERT_NE(window_, 0u) << child_->err();
        client_->Focus(window_);
    }

    // Waits until the window's title is `title`.
    bool Titled(const std::string& title) {
        // Asks the window already found instead of searching by title, because the title changes
        // from image to image while the window stays the same.
        return test::Eventually([&] { return client_->Title(window_) == title; });
    }

    void Xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {test::CommandPath("xdotool")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::RunProcess(argv, {.env = {{"DISPLAY", server_->display()}}});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // Takes screenshots until `matches` holds for one; that one, or the last taken.
    test::Picture ShownWhen(const std::function<bool(const test::Picture&)>& matches) {
        test::Picture seen;
        // An empty screenshot is never passed to `matches`. The result of the wait is dropped,
        // because callers compare the returned picture themselves and can then report how it
        // differs.
        test::Eventually([&] {
            seen = client_->Screenshot(window_);
            return !seen.pixels.empty() && matches(seen);
        });
        return seen;
    }

    // The window's picture area, the status line cut off.
    test::Picture Area(const test::Picture& window) const {
        // A window shorter than its status line gives an area of height 0 instead of a negative
        // one.
        test::Picture area{.width = window.width,
                           .height = std::max(0, window.height - host::StatusLineHeight(*text_)),
                           .pixels = {}};
        // Pixels are stored row by row from the top, so cutting off the status line means keeping
        // a prefix: width times the area's height.
        area.pixels.assign(window.pixels.begin(),
                           window.pixels.begin() + std::ptrdiff_t{area.width} * area.height);
        return area;
    }

    std::unique_ptr<host::TextPainter> text_;
    // Destruction runs in reverse order, so child_ goes before client_ and server_, and the
    // display is still there while the program is being ended.
    std::unique_ptr<test::XServer> server_;
    std::unique_ptr<test::XClient> client_;
    std::unique_ptr<test::ChildProcess> child_;
    unsigned long window_ = 0;
    test::TempDir dir_;
};

// What the window shows after some keys, against --png of the same view: the whole picture, or
// a part of the picture at 1:1 where the window shows only that part.
struct PictureCase {
    const char* name;
    host::LookSize area;            // the window's picture area, resized to this size first
    std::vector<std::string> keys;  // then these
    std::vector<std::string> png;   // --png's options for the same picture
    // Both are 0 when the window shows the whole picture; otherwise the crop must stay inside the
    // PNG.
    int crop_x, crop_y;             // where in --png's picture the area's top left corner lies
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

// At 1:1 about the centre, a 400 x 300 area of an 800 x 600 image starts at (800 - 400) / 2 = 200
// and (600 - 300) / 2 = 150. Right moves it by 400 / 8 = 50 to 250; Down by 300 / 8, cut to 37, to
// 187. The zoom steps before f must leave no trace, so that case has the same options as the plain
// refit.
const PictureCase kPictureCases[] = {
    {"OpensFittedOneToOne", {800, 600}, {}, {}, 0, 0},
    {"SCyclesToSqrt", {800, 600}, {"s"}, {"--stretch", "sqrt"}, 0, 0},
    {"LCyclesToPercentLimits", {800, 600}, {"l"}, {"--limits", "percent:0.25,99.75"}, 0, 0},
    {"IInverts", {800, 600}, {"i"}, {"--invert"}, 0, 0},
    {"RefitsWhenTheWindowShrinks", {400, 300}, {}, {"--size", "400x300"}, 0, 0},
    {"FFitsAgainAfterZooming", {400, 300}, {"plus", "plus", "f"}, {"--size", "400x300"}, 0, 0},
    {"OneIsOneToOneAboutTheCentre", {400, 300}, {"1"}, {}, 200, 150},
    {"ArrowsPanAnEighthOfTheArea", {400, 300}, {"1", "Right", "Down"}, {}, 250, 187},
};

class LookProgramPictureTest : public LookProgramWindowTest,
                               public testing::WithParamInterface<PictureCase> {};

TEST_P(LookProgramPictureTest, IsWhatPngDrawsOfTheSameView) {
    const PictureCase& c = GetParam();
    const std::string image = LookImage(dir_, "look.cam");
    // The reference is drawn before the window is opened, with the case's options placed ahead of
    // the image.
    std::vector<std::string> png_command = {"--png", dir_ / "expected.png"};
    png_command.insert(png_command.end(), c.png.begin(), c.png.end());
    png_command.push_back(image);
    const auto drawn = test::RunProcess(LookArgv(png_command));
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    const test::PngFile png = test::ReadPngFile(dir_ / "expected.png");
    ASSERT_EQ(png.error, "");
    test::Picture expected{.width = c.area.width, .height = c.area.height, .pixels = {}};
    // Cuts the area's part out of the PNG and spreads each grey over the three colours, the form
    // screenshots are compared in. The furthest crop ends at 250 + 400 = 650 and 187 + 300 = 487,
    // inside 800 x 600.
    for (int y = 0; y < c.area.height; ++y) {
        for (int x = 0; x < c.area.width; ++x)
            expected.pixels.push_back(0x010101u * png.At(static_cast<std::uint32_t>(x + c.crop_x),
                                                         static_cast<std::uint32_t>(y + c.crop_y)));
    }

    Start({image}, "greyview-look \u2014 look.cam");
    ASSERT_NO_FATAL_FAILURE();
    int width = 0, height = 0;
    ASSERT_TRUE(client_->Size(window_, width, height));
    ASSERT_EQ(width, 800);  // the image 1:1 in the window it opens with
    ASSERT_EQ(height, 600 + host::StatusLineHeight(*text_));
    if (c.area.width != 800) {
        Xdotool({"windowsize", std::to_string(window_), std::to_string(c.area.width),
                 std::to_string(c.area.height + host::StatusLineHeight(*text_))});
        // The keys must wait for the new size, because the pan step and the zoom centre come from
        // the area: sent too early, Right would pan by 100, an eighth of 800, instead of 50.
        ShownWhen([&](const test::Picture& seen) { return seen.width == c.area.width; });
    }
    if (!c.keys.empty()) {
        std::vector<std::string> keys = {"key", "--delay", "50"};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        Xdotool(keys);
    }

    // Only the picture area is compared, since the status line differs from case to case.
    const test::Picture seen =
        ShownWhen([&](const test::Picture& window) { return Area(window) == expected; });
    EXPECT_EQ(Area(seen), expected)
        << "first difference: " << test::FirstDifference(Area(seen), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LookProgramPictureTest, testing::ValuesIn(kPictureCases),
                         test::CaseName());

TEST_F(LookProgramWindowTest, TheStatusLineReadsOutThePixelUnderThePointer) {
    const std::string image = LookImage(dir_, "look.cam");
    // Limits given by number appear in the status as they were typed, so the whole text can be
    // written down beforehand; limits found in the image would have to be computed first.
    Start({"--limits", "1000,1500", image}, "greyview-look \u2014 look.cam");
    ASSERT_NO_FATAL_FAILURE();
    const std::string status = "look.cam  1/1  800 x 600  zoom 1  linear  1000,1500";

    // Pixel (10, 20) from the top left, which the camera counts as row 21, column 11.
    Xdotool({"mousemove", "--window", std::to_string(window_), "10", "20"});

    const std::string readout = "row 21  column 11  value " + std::to_string(LookPixel(10, 20));
    // Only the status line of this picture is used. The rows above it hold RecordingContent's
    // pattern, which has nothing to do with the camera image.
    const test::Picture expected =
        ExpectedWindow(*text_, 800, 600 + host::StatusLineHeight(*text_), 0, status, readout);
    const auto status_line = [&](const test::Picture& window) {
        // The line starts after 800 * 600 = 480000 pixels, which is right only for a window 800
        // wide with a picture area 600 high.
        return std::vector<std::uint32_t>(window.pixels.begin() + 800 * 600, window.pixels.end());
    };
    const test::Picture seen = ShownWhen([&](const test::Picture& window) {
        // The sizes are compared first, so that status_line is not applied to a screenshot too
        // small to hold 480000 pixels.
        return window.pixels.size() == expected.pixels.size() &&
               status_line(window) == status_line(expected);
    });
    EXPECT_EQ(status_line(seen), status_line(expected))
        << "the status line does not read \"" << status << "\" and \"" << readout << "\"";
}

TEST_F(LookProgramWindowTest, WatchedFolderShowsEachNewImageAndPageUpStepsBack) {
    test::TempDir night;
    Start({"--watch", night.path().string()}, "greyview-look");
    ASSERT_NO_FATAL_FAILURE();

    // Each file is written only after the one before it is in the title, so the test checks them
    // one at a time and in a known order.
    LookImage(night, "first.cam");
    EXPECT_TRUE(Titled("greyview-look \u2014 first.cam"));
    // Written under a hidden name and renamed, as a camera program publishes a frame.
    LookImage(night, ".second.part");
    std::filesystem::rename(night / ".second.part", night / "second.cam");
    EXPECT_TRUE(Titled("greyview-look \u2014 second.cam"));
    // One that cannot be read (its rows are missing) is said and left out; the list goes on.
    test::FitsBlocks::Primary(16, 100, 100).End().WriteTo(night, "cut.fit");
    // An unreadable image does not change the title, so the message on the error output is the
    // sign that it has been handled. Only then does the title check below mean anything.
    EXPECT_TRUE(test::Eventually([&] {
        return child_->err().find("greyview-look: " + (night / "cut.fit") + ": ") !=
               std::string::npos;
    })) << child_->err();
    EXPECT_EQ(client_->Title(window_), "greyview-look \u2014 second.cam");

    // One step back from second.cam must reach first.cam, which also shows that cut.fit took no
    // place in the list.
    Xdotool({"key", "Prior"});
    EXPECT_TRUE(Titled("greyview-look \u2014 first.cam"));
    Xdotool({"key", "q"});
    ASSERT_TRUE(child_->Wait(30s));
    // An unreadable image met while watching is reported but does not change the exit code.
    EXPECT_EQ(child_->exit_code(), 0) << child_->err();
}

// How the program ends from its window: the exit code.
struct ProgramEndCase {
    const char* name;
    const char* how;  // a key, "close" (as a window manager does) or a signal's name
    // Sent when `how` is "signal"; the other cases leave it 0 and do not use it.
    int signal;
    int exit_code;
};

void PrintTo(const ProgramEndCase& c, std::ostream* os) {
    *os << c.name;
}

// Ending by a signal gives 128 plus its number, as shells report it: 128 + 2 for SIGINT and 128 +
// 15 for SIGTERM.
const ProgramEndCase kProgramEndCases[] = {
    {"Q", "q", 0, 0},
    {"WindowClosed", "close", 0, 0},
    {"Interrupt", "signal", SIGINT, 130},
    {"Terminate", "signal", SIGTERM, 143},
};

class LookProgramEndTest : public LookProgramWindowTest,
                           public testing::WithParamInterface<ProgramEndCase> {};

TEST_P(LookProgramEndTest, EndsWithItsExitCode) {
    const ProgramEndCase& c = GetParam();
    Start({LookImage(dir_, "look.cam")}, "greyview-look \u2014 look.cam");
    ASSERT_NO_FATAL_FAILURE();

    // `how` is a plain character pointer, so it is made a string first; comparing it directly
    // would compare addresses.
    if (std::string(c.how) == "close") {
        client_->RequestClose(window_);
    } else if (std::string(c.how) == "signal") {
        child_->Signal(c.signal);
    } else {
        Xdotool({"key", c.how});
    }

    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), c.exit_code) << child_->err();
    // The codes 130 and 143 must come from the program's own exit after it caught the signal, not
    // from the signal killing it.
    EXPECT_FALSE(child_->killed_by_signal());
    EXPECT_EQ(child_->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, LookProgramEndTest, testing::ValuesIn(kProgramEndCases),
                         test::CaseName());

}  // namespace

#else

// Without SDL2, SDL2_ttf, fontconfig or Xlib at build time the tests above are left out; say so.
TEST(LookWindowTests, NeedSdl2TtfFontconfigAndXlibAtBuildTime) {
    // The condition is a fixed false, so the requirement is reported in each run of such a build.
    // It is reached when either of the two build macros is undefined, so also when the window can
    // be built but the X11 test support cannot.
    GREYVIEW_REQUIRE(false,
                     "SDL2, SDL2_ttf, fontconfig and Xlib when building (apt-get install "
                     "libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libx11-dev)");
}

#endif
