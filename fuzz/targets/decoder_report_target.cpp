// Fuzz target of the decoder's report, as the program reads what the decoder process wrote:
// the first eight bytes are the size of the shared memory, the rest the report. A report taken
// describes a plane and a header that lie within that memory, has a one-line reason of its
// bounded length, and is exactly the bytes its own encoding gives (nothing in it is ignored).
#include <cstdint>
#include <string>

#include "fuzz/targets/fuzz_input.h"
#include "fuzz/targets/targets.h"
#include "host/fits_client/decoder_protocol.h"

namespace fuzz {

Verdict DecoderReport(std::span<const std::uint8_t> data) {
    std::uint64_t shared_bytes = 0;
    for (std::size_t k = 0; k < 8 && k < data.size(); ++k)
        shared_bytes |= std::uint64_t{data[k]} << (8 * k);
    const std::span<const std::uint8_t> bytes =
        data.size() > 8 ? data.subspan(8) : data.subspan(data.size());
    namespace decoder = host::decoder;
    decoder::Report report;
    std::uint32_t version = 0;
    const decoder::ReportProblem problem =
        decoder::ParseReport(bytes, shared_bytes, report, version);
    if (problem == decoder::ReportProblem::kOtherVersion) {
        return version == decoder::kProtocolVersion ? "its own version taken for another" : "";
    }
    if (problem != decoder::ReportProblem::kNone) return {};
    if (report.reason.size() > decoder::kMaxReasonBytes) return "a reason beyond its length";
    for (const char ch : report.reason) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            return "a reason of more than one line";
    }
    if (report.answer == decoder::Answer::kImage) {
        if (report.width < 1 || report.width > 65535 || report.height < 1 ||
            report.height > 65535) {
            return "a plane without the sides of a picture";
        }
        if (decoder::PlaneBytes(report) + report.header_bytes > shared_bytes) {
            return "a plane or header beyond the shared memory";
        }
    }
    const std::string encoded = decoder::EncodeReport(report);
    if (std::string(bytes.begin(), bytes.end()) != encoded)
        return "a report taken with bytes it does not encode";
    return {};
}

}  // namespace fuzz
