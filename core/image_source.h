// The readers of an image, composed once: the run state they fill, the FITS reader, the row
// reader and the camera header reader, with the image source chosen by name (a FITS primary
// image first, then a camera image file). The viewer, greyview-export and greyview-look all
// read their images through this one thing, so what each shows or writes is what the viewer
// reads.
//
// Where a FITS file becomes pixels: by default the FITS reader (fits/) finds the row geometry
// in the header and the row reader (input/) hands the bytes of each row over as they stand in
// the file, least significant byte first. With the host's standard FITS reading
// (pc::StandardFits, behind which the host decodes the file with its library) the row reader
// takes its rows from there instead.
//
// Used on its own (greyview-export, greyview-look), one image at a time:
//
//     host::RealFiles files;                  // or any pc::dos::HostFiles
//     pc::dos::StringConsole console;         // keeps what the runtime would have printed
//     pc::dos::Runtime dos(files, console);   // one runtime for each image
//     auto readers = std::make_unique<core::ImageReaders>(dos);  // large: keep it on the heap
//     dos.Execute([&] {
//         if (readers->Open(name) == core::ImageSource::kNone) return;  // found nothing
//         // readers->run.Width, .Height, .Background, .Range, .CameraMode ...
//         const std::vector<std::string> header = readers->HeaderText();
//         for (std::uint32_t r = 1; r <= readers->run.Height; ++r) Use(readers->ReadRow(r));
//         readers->Close();
//     });
//     if (const auto failure = core::FailureOf(dos)) ...  // a run-time error ended it
//
// A damaged or unreadable file ends the steps with a run-time error of the runtime, as it would
// end the viewer's run: Execute returns, and FailureOf(dos) names the DOS error number and
// the operation. The runtime keeps that error, so a new image wants a new runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "input/camera_header.h"
#include "input/row_reader.h"
#include "pc/dos/runtime.h"
#include "pc/standard_fits.h"

namespace core {

enum class ImageSource : std::uint8_t {
    kNone,          // nothing open: the name found no image
    kFits,          // a FITS primary image through the FITS reader, the original reading
    kStandardFits,  // a FITS image through the host's standard reading
    kCamera,        // a camera image file
};

class ImageReaders {
public:
    // `standard`: the host's standard FITS reading, which then reads every FITS file; null for
    // the original reading.
    explicit ImageReaders(pc::dos::Runtime& dos, pc::StandardFits* standard = nullptr);

    ImageReaders(const ImageReaders&) = delete;
    ImageReaders& operator=(const ImageReaders&) = delete;

    // Tries `name` as a FITS image (FitsMode, Width and Height from its row geometry), and
    // failing that as a camera image file (whose header reader says when it is missing). With
    // the standard reading, a FITS file it cannot show is a run without an image. Afterwards
    // FitsMode or CameraMode tells which is open; neither when the name found nothing.
    ImageSource Open(std::string_view name);

    // Which source is open.
    ImageSource Source() const;

    // The path the open source's file was opened by, as the reader named it (a FITS name may
    // have gained its extension); empty when no source is open.
    std::string OpenPath() const;

    // Row `row` (from 1) as the row reader delivers it: Width 16-bit pixels, each as the
    // viewer takes it (the original FITS reading's bytes least significant first, the camera
    // file's pixels decoded). Valid until the next reading. A camera file's rows come in file
    // order, whatever `row` says: read them 1 to Height, and Rewind before reading them again.
    std::span<const std::uint16_t> ReadRow(std::uint32_t row);

    // Back to row 1 of a camera file; FITS rows are read by number and need nothing.
    void Rewind();

    // The header as text, for a person to read: the camera file's header lines, or the FITS
    // file's primary header cards (80 characters each, up to END; none for a file compressed as
    // a whole).
    std::vector<std::string> HeaderText();

    // Closes the open source, once: the standard reading's image, the FITS file, or CameraFile.
    void Close();

    RunState run;
    fits::FitsReader fits;
    input::RowReader rows;
    input::CameraHeader camera;

private:
    pc::dos::Runtime& dos_;
};

// What ended a reading early: the DOS error number of the run-time error and the operation it
// happened in (as "Runtime error N at PLACE." would name them).
struct ReadingFailure {
    int code = 0;
    std::string place;
};

// The run-time error that ended the steps run on `dos`, if one did.
std::optional<ReadingFailure> FailureOf(const pc::dos::Runtime& dos);

}  // namespace core
