// The SDL2 window on a private X server: what it shows (pixel for pixel against the colour table
// and the capture), when it opens, closes and redraws, and what typing into it and closing it
// do, both on a PC of the test's own and through the real binary.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "tests/testing/case_name.h"
#include "tests/testing/child_process.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/png_file.h"
#include "tests/testing/support.h"
#include "tests/testing/x_server.h"

#if defined(GREYVIEW_HAVE_SDL) && defined(GREYVIEW_TEST_HAVE_X11)

#include "host/window/sdl_presenter.h"

namespace {

using std::chrono_literals::operator""s;

constexpr const char* kInitialReport = "Bottom:    0  Range:  255\n";

// Byte 800y + x of display memory, written through the window.
void Poke(pc::Vga& vga, int x, int y, std::uint8_t value) {
    const auto offset = static_cast<std::uint32_t>(y * 800 + x);
    vga.SetBank(static_cast<std::uint16_t>(offset >> 16));
    vga.WriteWindowByte(static_cast<std::uint16_t>(offset & 0xFFFF), value);
}

// A picture of four colours: a block of index 1 at x 200..399, y 100..199; the right-most
// column index 2; the bottom row index 3; the top-left pixel index 255.
void DrawPattern(pc::Vga& vga) {
    for (int y = 100; y < 200; ++y) {
        for (int x = 200; x < 400; ++x)
            Poke(vga, x, y, 1);
    }
    for (int y = 0; y < 600; ++y)
        Poke(vga, 799, y, 2);
    for (int x = 0; x < 800; ++x)
        Poke(vga, x, 599, 3);
    Poke(vga, 0, 0, 255);
    vga.SetDac(1, {63, 0, 32});
    vga.SetDac(2, {1, 16, 62});
    vga.SetDac(3, {32, 32, 32});
    vga.SetDac(255, {63, 63, 63});
}

// The pattern as the window must show it at `scale`, every 6-bit value v as (v << 2) | (v >> 4).
test::Picture ExpectedPattern(int scale, std::uint32_t block_colour = 0xFF0082) {
    test::Picture picture{.width = 800 * scale, .height = 600 * scale, .pixels = {}};
    for (int sy = 0; sy < picture.height; ++sy) {
        for (int sx = 0; sx < picture.width; ++sx) {
            const int x = sx / scale, y = sy / scale;
            std::uint32_t colour = 0x000000;
            if (x == 0 && y == 0) colour = 0xFFFFFF;
            if (x >= 200 && x < 400 && y >= 100 && y < 200) colour = block_colour;
            if (x == 799) colour = 0x0441FB;
            if (y == 599) colour = 0x828282;
            picture.pixels.push_back(colour);
        }
    }
    return picture;
}

// A capture as the screen shows it: each index through the palette.
test::Picture CaptureAsPicture(const test::PngFile& capture) {
    test::Picture picture{.width = static_cast<int>(capture.width),
                          .height = static_cast<int>(capture.height),
                          .pixels = {}};
    for (const std::uint8_t index : capture.pixels) {
        const auto& rgb = capture.palette[index];
        picture.pixels.push_back(std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]);
    }
    return picture;
}

// greyview-YYYYMMDD-HHMMSS.png
bool IsScreenshotName(const std::string& name) {
    const std::string shape = "greyview-########-######.png";
    if (name.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == '#' ? !digit : name[i] != shape[i]) return false;
    }
    return true;
}

// A private X server and a client of it; the test is skipped (failed under CI) without Xvfb.
class WindowTest : public testing::Test {
protected:
    void StartServer(const std::string& geometry = "1280x1024x24") {
        server_ = std::make_unique<test::XServer>(test::CommandPath("Xvfb"), geometry);
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        client_ = std::make_unique<test::XClient>(server_->display());
        ASSERT_TRUE(client_->connected());
    }

    void SetUp() override {
        GREYVIEW_REQUIRE(test::HaveCommand("Xvfb"), "Xvfb (apt-get install xvfb)");
    }

    // Types into the focused window through the X server's test extension.
    void Xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {test::CommandPath("xdotool")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::RunProcess(argv, {.env = {{"DISPLAY", server_->display()}}});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    std::unique_ptr<test::XServer> server_;
    std::unique_ptr<test::XClient> client_;
};

// The presenter over a PC of the test's own, on the private server.
class PresenterTest : public WindowTest {
protected:
    void Open(host::WindowOptions options = {}, const std::string& geometry = "1280x1024x24") {
        StartServer(geometry);
        if (HasFatalFailure()) return;
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        std::string why;
        presenter_ = host::OpenSdlPresenter(m_.pc.vga, m_.console, std::move(options), why);
        ASSERT_NE(presenter_, nullptr) << why;
        m_.pc.vga.screen = presenter_.get();
    }

    void TearDown() override {
        m_.pc.vga.screen = nullptr;
        presenter_.reset();
    }

    // Services the window until it shows `expected`.
    ::testing::AssertionResult Shows(const test::Picture& expected) {
        test::Picture seen;
        const bool shown = test::Eventually([&] {
            presenter_->Service();
            const unsigned long window = client_->FindWindow("greyview");
            seen = window != 0 ? client_->Screenshot(window) : test::Picture{};
            return seen == expected;
        });
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "first difference: " << test::FirstDifference(seen, expected);
    }

    unsigned long WaitForWindow(const std::string& title = "greyview") {
        unsigned long window = 0;
        test::Eventually([&] {
            presenter_->Service();
            window = client_->FindWindow(title);
            return window != 0;
        });
        return window;
    }

    // Services the window until it has given `count` typed lines.
    std::vector<std::string> TypedLines(std::size_t count) {
        std::vector<std::string> lines;
        test::Eventually([&] {
            presenter_->Service();
            while (auto line = presenter_->TakeTypedLine())
                lines.push_back(*line);
            return lines.size() >= count;
        });
        return lines;
    }

    test::MemoryMachineFixture m_;
    std::unique_ptr<host::Screen> presenter_;
};

TEST_F(PresenterTest, OpensWhenGraphicsIsSetAndShowsMemoryThroughTheColourTable) {
    Open();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(client_->FindWindow("greyview"), 0u);
    EXPECT_EQ(presenter_->ServiceInterval(), -1);  // nothing to service in text mode

    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    DrawPattern(m_.pc.vga);

    const unsigned long window = WaitForWindow();
    ASSERT_NE(window, 0u);
    int width = 0, height = 0;
    ASSERT_TRUE(client_->Size(window, width, height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_GT(presenter_->ServiceInterval(), 0);
    EXPECT_TRUE(Shows(ExpectedPattern(1)));
    EXPECT_EQ(m_.console.error(), "");
}

TEST_F(PresenterTest, RedrawsWhenTheColourTableOrDisplayMemoryChanges) {
    Open();
    ASSERT_NO_FATAL_FAILURE();
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    DrawPattern(m_.pc.vga);
    ASSERT_TRUE(Shows(ExpectedPattern(1)));

    m_.pc.vga.SetDac(1, {0, 63, 0});
    EXPECT_TRUE(Shows(ExpectedPattern(1, 0x00FF00)));

    Poke(m_.pc.vga, 0, 0, 0);
    test::Picture expected = ExpectedPattern(1, 0x00FF00);
    expected.pixels[0] = 0x000000;
    EXPECT_TRUE(Shows(expected));
}

TEST_F(PresenterTest, ScalesByWholeStepsWhereTheDesktopHasRoom) {
    Open({}, "1700x1300x24");
    ASSERT_NO_FATAL_FAILURE();
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    DrawPattern(m_.pc.vga);

    EXPECT_TRUE(Shows(ExpectedPattern(2)));
}

TEST_F(PresenterTest, ClosesWhenTheProgramReturnsToTextMode) {
    Open();
    ASSERT_NO_FATAL_FAILURE();
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    ASSERT_NE(WaitForWindow(), 0u);

    m_.pc.vga.SetMode(pc::VideoMode::kText3);

    EXPECT_TRUE(test::Eventually([&] { return client_->FindWindow("greyview") == 0; }));
    EXPECT_EQ(presenter_->ServiceInterval(), -1);
    EXPECT_FALSE(presenter_->Closed());  // closed by the program, not by the user
}

TEST_F(PresenterTest, ClosingTheWindowIsTheEndOfInput) {
    Open();
    ASSERT_NO_FATAL_FAILURE();
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    const unsigned long window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(presenter_->Closed());

    client_->RequestClose(window);

    EXPECT_TRUE(test::Eventually([&] {
        presenter_->Service();
        return presenter_->Closed();
    }));
    EXPECT_TRUE(test::Eventually([&] { return client_->FindWindow("greyview") == 0; }));
}

TEST_F(PresenterTest, TitleNamesTheImageWithoutItsFolders) {
    Open();
    ASSERT_NO_FATAL_FAILURE();
    presenter_->ImageOpened("night/2026/galaxy.fit");
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);

    const unsigned long window = WaitForWindow("greyview \u2014 galaxy.fit");
    ASSERT_NE(window, 0u);
    EXPECT_EQ(client_->Title(window), "greyview \u2014 galaxy.fit");

    // An image opened while the window is up renames it.
    presenter_->ImageOpened("nebula.cam");
    EXPECT_TRUE(test::Eventually([&] {
        presenter_->Service();
        return client_->Title(window) == "greyview \u2014 nebula.cam";
    }));
}

TEST_F(PresenterTest, KeysTypedIntoTheWindowBuildLinesThatEnterEnds) {
    GREYVIEW_REQUIRE(test::HaveCommand("xdotool"), "xdotool (apt-get install xdotool)");
    Open({.typed_lines = true});
    ASSERT_NO_FATAL_FAILURE();
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    const unsigned long window = WaitForWindow();
    ASSERT_NE(window, 0u);
    client_->Focus(window);

    Xdotool({"type", "--delay", "5", "ab"});
    Xdotool({"key", "BackSpace"});
    Xdotool({"type", "--delay", "5", "c d"});
    Xdotool({"key", "Return", "KP_Enter"});

    EXPECT_EQ(TypedLines(2), (std::vector<std::string>{"ac d", ""}));
}

TEST_F(PresenterTest, F12SavesAScreenshotInTheCaptureFormat) {
    GREYVIEW_REQUIRE(test::HaveCommand("xdotool"), "xdotool (apt-get install xdotool)");
    test::TempDir shots;
    // Without typed lines the keys before F12 make no line.
    Open({.typed_lines = false, .screenshot_folder = shots.path().string()});
    ASSERT_NO_FATAL_FAILURE();
    m_.pc.vga.SetMode(pc::VideoMode::kGraphics800x600);
    DrawPattern(m_.pc.vga);
    const unsigned long window = WaitForWindow();
    ASSERT_NE(window, 0u);
    client_->Focus(window);

    Xdotool({"type", "--delay", "5", "x"});
    Xdotool({"key", "Return", "F12"});

    std::vector<std::filesystem::path> files;
    ASSERT_TRUE(test::Eventually([&] {
        presenter_->Service();
        files.assign(std::filesystem::directory_iterator(shots.path()),
                     std::filesystem::directory_iterator());
        return !files.empty();
    }));
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(IsScreenshotName(name)) << name;
    EXPECT_EQ(m_.console.error(), "greyview: screenshot saved as " + files[0].string() + "\n");
    const test::PngFile png = test::ReadPngFile(files[0].string());
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.At(0, 0), 255);
    EXPECT_EQ(png.At(200, 100), 1);
    EXPECT_EQ(png.At(799, 0), 2);
    EXPECT_EQ(png.At(1, 1), 0);
    EXPECT_EQ(CaptureAsPicture(png), ExpectedPattern(1));
    EXPECT_FALSE(presenter_->TakeTypedLine().has_value());
}

// ---- Through the real binary.

class ProgramWindowTest : public WindowTest {
protected:
    // Runs this build's binary, or the one at `binary`, with `arguments`.
    void Start(test::ChildOptions options = {}, const std::vector<std::string>& arguments = {},
               const std::string& binary = {}) {
        StartServer();
        if (HasFatalFailure()) return;
        if (options.cwd.empty()) options.cwd = test::BinaryDir();
        options.env["GREYVIEW_SCREEN"] = "window";
        options.env["DISPLAY"] = server_->display();
        options.env["GREYVIEW_CAPTURE"] = dir_ / "capture.png";
        std::vector<std::string> argv = test::GreyviewCommand(arguments);
        if (!binary.empty()) argv[0] = binary;
        child_ = std::make_unique<test::ChildProcess>(argv, options);
        ASSERT_TRUE(child_->started());
    }

    // The program's window once it shows the whole start, and what it shows then. The window is
    // drawn only where the program waits for a line, and the last pixel of the diagonal,
    // (599, 599), is plotted after the grey ramp is loaded: a screenshot in which that pixel is
    // lit shows everything the start drew.
    unsigned long DrawnWindow(test::Picture& shown) {
        unsigned long window = 0;
        test::Eventually([&] {
            window = client_->FindWindow("greyview");
            shown = window != 0 ? client_->Screenshot(window) : test::Picture{};
            return !shown.pixels.empty() && shown.At(599, 599) != 0x000000;
        });
        return window;
    }

    // The program with standard input a terminal, its window drawn (as `shown`) and focused for
    // keys typed through the X server's test extension; 0 when that cannot be had.
    unsigned long StartTyping(test::Picture& shown) {
        Start({.terminal_input = true});
        if (HasFatalFailure()) return 0;
        const unsigned long window = DrawnWindow(shown);
        if (window == 0) {
            ADD_FAILURE() << "no window drawn: " << child_->err();
            return 0;
        }
        client_->Focus(window);
        return window;
    }

    // Takes screenshots until one differs from `before`.
    test::Picture ChangedFrom(unsigned long window, const test::Picture& before) {
        test::Picture seen;
        test::Eventually([&] {
            seen = client_->Screenshot(window);
            return !seen.pixels.empty() && seen != before;
        });
        return seen;
    }

    test::PngFile Capture() const { return test::ReadPngFile(dir_ / "capture.png"); }

    test::TempDir dir_;
    std::unique_ptr<test::ChildProcess> child_;
};

TEST_F(ProgramWindowTest, ShowsPixelForPixelWhatTheCaptureHolds) {
    Start();
    ASSERT_NO_FATAL_FAILURE();
    test::Picture shown;
    ASSERT_NE(DrawnWindow(shown), 0u) << child_->err();

    ASSERT_TRUE(child_->Type("\n"));
    ASSERT_TRUE(child_->Wait(30s));

    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->out(), kInitialReport);
    EXPECT_EQ(child_->err(), "");
    const test::PngFile capture = Capture();
    ASSERT_EQ(capture.error, "");
    EXPECT_EQ(capture.At(599, 599), 599 % 256);
    const test::Picture captured = CaptureAsPicture(capture);
    EXPECT_EQ(shown, captured) << "first difference: " << test::FirstDifference(shown, captured);
}

TEST_F(ProgramWindowTest, RedrawsWhileALineIsAwaited) {
    Start();
    ASSERT_NO_FATAL_FAILURE();
    test::Picture first;
    const unsigned long window = DrawnWindow(first);
    ASSERT_NE(window, 0u) << child_->err();

    // The window draws once the line is taken, the new ramp loaded and the next line awaited,
    // so the first picture that differs is the whole new one.
    ASSERT_TRUE(child_->Type("switch the palette\n"));
    const test::Picture second = ChangedFrom(window, first);
    ASSERT_NE(second, first) << "the window did not change";

    ASSERT_TRUE(child_->Type("\n"));
    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    const test::PngFile capture = Capture();
    ASSERT_EQ(capture.error, "");
    EXPECT_EQ(second, CaptureAsPicture(capture));
}

TEST_F(ProgramWindowTest, ClosingTheWindowEndsTheDialogue) {
    Start();
    ASSERT_NO_FATAL_FAILURE();
    test::Picture shown;
    const unsigned long window = DrawnWindow(shown);
    ASSERT_NE(window, 0u) << child_->err();

    client_->RequestClose(window);  // standard input stays open

    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->out(), kInitialReport);
    EXPECT_EQ(Capture().error, "");
}

// Esc in the window ends the viewing as closing it does; the line being typed is not taken.
TEST_F(ProgramWindowTest, EscInTheWindowEndsTheViewing) {
    GREYVIEW_REQUIRE(test::HaveCommand("xdotool"), "xdotool (apt-get install xdotool)");
    test::Picture shown;
    ASSERT_NE(StartTyping(shown), 0u);

    Xdotool({"type", "--delay", "5", "x"});
    Xdotool({"key", "Escape"});

    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->out(), kInitialReport);
    EXPECT_EQ(Capture().error, "");
    EXPECT_TRUE(test::Eventually([&] { return client_->FindWindow("greyview") == 0; }));
}

TEST_F(ProgramWindowTest, LinesTypedIntoTheWindowCountWhileInputIsATerminal) {
    GREYVIEW_REQUIRE(test::HaveCommand("xdotool"), "xdotool (apt-get install xdotool)");
    test::Picture first;
    const unsigned long window = StartTyping(first);
    ASSERT_NE(window, 0u);

    Xdotool({"type", "--delay", "5", "x"});
    Xdotool({"key", "Return"});
    EXPECT_NE(ChangedFrom(window, first), first) << "the typed line did not switch the palette";
    Xdotool({"key", "Return"});

    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->out(), kInitialReport);
}

TEST_F(ProgramWindowTest, TitleNamesTheFileOfTheImageShown) {
    // Typed without its extension: the file shown is the one the FITS reader opened.
    Start({}, {test::SourceDir() + "/samples/galaxy"});
    ASSERT_NO_FATAL_FAILURE();
    unsigned long window = 0;
    test::Eventually([&] {
        window = client_->FindWindow("greyview \u2014 galaxy.fit");
        return window != 0;
    });
    ASSERT_NE(window, 0u) << child_->err();
    EXPECT_EQ(client_->Title(window), "greyview \u2014 galaxy.fit");

    ASSERT_TRUE(child_->Type("\n"));
    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->err(), "");
}

TEST_F(ProgramWindowTest, NoWindowBeforeGraphicsIsSet) {
    if (core::kBuildUseVesa) GTEST_SKIP() << "this binary drives the VESA back end: no driver file";
    test::TempDir empty;  // no driver file: the program asks for its folder in text mode
    Start({.cwd = empty.path().string()});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(test::Eventually([&] {
        return child_->out().find("Enter full path to BGI driver") != std::string::npos;
    })) << child_->out();
    EXPECT_EQ(client_->FindWindow("greyview"), 0u);

    ASSERT_TRUE(child_->Type(test::BinaryDir() + "\n"));
    test::Picture shown;
    EXPECT_NE(DrawnWindow(shown), 0u) << child_->out() << child_->err();

    ASSERT_TRUE(child_->Type("\n"));
    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_NE(child_->out().find(kInitialReport), std::string::npos) << child_->out();
}

// A binary that carries its own C++ runtime lends it to the window module: the process that shows
// the window holds that one runtime, never a second one loaded for the module.
TEST_F(ProgramWindowTest, WindowModuleRunsOnTheProgramsOwnCxxRuntime) {
#ifndef GREYVIEW_TEST_STATIC_CXX_RUNTIME
    GTEST_SKIP() << "this build links the shared C++ runtime";
#endif
    Start();
    ASSERT_NO_FATAL_FAILURE();
    test::Picture shown;
    ASSERT_NE(DrawnWindow(shown), 0u) << child_->err();
    std::ifstream maps("/proc/" + std::to_string(child_->pid()) + "/maps");
    std::string line;
    std::string modules;
    while (std::getline(maps, line)) {
        if (line.find("greyview-window.so") != std::string::npos) modules = line;
        EXPECT_EQ(line.find("libstdc++"), std::string::npos) << line;
    }
    EXPECT_NE(modules, "") << "the window module is not loaded";
    ASSERT_TRUE(child_->Type("\n"));
    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->out(), kInitialReport);
    EXPECT_EQ(child_->err(), "");
}

// An install finds its window module from the binary's own place: one under another prefix,
// and one staged under DESTDIR and run from there.
struct InstallCase {
    const char* name;
    const char* command;  // $0 the build folder, $1 the test's folder
    const char* binary;   // the installed binary, under the test's folder
};

const InstallCase kInstallCases[] = {
    {"OtherPrefix", "cmake --install \"$0\" --prefix \"$1/p\"", "p/bin/greyview"},
    {"Staged", "DESTDIR=\"$1/stage\" cmake --install \"$0\"",
     "stage" GREYVIEW_INSTALL_FULL_BINDIR "/greyview"},
};

void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.name;
}

class InstalledWindowTest : public ProgramWindowTest,
                            public testing::WithParamInterface<InstallCase> {};

TEST_P(InstalledWindowTest, ShowsTheWindow) {
    GREYVIEW_REQUIRE(test::HaveCommand("cmake"), "cmake");
    test::TempDir root;
    const auto installed = test::RunProcess(
        {"/bin/sh", "-c", GetParam().command, test::BinaryDir(), root.path().string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const std::string binary = root / GetParam().binary;
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;

    // Run from the installed driver file's folder, which the no-argument form looks in.
    const std::filesystem::path prefix = std::filesystem::path(binary).parent_path().parent_path();
    Start({.cwd = (prefix / "share/greyview").string()}, {}, binary);
    ASSERT_NO_FATAL_FAILURE();
    test::Picture shown;
    EXPECT_NE(DrawnWindow(shown), 0u) << child_->err();
    ASSERT_TRUE(child_->Type("\n"));
    ASSERT_TRUE(child_->Wait(30s));
    EXPECT_EQ(child_->exit_code(), 0);
    EXPECT_EQ(child_->out(), kInitialReport);
    EXPECT_EQ(child_->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, InstalledWindowTest, testing::ValuesIn(kInstallCases),
                         test::CaseName());

}  // namespace

#else

// Without SDL2 or Xlib at build time the window tests above are left out; say so.
TEST(WindowTests, NeedSdl2AndXlibAtBuildTime) {
    GREYVIEW_REQUIRE(false, "SDL2 and Xlib when building (apt-get install libsdl2-dev libx11-dev)");
}

#endif
