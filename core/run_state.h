// The state of one run of the viewer, with its values at program start: the variables every
// subsystem reads and writes, and those of the levels pass and of the painting. The program
// driver owns one of each; tests build their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "pc/dos/runtime.h"
#include "pc/one_based.h"

namespace core {

// Fixed for a build; the code takes them as a value so that tests run other settings. The host
// may choose the Zoom of a run in place of the build's, before the run starts.
struct BuildSettings {
    bool UseVesa = kBuildUseVesa;    // VESA back end instead of the graphics library
    std::uint8_t Zoom = kBuildZoom;  // shrink factor of the painting, 1 to 181
    // Zoom becomes, once the image is open, the smallest that shows all of it; with no image
    // open it stays as it is.
    bool FitZoom = false;
    // Threads the levels pass and the painting may share a large image's rows among, this one
    // included; 1 reads every row on this thread. A thread costs about as much as the work of
    // PixelsPerThread pixels, and an image of n x n such shares is worth n threads (ThreadsFor),
    // from 2 Mpixel on: 2 there, 4 at 2048 x 2048, 8 at 4096 x 4096, 16 at 8192 x 8192.
    unsigned Threads = 1;
    std::uint32_t PixelsPerThread = 1u << 18;
};

// One counter per 4 pixel values (bin = value >> 2). 32 bits wide: no image of up to
// 65535 x 65535 pixels makes one wrap, and the counts of any rows add up alike in any order.
using HistogramCounts = std::array<std::uint32_t, 16384>;

// Room for the longest row any header can announce: 65535 pixels of 16 bits.
inline constexpr std::size_t kRowBufferPixels = 65535;

struct RunState {
    std::uint16_t Width = 1;         // pixels per image row
    std::uint16_t Height = 1;        // rows of the image
    std::uint16_t Background = 0;    // background level from a camera header
    std::uint16_t Range = 255;       // span of pixel values between black and white
    std::uint16_t Bottom = 0;        // pixel value shown black; lower values are black too
    std::uint16_t Top = 255;         // pixel value shown white; higher values are white too
    bool FitsMode = false;           // the image is a FITS primary image
    bool CameraMode = false;         // the image is a camera image file
    bool CompressedRows = false;     // the camera image file holds delta-compressed rows
    HistogramCounts Histogram = {};  // the levels pass's counts of every pixel value
    std::uint16_t CurrentRow = 0;    // number, from 1, of the image row being processed
    pc::dos::File CameraFile = {};   // the camera image file while its rows are read
    std::string ToggleLine = {};     // the last line of the palette dialogue
    // One image row: pixels from 1, least significant byte first.
    pc::OneBased<std::uint16_t, kRowBufferPixels> RowBuffer = {};
};

struct LevelsState {
    // Wide enough that no image of up to 65535 x 65535 pixels overflows them.
    std::int64_t RunningCount = 0;  // sum of the counters of all bins visited so far
    std::int64_t LowCount = 0;      // threshold of the lower search
    std::int64_t HighCount = 0;     // threshold of the upper search
    // Where each row of a compressed camera file starts (its length word), and where the last
    // ends: Height + 1 places, learnt by the histogram pass when every row proved whole and its
    // own (input::RowReaderState::RowStandsAlone); empty otherwise. The painting can then
    // decode the rows in any order.
    std::vector<std::uint64_t> RowStarts = {};
    bool RowStartsSought = false;  // the histogram pass has looked for them
};

struct PaintState {
    pc::OneBased<std::uint8_t, 800> LineBuffer = {};  // the screen row being assembled
    std::uint16_t OutputWidth = 0;                    // bytes written per screen row
    std::int32_t ScaleDivisor = 0;                    // Range x Zoom^2
    std::uint8_t SaturationStep = 0;       // 255 div Zoom^2: the share of a pixel above Top
    std::uint16_t ScreenSegment = 0xA000;  // paragraph in the window where the next row begins
    std::uint8_t BankOffset = 0;           // paragraphs before the first row of the current bank
    std::uint16_t SplitBytes = 736;        // bytes of the next straddling row before the boundary
    std::uint16_t ScreenRow = 0;           // number, from 1, of the screen row being written
};

}  // namespace core
