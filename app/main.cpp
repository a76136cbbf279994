// greyview: shows a FITS primary image or a camera image file on the emulated 800 x 600,
// 256-colour screen, switches grey palettes for every non-empty line typed, and reports the
// levels used after an empty line.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/notes.h"
#include "app/settings.h"
#include "core/program_driver.h"
#include "host/buffered_files.h"
#include "host/fd_console.h"
#include "host/fits_client/standard_fits_reading.h"
#include "host/module_loader.h"
#include "host/posix.h"
#include "host/screen_setup.h"
#include "host/stop_signals.h"
#include "pc/machine.h"

namespace {

constexpr const char* kUsage =
    "Usage: greyview [IMAGE [DRIVER_FOLDER]]\n"
    "       greyview --help | --version\n"
    "\n"
    "Shows IMAGE, a FITS primary image or a camera image file, in 256 greys on the\n"
    "800 x 600 screen of an emulated PC, then prints the levels it used.\n"
    "\n"
    "  greyview                        no image: the screen's test diagonal alone\n"
    "  greyview IMAGE                  levels found from the image's histogram\n"
    "  greyview IMAGE DRIVER_FOLDER    SVGA256.BGI looked for there first, and a\n"
    "                                  camera image file gets its header's levels\n"
    "\n"
    "While the picture is shown:\n"
    "  a non-empty line + Enter        switches between the two grey palettes\n"
    "  Enter on an empty line          ends the viewing (so does the end of input)\n"
    "  F12 in the window               saves a screenshot in the current folder\n"
    "  closing the window, or Esc      ends the viewing\n"
    "\n"
    "Environment:\n"
    "  GREYVIEW_SCREEN=window|none     a window, or nothing (unset: a window when\n"
    "                                  a display is available)\n"
    "  GREYVIEW_CAPTURE=FILE.png       the screen saved to FILE.png as graphics ends\n"
    "  GREYVIEW_BGI_DIR=FOLDER         a folder for SVGA256.BGI, searched after\n"
    "                                  DRIVER_FOLDER and the current folder; an\n"
    "                                  installed greyview then looks in its own\n"
    "                                  share/greyview\n"
    "  GREYVIEW_FITS=standard          FITS files read as standard FITS\n"
    "  GREYVIEW_QUIET=1                no notes on standard error for new users (a\n"
    "                                  likely misread FITS file, an image cut off,\n"
    "                                  nothing shown)\n"
    "  GREYVIEW_ZOOM=N|fit             this run's shrink factor, 1 to 181, or fit:\n"
    "                                  the smallest that shows the whole image\n"
    "  GREYVIEW_THREADS=N              at most N threads (1 to 1024) for a large\n"
    "                                  image's rows; unset, the cores available\n"
    "\n"
    "--help and --version are options only as the one argument; every other\n"
    "argument is a name, used whole (a file named --help is ./--help).\n"
    "The manual: man greyview\n";

// `greyview --help` and `greyview --version`: the text on standard output and exit code 0,
// or the disk write error's 101 when standard output does not take it.
int ShowText(std::string_view text) {
    const int error = host::WriteAll(1, text);
    if (error == 0) return 0;
    const std::string message = "greyview: standard output: " + host::ErrnoText(error) + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, message.data(), message.size());
    return 101;
}

// The standard FITS reading as greyview words what it says: a file it refuses, and a row it
// cannot read, are a line on standard error each, as the run goes on without the image or ends.
class WordedStandardFits final : public pc::StandardFits {
public:
    WordedStandardFits(std::unique_ptr<pc::StandardFits> reading, pc::dos::Console& console)
        : reading_(std::move(reading)), console_(console) {}

    Found Open(std::string_view name, std::uint16_t& width, std::uint16_t& height,
               std::string& reason) override {
        const Found found = reading_->Open(name, width, height, reason);
        if (found == Found::kRefused || found == Found::kReadError) {
            console_.WriteError("greyview: " + std::string(name) + ": " + reason + "\n");
        }
        return found;
    }

    bool ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels, std::string& reason) override {
        if (reading_->ReadRow(row, pixels, reason)) return true;
        console_.WriteError("greyview: " + reason + "\n");
        return false;
    }

    // Shared reads say nothing: their caller reads the rows one by one after a failure, and
    // the failure is worded there.
    bool SharesRows() const override { return reading_->SharesRows(); }

    bool ReadSharedRows(std::uint32_t first, std::uint32_t count,
                        std::span<std::uint16_t> pixels) const override {
        return reading_->ReadSharedRows(first, count, pixels);
    }

    void Close() override { reading_->Close(); }

private:
    std::unique_ptr<pc::StandardFits> reading_;
    pc::dos::Console& console_;
};

constexpr std::string_view kHeapOverflowReport = "Runtime error 203 at ProgramDriver.\n";

// Memory that cannot be had outside the run (inside it, the runtime makes it error 203), or so
// little of it that not even the exception saying so can be made (the C++ runtime's reserve for
// it is taken from the heap at start-up, and under a tight limit it may be missing): the program
// ends as a heap overflow all the same, not by an abort.
[[noreturn]] void OnTerminate() {
    bool heap_overflow = true;
    if (const std::exception_ptr active = std::current_exception()) {
        try {
            std::rethrow_exception(active);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            heap_overflow = false;
        }
    }
    if (!heap_overflow) std::abort();
    [[maybe_unused]] const ssize_t ignored =
        ::write(2, kHeapOverflowReport.data(), kHeapOverflowReport.size());
    std::_Exit(203);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(OnTerminate);
    if (argc == 2 && std::string_view(argv[1]) == "--help") return ShowText(kUsage);
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        return ShowText("greyview " GREYVIEW_VERSION "\n");
    }
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, not a silent death
    host::GuardStandardDescriptors();
    // Before anything that may start a thread (the window's libraries), so all keep them blocked.
    host::StopSignals stop_signals;
    // Every loop of the run looks at the stop flag between two steps, and ends in milliseconds;
    // a run still going a second after the signal is inside a library that never returns.
    stop_signals.EndStuckRunAfter(1000);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // A row is a small read: 64 KiB blocks save a system call per row and per pass.
    host::BufferedFiles files(std::size_t{1} << 16);
    host::FdConsole console(0, 1, 2);
    console.stop_signals = &stop_signals;
    app::Settings settings =
        app::ReadSettings([](const char* name) { return std::getenv(name); }, console);
    // The driver file is looked for after argument 2's folder and the current directory, in
    // GREYVIEW_BGI_DIR's folder and then in the folder an install of this binary put it in.
    pc::Machine pc(
        files, console, std::move(arguments),
        pc::MachineConfig{.driver_folders = {settings.driver_folder, host::InstalledDataFolder()}});
    std::unique_ptr<pc::StandardFits> standard_fits;
    if (settings.standard_fits) {
        std::string why;
        // The decoder keeps to GREYVIEW_THREADS too.
        if (auto reading =
                host::OpenStandardFits(&files.opened(), &stop_signals, why, settings.build.Threads);
            reading != nullptr) {
            standard_fits = std::make_unique<WordedStandardFits>(std::move(reading), console);
        } else {
            console.WriteError("greyview: GREYVIEW_FITS=standard: " + why +
                               ": the original reading is used\n");
        }
        pc.standard_fits = standard_fits.get();
    }

    settings.screen.typed_lines = ::isatty(0) == 1;
    settings.screen.inputs = &files.opened();
    const auto screen = host::MakeScreen(settings.screen, pc.vga, console);
    pc.vga.screen = screen.get();
    console.screen = screen.get();

    // The notes for new users go to standard error only, so nothing else of the run changes.
    core::ImageOpenedHook image_notes;
    if (!settings.quiet) {
        if (screen->empty() && settings.screen.typed_lines) {
            console.WriteError(app::NothingShownNote() + "\n");
        }
        image_notes = [&console](const core::ImageReaders& readers,
                                 const core::BuildSettings& build) {
            for (const std::string& note : app::ImageNotes(readers, build))
                console.WriteError(note + "\n");
        };
    }

    int exit_code = core::RunProgram(pc, settings.build, std::move(image_notes));
    screen->ProgramEnding();
    // A stop signal that came while the program was busy, after its last wait, still counts.
    if (const int signal_number = stop_signals.Received(); signal_number != 0) {
        exit_code = 128 + signal_number;
    }
    pc.vga.screen = nullptr;
    console.screen = nullptr;
    return exit_code;
}
