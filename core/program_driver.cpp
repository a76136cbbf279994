#include "core/program_driver.h"

#include <cstdint>
#include <utility>

#include "core/format_number.h"
#include "core/zoom_choice.h"

namespace core {

ProgramDriver::ProgramDriver(pc::Machine& pc, BuildSettings build)
    : settings(build),
      readers(pc.dos, pc.standard_fits),
      bgi(pc),
      vesa(pc),
      palettes(pc, bgi.state.MaxColor),
      pc_(pc) {}

void ProgramDriver::Main() {
    pc::dos::Runtime::Place place(pc_.dos, "ProgramDriver");
    // Start-up: the runtime and the graphics library are up with the PC; then the FITS reader.
    fits.InitFitsReader();
    run.Histogram.fill(0);

    // The source: FITS first, then a camera image file.
    if (pc_.dos.ParamCount() >= 1) {
        if (readers.Open(pc_.dos.ParamStr(1)) != ImageSource::kNone) {
            ImageOpened(readers.OpenPath());
        }
    }

    StartDisplay();

    if (run.CameraMode || run.FitsMode) {
        // The diagonal ended in the last bank; this pixel brings bank 0 into the window, where
        // the painting starts.
        PlotPixel(10, 20, 30);
        if (run.FitsMode || pc_.dos.ParamCount() == 1) {
            FindAutoLevels();
        } else {
            run.Bottom = run.Background;
            run.Top = static_cast<std::uint16_t>(run.Bottom + run.Range);  // wraps modulo 65536
        }
        PaintImage();
        readers.Close();
    }

    PaletteDialogue();
    Report();
}

void ProgramDriver::ImageOpened(const std::string& path) {
    if (settings.FitZoom) settings.Zoom = FittingZoom(run.Width, run.Height);
    if (pc_.vga.screen != nullptr) pc_.vga.screen->ImageOpened(path);
    if (image_opened) image_opened(readers, settings);
}

void ProgramDriver::StartDisplay() {
    if (settings.UseVesa) {
        vesa.StartVesaDisplay();
        vesa.state.CurrentBank = 0;  // the mode set leaves window A at position 0
    } else {
        bgi.StartBgiDisplay();
    }
    // The back ends begin with different ramps: the library with the scaled one.
    SetGreyPalette(!settings.UseVesa);
    for (std::uint16_t i = 0; i <= 599; ++i)
        PlotPixel(i, i, static_cast<std::uint8_t>(i % 256));
}

void ProgramDriver::PlotPixel(std::uint16_t x, std::uint16_t y, std::uint8_t colour) {
    if (settings.UseVesa) {
        vesa.PutPixelVesa(x, y, colour);
    } else {
        pc_.graph.PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), colour);
    }
}

void ProgramDriver::SetGreyPalette(bool scaled) {
    if (settings.UseVesa) {
        palettes.SetGreyPaletteVesa(scaled);
    } else {
        palettes.SetGreyPaletteBgi(scaled);
    }
}

void ProgramDriver::PaletteDialogue() {
    for (;;) {
        run.ToggleLine = pc_.dos.ReadLine();
        if (run.ToggleLine.empty()) break;
        // Only the length counts: a line of blanks switches the palette too.
        SetGreyPalette(palettes.state.GreyRampState != 0);
    }
}

void ProgramDriver::Report() {
    const std::string text =
        "Bottom:" + FormatNumber(5, run.Bottom) + "  Range:" + FormatNumber(5, run.Range);
    if (settings.UseVesa) vesa.ShowMessageAndHalt(text);
    pc_.graph.CloseGraph();
    pc_.dos.WriteLine(text);
}

int RunProgram(pc::Machine& pc, BuildSettings build, ImageOpenedHook image_opened) {
    // The driver outlives the run: exit hooks registered during it still reach it. It is made
    // inside the run, so that memory it cannot have is a run-time error like any other.
    std::unique_ptr<ProgramDriver> driver;
    return pc.dos.Execute([&] {
        driver = std::make_unique<ProgramDriver>(pc, build);
        driver->image_opened = std::move(image_opened);
        driver->Main();
    });
}

}  // namespace core
