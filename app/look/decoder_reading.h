// The standard reading of greyview-look: a plain unsigned 16-bit image as cameras write it
// (host/fits_client/plain_image.h) read straight from its file, in bands of rows on threads, and
// held as its 16-bit values, or left in its file to be read as its picture is drawn (the file
// kept open by the image); any other file through the decoder process (host/fits_client),
// asked for the physical values of a plane, which are shown where the decoder put them.
#pragma once

#include <cstdint>
#include <string>

#include "app/look/reading.h"
#include "host/fits_client/fits_decoder.h"
#include "host/stop_signals.h"

namespace lookapp {

class DecoderReading : public StandardReading {
public:
    // How a plain unsigned 16-bit image is read: from its file (the program), or through the
    // decoder like any other (the tests that compare the two).
    enum class PlainImages : std::uint8_t { kFromTheFile, kThroughTheDecoder };

    // A plain image is read with up to `threads` threads (a large one; a small one with one).
    DecoderReading(std::string decoder_path, host::StopSignals* stop_signals, unsigned threads = 1,
                   PlainImages plain_images = PlainImages::kFromTheFile)
        : decoder_(std::move(decoder_path), stop_signals),
          threads_(threads),
          plain_images_(plain_images) {}

    // May be called from several threads at once.
    Outcome Read(const std::string& path, const ReadingOptions& options, look::Image& image,
                 std::string& reason) override;

private:
    host::FitsDecoder decoder_;
    unsigned threads_;
    PlainImages plain_images_;
};

}  // namespace lookapp
