// The standard reading of greyview-look: the decoder process (host/fits_client), asked for the
// physical values of a plane, which are shown where the decoder put them.
#pragma once

#include <string>

#include "app/look/reading.h"
#include "host/fits_client/fits_decoder.h"
#include "host/stop_signals.h"

namespace lookapp {

class DecoderReading : public StandardReading {
public:
    DecoderReading(std::string decoder_path, host::StopSignals* stop_signals)
        : decoder_(std::move(decoder_path), stop_signals) {}

    Outcome Read(const std::string& path, const ReadingOptions& options, look::Image& image,
                 std::string& reason) override;

private:
    host::FitsDecoder decoder_;
};

}  // namespace lookapp
