// One image of greyview-export: a camera image file, or a FITS file in the viewer's own
// reading, read through the viewer's modules on an emulated PC with no screen, written as a
// standard FITS file.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fits/fits_writer.h"
#include "host/opened_files.h"

namespace exporter {

enum class Outcome : std::uint8_t { kConverted, kSkipped, kFailed, kStopped };

struct ExportResult {
    Outcome outcome = Outcome::kFailed;
    std::string reason = {};  // why it was skipped or failed; names in it are escaped
    std::string note = {};    // converted, with something worth saying (its rows ran short)
};

// What is done when the output's place is taken.
enum class WhenTaken : std::uint8_t {
    kFail,          // the image fails, the place is left as it is
    kReplace,       // --force: a regular file there, none of the inputs, is replaced
    kReplaceOlder,  // --update: likewise, unless it is at least as new as the image (skipped)
};

struct ExportRequest {
    std::string name;    // the image, looked up as the viewer looks it up
    std::string output;  // where the standard FITS file goes
    WhenTaken when_taken = WhenTaken::kFail;
    const host::OpenedFiles* inputs = nullptr;  // the batch's images: never replaced
};

// Where the image named `name` is written: in `output_folder` (beside the input when empty),
// under the input's name with its extension replaced by ".fits" (added when it has none).
std::string OutputPath(std::string_view name, std::string_view output_folder);

// Converts one image. `stop` is looked at between pieces of work; once it is set the file in
// progress is removed and the answer is kStopped.
ExportResult ExportImage(const ExportRequest& request, const std::atomic<bool>& stop);

// Printable ASCII as it stands, every other byte as \xNN: how names and header text are
// written into the file's cards and onto standard error.
std::string EscapedText(std::string_view bytes);

// ---- The header cards, apart for tests.

// The cards of a FITS source's header that still hold for the exported image, from the cards
// after NAXIS2 up to END (80 characters each). The geometry and the data's representation are
// written anew; a long string and its CONTINUE cards become one string card; the world
// coordinates (which the reversed row order changes), deprecated keywords, repeated keywords
// and cards that are not valid FITS are kept as HISTORY text instead.
std::vector<host::FitsCard> KeptFitsCards(std::span<const std::string> cards);

}  // namespace exporter
