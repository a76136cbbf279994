// The fuzz targets. Each runs one input through the real code on a fresh PC and answers what
// went wrong, or an empty text when every check held. The fuzzers stop on a non-empty answer;
// the regression test replays every stored input and expects empty answers. Memory errors and
// undefined behaviour are left to the sanitizers of the build.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Empty when every check held, else what went wrong.
using Verdict = std::string;

using TargetFunction = Verdict (*)(std::span<const std::uint8_t> data);
// The image file an input of a target makes, as its bytes stand on the disk.
using ImageFunction = std::vector<std::uint8_t> (*)(std::span<const std::uint8_t> data);

struct Target {
    std::string_view name;  // fuzz_<name>, fuzz/corpus/<name>/, fuzz/regressions/<name>/
    TargetFunction run;
    ImageFunction image = nullptr;  // for the targets whose inputs make an image file
};

// Console lines: the line splitter fed in chunks of every size, and the descriptor console.
Verdict LineReader(std::span<const std::uint8_t> data);
// Text-file lines of the runtime, with a device error at a chosen read.
Verdict TextFile(std::span<const std::uint8_t> data);
// The camera image file's header reader on any bytes, with a device error at a chosen read.
Verdict CameraHeader(std::span<const std::uint8_t> data);
// Camera rows, raw and compressed, with Width and the rewinds taken from the input.
Verdict RowReader(std::span<const std::uint8_t> data);
// The FITS header reader on any bytes, with a device error at a chosen read.
Verdict FitsHeader(std::span<const std::uint8_t> data);
// FITS rows read by number from valid headers over files cut short anywhere.
Verdict FitsRows(std::span<const std::uint8_t> data);
// The standard FITS reading (CFITSIO) on any bytes in a real file, as they stand or
// gzip-compressed.
Verdict StandardFits(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> StandardFitsImage(std::span<const std::uint8_t> data);
// The report of the FITS decoder process as the program reads it, against the shared memory's
// size.
Verdict DecoderReport(std::span<const std::uint8_t> data);
// The decoder's inflating of gzip content on several threads, against zlib's, on streams zlib
// writes (damaged or not) and on any bytes.
Verdict ParallelInflate(std::span<const std::uint8_t> data);
// The whole program in-process: file bytes, argument count, standard input, build settings.
Verdict WholeRun(std::span<const std::uint8_t> data);

// The image files of the targets that make one, from the input as the target reads it.
std::vector<std::uint8_t> CameraHeaderImage(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> RowReaderImage(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> FitsHeaderImage(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> FitsRowsImage(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> WholeRunImage(std::span<const std::uint8_t> data);

// Every target, by name.
std::span<const Target> Targets();
const Target* FindTarget(std::string_view name);

}  // namespace fuzz
