// greyview-look: the quick-look of today for the camera's image files and every FITS file, on
// greyview's own readers: a window, or PNG pictures and thumbnails without one.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/look/batch.h"
#include "app/look/decoder_reading.h"
#include "app/look/picture.h"
#include "app/look/reading.h"
#include "app/look/window_mode.h"
#include "host/cores.h"
#include "host/fd_console.h"
#include "host/stop_signals.h"

namespace {

// Also the status when the output folder cannot be made, as main reports that through UsageError
// too.
constexpr int kUsageError = 2;

// The option loop in main is the other half of this text: an option added there, or a default or
// range changed, must be changed here as well. It is printed by fputs, so a percent sign in it
// needs no doubling.
constexpr char kHelp[] =
    "Usage: greyview-look [OPTIONS] IMAGE...           show the images in a window\n"
    "       greyview-look --watch DIR [OPTIONS]        show each new image written into DIR\n"
    "       greyview-look --png OUT.png [OPTIONS] IMAGE   write the picture as a PNG\n"
    "       greyview-look --png -o DIR [OPTIONS] IMAGE... write DIR/NAME.png for each image\n"
    "       greyview-look --thumbnail SIZE IN OUT      a thumbnail of at most SIZE pixels\n"
    "Shows camera image files and FITS files, the DOS-era ones and standard ones, as physical\n"
    "values: shrunk by averaging, between limits, through a stretch.\n"
    "\n"
    "  --limits L       zscale (default), percent:LO,HI (percent: 0.25,99.75), minmax,\n"
    "                   header (a camera file's Background to Background + Range), or LOW,HIGH\n"
    "  --stretch S      linear (default), sqrt, log, asinh or histeq\n"
    "  --invert         white for black\n"
    "  --fits F         auto (default): each FITS file read the way it is written; standard or\n"
    "                   original force the standard reading or greyview's own\n"
    "  --hdu N          standard FITS: the image in HDU N (1 = primary; default the first image)\n"
    "  --plane N        standard FITS: plane N of a cube (default 1)\n"
    "  --png OUT.png    write the picture of the one IMAGE to OUT.png, no window\n"
    "  -o, --output DIR with --png: write one NAME.png per image into DIR (made when missing)\n"
    "  --size WxH       fit the pictures inside W x H pixels, aspect kept (never enlarged)\n"
    "  --bits B         8 (default) or 16 bits per pixel in the PNG\n"
    "  -j, --jobs N     with -o: N images at once (default: the number of cores)\n"
    "  -f, --force      replace existing PNG files\n"
    "  --thumbnail SIZE IN OUT   the desktop's thumbnailer: IN fitted inside SIZE x SIZE into OUT\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "In the window: wheel or + - zoom, drag or arrows pan, f fit, 1 one to one, s stretch,\n"
    "l limits, i invert, Page Down/Space and Page Up/Backspace next and previous, Home End,\n"
    "b blink, h header, q or Esc quit.\n"
    "\n"
    "A PNG is written under a temporary name and moved into place when whole, never over\n"
    "anything but a regular file, nor over an existing one without --force. An image that\n"
    "cannot be read is one line 'greyview-look: NAME: REASON' and is skipped.\n"
    "\n"
    "Exit status: 0 when every image was shown or written, 1 when any failed, 2 for a usage\n"
    "error, 128 + N when signal N stopped the run.\n";

// Hands back the exit status instead of exiting, so that main reports and leaves in one return.
// The message is an argument of the format, not the format itself, so percent signs in what the
// user typed are printed as they stand.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "greyview-look: %s\nTry 'greyview-look --help' for more.\n",
                 message.c_str());
    return kUsageError;
}

// A whole decimal number from `low` to `high`.
bool ParseCount(std::string_view text, std::uint32_t low, std::uint32_t high,
                std::uint32_t& value) {
    // Nine digits at most keep n at 999999999 or below, which 32 bits hold, so the sum in the loop
    // cannot overflow. Leading zeros count as digits: 0000000001 is refused for its length.
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t n = 0;
    for (const char c : text) {
        // Signs, blanks and points are refused too: neither '+5' nor '1.5' is a count.
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // `value` is written only past this test, so a refused text leaves the caller's number as it
    // was.
    if (n < low || n > high) return false;
    value = n;
    return true;
}

// "WxH", both from 1 to 65535.
bool ParseSize(std::string_view text, std::uint32_t& width, std::uint32_t& height) {
    // Split at the first small x: '800x600' gives 800 and 600, while '800x600x2' leaves '600x2'
    // for the height, which fails at its own x. The width may already be set when the height
    // fails, so a caller must use neither after false; main quits then.
    const auto x = text.find('x');
    return x != std::string_view::npos && ParseCount(text.substr(0, x), 1, 65535, width) &&
           ParseCount(text.substr(x + 1), 1, 65535, height);
}

// Compares the last four characters whatever their case, so OUT.PNG passes.
bool EndsWithPng(std::string_view name) {
    // At least one character must stand before the ending, so '.png' alone is refused.
    if (name.size() < 5) return false;
    std::string tail(name.substr(name.size() - 4));
    // tolower is defined only for unsigned char values and EOF; without the cast, a byte above 127
    // in a UTF-8 name could reach it as a negative number.
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

// What the command line asked for. Options may come in any order, so main's loop only fills this
// in, and the checks of which ones go together wait until the loop is done.
struct Command {
    lookapp::ReadingOptions reading;
    lookapp::PictureOptions picture;
    std::string png;            // --png OUT.png
    bool png_batch = false;     // --png without OUT
    std::string output_folder;  // -o
    std::string watch_folder;   // --watch
    bool force = false;
    // 0 means -j was not given, which no typed value can mean, as the option takes 1 to 9999; a
    // batch then runs as many jobs as there are usable cores.
    unsigned jobs = 0;
    bool thumbnail = false;
    std::uint32_t thumbnail_size = 0;
    std::vector<std::string> names;
};

// Makes `folder` when it is missing, with its parents; answers why not, or an empty text.
std::string MakeFolder(const std::string& folder) {
    // An existing folder is accepted without any mkdir, and anything else of that name is refused
    // before a parent is made. stat follows links, so a link to a folder counts as one.
    struct stat info = {};
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? "" : "not a folder";
    std::string made;
    std::size_t from = 0;
    while (from <= folder.size()) {
        // Each round makes one longer prefix: 'a/b/c' gives 'a', 'a/b', then 'a/b/c'. After the
        // last piece `from` is set past the end of the text, which ends the loop.
        const auto slash = folder.find('/', from);
        made = folder.substr(0, slash);
        from = slash == std::string::npos ? folder.size() + 1 : slash + 1;
        // The prefix before the first slash of an absolute path is empty, and mkdir would fail on
        // it.
        if (made.empty() || made == "." || made == "..") continue;
        // A prefix that exists is the usual case, and another process may make one at the same
        // moment, so EEXIST is no error here. It may also mean a plain file in the way; the next
        // mkdir or the stat after the loop finds that out.
        if (::mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) return std::strerror(errno);
    }
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "not a folder";
    return "";
}

// After a reading a stop signal ended: 128 + the signal.
int Stopped(host::StopSignals& stop_signals) {
    // Signal 2 gives 130 and signal 15 gives 143, as shells report it. With no signal on record
    // the run still counts as failed.
    const int signal_number = stop_signals.Received();
    return signal_number != 0 ? 128 + signal_number : 1;
}

// The reading of an image drawn once: a plain 16-bit image is left in its file and read as it is
// drawn, through a little memory instead of all of its own.
lookapp::ReadingOptions OncePicture(lookapp::ReadingOptions options) {
    // `options` is a copy, so the command keeps its own setting. The flag reaches only the
    // standard reading: greyview's own readers are given just the choice of --fits and load every
    // row.
    options.plain_left_in_file = true;
    return options;
}

// Needs exactly two names, IN and OUT, which main checks before the call. Unlike OnePicture it
// prints no reading notes, only failures.
int Thumbnail(const Command& command, lookapp::StandardReading* standard,
              host::StopSignals& stop_signals) {
    const std::string& in = command.names[0];
    const std::string& out = command.names[1];
    lookapp::Reading reading = lookapp::ReadImage(in, OncePicture(command.reading), standard);
    // Tested before the missing image: a stopped reading has no image either, and would otherwise
    // be reported as unreadable instead of ending with the signal's status.
    if (reading.stopped) return Stopped(stop_signals);
    if (!reading.image) {
        std::fprintf(stderr, "greyview-look: %s: %s\n", in.c_str(), reading.reason.c_str());
        return reading.stopped ? Stopped(stop_signals) : 1;
    }
    // The command is const, so the square fit goes into a copy and overrides any --size. With SIZE
    // 256 a 1024 x 512 image becomes 256 x 128.
    lookapp::PictureOptions picture = command.picture;
    picture.fit_width = command.thumbnail_size;
    picture.fit_height = command.thumbnail_size;
    // The caller names a fresh place for the thumbnail: whatever regular file stands there is
    // replaced.
    const std::string error = lookapp::WritePicture(*reading.image, picture, out, true);
    if (!error.empty()) {
        std::fprintf(stderr, "greyview-look: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

// Needs exactly one name, which main checks before the call. Notes go to stderr and leave the exit
// status alone; only a missing image, a stop or a failed write changes it.
int OnePicture(const Command& command, lookapp::StandardReading* standard,
               host::StopSignals& stop_signals) {
    const std::string& name = command.names[0];
    lookapp::Reading reading = lookapp::ReadImage(name, OncePicture(command.reading), standard);
    if (reading.stopped) return Stopped(stop_signals);
    // Printed before the image is tested, since a reading can carry both a note and a reason: a
    // file passed on to the standard reading for its byte order may still be refused there.
    if (!reading.note.empty())
        std::fprintf(stderr, "greyview-look: %s: %s\n", name.c_str(), reading.note.c_str());
    if (!reading.image) {
        std::fprintf(stderr, "greyview-look: %s: %s\n", name.c_str(), reading.reason.c_str());
        return 1;
    }
    // WritePicture falls back to zscale without telling its caller, so the user has to be told
    // here.
    if (lookapp::LacksHeaderLevels(*reading.image, command.picture.limits))
        std::fprintf(stderr, "greyview-look: %s: %s\n", name.c_str(), lookapp::kNoHeaderLevels);
    const std::string error =
        lookapp::WritePicture(*reading.image, command.picture, command.png, command.force);
    if (error.empty()) return 0;
    // The hint about --force hangs on the exact text 'it exists'; rewording that error where it is
    // made would silently drop the hint.
    std::fprintf(stderr, "greyview-look: cannot write %s: %s%s\n", command.png.c_str(),
                 error.c_str(), error == "it exists" ? " (--force replaces it)" : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with an error the code
    // can test, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    host::GuardStandardDescriptors();
    // Before any thread starts, so that all of them keep the stop signals blocked.
    host::StopSignals stop_signals;
    // A reading stuck inside a library past a stop signal ends the process.
    stop_signals.EndStuckRunAfter(2000);

    Command command;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Arguments are taken from left to right and the first wrong one ends the run, so --help after
    // a bad option is never reached. When an option that takes a value is repeated, the last one
    // holds.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the option's value and moves `i` past it, even when it starts
        // with '-', so that limits such as '-5,100' can be given. `arg` still names the option
        // afterwards, as it was bound before `i` moved.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            // stdout may be buffered, so a full disk or a closed pipe may show only at the flush;
            // the status follows that.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("greyview-look %s\n", GREYVIEW_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--png") {
            // The next argument is taken as OUT.png unless it starts with '-'. So '--png a.fit -o
            // DIR' is refused for its ending, while '--png -o DIR a.fit' starts a batch.
            if (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
                command.png = args[++i];
                if (!EndsWithPng(command.png))
                    return UsageError("--png wants OUT.png, or -o DIR, not '" + command.png + "'");
            } else {
                command.png_batch = true;
            }
        } else if (arg == "-o" || arg == "--output") {
            if (!value(command.output_folder))
                return UsageError("option '" + arg + "' wants a value");
        } else if (arg == "--watch") {
            if (!value(command.watch_folder))
                return UsageError("option '" + arg + "' wants a value");
        } else if (arg == "-j" || arg == "--jobs") {
            std::uint32_t jobs = 0;
            if (!value(v) || !ParseCount(v, 1, 9999, jobs))
                return UsageError("-j wants a number from 1 to 9999");
            command.jobs = jobs;
        } else if (arg == "--size") {
            if (!value(v) || !ParseSize(v, command.picture.fit_width, command.picture.fit_height))
                return UsageError("--size wants WxH, each from 1 to 65535");
        } else if (arg == "--bits") {
            if (!value(v) || (v != "8" && v != "16")) return UsageError("--bits wants 8 or 16");
            command.picture.bits = v == "16" ? 16 : 8;
        } else if (arg == "--limits") {
            // A missing value and one that does not parse both end up as nullopt and share one
            // message.
            const auto limits = value(v) ? look::ParseLimits(v) : std::nullopt;
            if (!limits)
                return UsageError(
                    "--limits wants zscale, percent:LO,HI, minmax, header or LOW,HIGH");
            command.picture.limits = *limits;
        } else if (arg == "--stretch") {
            const auto stretch = value(v) ? look::ParseStretch(v) : std::nullopt;
            if (!stretch) return UsageError("--stretch wants linear, sqrt, log, asinh or histeq");
            command.picture.stretch = *stretch;
        } else if (arg == "--invert") {
            command.picture.invert = true;
        } else if (arg == "--fits") {
            if (!value(v)) return UsageError("--fits wants auto, standard or original");
            if (v == "auto") {
                command.reading.fits = lookapp::FitsChoice::kAuto;
            } else if (v == "standard") {
                command.reading.fits = lookapp::FitsChoice::kStandard;
            } else if (v == "original") {
                command.reading.fits = lookapp::FitsChoice::kOriginal;
            } else {
                return UsageError("--fits wants auto, standard or original");
            }
        } else if (arg == "--hdu") {
            if (!value(v) || !ParseCount(v, 1, 99999, command.reading.hdu))
                return UsageError("--hdu wants a number from 1");
        } else if (arg == "--plane") {
            // The upper bound is the largest number of nine digits, the most ParseCount accepts.
            if (!value(v) || !ParseCount(v, 1, 999999999, command.reading.plane))
                return UsageError("--plane wants a number from 1");
        } else if (arg == "-f" || arg == "--force") {
            command.force = true;
        } else if (arg == "--thumbnail") {
            // Only SIZE is taken here. IN and OUT arrive as ordinary names, so other options may
            // stand between them, and their number is checked after the loop.
            command.thumbnail = true;
            if (!value(v) || !ParseCount(v, 1, 65535, command.thumbnail_size))
                return UsageError("--thumbnail wants SIZE IN OUT, SIZE from 1 to 65535");
        } else if (arg == "--") {
            // Everything after '--' is a name, which lets in files whose names start with '-'.
            // When '--' comes last the range is empty.
            command.names.insert(command.names.end(),
                                 args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
            break;
        } else if (arg.starts_with("-") && arg != "-") {
            // Must stay behind the known options, as it catches whatever else starts with '-'. A
            // lone '-' goes on as a name.
            return UsageError("unknown option '" + arg + "'");
        } else {
            command.names.push_back(arg);
        }
    }

    // The standard reading: the decoder process of this installation, or, without one, a
    // reading that says why there is none.
    // One picture at a time is read and drawn with every core; a batch one image per thread.
    command.picture.threads = command.png_batch || command.thumbnail ? 1 : host::UsableCores();
    std::string why;
    const std::string decoder_path = host::FitsDecoder::Locate(why);
    // Takes the thread count, so that must be settled before this line. It is built even when no
    // decoder was found, but is then not the one chosen below.
    lookapp::DecoderReading decoder(decoder_path, &stop_signals, command.picture.threads);
    lookapp::NoStandardReading no_decoder(why);
    // The cast gives both branches one pointer type. Both objects live in main, so the pointer
    // holds until the run is over.
    lookapp::StandardReading* standard =
        decoder_path.empty() ? static_cast<lookapp::StandardReading*>(&no_decoder) : &decoder;
    // The modes are tried in a fixed order: thumbnail, one PNG, batch, window. The first that was
    // asked for returns, so the checks further down can count on the earlier ones being out.
    if (command.thumbnail) {
        if (command.names.size() != 2) return UsageError("--thumbnail wants SIZE IN OUT");
        return Thumbnail(command, standard, stop_signals);
    }
    if (!command.png.empty()) {
        if (command.names.size() != 1)
            return UsageError("--png OUT.png takes one IMAGE; --png -o DIR takes many");
        if (!command.output_folder.empty())
            return UsageError("--png takes OUT.png or -o DIR, not both");
        return OnePicture(command, standard, stop_signals);
    }
    if (command.png_batch) {
        if (command.output_folder.empty()) return UsageError("--png wants OUT.png or -o DIR");
        if (command.names.empty()) return UsageError("no IMAGE given");
        // Comes after the other checks, so that a wrong command line leaves no new folder behind.
        if (const std::string error = MakeFolder(command.output_folder); !error.empty())
            return UsageError("-o " + command.output_folder + ": " + error);
        // The progress bar is drawn only when stderr is a terminal, which keeps it out of logs and
        // pipes.
        lookapp::BatchOptions options{
            .output_folder = command.output_folder,
            .force = command.force,
            .jobs = command.jobs != 0 ? command.jobs : host::UsableCores(),
            .progress_bar = ::isatty(2) == 1,
            .reading = command.reading,
            .picture = command.picture};
        return lookapp::RunBatch(command.names, options, standard, stop_signals);
    }
    // Only the window is left at this point, and it writes no files and runs no jobs.
    if (!command.output_folder.empty() || command.jobs != 0)
        return UsageError("-o and -j go with --png");
    // A watched folder is enough by itself, as its images may still be to come.
    if (command.names.empty() && command.watch_folder.empty()) return UsageError("no IMAGE given");
    return lookapp::RunWindow({.names = command.names,
                               .watch_folder = command.watch_folder,
                               .reading = command.reading,
                               .picture = command.picture},
                              standard, stop_signals);
}
