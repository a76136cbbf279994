// The DOS error numbers of real files: each failure of an opening, made for real in a child
// process (so that the limits and the user it needs do not reach the tests that follow),
// answers the number a DOS program would have seen.
#include "host/real_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/buffered_files.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/memory_files.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

enum class Constraint {
    kNone,
    kNoDescriptorLeft,  // the process may open no further file
    kUnprivileged,      // run as nobody when root, whom no file permission stops
};

struct OpenErrorCase {
    const char* name;
    std::string path;  // in the folder holding plain.cam and locked.cam (mode 000)
    Constraint constraint;
    int dos_error;
};

void PrintTo(const OpenErrorCase& c, std::ostream* os) {
    *os << c.name;
}

const OpenErrorCase kOpenErrorCases[] = {
    {"MissingFileIs2", "missing.cam", Constraint::kNone, 2},
    {"FileTakenForAFolderIs3", "plain.cam/sky.cam", Constraint::kNone, 3},
    {"NameTooLongIs3", std::string(300, 'n') + ".cam", Constraint::kNone, 3},
    {"NoDescriptorLeftIs4", "plain.cam", Constraint::kNoDescriptorLeft, 4},
    {"UnreadableFileIs5", "locked.cam", Constraint::kUnprivileged, 5},
};

class OpenErrorTest : public testing::TestWithParam<OpenErrorCase> {};

TEST_P(OpenErrorTest, AnswersTheDosNumber) {
    const OpenErrorCase& c = GetParam();
    test::TempDir dir;
    dir.Write("plain.cam", "frame\r\n");
    dir.Write("locked.cam", "frame\r\n");
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(dir / "locked.cam", fs::perms::none);
    host::RealFiles files(dir.path().string());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (c.constraint == Constraint::kNoDescriptorLeft) {
            // The lowest free descriptor becomes the limit: no further one can be had.
            const int lowest = ::dup(STDERR_FILENO);
            ::close(lowest);
            const rlimit limit = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
            if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(90);
        }
        if (c.constraint == Constraint::kUnprivileged && ::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(91);
        }
        pc::dos::DosError error = pc::dos::DosError::kNone;
        const bool opened = files.Open(c.path, pc::dos::Access::kRead, error) != nullptr;
        ::_exit(opened ? 92 : static_cast<int>(error));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.dos_error) << "90 to 92: the child could not set up or opened";
}

INSTANTIATE_TEST_SUITE_P(Table, OpenErrorTest, testing::ValuesIn(kOpenErrorCases),
                         test::CaseName());

// ---- Buffered reads: the same bytes as the file's own reads, whatever the pattern.

struct Step {
    std::int64_t seek;  // the position to seek to first; -1: none
    std::size_t read;   // bytes asked for
};

struct ReadPatternCase {
    const char* name;
    std::size_t buffer_bytes;
    std::vector<Step> steps;
    std::size_t first_fill = 0;  // a buffer that starts this small and grows
};

void PrintTo(const ReadPatternCase& c, std::ostream* os) {
    *os << c.name;
}

// Rows of 30 bytes, read twice over with a seek back between the passes, as the viewer reads.
std::vector<Step> TwoPasses() {
    std::vector<Step> steps;
    for (int pass = 0; pass < 2; ++pass) {
        steps.push_back({pass == 0 ? -1 : 48, 30});
        for (int row = 1; row < 40; ++row)
            steps.push_back({-1, 30});
    }
    return steps;
}

const ReadPatternCase kReadPatternCases[] = {
    {"RowsInTwoPassesSmallBuffer", 64, TwoPasses()},
    {"RowsInTwoPassesLargeBuffer", 65536, TwoPasses()},
    {"ReadsLargerThanTheBuffer", 64, {{-1, 10}, {-1, 200}, {-1, 64}, {5, 500}, {-1, 1000}}},
    {"SeeksAroundAndPastTheEnd", 64, {{900, 50}, {10, 5}, {990, 40}, {-1, 10}, {5000, 8}, {3, 7}}},
    {"BackwardsRowByRow", 128, {{970, 30}, {940, 30}, {910, 30}, {0, 2}, {2, 1}, {3, 997}}},
    {"GrowingBufferRowsInTwoPasses", 256, TwoPasses(), 8},
    {"GrowingBufferHeaderThenRows", 256, {{0, 2}, {0, 80}, {-1, 80}, {100, 30}, {-1, 700}}, 16},
    {"GrowingBufferReadsBetweenItsSizes", 512, {{-1, 3}, {-1, 100}, {-1, 300}, {-1, 600}}, 4},
};

class BufferedReadTest : public testing::TestWithParam<ReadPatternCase> {};

TEST_P(BufferedReadTest, GivesWhatTheFileGives) {
    const ReadPatternCase& c = GetParam();
    test::TempDir dir;
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    dir.Write("image.cam", bytes);
    host::RealFiles real(dir.path().string());
    // BufferedFiles opens names from the current folder.
    host::BufferedFiles buffered(c.buffer_bytes, c.first_fill);
    pc::dos::DosError error = pc::dos::DosError::kNone;
    const auto plain = real.Open("image.cam", pc::dos::Access::kRead, error);
    const auto held = buffered.Open(dir / "image.cam", pc::dos::Access::kRead, error);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(held, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = c.steps[i];
        if (step.seek >= 0) {
            ASSERT_EQ(plain->Seek(static_cast<std::uint64_t>(step.seek)), pc::dos::DosError::kNone);
            ASSERT_EQ(held->Seek(static_cast<std::uint64_t>(step.seek)), pc::dos::DosError::kNone);
        }
        // Both start from the same stale contents, which a short read keeps.
        std::vector<std::uint8_t> expected(step.read, 0xEE);
        std::vector<std::uint8_t> actual(step.read, 0xEE);
        std::size_t expected_got = 0;
        std::size_t actual_got = 0;
        ASSERT_EQ(plain->Read(expected, expected_got), pc::dos::DosError::kNone);
        ASSERT_EQ(held->Read(actual, actual_got), pc::dos::DosError::kNone);
        EXPECT_EQ(actual_got, expected_got);
        EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(held->Close(), pc::dos::DosError::kNone);
}

INSTANTIATE_TEST_SUITE_P(Table, BufferedReadTest, testing::ValuesIn(kReadPatternCases),
                         test::CaseName());

// ---- Reads at a place, as the threads of a large image make them: the file's bytes from there,
// the position of the reads in order left alone, and the file's size.

TEST(ReadAt, GivesTheBytesThereAndLeavesThePositionAlone) {
    test::TempDir dir;
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    dir.Write("image.cam", bytes);
    host::RealFiles real(dir.path().string());
    host::BufferedFiles buffered(64);
    pc::dos::MemoryFiles memory;
    memory.Add("image.cam", bytes);
    pc::dos::DosError error = pc::dos::DosError::kNone;
    const std::pair<const char*, std::unique_ptr<pc::dos::HostFile>> files[] = {
        {"real", real.Open("image.cam", pc::dos::Access::kRead, error)},
        {"buffered", buffered.Open(dir / "image.cam", pc::dos::Access::kRead, error)},
        {"memory", memory.Open("image.cam", pc::dos::Access::kRead, error)},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        ASSERT_NE(file, nullptr);
        std::uint64_t size = 0;
        EXPECT_EQ(file->Size(size), pc::dos::DosError::kNone);
        EXPECT_EQ(size, bytes.size());
        ASSERT_EQ(file->Seek(10), pc::dos::DosError::kNone);
        std::vector<std::uint8_t> got_bytes(30, 0xEE);
        std::size_t got = 0;
        EXPECT_EQ(file->ReadAt(500, got_bytes, got), pc::dos::DosError::kNone);
        EXPECT_EQ(got, 30u);
        EXPECT_TRUE(std::equal(got_bytes.begin(), got_bytes.end(), bytes.begin() + 500));
        // Past the end: what is there, the rest as it was.
        EXPECT_EQ(file->ReadAt(990, got_bytes, got), pc::dos::DosError::kNone);
        EXPECT_EQ(got, 10u);
        EXPECT_TRUE(std::equal(got_bytes.begin(), got_bytes.begin() + 10, bytes.begin() + 990));
        EXPECT_EQ(got_bytes[10], bytes[510]);
        EXPECT_EQ(file->ReadAt(5000, got_bytes, got), pc::dos::DosError::kNone);
        EXPECT_EQ(got, 0u);
        // The reads in order go on from the seek.
        EXPECT_EQ(file->Read(std::span(got_bytes).first(5), got), pc::dos::DosError::kNone);
        EXPECT_EQ(got, 5u);
        EXPECT_TRUE(std::equal(got_bytes.begin(), got_bytes.begin() + 5, bytes.begin() + 10));
    }
}

}  // namespace
