// The decoder's inflating of gzip content on several threads (host/fits/parallel_inflate.h),
// against zlib's own deflate: every kind of block zlib writes, copies that reach across the
// pieces the stream is cut in, pieces too small to hold a block boundary, and every file the
// stream must read instead (cut, damaged, of more than one member, or not one this reads).
#include "host/fits/parallel_inflate.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

#include "fuzz/targets/gzip_member.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small deterministic generator, so that every run tests the same bytes.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed * 2654435761U + 1) {}

    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    std::uint32_t state_;
};

// 16-bit big-endian values of a sky: a floor and noise of about ten bits, now and then a star.
Bytes SkyValues(std::size_t bytes) {
    Noise noise(1);
    Bytes content;
    while (content.size() < bytes) {
        const std::uint32_t draw = noise.Next();
        std::uint32_t value = 1100 + (draw & 0x3FF);
        if ((draw >> 20) == 0) value += 30000;
        content.push_back(static_cast<std::uint8_t>(value >> 8));
        content.push_back(static_cast<std::uint8_t>(value));
    }
    content.resize(bytes);
    return content;
}

// Lines of words from a small vocabulary: short and long copies at every distance.
Bytes Words(std::size_t bytes) {
    static const char* const kWords[] = {"SIMPLE",  "BITPIX", "NAXIS", "=",  "T", "16",  "END",
                                         "COMMENT", "the",    "image", "of", "a", "sky", "  "};
    Noise noise(2);
    Bytes content;
    while (content.size() < bytes) {
        const std::string word = kWords[noise.Next() % std::size(kWords)];
        content.insert(content.end(), word.begin(), word.end());
        content.push_back(noise.Next() % 11 == 0 ? '\n' : ' ');
    }
    content.resize(bytes);
    return content;
}

// Random bytes repeated every 32,000 bytes (about as far back as zlib copies from), each copy
// with a byte changed: long copies from the far end of the window, across every piece.
Bytes FarCopies(std::size_t bytes) {
    Noise noise(3);
    Bytes block(32000);
    for (std::uint8_t& byte : block)
        byte = static_cast<std::uint8_t>(noise.Next());
    Bytes content;
    while (content.size() < bytes) {
        block[noise.Next() % block.size()] ^= 0x5A;
        content.insert(content.end(), block.begin(), block.end());
    }
    content.resize(bytes);
    return content;
}

// Random bytes: deflate stores them as they are.
Bytes Random(std::size_t bytes) {
    Noise noise(4);
    Bytes content(bytes);
    for (std::uint8_t& byte : content)
        byte = static_cast<std::uint8_t>(noise.Next());
    return content;
}

// Long runs of one byte, and zeros: copies from one byte back.
Bytes Runs(std::size_t bytes) {
    Noise noise(5);
    Bytes content;
    while (content.size() < bytes)
        content.insert(content.end(), 1 + noise.Next() % 3000,
                       static_cast<std::uint8_t>(noise.Next() % 3));
    content.resize(bytes);
    return content;
}

Bytes Gzip(const Bytes& content, int level, int strategy = Z_DEFAULT_STRATEGY) {
    Bytes file = fuzz::GzipMember(content, level, strategy);
    EXPECT_FALSE(file.empty());
    return file;
}

struct Inflated {
    std::optional<std::uint64_t> size;
    Bytes content;
    bool each_byte_once = true;
};

Inflated InflateFile(const Bytes& file, unsigned workers, std::uint64_t piece_bytes,
                     std::uint64_t most_content = std::numeric_limits<std::uint64_t>::max()) {
    test::TempDir dir;
    const std::string path = dir.Write("content.gz", file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    Inflated result;
    result.content.assign(1 << 22, 0);
    std::vector<std::atomic<std::uint8_t>> times(result.content.size());
    std::atomic<bool> beyond{false};
    const host::ParallelInflate how{
        .workers = workers,
        .piece_bytes = piece_bytes,
        .most_content = most_content,
        .keep = [&](std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
            if (offset + count > result.content.size()) {
                beyond = true;
                return;
            }
            std::memcpy(result.content.data() + offset, bytes, count);
            for (std::size_t k = 0; k < count; ++k)
                times[offset + k].fetch_add(1);
        }};
    result.size = host::InflateInParallel(fd, file.size(), how);
    ::close(fd);
    if (result.size) {
        EXPECT_FALSE(beyond);
        result.content.resize(static_cast<std::size_t>(*result.size));
        for (std::size_t k = 0; k < result.content.size(); ++k)
            result.each_byte_once = result.each_byte_once && times[k] == 1;
    }
    return result;
}

struct StreamCase {
    const char* name;
    std::function<Bytes(std::size_t)> content;
    int level;
    int strategy;
};

const StreamCase kStreamCases[] = {
    {"SkyAtTheDefaultLevel", SkyValues, 6, Z_DEFAULT_STRATEGY},
    {"SkyFastest", SkyValues, 1, Z_DEFAULT_STRATEGY},
    {"SkySmallest", SkyValues, 9, Z_DEFAULT_STRATEGY},
    {"SkyInCodesOnly", SkyValues, 6, Z_HUFFMAN_ONLY},
    {"SkyInFixedCodes", SkyValues, 6, Z_FIXED},
    {"WordsAtTheDefaultLevel", Words, 6, Z_DEFAULT_STRATEGY},
    {"WordsInFixedCodes", Words, 9, Z_FIXED},
    {"CopiesFromTheWindowsFarEnd", FarCopies, 6, Z_DEFAULT_STRATEGY},
    {"RandomBytesStored", Random, 6, Z_DEFAULT_STRATEGY},
    {"EverythingStored", Words, 0, Z_DEFAULT_STRATEGY},
    {"RunsOfOneByte", Runs, 6, Z_RLE},
};

class ParallelInflateTest : public testing::TestWithParam<StreamCase> {};

// Pieces of several sizes on several threads: a piece smaller than a block (the next block
// boundary lies beyond the next piece's start), and one piece for the whole file.
TEST_P(ParallelInflateTest, GivesZlibsContentEveryByteOnce) {
    const Bytes content = GetParam().content(700000);
    const Bytes file = Gzip(content, GetParam().level, GetParam().strategy);
    for (const auto& [workers, piece] :
         {std::pair{4u, std::uint64_t{16384}}, std::pair{3u, std::uint64_t{1500}},
          std::pair{2u, std::uint64_t{1} << 30}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        const Inflated inflated = InflateFile(file, workers, piece);
        ASSERT_TRUE(inflated.size.has_value());
        EXPECT_EQ(*inflated.size, content.size());
        EXPECT_TRUE(inflated.content == content);
        EXPECT_TRUE(inflated.each_byte_once);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelInflateTest, testing::ValuesIn(kStreamCases),
                         test::CaseName());

TEST(ParallelInflate, ReadsTheHeadersOptionalFieldsAndIgnoresBytesAfterTheMember) {
    const Bytes content = SkyValues(200000);
    Bytes file = Gzip(content, 6);
    // FEXTRA, FNAME and FCOMMENT after the ten fixed bytes.
    file[3] = 4 | 8 | 16;
    const Bytes fields = {3, 0, 'a', 'b', 'c', 'n', 'a', 'm', 'e', 0, 'n', 'o', 't', 'e', 0};
    file.insert(file.begin() + 10, fields.begin(), fields.end());
    // Zeros after the trailer, as a tape's blocks leave them.
    file.insert(file.end(), 512, 0);
    const Inflated inflated = InflateFile(file, 3, 8192);
    ASSERT_TRUE(inflated.size.has_value());
    EXPECT_TRUE(inflated.content == content);
}

// Content beyond the most asked for is left to the stream, whether the first piece, a later
// one or all of them together make too much.
TEST(ParallelInflate, LeavesContentBeyondTheMostToTheStream) {
    const Bytes content = Runs(600000);
    const Bytes file = Gzip(content, 6, Z_RLE);
    EXPECT_EQ(InflateFile(file, 3, 2048, content.size()).size, content.size());
    for (const std::uint64_t most : {content.size() - 1, std::uint64_t{100000}, std::uint64_t{10}})
        EXPECT_FALSE(InflateFile(file, 3, 2048, most).size.has_value()) << most;
}

struct LeftCase {
    const char* name;
    std::function<Bytes(Bytes file)> change;
};

const LeftCase kLeftCases[] = {
    {"CutInTheMiddle",
     [](Bytes file) {
         file.resize(file.size() / 2);
         return file;
     }},
    {"CutInTheTrailer",
     [](Bytes file) {
         file.resize(file.size() - 3);
         return file;
     }},
    {"DamagedInTheMiddle",
     [](Bytes file) {
         for (std::size_t k = file.size() / 2; k < file.size() / 2 + 40; ++k)
             file[k] = static_cast<std::uint8_t>(file[k] * 7 + 1);
         return file;
     }},
    {"WrongCheck",
     [](Bytes file) {
         file[file.size() - 8] ^= 1;
         return file;
     }},
    {"WrongLength",
     [](Bytes file) {
         file[file.size() - 4] ^= 1;
         return file;
     }},
    {"TwoMembers",
     [](Bytes file) {
         const Bytes more = Gzip(Words(1000), 6);
         file.insert(file.end(), more.begin(), more.end());
         return file;
     }},
    {"HeaderWithItsOwnCheck",
     [](Bytes file) {
         file[3] |= 2;
         return file;
     }},
    {"UnknownHeaderFlags",
     [](Bytes file) {
         file[3] |= 0x20;
         return file;
     }},
    {"NotDeflate",
     [](Bytes file) {
         file[2] = 7;
         return file;
     }},
    {"NotGzip",
     [](Bytes file) {
         file[0] = 'S';
         return file;
     }},
    {"HeaderOnly",
     [](Bytes file) {
         file.resize(10);
         return file;
     }},
    {"Empty", [](Bytes) { return Bytes(); }},
};

class ParallelInflateLeftTest : public testing::TestWithParam<LeftCase> {};

// Left to the stream, which tells what is wrong: no answer, whatever was handed out.
TEST_P(ParallelInflateLeftTest, HasNoAnswer) {
    const Bytes file = GetParam().change(Gzip(SkyValues(300000), 6));
    EXPECT_FALSE(InflateFile(file, 4, 4096).size.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelInflateLeftTest, testing::ValuesIn(kLeftCases),
                         test::CaseName());

}  // namespace
