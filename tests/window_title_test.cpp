// The window's title: the program's name, and the file name of the image it shows.
#include "host/window/window_title.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/testing/case_name.h"

namespace {

// The table is the whole test: a row pairs a path with the title host::WindowTitle must give it,
// compared byte for byte, and the single test body serves all rows. The rows cover folders dropped
// from the name, valid UTF-8 kept, and malformed or control bytes replaced.
struct TitleCase {
    const char* name;
    std::string path;
    std::string title;
};

// Malformed text gets one U+FFFD per rejected byte, not per sequence: the surrogate ED A0 80
// becomes three marks.
const TitleCase kTitleCases[] = {
    {"NoImage", "", "greyview"},
    {"BareName", "galaxy.fit", "greyview \u2014 galaxy.fit"},
    {"FoldersLeftOut", "/data/night 1/sky.cam", "greyview \u2014 sky.cam"},
    {"Utf8Kept", "M\u00e4rz/\u00e9toile.fit", "greyview \u2014 \u00e9toile.fit"},
    {"FourByteSequenceKept", "\U0001F30C.fit", "greyview \u2014 \U0001F30C.fit"},
    {"Latin1ByteReplaced", "sky\xe9.fit", "greyview \u2014 sky\uFFFD.fit"},
    {"CutSequenceReplaced", "sky\xe2\x80", "greyview \u2014 sky\uFFFD\uFFFD"},
    {"OverlongReplaced", "\xc0\xaf", "greyview \u2014 \uFFFD\uFFFD"},
    {"SurrogateReplaced", "\xed\xa0\x80", "greyview \u2014 \uFFFD\uFFFD\uFFFD"},
    {"ControlsShownAsQuestionMarks", "a\nb\tc\x7f", "greyview \u2014 a?b?c?"},
};

class WindowTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(WindowTitleTest, MatchesTable) {
    EXPECT_EQ(host::WindowTitle(GetParam().path), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowTitleTest, testing::ValuesIn(kTitleCases), test::CaseName());

}  // namespace
