#include "fuzz/targets/targets.h"

#include <algorithm>
#include <array>

namespace fuzz {

namespace {

// The one list of the targets, a row to a line: the build makes a program fuzz_<name> for each
// name here.
constexpr std::array kTargets = {
    Target{"line_reader", LineReader},
    Target{"text_file", TextFile},
    Target{"camera_header", CameraHeader, CameraHeaderImage},
    Target{"row_reader", RowReader, RowReaderImage},
    Target{"fits_header", FitsHeader, FitsHeaderImage},
    Target{"fits_rows", FitsRows, FitsRowsImage},
    Target{"whole_run", WholeRun, WholeRunImage},
    Target{"standard_fits", StandardFits, StandardFitsImage},
    Target{"decoder_report", DecoderReport},
    Target{"parallel_inflate", ParallelInflate},
};

}  // namespace

std::span<const Target> Targets() {
    return kTargets;
}

const Target* FindTarget(std::string_view name) {
    const auto it = std::find_if(kTargets.begin(), kTargets.end(),
                                 [name](const Target& target) { return target.name == name; });
    return it == kTargets.end() ? nullptr : &*it;
}

}  // namespace fuzz
