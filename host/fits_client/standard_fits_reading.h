// The standard FITS reading as the PC offers it to the viewer (pc::StandardFits): the image
// decoded once by the decoder process into greyview's 16-bit pixels in shared memory, its rows
// then copied from there.
#pragma once

#include <memory>
#include <string>

#include "host/fits_client/fits_decoder.h"
#include "host/opened_files.h"
#include "host/stop_signals.h"
#include "pc/standard_fits.h"

namespace host {

class StandardFitsReading : public pc::StandardFits {
public:
    // Files it opens are recorded in `opened_files` when that is not null.
    StandardFitsReading(FitsDecoder decoder, OpenedFiles* opened_files)
        : decoder_(std::move(decoder)), opened_files_(opened_files) {}

    Found Open(std::string_view name, std::uint16_t& width, std::uint16_t& height,
               std::string& reason) override;
    bool ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels, std::string& reason) override;
    void Close() override;

private:
    FitsDecoder decoder_;
    OpenedFiles* opened_files_;
    DecodedPlane plane_;
};

// The standard reading of this installation, its decoder found where FitsDecoder::Locate
// looks. nullptr, with the reason in `why`, when there is no decoder.
std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files,
                                                   StopSignals* stop_signals, std::string& why);

}  // namespace host
