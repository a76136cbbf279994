// The title of the program's window: "greyview", and once an image is open "greyview — NAME",
// NAME being the file name of the image without its folders. A title is UTF-8 text: a byte of
// the name that does not belong to a well-formed UTF-8 sequence shows as the replacement
// character U+FFFD, and a control character as "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/posix.h"

namespace host {

inline constexpr const char* kProgramTitle = "greyview";

// The length of the well-formed UTF-8 sequence that starts `text`, or 0 when it starts with a
// byte that cannot (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF,
// cut short).
inline std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

inline std::string WindowTitle(std::string_view image_path) {
    std::string title = kProgramTitle;
    if (image_path.empty()) return title;
    std::string_view name = SplitPath(image_path).name;
    title += " \u2014 ";
    while (!name.empty()) {
        const std::size_t length = Utf8SequenceLength(name);
        if (length == 0) {
            title += "\uFFFD";
            name.remove_prefix(1);
        } else if (length == 1 && (static_cast<unsigned char>(name[0]) < 0x20 || name[0] == 0x7F)) {
            title += '?';
            name.remove_prefix(1);
        } else {
            title.append(name.substr(0, length));
            name.remove_prefix(length);
        }
    }
    return title;
}

}  // namespace host
