// The FITS decoder of this build (greyview-fits-decoder beside the binary), for tests that read
// standard FITS files as the programs do; and the build of it that fails on request.
#pragma once

#include <string>

#include "host/fits_client/fits_decoder.h"

namespace test {

std::string DecoderPath();
host::FitsDecoder Decoder(host::StopSignals* stop_signals = nullptr);

// The decoder built with faults that a card of the file asks for (GVFAULT = 'crash', 'abort',
// 'memory' or 'hang', in the file's first block), in a folder of its own under the same name.
std::string FaultyDecoderPath();

}  // namespace test
