// The screen as a PNG file: a non-interlaced, 8-bit indexed-colour image of 800 x 600 pixels
// whose pixel indices are display-memory bytes 0 to 479 999 (byte 800y + x) and whose 256-entry
// palette is the colour table, each 6-bit component v written as (v << 2) | (v >> 4). The file
// holds both the memory and the colour table losslessly, so scripts and tests read it.
//
// A file is written to a fresh name in the target's folder and renamed over the target once it
// is complete, so a write that fails never leaves a partial file behind. Symbolic links at the
// end of the name are followed; the file is put only where nothing is, or over a regular file
// that is none of the run's inputs (its image, the driver file, known by device and inode),
// never over a device, a FIFO, a socket or a folder, and without a moment in which another kind
// of file put there could be replaced.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "host/file_placing.h"
#include "host/opened_files.h"
#include "host/screen.h"
#include "pc/dos/console.h"
#include "pc/vga/vga.h"

namespace host {

// The 8-bit value shown for a 6-bit colour-table component.
constexpr std::uint8_t ExpandDac(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// Why a PNG file was not written, one value per cause; PngErrorText gives the words.
enum class PngError {
    kNone,
    kNoFileName,
    kSystem,           // a call of the system failed, with `error_number`
    kNotPlaced,        // the finished file was not put in place, for `place`
    kEncoder,          // the PNG encoder failed, with `encoder_message`
    kOutOfMemory,      // the encoder could not start
    kEmptyPicture,     // a grey picture of no pixels
    kPictureTooSmall,  // a grey picture holding fewer pixels than its size
};

struct PngResult {
    PngError error = PngError::kNone;
    int error_number = 0;                  // kSystem, and `place` kSystem: the errno
    PlaceError place = PlaceError::kNone;  // kNotPlaced: what stands in the way
    std::string encoder_message;           // kEncoder: the encoder's words

    bool ok() const { return error == PngError::kNone; }

    bool operator==(const PngResult&) const = default;
};

// The words for `result`, as the program's messages show them ("" when it is not a failure).
std::string PngErrorText(const PngResult& result);
void PrintTo(const PngResult& result, std::ostream* os);

// Writes the adapter's screen to `path`, never over one of `inputs`. Answers why nothing was
// written there, if it was not.
PngResult WriteScreenPng(const std::string& path, const pc::Vga& vga,
                         const OpenedFiles* inputs = nullptr);

// Writes a whole PNG file to the descriptor `fd` from `what`; answers why it could not.
using PngEncoder = PngResult (*)(int fd, const void* what);

// Writes the file `encode` makes of `what` to `path` in the safe way above: a fresh file renamed
// into place, links followed, never over one of `inputs` nor over anything but a regular file;
// an existing file is replaced only with `replace` ("it exists" otherwise). Answers why nothing
// was written there, if it was not.
PngResult WritePngFile(const std::string& path, PngEncoder encode, const void* what,
                       const OpenedFiles* inputs, bool replace);

// Writes the capture each time the program leaves a graphics mode, and when the program ends
// while one is still set. A capture that cannot be written is a warning on standard error.
class PngCapture : public Screen {
public:
    PngCapture(std::string path, const pc::Vga& vga, pc::dos::Console& console,
               const OpenedFiles* inputs = nullptr)
        : path_(std::move(path)), vga_(vga), console_(console), inputs_(inputs) {}

    void LeavingGraphics() override { Write(); }

    void ProgramEnding() override {
        if (vga_.graphics()) Write();
    }

private:
    void Write();

    std::string path_;
    const pc::Vga& vga_;
    pc::dos::Console& console_;
    const OpenedFiles* inputs_;
};

}  // namespace host
