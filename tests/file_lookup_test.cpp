// Finding the named file as typed or along a search list, on real files in a temporary folder.
#include "input/file_lookup.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"
#include "tests/testing/machine_fixture.h"

namespace {

// Checks how a text file is found by the name typed and opened, either as typed or by way of a
// search list. Table rows build a temporary folder, run the lookup inside the simulated DOS so
// that a run-time error comes back as an exit code, and then compare the path assigned to the text
// file, or the message on the console. The separate tests below cover the exact message, long
// names, and failures of the opening and of the message itself, which end the run with codes 4 and
// 101.
struct LookupCase {
    const char* name;
    std::vector<std::string> files;  // made in the folder, with their directories
    std::vector<std::string> directories;
    std::string search_list;
    std::string typed;
    std::string found;  // the path the text file is assigned to; empty: not found
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type; without it a failing row would be printed as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

// The current directory is tried first, then the entries between semicolons, from left to right.
// An entry is joined to the name with one separator: "a/;b/" gives b/sky.cam, not b//sky.cam. A
// name with a directory part skips the list, so night/sky.cam is not found although
// b/night/sky.cam exists and b is listed.
const LookupCase kLookupCases[] = {
    {"BareNameInCurrentDirectory", {"sky.cam"}, {}, "", "sky.cam", "sky.cam"},
    {"BareNameMissing", {"other.cam"}, {}, "", "sky.cam", ""},
    {"NameWithDirectoryPart", {"night/sky.cam"}, {}, "", "night/sky.cam", "night/sky.cam"},
    {"DirectoryPartOnlyWhereItPoints", {"sky.cam"}, {"night"}, "", "night/sky.cam", ""},
    {"DirectoryPartThatDoesNotExist", {"sky.cam"}, {}, "", "nowhere/sky.cam", ""},
    {"NameOfADirectoryIsNotAFile", {}, {"sky.cam"}, "", "sky.cam", ""},
    {"TrailingSeparatorNamesADirectory", {"night/sky.cam"}, {}, "", "night/", ""},
    {"EmptySearchListMeansCurrentDirectoryOnly", {"night/sky.cam"}, {}, "", "sky.cam", ""},
    {"SecondEntryOfTheList", {"b/sky.cam"}, {"a"}, "a;b", "sky.cam", "b/sky.cam"},
    {"EntryEndingInSeparatorGetsNoOther", {"b/sky.cam"}, {"a"}, "a/;b/", "sky.cam", "b/sky.cam"},
    {"CurrentDirectoryBeforeTheList", {"sky.cam", "a/sky.cam"}, {}, "a", "sky.cam", "sky.cam"},
    {"FirstEntryThatHoldsIt", {"a/sky.cam", "b/sky.cam"}, {}, "a;b", "sky.cam", "a/sky.cam"},
    {"DirectoryInTheListIsSkipped", {"b/sky.cam"}, {"a/sky.cam"}, "a;b", "sky.cam", "b/sky.cam"},
    {"EmptyEntryIsTheCurrentDirectory", {"b/sky.cam"}, {}, ";b", "sky.cam", "b/sky.cam"},
    {"NameWithDirectoryPartIgnoresTheList", {"b/night/sky.cam"}, {}, "b", "night/sky.cam", ""},
    {"BackslashIsAnOrdinaryCharacter", {"a\\sky.cam"}, {}, "", "a\\sky.cam", "a\\sky.cam"},
};

class LookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FindsThePath) {
    const LookupCase& c = GetParam();
    test::MachineFixture m;
    for (const auto& directory : c.directories) {
        std::filesystem::create_directories(m.dir.path() / directory);
    }
    for (const auto& file : c.files) {
        std::filesystem::create_directories((m.dir.path() / file).parent_path());
        // Each file gets the same text, so the contents cannot tell which of two candidates was
        // opened; the check of text.name does that.
        m.dir.Write(file, "header\r\n");
    }
    pc::dos::TextFile text;
    bool found = false;
    ASSERT_EQ(m.pc.dos.Execute(
                  [&] { found = input::OpenTextSearched(m.pc.dos, c.search_list, text, c.typed); }),
              0);
    EXPECT_EQ(found, !c.found.empty());
    if (c.found.empty()) {
        EXPECT_FALSE(text.IsOpen());
        EXPECT_EQ(m.console.output(),
                  "\nThere is no file >>" + c.typed + "<<. Spell the name correctly, please.\n");
    } else {
        EXPECT_EQ(text.name, c.found);
        ASSERT_TRUE(text.IsOpen());
        EXPECT_EQ(m.pc.dos.ReadTextLine(text), "header");
        EXPECT_EQ(m.console.output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LookupTest, testing::ValuesIn(kLookupCases), test::CaseName());

TEST(OpenTextSearched, MissingFileMessageIsExact) {
    test::MachineFixture m;
    pc::dos::TextFile text;
    EXPECT_EQ(m.pc.dos.Execute(
                  [&] { EXPECT_FALSE(input::OpenTextSearched(m.pc.dos, "", text, "abc.img")); }),
              0);
    EXPECT_EQ(m.console.output(),
              "\nThere is no file >>abc.img<<. Spell the name correctly, please.\n");
}

TEST(OpenTextSearched, LongNamesAreUsedWhole) {
    test::MachineFixture m;
    // 100 characters of directories and 150 of file name: well past any old cut.
    const std::string directory(100, 'd');
    // 100 + 1 + 150 = 251 characters, with each component still below the usual 255-byte limit of
    // a file name.
    const std::string name = directory + "/" + std::string(150, 'n');
    std::filesystem::create_directory(m.dir.path() / directory);
    m.dir.Write(name, "found\r\n");
    pc::dos::TextFile text;
    bool found = false;
    ASSERT_EQ(m.pc.dos.Execute([&] { found = input::OpenTextSearched(m.pc.dos, "", text, name); }),
              0);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.pc.dos.ReadTextLine(text), "found");

    // One character longer than the file that exists: a lookup that cut the name to 251 characters
    // would find that file and answer true.
    const std::string missing = name + "x";
    pc::dos::TextFile other;
    ASSERT_EQ(
        m.pc.dos.Execute([&] { found = input::OpenTextSearched(m.pc.dos, "", other, missing); }),
        0);
    EXPECT_FALSE(found);
    EXPECT_EQ(m.console.output(),
              "\nThere is no file >>" + missing + "<<. Spell the name correctly, please.\n");
}

TEST(OpenTextSearched, FileThatCannotBeOpenedIsARunTimeError) {
    test::MemoryMachineFixture m;
    // The file is there, so the failure comes from opening it and must not be reported as a
    // missing file.
    m.files.Add("sky.cam", {'x'});
    m.files.FailOpen("sky.cam", pc::dos::DosError::kTooManyOpenFiles);
    pc::dos::TextFile text;
    EXPECT_EQ(m.pc.dos.Execute([&] { input::OpenTextSearched(m.pc.dos, "", text, "sky.cam"); }), 4);
    EXPECT_EQ(m.console.error(), "Runtime error 4 at OpenTextSearched.\n");
}

TEST(OpenTextSearched, MessageThatCannotBeWrittenIsARunTimeError) {
    test::MachineFixture m;
    // No file was made, so the lookup has to print its message, and that write is what fails.
    m.console.fail_writes = true;
    pc::dos::TextFile text;
    EXPECT_EQ(m.pc.dos.Execute([&] { input::OpenTextSearched(m.pc.dos, "", text, "sky.cam"); }),
              101);
    EXPECT_EQ(m.console.error(), "Runtime error 101 at OpenTextSearched.\n");
}

}  // namespace
