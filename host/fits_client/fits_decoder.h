// The standard FITS reading's one door: an image of a FITS file decoded by the decoder process
// (greyview-fits-decoder) into memory shared with the caller. The caller does not link CFITSIO;
// CFITSIO failing on a hostile file (a crash, an abort, a loop, memory it should not take)
// fails the decoder only, and is told as a refusal of that file.
//
//   host::FitsDecoder decoder(host::FitsDecoder::Locate(why), &stop_signals);
//   host::DecodedPlane plane = decoder.DecodeFile("m31.fits", {.output = Output::kPhysical,
//                                                              .hdu = 0, .plane = 1,
//                                                              .header = true});
//   if (plane.outcome == host::DecodedPlane::Outcome::kImage) Show(plane.values32(), ...);
//
// What a decoded plane holds (the rules are those of host/fits/cfitsio_image.cpp):
//   - The image: with `hdu` 0, the primary HDU when it holds an image of two axes or more, else
//     the first image extension (IMAGE, or a tile-compressed image) that does; with `hdu` N, HDU
//     N (1 = primary), which must be such an image. `plane` P (from 1) of a cube: the planes
//     count over every axis beyond the second, the third running fastest.
//   - width() = NAXIS1 and height() = NAXIS2, 1 to 65535 each.
//   - Rows in the picture's order: row 0 is the TOP of the picture, which is the image's last
//     row (FITS counts rows from the bottom). Image pixel (x, y), both from 1, is element
//     (height - y) x width + (x - 1).
//   - Output::kPixels16: pixels16(), greyview's 16-bit pixels after its mapping rules.
//   - Output::kPhysical: the physical values BZERO + BSCALE x stored, NaN where a pixel has no
//     value (BLANK, NaN): values32() (float) for BITPIX 8, 16 and -32, values64() (double) for
//     BITPIX 32, 64 and -64. sample() says which.
//   - header(): with `header` asked for, the HDU's header cards, 80 characters each, END left out
//     (a compressed image's as the image's own header).
//   - Outcomes other than kImage: kNotFits (missing, not a regular file, not FITS: nothing has
//     been said), kRefused (a FITS file without an image that can be shown: `reason`, one line,
//     says why, for "greyview: NAME: REASON"), kReadError (the file could not be read: `reason`),
//     kStopped (a stop signal came while the decoder worked: it was ended at once; the signal is
//     received in the StopSignals given, the caller ends as it ends on a signal).
// Memory: the plane is shared memory of the decoder, mapped read-only here; the decoder itself
// ends before Decode returns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/fits_client/decoder_protocol.h"
#include "host/opened_files.h"
#include "host/posix.h"
#include "host/stop_signals.h"

namespace host {

using FitsRequest = decoder::Request;  // .output, .hdu, .plane, .header (.parent is set here)
using FitsOutput = decoder::Output;
using FitsSample = decoder::Sample;

class DecodedPlane {
public:
    enum class Outcome : std::uint8_t { kImage, kNotFits, kRefused, kReadError, kStopped };

    DecodedPlane() = default;
    ~DecodedPlane();
    DecodedPlane(DecodedPlane&& other) noexcept;
    DecodedPlane& operator=(DecodedPlane&& other) noexcept;
    DecodedPlane(const DecodedPlane&) = delete;
    DecodedPlane& operator=(const DecodedPlane&) = delete;

    Outcome outcome = Outcome::kNotFits;
    std::string reason;

    std::uint32_t width() const { return report_.width; }

    std::uint32_t height() const { return report_.height; }

    std::uint32_t hdu() const { return report_.hdu; }  // 1 = primary

    std::uint64_t planes() const { return report_.planes; }  // in that HDU

    std::int32_t bitpix() const { return report_.bitpix; }  // of the image's pixels

    FitsSample sample() const { return report_.sample; }

    std::span<const std::uint16_t> pixels16() const {
        return Samples<std::uint16_t>(FitsSample::kU16);
    }

    std::span<const float> values32() const { return Samples<float>(FitsSample::kF32); }

    std::span<const double> values64() const { return Samples<double>(FitsSample::kF64); }

    std::string_view header() const;

    // Pixels `first` (counted from 0 in the order of pixels16()) on of the 16-bit plane into
    // `pixels`, read from the shared memory rather than through the mapping: safe from several
    // threads at once, and pages read so are never mapped here, which spares their unmapping
    // (about a microsecond a page). False when there is no 16-bit plane, the pixels run beyond
    // it, or the read fails.
    bool ReadPixels16(std::uint64_t first, std::span<std::uint16_t> pixels) const;

private:
    friend class FitsDecoder;

    template <typename T>
    std::span<const T> Samples(FitsSample wanted) const {
        if (report_.sample != wanted || mapping_ == nullptr) return {};
        return {static_cast<const T*>(mapping_),
                static_cast<std::size_t>(report_.width) * report_.height};
    }

    decoder::Report report_;
    void* mapping_ = nullptr;
    std::size_t mapped_bytes_ = 0;
    UniqueFd shared_;  // the shared memory, for ReadPixels16
};

class FitsDecoder {
public:
    // `decoder_path`: the decoder program; `stop_signals` (may be null): the signals that end a
    // decoding at once; `threads`: the most threads a decoding may run on (0: the cores).
    FitsDecoder(std::string decoder_path, StopSignals* stop_signals, unsigned threads = 0)
        : path_(std::move(decoder_path)),
          stop_signals_(stop_signals),
          threads_(std::min(threads, decoder::kMaxThreads)) {}

    // The decoder of this installation: beside the program's binary (the build tree), else
    // where an install puts it relative to the binary's folder (lib/greyview), never where
    // the environment could name. Empty, with the reason in `why`, when it is nowhere.
    static std::string Locate(std::string& why);

    // Opens `name` as the PC opens files (a regular file, read only, recorded in `opened` when
    // given) and decodes it.
    DecodedPlane DecodeFile(std::string_view name, FitsRequest request,
                            OpenedFiles* opened = nullptr) const;
    // Decodes the file open on `fd` (kept open; read with pread only).
    DecodedPlane Decode(int fd, FitsRequest request) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    StopSignals* stop_signals_;
    unsigned threads_;
};

}  // namespace host
