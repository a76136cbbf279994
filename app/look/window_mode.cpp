#include "app/look/window_mode.h"

#include <cstdio>

#include "app/look/window_content.h"
#include "host/look_window.h"

namespace lookapp {

int RunWindow(const WindowOptions& options, StandardReading* standard,
              host::StopSignals& stop_signals) {
    // An image that cannot be read is said on standard error as well as in the status line;
    // the reading's note about a plain FITS file goes to standard error only.
    const auto read = [&options, standard](const std::string& path, bool left_in_file,
                                           std::string& why) {
        ReadingOptions reading_options = options.reading;
        reading_options.plain_left_in_file = left_in_file;
        Reading reading = ReadImage(path, reading_options, standard);
        if (!reading.note.empty())
            std::fprintf(stderr, "greyview-look: %s: %s\n", path.c_str(), reading.note.c_str());
        if (!reading.image) {
            why = reading.reason;
            std::fprintf(stderr, "greyview-look: %s: %s\n", path.c_str(), why.c_str());
        }
        return std::move(reading.image);
    };
    const ImageLoader load = [&read](const std::string& path, std::string& why) {
        return read(path, false, why);
    };
    // The first picture is drawn straight from a plain image's file, as --png draws it; the
    // image is read whole and its pyramid built once that picture is shown.
    const ImageLoader first_load = [&read](const std::string& path, std::string& why) {
        return read(path, true, why);
    };
    WindowContent content(options.names, load,
                          {.stretch = options.picture.stretch,
                           .limits = options.picture.limits,
                           .invert = options.picture.invert},
                          options.picture.threads, first_load);
    std::string why;
    const host::LookWindowEnd end = host::RunLookWindow(
        content, {.watch_folder = options.watch_folder, .stop_fd = stop_signals.fd()}, why);
    switch (end) {
    case host::LookWindowEnd::kQuit: return 0;
    case host::LookWindowEnd::kStopped: {
        const int signal_number = stop_signals.Received();
        return signal_number != 0 ? 128 + signal_number : 1;
    }
    case host::LookWindowEnd::kFailed: break;
    }
    std::fprintf(stderr, "greyview-look: no window: %s; --png writes the pictures\n", why.c_str());
    return 1;
}

}  // namespace lookapp
