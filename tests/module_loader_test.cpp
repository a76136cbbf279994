// The program's modules carry the version of their interface: a module beside the binary whose
// version is another (a stale build) or that has none is refused in one line before its entry is
// taken, and the run goes on as it does without the module. The stale modules are real ones,
// built by the test build; their entries end the process. (The standard FITS reading is no
// module: its decoder is a program whose stale build is refused by its protocol version,
// tests/standard_fits_test.cpp.)
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host/window_module.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;

#ifdef GREYVIEW_HAVE_SDL
static_assert(host::kWindowModule.version != GREYVIEW_STALE_VERSION);
#endif

struct StaleCase {
    const char* name;
    const char* stale_file;  // the module left beside the binary
    const char* found;       // what the refusal says it holds
};

void PrintTo(const StaleCase& c, std::ostream* os) {
    *os << c.name;
}

const StaleCase kStaleCases[] = {
    {"WindowOfAnotherVersion", GREYVIEW_STALE_MODULE,
     "interface version " GREYVIEW_STALE_VERSION_TEXT},
    {"WindowOfNoVersion", GREYVIEW_UNVERSIONED_MODULE, "no interface version"},
};

class StaleModuleTest : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleModuleTest, IsRefusedInOneLineAndTheRunGoesOn) {
    const StaleCase& c = GetParam();
#ifndef GREYVIEW_HAVE_SDL
    GTEST_SKIP() << "this build has no window module";
#endif
    const host::ModuleInterface& module = host::kWindowModule;
    test::TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    fs::copy_file(test::BinaryPath(), folder / "greyview");
    const fs::path stale = folder / module.file_name;
    fs::copy_file(c.stale_file, stale);

    const std::string sample = test::SourceDir() + "/samples/galaxy.fit";
    const std::map<std::string, std::string> env = {{"GREYVIEW_SCREEN", "window"}};
    const auto run = test::RunProcess({folder / "greyview", sample, test::BinaryDir()},
                                      {.stdin_text = "\n", .env = env});

    const std::string refusal = "stale " + std::string(module.kind) + " module " + stale.string() +
                                " (" + c.found + ", this program needs " +
                                std::to_string(module.version) + ")";
    EXPECT_EQ(run.err, "greyview: no window: " + refusal + "; the run goes on without one\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, test::RunGreyview({sample, test::BinaryDir()}, {.stdin_text = "\n"}).out);
}

INSTANTIATE_TEST_SUITE_P(Table, StaleModuleTest, testing::ValuesIn(kStaleCases), test::CaseName());

}  // namespace
