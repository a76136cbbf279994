// The whole program through the real binary: the dialogue, the report, the exit codes and the
// console's failure modes.
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/support.h"

namespace {

constexpr const char* kInitialReport = "Bottom:    0  Range:  255\n";

TEST(ProgramRun, NoArgumentReadsLinesUntilAnEmptyOneThenReports) {
    test::TempDir dir;
    const auto result =
        test::RunGreyview({}, {.stdin_text = "x\n   \n\nnot read\n", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kInitialReport);
}

TEST(ProgramRun, EndOfInputEndsTheDialogueLikeAnEmptyLine) {
    for (const char* input : {"", "one\ntwo", "one\r\n"}) {
        const auto result = test::RunGreyview({}, {.stdin_text = input, .cwd = test::BinaryDir()});
        EXPECT_EQ(result.exit_code, 0) << input;
        EXPECT_EQ(result.out, kInitialReport) << input;
    }
}

TEST(ProgramRun, ClosedStandardInputIsTheEndOfInput) {
    const auto result = test::RunGreyview({}, {.close_stdin = true, .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kInitialReport);
}

TEST(ProgramRun, FullDeviceOnStandardOutputIsRunTimeError101) {
    const auto result = test::RunGreyview(
        {}, {.stdin_text = "\n", .stdout_path = "/dev/full", .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.err, "Runtime error 101 at ProgramDriver.\n");
}

TEST(ProgramRun, ClosedPipeOnStandardOutputIsRunTimeError101) {
    const auto result = test::RunGreyview(
        {}, {.stdin_text = "\n", .stdout_closed_pipe = true, .cwd = test::BinaryDir()});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.err, "Runtime error 101 at ProgramDriver.\n");
}

}  // namespace
