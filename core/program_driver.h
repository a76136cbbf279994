// The program driver: owns every piece of state of a run and runs the one fixed sequence of
// start-up, source, display, levels, painting, palette dialogue and report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image_source.h"
#include "core/run_state.h"
#include "display/bgi_display.h"
#include "display/grey_palettes.h"
#include "display/vesa_display.h"
#include "fits/fits_reader.h"
#include "input/camera_header.h"
#include "input/row_reader.h"
#include "pc/machine.h"
#include "pc/one_based.h"

namespace core {

inline constexpr std::int32_t GreyScale = 255;  // palette index of a pixel at Top with Zoom 1

// Called once the image is open and its Zoom settled, before the display starts: the host may
// look at what is open (and say something about it) but changes nothing of the run.
using ImageOpenedHook =
    std::function<void(const ImageReaders& readers, const BuildSettings& settings)>;

class ProgramDriver {
public:
    explicit ProgramDriver(pc::Machine& pc, BuildSettings build = {});

    // The run sequence, from start-up to the report.
    void Main();
    void FindAutoLevels();
    void PaintImage();

    // As given, but for a Zoom chosen to fit the image, which is set once the image is open.
    BuildSettings settings;
    ImageReaders readers;
    // The readers' parts, by the names the run's procedures use.
    RunState& run = readers.run;
    fits::FitsReader& fits = readers.fits;
    input::RowReader& rows = readers.rows;
    input::CameraHeader& camera = readers.camera;
    LevelsState levels;
    PaintState paint;
    display::BgiDisplay bgi;
    display::VesaDisplay vesa;
    display::GreyPalettes palettes;
    ImageOpenedHook image_opened;

private:
    // A pixel through the active back end's pixel operation.
    void PlotPixel(std::uint16_t x, std::uint16_t y, std::uint8_t colour);
    void SetGreyPalette(bool scaled);
    void StartDisplay();
    // Settles what depends on the image just opened: a Zoom chosen to fit, and the name the
    // host's screen shows.
    void ImageOpened(const std::string& path);
    // The steps of FindAutoLevels: the histogram of every row, the two counts the searches
    // stop at, and the searches for Bottom and Top.
    void CountHistogram();
    void SetLevelThresholds();
    void SearchLevels();
    // The steps of PaintImage: the painting state of this image, then every row that reaches
    // the screen, each pixel's share taken from `shares` (BuildShareTable).
    void StartPainting();
    void PaintRows(const std::vector<std::uint8_t>& shares);
    // The painting of the first `pixels` pixels of rows 1 to `last_row` shared among threads,
    // when the image is large enough and its rows can be read in any order; false when it is
    // left to PaintRows.
    bool PaintRowsInBands(const std::vector<std::uint8_t>& shares, std::uint32_t pixels,
                          std::uint32_t last_row);
    // Copies the finished screen row into display memory and moves to the next bank after
    // every 82nd row.
    void WriteScreenRow();
    // Rows `first_row` to `last_row` once the camera file has ended: all as RowBuffer holds.
    void PaintRepeatedRows(std::uint32_t first_row, std::uint32_t last_row, std::uint32_t pixels,
                           const std::vector<std::uint8_t>& shares);
    void PaletteDialogue();
    void Report();

    pc::Machine& pc_;
};

// Runs the program on `pc` through the runtime (exit hooks, run-time error report) and
// answers the exit code.
int RunProgram(pc::Machine& pc, BuildSettings build = {}, ImageOpenedHook image_opened = {});

}  // namespace core
