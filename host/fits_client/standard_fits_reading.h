// The standard FITS reading as the PC offers it to the viewer (pc::StandardFits): a plain
// unsigned 16-bit image (host/fits_client/plain_image.h) read row by row straight from its file;
// any other file decoded once by the decoder process into greyview's 16-bit pixels in shared
// memory, its rows then copied from there.
#pragma once

#include <memory>
#include <string>

#include "host/fits_client/fits_decoder.h"
#include "host/fits_client/plain_image.h"
#include "host/opened_files.h"
#include "host/posix.h"
#include "host/stop_signals.h"
#include "pc/standard_fits.h"

namespace host {

class StandardFitsReading : public pc::StandardFits {
public:
    // How a plain unsigned 16-bit image is read: from its file (the program), or through the
    // decoder like any other (the tests that compare the two).
    enum class PlainImages : std::uint8_t { kFromTheFile, kThroughTheDecoder };

    // Files it opens are recorded in `opened_files` when that is not null.
    StandardFitsReading(FitsDecoder decoder, OpenedFiles* opened_files,
                        PlainImages plain_images = PlainImages::kFromTheFile)
        : decoder_(std::move(decoder)), opened_files_(opened_files), plain_images_(plain_images) {}

    Found Open(std::string_view name, std::uint16_t& width, std::uint16_t& height,
               std::string& reason) override;
    bool ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels, std::string& reason) override;
    // Both kinds of image share their rows: a plain one is read by pread, which moves no file
    // position, and a decoded one from shared memory no one writes any more.
    bool SharesRows() const override;
    bool ReadSharedRows(std::uint32_t first, std::uint32_t count,
                        std::span<std::uint16_t> pixels) const override;
    void Close() override;

private:
    bool ReadPlainRows(std::uint32_t first, std::uint32_t count, std::span<std::uint16_t> pixels,
                       int& error) const;
    // Picture row `row` of the decoded plane, copied through its mapping.
    void CopyDecodedRow(std::uint32_t row, std::span<std::uint16_t> pixels) const;

    FitsDecoder decoder_;
    OpenedFiles* opened_files_;
    PlainImages plain_images_;
    DecodedPlane plane_;  // a decoded image
    UniqueFd plain_fd_;   // or the file of a plain one, read row by row
    std::optional<PlainImage> plain_;
    std::string name_;
};

// The standard reading of this installation, its decoder found where FitsDecoder::Locate
// looks and run on at most `threads` threads (0: its cores). nullptr, with the reason in
// `why`, when there is no decoder.
std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files,
                                                   StopSignals* stop_signals, std::string& why,
                                                   unsigned threads = 0);

}  // namespace host
