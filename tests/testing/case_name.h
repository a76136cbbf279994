// Names for the cases of parameterised tests, so that every test has a name a person can read
// and that stays the same from build to build.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace test {

// The case's own `name` member:
//     INSTANTIATE_TEST_SUITE_P(Table, FooTest, testing::ValuesIn(kFooCases), test::CaseName());
struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        return std::string(info.param.name);
    }
};

// "Raw" for false and "Compressed" for true: the two kinds of camera rows.
struct RawOrCompressedName {
    std::string operator()(const testing::TestParamInfo<bool>& info) const {
        return info.param ? "Compressed" : "Raw";
    }
};

// "camera_header" as "CameraHeader".
inline std::string PascalCase(std::string_view name) {
    std::string out;
    bool upper = true;
    for (const char ch : name) {
        if (ch == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch);
        upper = false;
    }
    return out;
}

}  // namespace test
