/*
 * Locates the decoder programs for tests; Decoder() wraps the regular one in a host::FitsDecoder,
 * passing on the stop signals.
 */
#include "tests/testing/decoder.h"

#include "tests/testing/support.h"

namespace test {

std::string DecoderPath() {
    return BinaryDir() + "/greyview-fits-decoder";
}

host::FitsDecoder Decoder(host::StopSignals* stop_signals) {
    return host::FitsDecoder(DecoderPath(), stop_signals);
}

std::string FaultyDecoderPath() {
    return GREYVIEW_FAULTY_DECODER;
}

}  // namespace test
