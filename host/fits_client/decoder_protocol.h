// What greyview's programs and the FITS decoder process (greyview-fits-decoder) say to each
// other. The decoder is started with the request in its arguments and four descriptors in
// place:
//   0, 2  /dev/null
//   1     the report pipe, written once, just before the decoder exits
//   3     the image file, opened by the program (read only; the decoder opens no file)
//   4     an empty memfd, which the decoder sizes and fills with the plane (and the header)
// The report is binary, little-endian, fixed fields first:
//   "GVFD"  u32 version  u8 answer  u8 sample  u16 0  u32 width  u32 height  u32 hdu
//   i32 bitpix  u64 planes  u64 header_bytes  u32 reason_bytes  reason (reason_bytes)
// The first eight bytes keep that form in every version, so that a decoder of another version
// is recognised and refused by its version alone. The shared memory holds the plane, width x
// height samples with the top row of the picture first (the image's last row: FITS counts
// rows from the bottom), then header_bytes of 80-character header cards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host::decoder {

inline constexpr std::uint32_t kProtocolVersion = 2;

// Builds with AddressSanitizer: the decoder gets no address-space limit there (the shadow memory
// takes terabytes of it), and the sanitizer is told to leave the signals to the kernel, so that
// the decoder dies of them as it would unsanitized.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif
inline constexpr std::string_view kMagic = "GVFD";
inline constexpr std::size_t kFixedBytes = 48;
inline constexpr std::size_t kMaxReasonBytes = 400;
inline constexpr std::uint32_t kMaxSide = 65535;
inline constexpr int kImageFd = 3;
inline constexpr int kSharedFd = 4;

// What the plane is made of.
enum class Output : std::uint8_t {
    kPixels16 = 1,  // greyview's 16-bit pixels after its mapping rules
    kPhysical = 2,  // physical values, NaN where a pixel has none
};

enum class Answer : std::uint8_t {
    kImage = 1,      // the plane is in the shared memory
    kNotFits = 2,    // not a FITS file: nothing to say
    kRefused = 3,    // a FITS file without an image that can be shown: the reason says why
    kReadError = 4,  // the file could not be read: the reason says how
};

enum class Sample : std::uint8_t {
    kNone = 0,
    kU16 = 1,
    kF32 = 2,
    kF64 = 3,
};

std::size_t SampleBytes(Sample sample);

struct Request {
    Output output = Output::kPixels16;
    std::uint32_t hdu = 0;    // 0: the first image of two axes or more; else HDU N (1 = primary)
    std::uint64_t plane = 1;  // of a cube, from 1
    bool header = false;      // the chosen HDU's header cards wanted
    std::int64_t parent = 0;  // the process that started the decoder
    // The most threads the decoding may run on, kMaxThreads at most; 0: its cores.
    std::uint32_t threads = 0;
};

inline constexpr std::uint32_t kMaxThreads = 1024;

// The request as the decoder's arguments (after the program name), and back.
std::vector<std::string> RequestArguments(const Request& request);
// False, with `why`, for arguments that are not a request of this version.
bool ParseRequestArguments(std::span<const std::string> arguments, Request& request,
                           std::string& why);

struct Report {
    Answer answer = Answer::kRefused;
    Sample sample = Sample::kNone;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hdu = 0;     // the HDU decoded, 1 = primary
    std::int32_t bitpix = 0;   // of the image as stored (of its pixels for compressed images)
    std::uint64_t planes = 0;  // in that HDU
    std::uint64_t header_bytes = 0;
    std::string reason;  // one line of printable characters
};

std::string EncodeReport(const Report& report);

// Why a report is not taken.
enum class ReportProblem : std::uint8_t {
    kNone,
    kEmpty,         // no report at all
    kNotDecoder,    // it does not begin as a report
    kOtherVersion,  // a report of another protocol version: `version` says which
    kDamaged,       // fields out of range, lengths that do not add up, a reason not one line
};

// Reads the report in `bytes`, checked against what it must be: the geometry and the lengths
// in range and consistent, the plane and the header within the `shared_bytes` the memory holds.
ReportProblem ParseReport(std::span<const std::uint8_t> bytes, std::uint64_t shared_bytes,
                          Report& report, std::uint32_t& version);

// Bytes of the plane a report describes (width x height x sample size).
std::uint64_t PlaneBytes(const Report& report);

}  // namespace host::decoder
