/*
 * Builds the advisory lines shown to a user about an image that is already open. ImageNotes asks
 * two independent checks, one for a likely wrong FITS reading and one for an image cut off by the
 * screen, and puts the program's prefix on whatever they return. The first check reads the file
 * again through LookAt and turns the measured row smoothness into a verdict with ClearByteOrder;
 * the second needs only the run's dimensions and Zoom. An empty optional means "nothing to say"
 * throughout.
 */
#include "app/notes.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fits/fits_reader.h"
#include "fits/header_cards.h"
#include "host/real_files.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace app {

namespace {

constexpr std::uint32_t kScreenColumns = 800;
constexpr std::uint32_t kScreenRows = 600;

// What the file at `path` looks like to a reading of its own: the first sign of a standard
// FITS file, and for a plain 16-bit image the order its bytes look written in.
struct FileLook {
    fits::StandardSignFound sign;
    std::optional<fits::ByteOrder> order;
};

std::optional<FileLook> LookAt(const std::string& path) {
    host::RealFiles files;
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    const auto reader = std::make_unique<fits::FitsReader>(dos);
    FileLook look;
    // The returns inside leave only this lambda, so a file with a sign, or one that is not 16-bit,
    // still yields a FileLook, just with no order. Only a DOS error left after Execute discards
    // the look.
    dos.Execute([&] {
        look.sign = fits::FindStandardSign(dos, path);
        // A sign settles the matter, so the pixels are not weighed; order is therefore empty
        // whenever a sign was found.
        if (look.sign.sign != fits::StandardSign::kNone) return;
        if (!reader->ReadFitsHeader(path) || reader->state.FitsBitpix != 16) return;
        look.order = ClearByteOrder(fits::WeighByteOrder(*reader));
        reader->CloseFits();
    });
    if (dos.error_code() != 0) return std::nullopt;
    return look;
}

std::optional<std::string> MisreadingNote(const core::ImageReaders& readers) {
    const core::ImageSource source = readers.Source();
    if (source == core::ImageSource::kNone) return std::nullopt;
    const std::string path = readers.OpenPath();
    const std::optional<FileLook> look = LookAt(path);
    if (!look) return std::nullopt;
    if (source == core::ImageSource::kStandardFits) {
        // An empty order also differs from kDosEra, so an undecided file, or one with a standard
        // sign, gets no note here.
        if (look->order != fits::ByteOrder::kDosEra) return std::nullopt;
        return path +
               " looks like a DOS-era FITS file (its rows are much smoother read least "
               "significant byte first); GREYVIEW_FITS=original reads it as one";
    }
    std::string reason;
    if (look->sign.sign != fits::StandardSign::kNone) {
        // A sign counts for any source that reaches this point, while the smoothness evidence
        // below counts only for kFits.
        reason = look->sign.text;
    } else if (source == core::ImageSource::kFits && look->order == fits::ByteOrder::kStandard) {
        reason = "its rows are much smoother read most significant byte first";
    } else {
        return std::nullopt;
    }
    return path + " looks like a standard FITS file (" + reason +
           "); GREYVIEW_FITS=standard reads it as one";
}

std::optional<std::string> LargerThanScreenNote(const core::ImageReaders& readers,
                                                const core::BuildSettings& settings) {
    const std::uint32_t zoom = settings.Zoom;
    const std::uint32_t width = readers.run.Width;
    const std::uint32_t height = readers.run.Height;
    // One screen pixel covers Zoom x Zoom image pixels. At Zoom 2 the limit is 1600 x 1200, so a
    // 4096 x 1000 image is reported as showing its top-left 1600 x 1000.
    if (width <= kScreenColumns * zoom && height <= kScreenRows * zoom) return std::nullopt;
    const std::uint32_t shown_width = std::min(width, kScreenColumns * zoom);
    const std::uint32_t shown_height = std::min(height, kScreenRows * zoom);
    return readers.OpenPath() + " is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; the screen shows its top-left " + std::to_string(shown_width) + " x " +
           std::to_string(shown_height) +
           (zoom > 1 ? " at Zoom " + std::to_string(zoom) : std::string()) +
           "; GREYVIEW_ZOOM=fit shows all of it";
}

}  // namespace

std::optional<fits::ByteOrder> ClearByteOrder(const fits::ByteOrderEvidence& evidence) {
    if (evidence.pairs < kMinimumPairs) return std::nullopt;
    // Strictly: a flat image, 0 both ways, speaks for neither.
    if (evidence.standard * kMuchSmoother < evidence.dos_era) return fits::ByteOrder::kStandard;
    if (evidence.dos_era * kMuchSmoother < evidence.standard) return fits::ByteOrder::kDosEra;
    return std::nullopt;
}

std::vector<std::string> ImageNotes(const core::ImageReaders& readers,
                                    const core::BuildSettings& settings) {
    std::vector<std::string> notes;
    if (auto note = MisreadingNote(readers)) notes.push_back("greyview: " + *note);
    if (auto note = LargerThanScreenNote(readers, settings)) notes.push_back("greyview: " + *note);
    return notes;
}

std::string NothingShownNote() {
    return "greyview: nothing is shown: there is no window (no display, or GREYVIEW_SCREEN=none) "
           "and no GREYVIEW_CAPTURE=FILE.png; a display gives a window, a capture a picture file";
}

}  // namespace app
