// Rows of camera image files, raw and delta-coded, through the row reader on real files.
#include "input/row_reader.h"

#include <cstdint>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/camera_file.h"

namespace {

TEST(CameraFileBuilder, CodesDeltasAndEscapesAsCamerasDo) {
    const std::vector<std::uint16_t> pixels = {100, 101, 100, 4660, 0, 65535, 0};
    EXPECT_THAT(test::DeltaCode(pixels), testing::ElementsAre(0x64, 0x00, 0x01, 0xFF, 0x80, 0x34,
                                                              0x12, 0x80, 0x00, 0x00, 0xFF, 0x01));
}

TEST(CameraFileBuilder, PadsTheHeaderTo2048BytesBeforeTheRows) {
    test::CameraFile image;
    image.Size(2, 1).Row({0x0102, 0x0304});
    const auto bytes = image.Bytes();
    ASSERT_EQ(bytes.size(), 2048u + 4);
    const std::string text(bytes.begin(), bytes.begin() + 48);
    EXPECT_EQ(text.substr(0, 46), "greyview test image\r\nWidth = 2 \r\nHeight = 1 \r\n");
    EXPECT_EQ(bytes[46], test::kCtrlZ);
    EXPECT_EQ(bytes[2047], test::kCtrlZ);
    EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin() + 2048, bytes.end()),
                testing::ElementsAre(0x02, 0x01, 0x04, 0x03));
}

}  // namespace
