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

namespace exporter {

enum class Outcome : std::uint8_t { kConverted, kSkipped, kFailed, kStopped };

struct ExportResult {
    Outcome outcome = Outcome::kFailed;
    std::string reason = {};  // why it was skipped or failed
};

// Where the image named `name` is written: in `output_folder` (beside the input when empty),
// under the input's name with its extension replaced by ".fits" (added when it has none).
std::string OutputPath(std::string_view name, std::string_view output_folder);

// Converts the image named `name` (looked up as the viewer looks it up) into `output`. An
// existing output is replaced only with `force`. `stop` is looked at between pieces of work;
// once it is set the file in progress is removed and the answer is kStopped.
ExportResult ExportImage(const std::string& name, const std::string& output, bool force,
                         const std::atomic<bool>& stop);

// ---- The header cards, apart for tests.

// Printable ASCII as it stands, every other byte as \xNN.
std::string EscapedText(std::string_view bytes);

// The lines of a camera file's text header (its first 2048 bytes at most): up to a Ctrl-Z,
// split at CR (an LF right after it belongs to the line end), the filler after the last line
// (NUL bytes, blanks, line ends) left out.
std::vector<std::string> CameraHeaderLines(std::span<const std::uint8_t> header);

// The cards of a FITS source's header that still hold for the exported image, from the cards
// after NAXIS2 up to END (80 characters each). The geometry and the data's representation are
// written anew; the world coordinates (which the reversed row order changes), deprecated
// keywords, repeated keywords and cards a standard reader would not take are kept as HISTORY
// text instead.
std::vector<host::FitsCard> KeptFitsCards(std::span<const std::string> cards);

}  // namespace exporter
