/*
 * Carries a request to a decoder as command-line arguments and its answer back as a byte record.
 * RequestArguments and ParseRequestArguments mirror each other, as do EncodeReport and
 * ParseReport, so a change to the order, width or meaning of a field has to be made on both sides
 * of a pair. The encoders write what they are given, cutting only an overlong reason; the ranges
 * and the agreement between fields are checked in the parsers.
 */
#include "host/fits_client/decoder_protocol.h"

#include <charconv>
#include <cstring>

namespace host::decoder {

namespace {

// Low byte first whatever the machine's own order: 0x0102 in 4 bytes goes out as 02 01 00 00.
// `bytes` may be at most 8, as a shift by 64 bits is undefined.
void PutBytes(std::string& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; ++k)
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// Does not check the length: the caller must know that `count` bytes remain at `at`, which moves
// on past them.
std::uint64_t TakeBytes(std::span<const std::uint8_t> bytes, std::size_t& at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < count; ++k)
        value |= std::uint64_t{bytes[at + k]} << (8 * k);
    at += count;
    return value;
}

// The whole text must be decimal digits: a sign, a space or a number beyond 64 bits fails, and
// "12x" fails because parsing ends before the x. `value` may have been written even then.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool OneLine(std::string_view text) {
    for (const char ch : text) {
        // Where char is signed, the bytes of UTF-8 text from 0x80 up would be negative and pass
        // for control characters.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::size_t SampleBytes(Sample sample) {
    switch (sample) {
    case Sample::kNone: return 0;
    case Sample::kU16: return 2;
    case Sample::kF32: return 4;
    case Sample::kF64: return 8;
    }
    return 0;
}

std::uint64_t PlaneBytes(const Report& report) {
    return std::uint64_t{report.width} * report.height * SampleBytes(report.sample);
}

// The parser finds each argument by its position, so the order here is part of the protocol.
std::vector<std::string> RequestArguments(const Request& request) {
    return {"--protocol=" + std::to_string(kProtocolVersion),
            request.output == Output::kPhysical ? "--output=physical" : "--output=pixels16",
            "--hdu=" + std::to_string(request.hdu),
            "--plane=" + std::to_string(request.plane),
            request.header ? "--header=1" : "--header=0",
            "--parent=" + std::to_string(request.parent),
            "--threads=" + std::to_string(request.threads)};
}

bool ParseRequestArguments(std::span<const std::string> arguments, Request& request,
                           std::string& why) {
    const std::string version = "--protocol=" + std::to_string(kProtocolVersion);
    // The count comes first, so that arguments[0] exists when it is compared.
    if (arguments.size() != 7 || arguments[0] != version) {
        why = "this decoder speaks protocol " + std::to_string(kProtocolVersion) +
              " and was started otherwise";
        return false;
    }
    const auto value = [&](std::size_t k, std::string_view name, std::uint64_t& number) {
        const std::string_view text = arguments[k];
        return text.starts_with(name) && ParseNumber(text.substr(name.size()), number);
    };
    // Read in 64 bits and narrowed only after the range checks; 4294967297 cut to 32 bits first
    // would pass as 1. `plane` and `output` go straight into `request`, which may thus be partly
    // changed when the answer is false.
    std::uint64_t hdu = 0;
    std::uint64_t header = 0;
    std::uint64_t parent = 0;
    std::uint64_t threads = 0;
    bool fine = value(2, "--hdu=", hdu) && hdu <= 1000000 && value(3, "--plane=", request.plane) &&
                request.plane >= 1 && value(4, "--header=", header) && header <= 1 &&
                value(5, "--parent=", parent) && parent <= 0x7FFFFFFF &&
                value(6, "--threads=", threads) && threads <= kMaxThreads;
    if (arguments[1] == "--output=pixels16") {
        request.output = Output::kPixels16;
    } else if (arguments[1] == "--output=physical") {
        request.output = Output::kPhysical;
    } else {
        fine = false;
    }
    if (!fine) {
        why = "the decoder's arguments are not a request";
        return false;
    }
    request.hdu = static_cast<std::uint32_t>(hdu);
    request.header = header == 1;
    request.parent = static_cast<std::int64_t>(parent);
    request.threads = static_cast<std::uint32_t>(threads);
    return true;
}

std::string EncodeReport(const Report& report) {
    std::string out(kMagic);
    PutBytes(out, kProtocolVersion, 4);
    PutBytes(out, static_cast<std::uint8_t>(report.answer), 1);
    PutBytes(out, static_cast<std::uint8_t>(report.sample), 1);
    // Padding that puts the width at offset 12; ParseReport insists that it is zero.
    PutBytes(out, 0, 2);
    PutBytes(out, report.width, 4);
    PutBytes(out, report.height, 4);
    PutBytes(out, report.hdu, 4);
    // A negative value travels as its two's complement, -32 as 0xFFFFFFE0, and the parser's casts
    // turn it back.
    PutBytes(out, static_cast<std::uint32_t>(report.bitpix), 4);
    PutBytes(out, report.planes, 8);
    PutBytes(out, report.header_bytes, 8);
    const std::string_view reason = std::string_view(report.reason).substr(0, kMaxReasonBytes);
    PutBytes(out, reason.size(), 4);
    out += reason;
    return out;
}

// `version` stays 0 until the magic has been recognised. On kDamaged `report` may already hold
// fields that failed the checks, so it is to be used only after kNone.
ReportProblem ParseReport(std::span<const std::uint8_t> bytes, std::uint64_t shared_bytes,
                          Report& report, std::uint32_t& version) {
    report = {};
    version = 0;
    if (bytes.empty()) return ReportProblem::kEmpty;
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
        return ReportProblem::kNotDecoder;
    }
    std::size_t at = 4;
    version = static_cast<std::uint32_t>(TakeBytes(bytes, at, 4));
    // Decided before the length is checked, since a record of another version may have another
    // size.
    if (version != kProtocolVersion) return ReportProblem::kOtherVersion;
    if (bytes.size() < kFixedBytes) return ReportProblem::kDamaged;
    const auto answer = TakeBytes(bytes, at, 1);
    const auto sample = TakeBytes(bytes, at, 1);
    const auto padding = TakeBytes(bytes, at, 2);
    report.width = static_cast<std::uint32_t>(TakeBytes(bytes, at, 4));
    report.height = static_cast<std::uint32_t>(TakeBytes(bytes, at, 4));
    report.hdu = static_cast<std::uint32_t>(TakeBytes(bytes, at, 4));
    report.bitpix = static_cast<std::int32_t>(static_cast<std::uint32_t>(TakeBytes(bytes, at, 4)));
    report.planes = TakeBytes(bytes, at, 8);
    report.header_bytes = TakeBytes(bytes, at, 8);
    const std::uint64_t reason_bytes = TakeBytes(bytes, at, 4);
    // Tested as plain numbers before the casts to the enums. The size must match exactly, so a cut
    // record and one with extra bytes are both refused.
    if (answer < 1 || answer > 4 || sample > 3 || padding != 0 || reason_bytes > kMaxReasonBytes ||
        bytes.size() != kFixedBytes + reason_bytes) {
        return ReportProblem::kDamaged;
    }
    report.answer = static_cast<Answer>(answer);
    report.sample = static_cast<Sample>(sample);
    report.reason.assign(reinterpret_cast<const char*>(bytes.data()) + kFixedBytes,
                         static_cast<std::size_t>(reason_bytes));
    if (!OneLine(report.reason)) return ReportProblem::kDamaged;
    if (report.answer != Answer::kImage) {
        const bool bare = report.sample == Sample::kNone && report.width == 0 &&
                          report.height == 0 && report.header_bytes == 0;
        // Only kNotFits may come without a reason.
        const bool said = report.answer == Answer::kNotFits || !report.reason.empty();
        return bare && said ? ReportProblem::kNone : ReportProblem::kDamaged;
    }
    const bool geometry = report.width >= 1 && report.width <= kMaxSide && report.height >= 1 &&
                          report.height <= kMaxSide && report.sample != Sample::kNone &&
                          report.hdu >= 1 && report.planes >= 1 && report.reason.empty();
    const std::uint64_t plane = PlaneBytes(report);
    // The header length is compared first so that the subtraction cannot wrap below zero. With
    // 1000 shared bytes and a header of 960, 40 remain: enough for 4 x 5 pixels of 16 bits, not
    // for 4 x 6.
    const bool lengths = report.header_bytes % 80 == 0 && report.header_bytes <= shared_bytes &&
                         plane <= shared_bytes - report.header_bytes;
    return geometry && lengths ? ReportProblem::kNone : ReportProblem::kDamaged;
}

}  // namespace host::decoder
