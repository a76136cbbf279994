// Faults from outside the program: a device that fails at any read, standard output on a full
// device or a closed pipe, standard input closed or at its end, an image that vanishes or
// shrinks while it is read, files the user may not write or read, names of things that are not
// files, and a standard-input line of any length. Each ends with a defined exit code, the
// screen back in text mode wherever the graphics library set it, and the image unchanged:
// never a crash, a hang or a silent success.
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/program_driver.h"
#include "host/real_files.h"
#include "pc/dos/memory_files.h"
#include "pc/machine.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/machine_fixture.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing::MatchesRegex;

constexpr const char* kInitialReport = "Bottom:    0  Range:  255\n";
constexpr const char* kReportLine = "Bottom:[ 0-9]{5}  Range:[ 0-9]{5}\n";
// A binary built for the VESA back end never starts the graphics library or asks for its folder.
constexpr const char* kNoPromptInVesa = "this binary drives the VESA back end";

constexpr const char* kDriverPrompt =
    "Graphics error: Device driver file not found (SVGA256.BGI)\n"
    "Enter full path to BGI driver or type <Enter> to quit:\n";

std::uint16_t Sky(int x, int y) {
    return static_cast<std::uint16_t>(900 + 37 * x + 11 * y);
}

enum class Image { kRaw, kCompressed, kFits };

const char* NameOf(Image image) {
    return image == Image::kFits ? "IMAGE.FIT" : "IMAGE.CAM";
}

std::vector<std::uint8_t> ImageBytes(Image image) {
    constexpr std::uint16_t kWidth = 40, kHeight = 30;
    if (image == Image::kFits) return test::FitsBlocks::ViewerImage(kWidth, kHeight, Sky).Bytes();
    test::CameraFile camera;
    if (image == Image::kCompressed) camera.Compressed();
    camera.Size(kWidth, kHeight).Levels(1000, 500).Image(kWidth, kHeight, Sky);
    return camera.Bytes();
}

std::string ImageTestName(const testing::TestParamInfo<Image>& param_info) {
    switch (param_info.param) {
    case Image::kRaw: return "Raw";
    case Image::kCompressed: return "Compressed";
    case Image::kFits: return "Fits";
    }
    return "Unknown";
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// The binary as the unprivileged user "nobody" when the tests run as root, else as is. The
// binary and its driver file are copied to a folder anybody may enter, since the build folder
// may lie under one only root may; the run's current folder is that one.
test::ProcessResult RunUnprivileged(const std::vector<std::string>& arguments,
                                    test::ProcessOptions options) {
    const test::TempDir bin;
    const fs::path binary = bin.path() / "greyview";
    fs::copy_file(test::BinaryPath(), binary);
    fs::copy_file(test::DriverFilePath(), bin.path() / "SVGA256.BGI");
    fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    std::vector<std::string> argv;
    if (IsRoot()) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(binary.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    options.cwd = bin.path().string();
    return test::RunProcess(argv, options);
}

// ---- A device error at every read of a run.

struct DeviceErrorCase {
    const char* name;
    Image image;
    bool use_vesa;
    std::vector<std::string> places;  // where the reads of the image happen
};

void PrintTo(const DeviceErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceErrorTest : public testing::TestWithParam<DeviceErrorCase> {};

// Read n of the image fails, for n = 1, 2, ... until the run no longer reaches read n.
TEST_P(DeviceErrorTest, EveryReadOfTheImageEndsTheRunWithError100) {
    const DeviceErrorCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = ImageBytes(c.image);
    std::set<std::string> places;
    int failed_reads = 0;
    for (int nth = 1;; ++nth) {
        test::MemoryMachineFixture m({NameOf(c.image)}, "x\n\n");
        m.files.Add(NameOf(c.image), bytes);
        m.files.FailRead(NameOf(c.image), nth);
        const int exit_code = core::RunProgram(m.pc, {.UseVesa = c.use_vesa, .Zoom = 1});
        if (m.files.device_errors() == 0) {
            EXPECT_EQ(exit_code, 0) << "read " << nth << " is past the last read";
            break;
        }
        ++failed_reads;
        SCOPED_TRACE("read " + std::to_string(nth));
        EXPECT_EQ(exit_code, 100);
        EXPECT_THAT(m.console.error(), MatchesRegex("Runtime error 100 at [A-Za-z]+\\.\n"));
        EXPECT_EQ(m.console.output(), "");
        if (!c.use_vesa) {
            EXPECT_FALSE(m.pc.vga.graphics());
        }
        EXPECT_EQ(*m.files.Find(NameOf(c.image)), bytes);
        places.insert(m.pc.dos.error_place());
    }
    EXPECT_GT(failed_reads, 2);
    EXPECT_EQ(places, std::set<std::string>(c.places.begin(), c.places.end()));
}

const DeviceErrorCase kDeviceErrorCases[] = {
    // The FITS attempt reads a camera image file's first block too.
    {"RawCameraFile", Image::kRaw, false, {"ReadFitsHeader", "ReadCameraHeader", "ReadImageRow"}},
    {"CompressedCameraFile",
     Image::kCompressed,
     false,
     {"ReadFitsHeader", "ReadCameraHeader", "ReadImageRow"}},
    {"FitsImage", Image::kFits, false, {"ReadFitsHeader", "ReadFitsRow"}},
    {"RawCameraFileVesa",
     Image::kRaw,
     true,
     {"ReadFitsHeader", "ReadCameraHeader", "ReadImageRow"}},
    {"FitsImageVesa", Image::kFits, true, {"ReadFitsHeader", "ReadFitsRow"}},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceErrorTest, testing::ValuesIn(kDeviceErrorCases),
                         test::CaseName());

// ---- Standard output that cannot take the bytes: exit 0 only when every byte was written.

struct OutputCase {
    const char* name;
    bool closed_pipe;  // else the full device
    bool with_image;
    bool missing_image;
    bool driver_here;  // the driver file in the current folder
    const char* place;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputFaultTest : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputFaultTest, EndsWithError101AndTextMode) {
    const OutputCase& c = GetParam();
    if (!c.driver_here && core::kBuildUseVesa) GTEST_SKIP() << kNoPromptInVesa;
    test::TempDir dir;
    std::vector<std::string> arguments;
    if (c.with_image) arguments.push_back(dir.Write("sky.cam", ImageBytes(Image::kRaw)));
    if (c.missing_image) arguments.push_back(dir / "missing.cam");
    test::ProcessOptions options{.stdin_text = "\n",
                                 .cwd = c.driver_here ? test::BinaryDir() : dir.path().string()};
    if (c.closed_pipe) {
        options.stdout_closed_pipe = true;
    } else {
        options.stdout_path = "/dev/full";
    }
    const auto result = test::RunGreyview(arguments, options);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.err, std::string("Runtime error 101 at ") + c.place + ".\n");
}

const OutputCase kOutputCases[] = {
    {"ReportOnFullDevice", false, true, false, true, "ProgramDriver"},
    {"ReportOnClosedPipe", true, true, false, true, "ProgramDriver"},
    {"MissingFileMessageOnFullDevice", false, false, true, true, "OpenTextSearched"},
    {"MissingFileMessageOnClosedPipe", true, false, true, true, "OpenTextSearched"},
    {"DriverPromptOnFullDevice", false, true, false, false, "StartBgiDisplay"},
    {"DriverPromptOnClosedPipe", true, true, false, false, "StartBgiDisplay"},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputFaultTest, testing::ValuesIn(kOutputCases), test::CaseName());

// ---- Standard input closed or at its end: read as the end of input wherever it is read.

struct InputCase {
    const char* name;
    bool closed;     // else at its end from the start
    bool at_prompt;  // no driver file in the current folder: the prompt reads first
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

class InputEndTest : public testing::TestWithParam<InputCase> {};

TEST_P(InputEndTest, ReadsAsTheEndOfInput) {
    const InputCase& c = GetParam();
    if (c.at_prompt && core::kBuildUseVesa) GTEST_SKIP() << kNoPromptInVesa;
    test::TempDir dir;
    const std::string image = dir.Write("sky.cam", ImageBytes(Image::kRaw));
    const auto result = test::RunGreyview(
        {image},
        {.close_stdin = c.closed, .cwd = c.at_prompt ? dir.path().string() : test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (c.at_prompt) {
        // An empty answer leaves the run at once, with no report.
        EXPECT_EQ(result.out, kDriverPrompt);
    } else {
        EXPECT_THAT(result.out, MatchesRegex(kReportLine));
    }
}

const InputCase kInputCases[] = {
    {"ClosedAtDriverPrompt", true, true},
    {"AtEndAtDriverPrompt", false, true},
    {"ClosedInDialogue", true, false},
    {"AtEndInDialogue", false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, InputEndTest, testing::ValuesIn(kInputCases), test::CaseName());

// A standard input that cannot be read at all (a folder: its reads fail) is a device error.
TEST(InputFaults, UnreadableStandardInputIsError100) {
    for (const bool at_prompt : {true, false}) {
        if (at_prompt && core::kBuildUseVesa) continue;  // no prompt in this binary
        test::TempDir dir;
        const std::string image = dir.Write("sky.cam", ImageBytes(Image::kRaw));
        const auto result = test::RunGreyview(
            {image}, {.stdin_path = dir.path().string(),
                      .cwd = at_prompt ? dir.path().string() : test::BinaryDir()});
        EXPECT_EQ(result.exit_code, 100) << at_prompt;
        EXPECT_EQ(result.err, std::string("Runtime error 100 at ") +
                                  (at_prompt ? "StartBgiDisplay" : "ProgramDriver") + ".\n");
    }
}

// ---- The image changes under the program: removed or cut short at one of its openings.

// Real files, with an action on the image just before (or just after) one of its openings.
class ChangingFiles : public pc::dos::HostFiles {
public:
    ChangingFiles(const test::TempDir& dir, std::string name, int opening, bool after,
                  std::function<void(const std::string& path)> action)
        : real_(dir.path().string()),
          path_(dir / name),
          name_(std::move(name)),
          opening_(opening),
          after_(after),
          action_(std::move(action)) {}

    std::unique_ptr<pc::dos::HostFile> Open(std::string_view name, pc::dos::Access access,
                                            pc::dos::DosError& error) override {
        const bool now = name == name_ && ++openings_ == opening_;
        if (now && !after_) action_(path_);
        auto file = real_.Open(name, access, error);
        if (now && after_) action_(path_);
        return file;
    }

    pc::dos::DosError GetAttributes(std::string_view name, std::uint8_t& attributes) override {
        return real_.GetAttributes(name, attributes);
    }

private:
    host::RealFiles real_;
    std::string path_;
    std::string name_;
    int opening_;
    bool after_;
    std::function<void(const std::string&)> action_;
    int openings_ = 0;
};

struct ChangeCase {
    const char* name;
    Image image;
    int opening;  // of the image's openings, counted from 1 (the FITS attempt is the first)
    bool after;
    std::size_t cut_to;  // bytes left; 0: the file is removed
    int exit_code;
    const char* error;  // standard error
    bool same_report;   // the report of the untouched image
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class ChangedImageTest : public testing::TestWithParam<ChangeCase> {};

struct RunOutcome {
    int exit_code = -1;
    std::string out, err;
    bool graphics = true;
};

RunOutcome RunOver(pc::dos::HostFiles& files, Image image) {
    pc::dos::StringConsole console("\n");
    pc::Machine pc(files, console, {NameOf(image)});
    RunOutcome outcome;
    outcome.exit_code = core::RunProgram(pc, {.UseVesa = false, .Zoom = 1});
    outcome.out = console.output();
    outcome.err = console.error();
    outcome.graphics = pc.vga.graphics();
    return outcome;
}

TEST_P(ChangedImageTest, EndsAsTheFileNowIs) {
    const ChangeCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = ImageBytes(c.image);

    test::TempDir untouched_dir;
    untouched_dir.Write(NameOf(c.image), bytes);
    untouched_dir.Write("SVGA256.BGI", test::ReadFileBytes(test::DriverFilePath()));
    host::RealFiles untouched_files(untouched_dir.path().string());
    const RunOutcome untouched = RunOver(untouched_files, c.image);
    ASSERT_EQ(untouched.exit_code, 0) << untouched.err;

    test::TempDir dir;
    dir.Write(NameOf(c.image), bytes);
    dir.Write("SVGA256.BGI", test::ReadFileBytes(test::DriverFilePath()));
    ChangingFiles files(dir, NameOf(c.image), c.opening, c.after, [&](const std::string& path) {
        if (c.cut_to == 0) {
            fs::remove(path);
        } else {
            fs::resize_file(path, c.cut_to);
        }
    });
    const RunOutcome changed = RunOver(files, c.image);
    EXPECT_EQ(changed.exit_code, c.exit_code);
    EXPECT_EQ(changed.err, c.error);
    EXPECT_FALSE(changed.graphics);
    if (c.same_report) {
        EXPECT_EQ(changed.out, untouched.out);
    }
    if (c.exit_code == 0) {
        EXPECT_THAT(changed.out, MatchesRegex(kReportLine));
    }
}

// Camera image file openings: 1 the FITS attempt, 2 the header text, 3 the rows. FITS
// openings: 1 the header, 2 the rows.
const ChangeCase kChangeCases[] = {
    {"CameraRemovedBeforeRows", Image::kRaw, 3, false, 0, 2,
     "Runtime error 2 at ReadCameraHeader.\n", false},
    {"CameraRemovedOnceRowsOpen", Image::kRaw, 3, true, 0, 0, "", true},
    {"CameraCutToItsHeader", Image::kRaw, 3, false, 2048, 0, "", false},
    {"CameraCutMidRow", Image::kRaw, 3, false, 2048 + 40 * 2 * 7 + 3, 0, "", false},
    {"CompressedCutMidRow", Image::kCompressed, 3, false, 2048 + 111, 0, "", false},
    {"FitsRemovedBeforeRows", Image::kFits, 2, false, 0, 2, "Runtime error 2 at ReadFitsHeader.\n",
     false},
    {"FitsRemovedOnceRowsOpen", Image::kFits, 2, true, 0, 0, "", true},
    {"FitsCutMidRow", Image::kFits, 2, false, 2880 + 80 * 9 + 5, 100,
     "Runtime error 100 at ReadFitsRow.\n", false},
    {"FitsCutOnceRowsOpen", Image::kFits, 2, true, 2880 + 80 * 9 + 5, 100,
     "Runtime error 100 at ReadFitsRow.\n", false},
};

INSTANTIATE_TEST_SUITE_P(Table, ChangedImageTest, testing::ValuesIn(kChangeCases),
                         test::CaseName());

// ---- Files the user may not write or read, as an unprivileged user (root may do anything).

class PermissionTest : public testing::TestWithParam<Image> {};

TEST_P(PermissionTest, ReadOnlyImageIsShownAndLeftAsItWas) {
    GREYVIEW_REQUIRE(!IsRoot() || test::HaveCommand("setpriv"), "setpriv (util-linux)");
    test::TempDir dir;
    const std::vector<std::uint8_t> bytes = ImageBytes(GetParam());
    const std::string image = dir.Write(NameOf(GetParam()), bytes);
    const auto writable =
        test::RunGreyview({image}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    ASSERT_EQ(writable.exit_code, 0) << writable.err;
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = fs::last_write_time(image);

    const auto result = RunUnprivileged({image}, {.stdin_text = "\n"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, writable.out);
    EXPECT_EQ(test::ReadFileBytes(image), bytes);
    EXPECT_EQ(fs::last_write_time(image), before);
    EXPECT_EQ(fs::status(image).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

INSTANTIATE_TEST_SUITE_P(Images, PermissionTest,
                         testing::Values(Image::kRaw, Image::kCompressed, Image::kFits),
                         ImageTestName);

TEST(PermissionFaults, ImageInAnUnreadableFolderIsAMissingFile) {
    GREYVIEW_REQUIRE(!IsRoot() || test::HaveCommand("setpriv"), "setpriv (util-linux)");
    test::TempDir dir;
    fs::create_directory(dir.path() / "locked");
    const std::string image = dir.Write("locked/sky.cam", ImageBytes(Image::kRaw));
    fs::permissions(dir.path() / "locked", fs::perms::none);

    const auto result = RunUnprivileged({image}, {.stdin_text = "\n"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "\nThere is no file >>" + image +
                              "<<. Spell the name correctly, please.\n" + kInitialReport);
}

TEST(PermissionFaults, UnreadableImageEndsWithAccessDenied) {
    GREYVIEW_REQUIRE(!IsRoot() || test::HaveCommand("setpriv"), "setpriv (util-linux)");
    test::TempDir dir;
    const std::string image = dir.Write("sky.cam", ImageBytes(Image::kRaw));
    fs::permissions(image, fs::perms::none);

    const auto result = RunUnprivileged({image}, {.stdin_text = "\n"});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.err, "Runtime error 5 at OpenTextSearched.\n");
    EXPECT_EQ(result.out, "");
}

// ---- Names of things that are not files: refused at once, never waited on.

struct NotAFileCase {
    const char* name;
    std::function<std::string(const test::TempDir& dir)> make;  // answers the name to give
};

void PrintTo(const NotAFileCase& c, std::ostream* out) {
    *out << c.name;
}

class NotAFileTest : public testing::TestWithParam<NotAFileCase> {};

TEST_P(NotAFileTest, IsReportedMissingWithoutWaiting) {
    GREYVIEW_REQUIRE(test::HaveCommand("timeout"), "timeout (coreutils)");
    test::TempDir dir;
    const std::string name = GetParam().make(dir);
    // A hang shows as exit code 124 from timeout, not as a stuck test.
    const auto result = test::RunProcess({"/usr/bin/timeout", "20", test::BinaryPath(), name},
                                         {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "\nThere is no file >>" + name +
                              "<<. Spell the name correctly, please.\n" + kInitialReport);
}

const NotAFileCase kNotAFileCases[] = {
    {"FifoWithoutWriter",
     [](const test::TempDir& dir) {
         const std::string path = dir / "pipe";
         EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
         return path;
     }},
    {"FifoWithPointInName",
     [](const test::TempDir& dir) {
         const std::string path = dir / "pipe.fit";
         EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
         return path;
     }},
    {"CharacterDeviceZero", [](const test::TempDir&) { return std::string("/dev/zero"); }},
    {"CharacterDeviceNull", [](const test::TempDir&) { return std::string("/dev/null"); }},
    {"Directory", [](const test::TempDir& dir) { return dir.path().string(); }},
};

INSTANTIATE_TEST_SUITE_P(Table, NotAFileTest, testing::ValuesIn(kNotAFileCases), test::CaseName());

// ---- No writable descriptor is ever opened on the image.

// Real files that note the access mode of every descriptor opened.
class RecordingFiles : public pc::dos::HostFiles {
public:
    explicit RecordingFiles(const test::TempDir& dir) : real_(dir.path().string()) {}

    std::unique_ptr<pc::dos::HostFile> Open(std::string_view name, pc::dos::Access access,
                                            pc::dos::DosError& error) override {
        auto file = real_.Open(name, access, error);
        if (file) modes.emplace_back(std::string(name), real_.last_open_flags() & O_ACCMODE);
        return file;
    }

    pc::dos::DosError GetAttributes(std::string_view name, std::uint8_t& attributes) override {
        return real_.GetAttributes(name, attributes);
    }

    std::vector<std::pair<std::string, int>> modes;

private:
    host::RealFiles real_;
};

class OpenFlagsTest : public testing::TestWithParam<Image> {};

TEST_P(OpenFlagsTest, EveryOpeningOfTheImageIsReadOnly) {
    for (const bool use_vesa : {false, true}) {
        for (const std::size_t arguments : {1u, 2u}) {
            test::TempDir dir;
            dir.Write(NameOf(GetParam()), ImageBytes(GetParam()));
            dir.Write("SVGA256.BGI", test::ReadFileBytes(test::DriverFilePath()));
            RecordingFiles files(dir);
            pc::dos::StringConsole console("x\n\n");
            std::vector<std::string> args = {NameOf(GetParam()), "."};
            args.resize(arguments);
            pc::Machine pc(files, console, args);
            EXPECT_EQ(core::RunProgram(pc, {.UseVesa = use_vesa, .Zoom = 1}), 0) << console.error();
            int image_openings = 0;
            for (const auto& [name, mode] : files.modes) {
                if (name != NameOf(GetParam())) continue;
                ++image_openings;
                EXPECT_EQ(mode, O_RDONLY) << name;
            }
            EXPECT_GE(image_openings, 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, OpenFlagsTest,
                         testing::Values(Image::kRaw, Image::kCompressed, Image::kFits),
                         ImageTestName);

// Even an opening for reading and writing takes a read-only descriptor: nothing in the program
// writes a file, so no descriptor that could is ever held.
TEST(OpenFlags, ReadWriteAccessChecksWritabilityButHoldsAReadOnlyDescriptor) {
    test::TempDir dir;
    dir.Write("image.cam", ImageBytes(Image::kRaw));
    host::RealFiles files(dir.path().string());
    pc::dos::DosError error = pc::dos::DosError::kNone;
    const auto file = files.Open("image.cam", pc::dos::Access::kReadWrite, error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, pc::dos::DosError::kNone);
    EXPECT_EQ(files.last_open_flags() & O_ACCMODE, O_RDONLY);
}

// ---- Sizes that must not cost time or memory in proportion.

TEST(SizeFaults, StandardInputLineOfAnyLengthTakesConstantMemory) {
    const auto short_line =
        test::RunGreyview({}, {.stdin_text = "x\n\n", .cwd = test::BinaryDir()});
    ASSERT_EQ(short_line.exit_code, 0) << short_line.err;
    // The line comes from a file, so that this process never holds it: the child's peak
    // memory counts what this process held when it forked.
    test::TempDir dir;
    const std::string input = dir / "line.txt";
    {
        std::ofstream out(input, std::ios::binary);
        const std::string chunk(std::size_t{1} << 20, 'x');
        for (int i = 0; i < 96; ++i)
            out << chunk;
        out << "\n\n";
    }
    const auto long_line = test::RunGreyview({}, {.stdin_path = input, .cwd = test::BinaryDir()});
    EXPECT_EQ(long_line.exit_code, 0) << long_line.err;
    EXPECT_EQ(long_line.out, kInitialReport);
    // A reader that kept the line would hold 96 MiB more.
    EXPECT_LT(long_line.max_rss_kb, short_line.max_rss_kb + 16 * 1024);
}

TEST(SizeFaults, HeaderOfAHugeImageOverAShortFileEndsNormally) {
    test::TempDir dir;
    test::CameraFile camera;
    camera.Size(65535, 65535).Image(50, 4, Sky);
    const std::string image = camera.WriteTo(dir, "huge.cam");
    const auto result = test::RunGreyview({image}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, MatchesRegex(kReportLine));
}

// Compressed rows of a few coded bytes change only their first pixels: 65535 of them under a
// header of 65535 x 65535 pixels are counted and painted without a pass over every pixel of
// every row, however their lengths alternate. Every pixel stays 0 but the first one or two.
struct ShortRowsCase {
    const char* name;
    std::vector<std::vector<std::uint8_t>> rows;  // coded rows, repeated in turn
    const char* report;
};

void PrintTo(const ShortRowsCase& c, std::ostream* out) {
    *out << c.name;
}

class ShortRowsTest : public testing::TestWithParam<ShortRowsCase> {};

TEST_P(ShortRowsTest, UnderAHugeHeaderEndNormally) {
    test::TempDir dir;
    test::CameraFile camera;
    camera.Compressed().Size(65535, 65535);
    for (std::size_t row = 0; row < 65535; ++row) {
        camera.CodedRowBytes(GetParam().rows[row % GetParam().rows.size()]);
    }
    const std::string image = camera.WriteTo(dir, "short.cam");
    const auto result = test::RunGreyview({image}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().report);
}

const ShortRowsCase kShortRowsCases[] = {
    {"NoCodes", {{}}, "Bottom:    4  Range:    4\n"},
    {"OneAndTwoPixelsInTurn", {{}, {0x05, 0x00, 0x01}}, "Bottom:    4  Range:    4\n"},
    {"FewPixelsOfEveryLength",
     {{0x10, 0x27}, {0x10, 0x27, 0x01, 0x01}, {0x10, 0x27, 0x01, 0x01, 0x01, 0x01, 0x01}},
     "Bottom:    4  Range:    4\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ShortRowsTest, testing::ValuesIn(kShortRowsCases),
                         test::CaseName());

// A FITS header whose NAXIS2 is negative has no row to read: its 65535 rows (the low 16 bits)
// of 32767 pixels all keep RowBuffer as it was, and cost no pass over each pixel.
TEST(SizeFaults, FitsImageOfNoReadableRowEndsNormally) {
    test::TempDir dir;
    test::FitsBlocks fits = test::FitsBlocks::Primary(16, 32767, -1);
    fits.End();
    const std::string image = fits.WriteTo(dir, "norows.fit");
    const auto result = test::RunGreyview({image}, {.stdin_text = "\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Bottom:    4  Range:    4\n");
}

// ---- Memory that cannot be had.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Whether the binary can be started at all under `limit`: `greyview --version` prints its line.
bool StartsUnder(std::uint64_t limit) {
    const auto result = test::RunGreyview({"--version"}, {.address_space_limit = limit});
    return result.exit_code == 0 && !result.out.empty();
}

// The program under address-space limits from far too small to enough, in steps, so that its
// allocations fail in every place they can: each run either cannot start at all (the loader
// says so), or ends with run-time error 203 and the screen back in text mode, or runs through.
TEST(MemoryFaults, EveryLimitEndsWithADefinedExitCodeNeverAnAbort) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory";
    test::TempDir dir;
    int heap_overflows = 0, whole_runs = 0;
    for (std::uint64_t limit = 2 << 20; limit <= 40 << 20; limit += 128 << 10) {
        const auto result = test::RunGreyview({test::SourceDir() + "/samples/starfield.cam"},
                                              {.stdin_text = "\n",
                                               .cwd = test::BinaryDir(),
                                               .env = {{"GREYVIEW_CAPTURE", dir / "capture.png"}},
                                               .address_space_limit = limit});
        SCOPED_TRACE("limit " + std::to_string(limit) + ": " + result.err);
        if (result.exit_code == 128 + SIGSEGV && result.out.empty() && result.err.empty() &&
            !StartsUnder(limit)) {
            // The kernel could not map the binary itself (a binary that carries its C++ runtime
            // needs more than the loader did): it kills the process before the program's first
            // instruction, as it kills `greyview --version` under the same limit.
            continue;
        }
        if (result.exit_code == 127) {
            // The loader or the C library could not map or set up the program's libraries.
            EXPECT_THAT(result.err,
                        testing::AnyOf(testing::HasSubstr("error while loading shared"),
                                       testing::HasSubstr("cannot allocate TLS data structures"),
                                       testing::HasSubstr("Fatal glibc error")));
        } else if (result.exit_code == 203) {
            ++heap_overflows;
            EXPECT_THAT(result.err, MatchesRegex("(.*\n)?Runtime error 203 at [A-Za-z]+\\.\n"));
            EXPECT_EQ(result.out, "");
        } else {
            ASSERT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.out, "Bottom: 1124  Range:10176\n");
            if (++whole_runs == 3) break;  // enough memory from here on
        }
    }
    EXPECT_GT(heap_overflows, 0);
    EXPECT_EQ(whole_runs, 3);
}

}  // namespace
