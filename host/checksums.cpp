#include "host/checksums.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <immintrin.h>
#define GREYVIEW_CHECKSUMS_X86 1

// The processor's features are taken from the C library's record of them, made once as the
// program starts, rather than asked of the processor: each question (cpuid) takes some 14 us
// on a virtual machine here, and the compiler's own check asks some twenty of them at start-up.
// The record is glibc's (2.33 on), read as its <sys/platform/x86.h> reads it; that header is C
// only. For a leaf of the processor's table it holds the registers as the processor answered
// and as the system lets them be used.
struct CpuidRecord {
    unsigned int answered[4];
    unsigned int usable[4];
};

extern "C" const CpuidRecord* __x86_get_cpuid_feature_leaf(  // NOLINT(bugprone-reserved-identifier)
    unsigned int leaf);
#endif

namespace host {

namespace {

constexpr std::uint32_t kCrcPolynomial = 0xEDB88320;

// The CRC register after one byte b has gone through a register of 0 holding b: the bytewise
// step is then register = table[(register ^ byte) & 0xFF] ^ (register >> 8).
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table = {};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) != 0 ? kCrcPolynomial ^ (r >> 1) : r >> 1;
        table[b] = r;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// The register (not inverted) after `bytes`.
std::uint32_t CrcBytes(std::uint32_t r, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        r = kCrcTable[(r ^ bytes[i]) & 0xFF] ^ (r >> 8);
    return r;
}

constexpr std::uint32_t kAdlerModulus = 65521;
// The most bytes whose sums cannot leave 32 bits before they are reduced: 255 n (n + 1) / 2 +
// (n + 1) (65521 - 1) < 2^32.
constexpr std::size_t kAdlerRun = 5552;

std::uint32_t AdlerBytes(std::uint32_t adler, const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t s = adler >> 16;
    while (size > 0) {
        const std::size_t run = std::min(size, kAdlerRun);
        for (std::size_t i = 0; i < run; ++i) {
            a += bytes[i];
            s += a;
        }
        a %= kAdlerModulus;
        s %= kAdlerModulus;
        bytes += run;
        size -= run;
    }
    return s << 16 | a;
}

#ifdef GREYVIEW_CHECKSUMS_X86

// Whether bit `bit` of register `reg` (eax 0, ebx 1, ecx 2, edx 3) of the record's leaf `leaf`
// (0 for the processor's leaf 1, 1 for its leaf 7) is usable.
bool Usable(unsigned int leaf, unsigned int reg, unsigned int bit) {
    return (__x86_get_cpuid_feature_leaf(leaf)->usable[reg] >> bit & 1) != 0;
}

bool HavePclmul() {
    return Usable(0, 2, 1);  // leaf 1, ecx bit 1
}

bool HaveAvx2() {
    return Usable(1, 1, 5);  // leaf 7, ebx bit 5
}

// The CRC register is the remainder of the message, read as a polynomial over GF(2), times x^32,
// modulo the polynomial; bit-reversed, the first byte holds the highest powers. So 16 bytes A
// followed by n more bytes count as A x^(8n): they may be replaced by any 16 bytes of the same
// remainder at the distance n - 16, added (xor) into the 16 bytes that follow, and the message
// is 16 bytes shorter with the same register. The 64-bit halves of A are carried that far by a
// carry-less product with x^d modulo the polynomial for their distance d; the constants are
// those remainders (bit-reversed, and one bit longer than 32), for a fold over 64 bytes (four
// lanes side by side) and over 16.
constexpr long long kFold64Low = 0x154442BD4;
constexpr long long kFold64High = 0x1C6E41596;
constexpr long long kFold16Low = 0x1751997D0;
constexpr long long kFold16High = 0x0CCAA009E;

__attribute__((target("pclmul"))) __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul"))) __m128i Load16(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The register after at least 64 bytes: the register is added into the first four bytes (the
// register of a message whose first bytes were changed so starts from 0), the message is folded
// down to its last 16 bytes and whatever is left of a 16-byte step, and those go bytewise.
__attribute__((target("pclmul"))) std::uint32_t CrcFolded(std::uint32_t r,
                                                          const std::uint8_t* bytes,
                                                          std::size_t size) {
    const __m128i by64 = _mm_set_epi64x(kFold64High, kFold64Low);
    const __m128i by16 = _mm_set_epi64x(kFold16High, kFold16Low);
    __m128i lane0 = _mm_xor_si128(Load16(bytes), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i lane1 = Load16(bytes + 16);
    __m128i lane2 = Load16(bytes + 32);
    __m128i lane3 = Load16(bytes + 48);
    bytes += 64;
    size -= 64;
    for (; size >= 64; bytes += 64, size -= 64) {
        lane0 = Fold(lane0, by64, Load16(bytes));
        lane1 = Fold(lane1, by64, Load16(bytes + 16));
        lane2 = Fold(lane2, by64, Load16(bytes + 32));
        lane3 = Fold(lane3, by64, Load16(bytes + 48));
    }
    __m128i last = Fold(Fold(Fold(lane0, by16, lane1), by16, lane2), by16, lane3);
    for (; size >= 16; bytes += 16, size -= 16)
        last = Fold(last, by16, Load16(bytes));
    alignas(16) std::uint8_t folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), last);
    return CrcBytes(CrcBytes(0, folded, sizeof folded), bytes, size);
}

// Adler-32 over whole steps of 32 bytes, in runs short enough for 32-bit lanes. Over a run of k
// steps, the byte at place j (0 to 31) of step i (0 to k - 1) adds to the second sum once for
// every byte from it to the end of the run: 32 (k - 1 - i) + 32 - j times; so the run adds
// 32 k a (the first sum before it), 32 times the sum over the steps of the bytes of all steps
// before each, and every byte times 32 - j.
constexpr std::size_t kAdlerSteps = 1024;

__attribute__((target("avx2"))) std::uint32_t AdlerWide(std::uint32_t adler,
                                                        const std::uint8_t* bytes,
                                                        std::size_t size) {
    std::uint64_t a = adler & 0xFFFF;
    std::uint64_t s = adler >> 16;
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= 32) {
        const std::size_t steps = std::min(size / 32, kAdlerSteps);
        __m256i sums = zero;     // the bytes so far in the run
        __m256i earlier = zero;  // over the steps, the bytes of the steps before each
        __m256i weighted = zero;
        for (std::size_t i = 0; i < steps; ++i, bytes += 32) {
            const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
            earlier = _mm256_add_epi32(earlier, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(step, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(step, weights), ones));
        }
        alignas(32) std::uint32_t lanes[3][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), sums);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), earlier);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), weighted);
        std::uint64_t totals[3] = {};
        for (std::size_t t = 0; t < 3; ++t) {
            for (const std::uint32_t lane : lanes[t])
                totals[t] += lane;
        }
        s = (s + 32 * steps * a + 32 * totals[1] + totals[2]) % kAdlerModulus;
        a = (a + totals[0]) % kAdlerModulus;
        size -= steps * 32;
    }
    return AdlerBytes(static_cast<std::uint32_t>(s << 16 | a), bytes, size);
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#ifdef GREYVIEW_CHECKSUMS_X86
    if (bytes.size() >= 64 && HavePclmul()) return ~CrcFolded(~crc, bytes.data(), bytes.size());
#endif
    return ~CrcBytes(~crc, bytes.data(), bytes.size());
}

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
#ifdef GREYVIEW_CHECKSUMS_X86
    if (bytes.size() >= 32 && HaveAvx2()) return AdlerWide(adler, bytes.data(), bytes.size());
#endif
    return AdlerBytes(adler, bytes.data(), bytes.size());
}

}  // namespace host
