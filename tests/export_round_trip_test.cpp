// The proof of greyview-export: for every image the viewer shows, the file it writes, read by
// the viewer's standard FITS reading (GREYVIEW_FITS=standard), shows the same screen (display
// memory and palette, as the capture holds them) and prints the same report as the image itself,
// both with automatic levels. The images: the samples, images of the tests' camera and FITS
// builders, and every input of the fuzz corpora of the camera and FITS readers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/image_source.h"
#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "fuzz/targets/targets.h"
#include "host/real_files.h"
#include "input/camera_header.h"
#include "input/row_reader.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"
#include "tests/testing/camera_file.h"
#include "tests/testing/case_name.h"
#include "tests/testing/fits_file.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;

// Images announcing more pixels than this (headers of 65535 x 65535 over a few bytes, in the
// corpora) would make files of gigabytes; they are counted and left out.
constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 25;

struct Shown {
    int exit_code = -1;
    std::string out;
    std::vector<std::uint8_t> capture;  // display memory and palette when graphics ended
};

Shown Show(const std::string& image, const std::string& capture, bool standard) {
    std::error_code ignored;
    fs::remove(capture, ignored);
    test::ProcessOptions options{
        .stdin_text = "\n",
        .cwd = test::BinaryDir(),
        .env = {{"GREYVIEW_SCREEN", "none"}, {"GREYVIEW_CAPTURE", capture}},
        .unset_env = {"GREYVIEW_ZOOM", "GREYVIEW_BGI_DIR", "DISPLAY", "WAYLAND_DISPLAY"}};
    if (standard) {
        options.env["GREYVIEW_FITS"] = "standard";
    } else {
        options.unset_env.push_back("GREYVIEW_FITS");
    }
    const test::ProcessResult result = test::RunGreyview({image}, options);
    Shown shown{result.exit_code, result.out, {}};
    if (fs::exists(capture)) shown.capture = test::ReadFileBytes(capture);
    return shown;
}

// Width and Height as the viewer takes them from the image, through its own modules.
struct Geometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<Geometry> ViewerGeometry(const std::string& image) {
    host::RealFiles files;
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    auto readers = std::make_unique<core::ImageReaders>(dos);
    std::optional<Geometry> geometry;
    dos.Execute([&] {
        if (readers->Open(image) == core::ImageSource::kNone) return;
        geometry = Geometry{readers->run.Width, readers->run.Height};
        readers->Close();
    });
    return geometry;
}

struct Tally {
    int alike = 0;                       // converted, and shown alike
    std::map<std::string, int> skipped;  // by reason (up to its parenthesis): nothing written
    int refused = 0;   // the viewer stops with a run-time error, and the export fails
    int left_out = 0;  // too large for a test
};

// fitsverify's verdict on every file in `folder`: no errors and no warnings.
void ExpectAllVerified(const fs::path& folder) {
    std::vector<std::string> command = {test::CommandPath("fitsverify"), "-q"};
    for (const auto& entry : fs::directory_iterator(folder))
        command.push_back(entry.path().string());
    if (command.size() == 2) return;
    if (command[0].empty()) {
        if (test::InCi()) ADD_FAILURE() << "missing under CI: fitsverify";
        return;
    }
    const test::ProcessResult verdict = test::RunProcess(command);
    std::size_t verified = 0;
    for (std::size_t at = 0; (at = verdict.out.find("verification OK: ", at)) != std::string::npos;
         ++at) {
        ++verified;
    }
    EXPECT_EQ(verified, command.size() - 2) << verdict.out;
}

// Exports `images` (files in `dir`) in one batch and holds each against its export.
Tally RoundTrip(const test::TempDir& dir, const std::vector<std::string>& images) {
    Tally tally;
    std::vector<std::string> batch = {GREYVIEW_EXPORT_BINARY, "-o", dir / "out"};
    std::vector<std::string> kept;
    for (const std::string& image : images) {
        const std::optional<Geometry> geometry = ViewerGeometry(image);
        if (geometry && std::uint64_t{geometry->width} * geometry->height > kMostPixels) {
            ++tally.left_out;
            continue;
        }
        kept.push_back(image);
        batch.push_back(image);
    }
    fs::create_directory(dir.path() / "out");
    const test::ProcessResult exported = test::RunProcess(batch);
    ExpectAllVerified(dir.path() / "out");
    const std::string capture = dir / "capture.png";
    for (const std::string& image : kept) {
        const Shown viewer = Show(image, capture, false);
        const std::string output = (dir.path() / "out" / fs::path(image).stem()).string() + ".fits";
        const std::string skipped = "greyview-export: skipped " + image + ": ";
        if (const auto at = exported.err.find(skipped); at != std::string::npos) {
            const std::size_t from = at + skipped.size();
            const std::string reason =
                exported.err.substr(from, exported.err.find('\n', from) - from);
            EXPECT_FALSE(fs::exists(output)) << image;
            ++tally.skipped[reason.substr(0, reason.find(" ("))];
            continue;
        }
        if (viewer.exit_code != 0) {
            EXPECT_THAT(exported.err, testing::HasSubstr("failed " + image + ": ")) << image;
            EXPECT_FALSE(fs::exists(output)) << image;
            ++tally.refused;
            continue;
        }
        const std::optional<Geometry> geometry = ViewerGeometry(image);
        if (!geometry) {
            ADD_FAILURE() << image << " is shown, yet opens as no image";
            continue;
        }
        EXPECT_NE(geometry->width * geometry->height, 0u) << image << " has no pixels";
        if (!fs::exists(output)) {
            ADD_FAILURE() << image << " was not converted:\n" << exported.err;
            continue;
        }
        const Shown standard = Show(output, capture, true);
        EXPECT_EQ(standard.exit_code, 0) << image;
        EXPECT_EQ(standard.out, viewer.out) << image;
        EXPECT_FALSE(viewer.capture.empty()) << image;
        EXPECT_TRUE(standard.capture == viewer.capture) << image << ": the screens differ";
        if (standard.out == viewer.out && standard.capture == viewer.capture) ++tally.alike;
    }
    return tally;
}

void Say(const std::string& what, const Tally& tally) {
    std::string skipped;
    for (const auto& [reason, count] : tally.skipped)
        skipped += ", " + std::to_string(count) + " skipped (" + reason + ")";
    std::printf(
        "round trip of %s: %d shown alike%s, %d refused by both, %d left out (over %llu "
        "pixels)\n",
        what.c_str(), tally.alike, skipped.c_str(), tally.refused, tally.left_out,
        static_cast<unsigned long long>(kMostPixels));
}

std::uint16_t Sky(int x, int y) {
    const int star = (x * 7 + y * 13) % 97 == 0 ? 9000 : 0;
    return static_cast<std::uint16_t>(1000 + (x * 3 + y * 2) % 400 + star);
}

TEST(ExportRoundTrip, TheSamples) {
    test::TempDir dir;
    std::vector<std::string> images;
    for (const char* name : {"starfield.cam", "nebula.cam", "galaxy.fit"}) {
        images.push_back(dir / name);
        fs::copy_file(test::SourceDir() + "/samples/" + name, images.back());
    }
    const Tally tally = RoundTrip(dir, images);
    EXPECT_EQ(tally.alike, 3);
    Say("the samples", tally);
}

TEST(ExportRoundTrip, TheTestsCameraAndFitsBuilders) {
    test::TempDir dir;
    std::vector<std::string> images;
    const auto add = [&](const std::string& path) { images.push_back(path); };
    {
        test::CameraFile camera;
        camera.Size(640, 480).Levels(1200, 300).Image(640, 480, Sky);
        add(camera.WriteTo(dir, "raw.cam"));
    }
    {
        test::CameraFile camera;
        camera.Compressed().Size(801, 601).Image(801, 601, Sky);
        add(camera.WriteTo(dir, "coded.cam"));
    }
    {
        test::CameraFile camera;  // ends inside row 40 of 300: the rest repeats it
        camera.Size(700, 300).Image(700, 300, Sky).CutTo(2048 + 2 * 700 * 39 + 301);
        add(camera.WriteTo(dir, "short.cam"));
    }
    {
        test::CameraFile camera;  // short rows, a stored row, rows past the end
        camera.Compressed().Size(4, 6);
        camera.CodedRowBytes({0x64, 0x00, 0x01, 0xFF, 0x80, 0x34, 0x12});
        camera.CodedRowBytes({0x09, 0x00, 0x01});
        camera.LengthWord(4).Append({0x01, 0x00, 0x02, 0x00});
        add(camera.WriteTo(dir, "rules.cam"));
    }
    {
        test::CameraFile camera;  // wider and taller than the screen
        camera.Size(1000, 700).Image(1000, 700, Sky);
        add(camera.WriteTo(dir, "large.cam"));
    }
    test::FitsBlocks::ViewerImage(512, 300, Sky).WriteTo(dir, "old.fit");
    add(dir / "old");  // found as old.fit
    {
        // BITPIX 8: a standard FITS file already (the viewer's own files have BITPIX 16)
        test::FitsBlocks fits = test::FitsBlocks::Primary(8, 6, 2);
        fits.Key("OBJECT", "'eight'").End().Data({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).PadData();
        add(fits.WriteTo(dir, "eight.fit"));
    }
    {
        test::CameraFile camera;  // 41 MB of pixels from three rows: written as it is made
        camera.Size(5000, 4100).Image(5000, 3, Sky);
        add(camera.WriteTo(dir, "huge.cam"));
    }
    {
        test::CameraFile camera;
        camera.Size(0, 10);
        add(camera.WriteTo(dir, "empty.cam"));
    }
    {
        test::FitsBlocks cut = test::FitsBlocks::ViewerImage(4, 3, Sky);
        cut.CutTo(2880 + 11);
        add(cut.WriteTo(dir, "cut.fit"));
    }
    const Tally tally = RoundTrip(dir, images);
    EXPECT_EQ(tally.alike, 7);
    EXPECT_EQ(tally.skipped,
              (std::map<std::string, int>{{"a standard FITS file already", 1}, {"no pixels", 1}}));
    EXPECT_EQ(tally.refused, 1);
    Say("the builders' images", tally);
}

// The row reader's target writes a header with a Width line only (its Height is the run's
// initial 1), which the exporter skips as no camera image file: the line "Height = 1" is put
// before the header's Ctrl-Z, which changes nothing the viewer shows.
std::vector<std::uint8_t> WithHeight(std::vector<std::uint8_t> image) {
    const auto ctrl_z = std::find(image.begin(), image.end(), std::uint8_t{0x1A});
    const std::string line = "Height = 1 \r\n";
    if (ctrl_z != image.end() && ctrl_z - image.begin() < 2000 && image.size() >= 2048) {
        image.insert(ctrl_z, line.begin(), line.end());
        // The filler after the text is as much shorter: the rows still start at byte 2048.
        image.erase(image.begin() + 2048,
                    image.begin() + 2048 + static_cast<std::ptrdiff_t>(line.size()));
    }
    return image;
}

class ExportCorpusRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(ExportCorpusRoundTrip, EveryInputTheViewerShows) {
    const fuzz::Target* target = fuzz::FindTarget(GetParam());
    ASSERT_NE(target, nullptr);
    ASSERT_NE(target->image, nullptr);
    test::TempDir dir;
    std::vector<std::string> images;
    const fs::path corpus = fs::path(test::SourceDir()) / "fuzz" / "corpus" / GetParam();
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::vector<std::uint8_t> input = test::ReadFileBytes(entry.path().string());
        const std::string name = entry.path().filename().string() + ".img";
        std::vector<std::uint8_t> image = target->image(input);
        if (GetParam() == std::string("row_reader")) image = WithHeight(std::move(image));
        images.push_back(dir.Write(name, image));
    }
    ASSERT_FALSE(images.empty());
    const Tally tally = RoundTrip(dir, images);
    EXPECT_GT(tally.alike, 0);
    Say(std::string("the ") + GetParam() + " corpus", tally);
}

INSTANTIATE_TEST_SUITE_P(Corpora, ExportCorpusRoundTrip,
                         testing::Values("camera_header", "row_reader", "fits_header", "fits_rows",
                                         "whole_run"),
                         [](const auto& param_info) { return test::PascalCase(param_info.param); });

}  // namespace
