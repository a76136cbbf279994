// What greyview tells a person new to it where the faithful run would leave them guessing: one
// line each on standard error, "greyview: ..." without the line end. The run itself (standard
// output, the screen, the capture, the exit code) never changes because of them, and
// GREYVIEW_QUIET=1 silences them all.
//
//   - a FITS file the reading in use is likely misreading: one the default reading opens (or,
//     failing that, leaves to the camera reader) while it shows a sign of a standard FITS file
//     (fits::FindStandardSign), or is a plain 16-bit image whose rows are much smoother read
//     most significant byte first; and with GREYVIEW_FITS=standard, a plain 16-bit image whose
//     rows are much smoother read least significant byte first, as the DOS-era software wrote
//     them;
//   - an image larger than the screen at the run's Zoom: which part of it is shown;
//   - nothing shown anywhere: no window, no capture, and standard input a terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image_source.h"
#include "core/run_state.h"
#include "fits/byte_order.h"

namespace app {

// How much smoother one byte order must make the rows than the other before a note says the
// file is in it: the other order's mean difference of neighbouring pixels at least this many
// times the first's. The figures it was chosen from are in notes_test.cpp.
inline constexpr std::uint64_t kMuchSmoother = 4;

// The byte order the evidence speaks for clearly enough to tell a person, if any. At least
// kMinimumPairs pairs of neighbouring pixels are wanted: a few pixels prove nothing.
inline constexpr std::uint64_t kMinimumPairs = 64;
std::optional<fits::ByteOrder> ClearByteOrder(const fits::ByteOrderEvidence& evidence);

// The notes about the image just opened through `readers`, at the run's `settings`. The file is
// read again on a runtime of its own, so nothing of the run's reading changes, and a file that
// fails that reading gets no note (the run says what it says about it).
std::vector<std::string> ImageNotes(const core::ImageReaders& readers,
                                    const core::BuildSettings& settings);

// The note for a run that shows nothing anywhere.
std::string NothingShownNote();

}  // namespace app
