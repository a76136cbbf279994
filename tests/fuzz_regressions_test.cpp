// Replays every stored fuzz input, the seed corpora and every input that once broke a target,
// through the fuzz targets' own bodies, so that the normal test run keeps what the fuzzers
// found fixed.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/targets/targets.h"
#include "tests/testing/case_name.h"
#include "tests/testing/support.h"

namespace {

namespace fs = std::filesystem;

struct ReplayCase {
    std::string name;
    fuzz::TargetFunction run = nullptr;
};

void PrintTo(const ReplayCase& replay_case, std::ostream* out) {
    *out << replay_case.name;
}

std::vector<ReplayCase> ReplayCases() {
    std::vector<ReplayCase> cases;
    for (const fuzz::Target& target : fuzz::Targets()) {
        cases.push_back({std::string(target.name), target.run});
    }
    return cases;
}

// The stored inputs of a folder, in name order; files whose names begin with a point are notes.
std::vector<fs::path> StoredInputs(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

fs::path FuzzDir() {
    return fs::path(test::SourceDir()) / "fuzz";
}

class FuzzReplayTest : public testing::TestWithParam<ReplayCase> {};

TEST_P(FuzzReplayTest, SeedCorpusHoldsEveryCheck) {
    const auto inputs = StoredInputs(FuzzDir() / "corpus" / GetParam().name);
    ASSERT_FALSE(inputs.empty()) << "no seeds in fuzz/corpus/" << GetParam().name;
    for (const fs::path& input : inputs) {
        EXPECT_EQ(GetParam().run(test::ReadFileBytes(input.string())), "") << input;
    }
}

TEST_P(FuzzReplayTest, EveryInputThatOnceFailedNowPasses) {
    for (const fs::path& input : StoredInputs(FuzzDir() / "regressions" / GetParam().name)) {
        EXPECT_EQ(GetParam().run(test::ReadFileBytes(input.string())), "") << input;
    }
}

// line_reader -> LineReader

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, testing::ValuesIn(ReplayCases()),
                         [](const auto& param_info) {
                             return test::PascalCase(param_info.param.name);
                         });

// A folder named after no target would never be replayed.
TEST(FuzzTargets, EveryStoredInputFolderHasItsTarget) {
    for (const char* kind : {"corpus", "regressions"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(FuzzDir() / kind, error)) {
            if (!entry.is_directory()) continue;
            EXPECT_NE(fuzz::FindTarget(entry.path().filename().string()), nullptr) << entry.path();
        }
    }
}

}  // namespace
