// The DOS error numbers of real files: each failure of an opening, made for real in a child
// process (so that the limits and the user it needs do not reach the tests that follow),
// answers the number a DOS program would have seen.
#include "host/real_files.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pc/dos/dos_error.h"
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
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
