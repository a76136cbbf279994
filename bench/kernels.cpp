// The viewer's hot paths under Google Benchmark, run on the real modules over real files in a
// temporary folder (the page cache warm after the first pass). Items are pixels, so the rates
// read as pixels per second; the level search counts histogram bins instead.
//
//   greyview_bench [--benchmark_filter=REGEX] [other Google Benchmark flags]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sky_image.h"
#include "core/pixel_loops.h"
#include "core/program_driver.h"
#include "host/png_capture.h"
#include "host/real_files.h"
#include "look/image.h"
#include "look/pyramid.h"
#include "pc/dos/console.h"
#include "pc/machine.h"

namespace {

using bench::FileForm;
using bench::Shape;

// The folder of images the kernels read, removed when the program ends.
class ImageFolder {
public:
    ImageFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "greyview-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }

    ~ImageFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;

    // The image of `shape` in `form`, written on first use.
    std::string Image(Shape shape, FileForm form) {
        const std::filesystem::path file = path_ / bench::FileName(shape, form);
        if (!std::filesystem::exists(file)) {
            if (!bench::WriteFile(bench::SkyImage(shape.width, shape.height), form,
                                  file.string())) {
                std::abort();
            }
        }
        return file.string();
    }

    // A file of one row holding a single pixel of `value`, as the viewer sees it.
    std::string SinglePixel(std::uint16_t value) {
        std::vector<std::uint8_t> bytes = bench::CameraHeader({1, 1}, false);
        bench::AppendRawRow(std::vector<std::uint16_t>{value}, bytes);
        const std::filesystem::path file = path_ / "single.cam";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            std::abort();
        }
        std::fclose(out);
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// One run of the viewer on a fresh PC, with the image named by `path` opened as the driver
// opens it: FITS first, then a camera file.
struct Rig {
    explicit Rig(const std::string& path, std::uint8_t zoom = 1)
        : pc(files, console, {path}),
          driver(std::make_unique<core::ProgramDriver>(
              pc, core::BuildSettings{.UseVesa = true, .Zoom = zoom})) {
        core::ProgramDriver& d = *driver;
        if (d.fits.ReadFitsHeader(path)) {
            d.run.FitsMode = true;
            d.run.Width = static_cast<std::uint16_t>(d.fits.state.FitsRowBytes / 2);
            d.run.Height = static_cast<std::uint16_t>(d.fits.state.FitsRows);
        } else {
            d.camera.ReadCameraHeader(path);
        }
    }

    std::int64_t pixels() const {
        return std::int64_t{driver->run.Width} * std::int64_t{driver->run.Height};
    }

    // Back to the state of a run before its only FindAutoLevels.
    void ResetLevels() {
        driver->run.Histogram.fill(0);
        driver->run.Bottom = 0;
        driver->run.Top = 255;
        driver->levels = {};
    }

    host::RealFiles files;
    pc::dos::StringConsole console;
    pc::Machine pc;
    std::unique_ptr<core::ProgramDriver> driver;
};

// Rows of a sky image in memory, as RowBuffer holds them: camera values as they are, or FITS
// values as the viewer sees them, byte-swapped (the file is big-endian, the viewer takes the
// low byte first) with the BZERO offset's top bit flipped.
std::vector<std::vector<std::uint16_t>> MemoryRows(Shape shape, bool byte_swapped) {
    const bench::SkyImage image(shape.width, shape.height);
    std::vector<std::vector<std::uint16_t>> rows(shape.height,
                                                 std::vector<std::uint16_t>(shape.width));
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        image.Row(y, rows[y]);
        if (!byte_swapped) continue;
        for (std::uint16_t& v : rows[y]) {
            const auto stored = static_cast<std::uint16_t>(v ^ 0x8000);
            v = static_cast<std::uint16_t>((stored >> 8) | ((stored & 0xFF) << 8));
        }
    }
    return rows;
}

// The histogram loop alone, row after row of a 4096-pixel-wide image already in memory.
void CountRows(benchmark::State& state, bool byte_swapped) {
    const auto rows = MemoryRows({4096, 256}, byte_swapped);
    core::HistogramCounts histogram = {};
    for (auto _ : state) {
        for (const auto& row : rows)
            core::CountRow(histogram, row);
        benchmark::DoNotOptimize(histogram.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096 * 256);
}

// The levels greyview finds on the large FITS images, and the painting's constants for them.
struct SkyLevels {
    explicit SkyLevels(std::uint8_t zoom) {
        run.Bottom = 20868;
        run.Top = 65412;
        paint.ScaleDivisor = (run.Top - run.Bottom) * zoom * zoom;
        paint.SaturationStep = static_cast<std::uint8_t>(255 / (zoom * zoom));
    }

    core::RunState run;
    core::PaintState paint;
};

// The share table of one image: one entry per pixel value.
void ShareTable(benchmark::State& state, std::uint8_t zoom) {
    const auto levels = std::make_unique<SkyLevels>(zoom);
    for (auto _ : state) {
        const std::vector<std::uint8_t> shares = core::BuildShareTable(levels->run, levels->paint);
        benchmark::DoNotOptimize(shares.data());
    }
    state.SetItemsProcessed(state.iterations() * 65536);
    state.SetLabel("items are pixel values");
}

// The mapping and block sums alone: rows in memory into the screen line, as wide as fits at
// this Zoom.
void PaintRows(benchmark::State& state, std::uint8_t zoom) {
    const std::uint16_t width = static_cast<std::uint16_t>(std::min(800 * zoom, 8992));
    const auto rows = MemoryRows({width, 64}, true);
    const auto levels = std::make_unique<SkyLevels>(zoom);
    const std::vector<std::uint8_t> shares = core::BuildShareTable(levels->run, levels->paint);
    std::vector<std::uint8_t> line(800, 0);
    for (auto _ : state) {
        for (const auto& row : rows)
            core::AddRowShares(row, width, zoom, shares, line);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations() * width * 64);
}

// The whole levels pass on a file: rows read, counted, and the level search. Camera files hold
// the values the camera wrote, crowded into a few hundred bins; FITS rows reach the viewer
// byte-swapped, which scatters them over thousands.
void HistogramPass(benchmark::State& state, ImageFolder& images, Shape shape, FileForm form) {
    Rig rig(images.Image(shape, form));
    for (auto _ : state) {
        rig.ResetLevels();
        rig.driver->FindAutoLevels();
        benchmark::DoNotOptimize(rig.driver->run.Range);
    }
    state.SetItemsProcessed(state.iterations() * rig.pixels());
}

// The level search alone: one pixel at the top of the range sends the lower search through
// every bin.
void LevelSearch(benchmark::State& state, ImageFolder& images) {
    Rig rig(images.SinglePixel(65535));
    for (auto _ : state) {
        rig.ResetLevels();
        rig.driver->FindAutoLevels();
        benchmark::DoNotOptimize(rig.driver->run.Range);
    }
    state.SetItemsProcessed(state.iterations() * 16384);
    state.SetLabel("items are bins");
}

// The whole painting of a file with automatic levels already found: every row read again,
// mapped and summed, and copied into display memory.
void Paint(benchmark::State& state, ImageFolder& images, std::uint8_t zoom) {
    const Shape shape{static_cast<std::uint16_t>(std::min(800 * zoom, 8992)),
                      static_cast<std::uint16_t>(std::min(600 * zoom, 8192))};
    Rig rig(images.Image(shape, FileForm::kFitsOriginal), zoom);
    core::ProgramDriver& d = *rig.driver;
    pc::Registers mode{.ax = 0x4F02, .bx = 0x0103};
    rig.pc.bios.Int10(mode);
    d.FindAutoLevels();
    for (auto _ : state) {
        d.paint = {};
        d.vesa.PutPixelVesa(10, 20, 30);  // bank 0 into the window, as the driver does
        d.PaintImage();
    }
    benchmark::DoNotOptimize(rig.pc.vga.memory().data());
    state.SetItemsProcessed(state.iterations() * rig.pixels());
}

// The capture of a painted sky: the indexed PNG of the whole screen written to a file.
void PngCapture(benchmark::State& state, ImageFolder& images) {
    const std::string path = images.Image({800, 600}, FileForm::kFitsOriginal);
    Rig rig(path);
    core::ProgramDriver& d = *rig.driver;
    pc::Registers mode{.ax = 0x4F02, .bx = 0x0103};
    rig.pc.bios.Int10(mode);
    d.vesa.PutPixelVesa(10, 20, 30);
    d.FindAutoLevels();
    d.PaintImage();
    const std::string capture = path + ".png";
    for (auto _ : state) {
        if (!host::WriteScreenPng(capture, rig.pc.vga).ok()) state.SkipWithError("no capture");
    }
    state.SetItemsProcessed(state.iterations() * 800 * 600);
}

// Every row of the file through ReadImageRow, as the histogram pass reads them.
void ReadRows(benchmark::State& state, ImageFolder& images, Shape shape, FileForm form) {
    Rig rig(images.Image(shape, form));
    core::ProgramDriver& d = *rig.driver;
    for (auto _ : state) {
        for (d.run.CurrentRow = 1; d.run.CurrentRow <= d.run.Height; ++d.run.CurrentRow) {
            d.rows.ReadImageRow();
            if (d.run.CurrentRow == 65535) break;
        }
        d.rows.RewindImage();
        benchmark::DoNotOptimize(d.run.RowBuffer.all().data());
    }
    state.SetItemsProcessed(state.iterations() * rig.pixels());
}

// Recognising the file: the FITS header reader, and for a camera file the header reader too.
void ParseHeader(benchmark::State& state, ImageFolder& images, FileForm form) {
    const std::string path = images.Image({4096, 4096}, form);
    Rig rig(path);
    for (auto _ : state) {
        core::ProgramDriver& d = *rig.driver;
        d.fits.CloseFits();
        if (d.run.CameraFile.IsOpen()) rig.pc.dos.Close(d.run.CameraFile);
        d.run = {};
        if (!d.fits.ReadFitsHeader(path)) d.camera.ReadCameraHeader(path);
        benchmark::DoNotOptimize(d.run.Width);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items are headers");
}

// greyview-look's pyramid of 2 x 2 means built over an 8992 x 8192 sky of 16-bit values (as it
// holds a camera's standard file) with `threads` threads (0: one per core).
void LookPyramid(benchmark::State& state, unsigned threads) {
    const Shape shape{8992, 8192};
    const bench::SkyImage sky(shape.width, shape.height);
    std::vector<std::uint16_t> values(std::size_t{shape.width} * shape.height);
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        sky.Row(
            y, std::span<std::uint16_t>(values).subspan(std::size_t{y} * shape.width, shape.width));
    }
    for (auto _ : state) {
        look::Image image{.width = shape.width, .height = shape.height, .values16 = values};
        const look::Pyramid pyramid(std::move(image), threads);
        benchmark::DoNotOptimize(pyramid.level(1).values.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
    state.SetLabel(std::to_string(look::ThreadCount(threads)) + " threads");
}

}  // namespace

int main(int argc, char** argv) {
    ImageFolder images;
    const Shape large{4096, 4096};
    const auto add = [](const std::string& name, benchmark::TimeUnit unit, auto&&... args) {
        benchmark::RegisterBenchmark(name.c_str(), args...)->Unit(unit);
    };
    const auto ms = benchmark::kMillisecond;
    const auto us = benchmark::kMicrosecond;
    add("Histogram/camera_like", us, CountRows, false);
    add("Histogram/byte_swapped", us, CountRows, true);
    add("LevelsPass/camera_raw", ms, HistogramPass, std::ref(images), large, FileForm::kCameraRaw);
    add("LevelsPass/fits", ms, HistogramPass, std::ref(images), large, FileForm::kFitsOriginal);
    add("LevelSearch", us, LevelSearch, std::ref(images));
    for (const int zoom : {1, 14}) {
        add("ShareTable/zoom" + std::to_string(zoom), us, ShareTable,
            static_cast<std::uint8_t>(zoom));
    }
    for (const int zoom : {1, 2, 7, 14}) {
        add("PaintRows/zoom" + std::to_string(zoom), us, PaintRows,
            static_cast<std::uint8_t>(zoom));
    }
    for (const int zoom : {1, 2, 7, 14}) {
        add("Paint/zoom" + std::to_string(zoom), ms, Paint, std::ref(images),
            static_cast<std::uint8_t>(zoom));
    }
    add("ReadRows/raw", ms, ReadRows, std::ref(images), large, FileForm::kCameraRaw);
    add("ReadRows/compressed", ms, ReadRows, std::ref(images), large, FileForm::kCameraCompressed);
    add("ReadRows/fits", ms, ReadRows, std::ref(images), large, FileForm::kFitsOriginal);
    add("PngCapture", ms, PngCapture, std::ref(images));
    add("ParseHeader/fits", us, ParseHeader, std::ref(images), FileForm::kFitsOriginal);
    add("ParseHeader/camera", us, ParseHeader, std::ref(images), FileForm::kCameraRaw);
    for (const unsigned threads : {1U, 4U, 0U}) {
        const std::string name = threads == 0 ? "all" : std::to_string(threads);
        benchmark::RegisterBenchmark(("LookPyramid/threads:" + name).c_str(), LookPyramid, threads)
            ->Unit(ms)
            ->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
