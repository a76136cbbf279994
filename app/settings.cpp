/*
 * Turns environment variables into one Settings value, driven by a table that pairs each name with
 * a function that checks the text and stores it. ReadSettings first puts in the default thread
 * count, then walks the table in order, skipping unset or empty variables and writing a warning
 * for each refused value. The display check comes last because it depends on what the table left
 * in the window choice. Access to the environment goes only through `lookup`, so a caller can
 * supply its own.
 */
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/zoom_choice.h"
#include "host/cores.h"

namespace app {

namespace {

// A variable: its name, and what a value set for it does to the settings; a value it does not
// take answers the rest of the warning, after "greyview: NAME=VALUE ".
struct Variable {
    const char* name;
    // An empty result means the value was taken. The warnings are views of string literals, so
    // they stay valid after the call returns. Each row refuses before it assigns, which leaves the
    // earlier setting in force.
    std::optional<std::string_view> (*take)(std::string_view value, Settings& settings);
};

// The most threads GREYVIEW_THREADS may ask for.
constexpr unsigned kMaxThreads = 1024;

constexpr std::array<Variable, 7> kVariables = {{
    {"GREYVIEW_FITS",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         if (value != "standard" && value != "original") {
             return "is neither original nor standard: the original reading is used";
         }
         settings.standard_fits = value == "standard";
         return std::nullopt;
     }},
    {"GREYVIEW_SCREEN",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         using Window = host::ScreenSettings::Window;
         if (value != "window" && value != "none") {
             return "is neither window nor none; taken as unset";
         }
         settings.screen.window = value == "window" ? Window::kAlways : Window::kNever;
         return std::nullopt;
     }},
    {"GREYVIEW_CAPTURE",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         // Any non-empty text is accepted; the path is not checked here.
         settings.screen.capture = value;
         return std::nullopt;
     }},
    {"GREYVIEW_BGI_DIR",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         settings.driver_folder = value;
         return std::nullopt;
     }},
    {"GREYVIEW_ZOOM",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         if (!core::ReadZoomSetting(value, settings.build)) {
             return "is neither a number from 1 to 181 nor fit; taken as unset";
         }
         return std::nullopt;
     }},
    {"GREYVIEW_THREADS",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         constexpr std::string_view kRefused =
             "is not a number from 1 to 1024; the cores available are used";
         unsigned threads = 0;
         for (const char c : value) {
             if (c < '0' || c > '9') return kRefused;
             threads = threads * 10 + static_cast<unsigned>(c - '0');
             // Checked after every digit, so threads is at most 1024 before the next
             // multiplication: "1024" passes through 1, 10, 102 and 1024 and is taken, while
             // "99999" stops at 9999. Leading zeros are harmless: "008" gives 8.
             if (threads > kMaxThreads) return kRefused;  // nor can a long number overflow
         }
         // Catches "0" and "00", which pass the digit loop.
         if (threads < 1) return kRefused;
         settings.build.Threads = threads;
         return std::nullopt;
     }},
    {"GREYVIEW_QUIET",
     [](std::string_view value, Settings& settings) -> std::optional<std::string_view> {
         if (value != "1" && value != "0") return "is neither 1 nor 0; taken as unset";
         settings.quiet = value == "1";
         return std::nullopt;
     }},
}};

}  // namespace

Settings ReadSettings(const std::function<const char*(const char*)>& lookup,
                      pc::dos::Console& console) {
    Settings settings;
    // Must come before the table loop, or it would overwrite a count taken from GREYVIEW_THREADS.
    settings.build.Threads = host::UsableCores();
    const auto set = [&](const char* name) {
        const char* value = lookup(name);
        return value != nullptr && *value != '\0';
    };
    for (const Variable& variable : kVariables) {
        // Also keeps a null pointer from reaching the string_view below, which cannot be built
        // from one.
        if (!set(variable.name)) continue;
        const std::string_view value = lookup(variable.name);
        if (const auto warning = variable.take(value, settings)) {
            console.WriteError("greyview: " + std::string(variable.name) + "=" +
                               std::string(value) + " " + std::string(*warning) + "\n");
        }
    }
    // Without a display to reach, a window is not even tried: the attempt would only cost time
    // and leave the video system's complaints on standard error.
    if (settings.screen.window == host::ScreenSettings::Window::kIfAvailable && !set("DISPLAY") &&
        !set("WAYLAND_DISPLAY")) {
        settings.screen.window = host::ScreenSettings::Window::kNever;
    }
    return settings;
}

}  // namespace app
