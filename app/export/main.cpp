// greyview-export: writes camera image files, and FITS files of the viewer's own reading, as
// standard FITS files that today's tools read, through the same modules the viewer reads with.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <getopt.h>
#include <malloc.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "app/export/batch.h"
#include "app/export/image_export.h"
#include "host/cores.h"
#include "host/fd_console.h"
#include "host/stop_signals.h"

namespace {

constexpr int kUsageError = 2;

constexpr char kHelp[] =
    "Usage: greyview-export [OPTIONS] IMAGE...\n"
    "Write each IMAGE (a camera image file, raw or compressed, or a FITS file as greyview reads\n"
    "it) as a standard FITS file: unsigned 16-bit pixels (BITPIX 16, BZERO 32768), the values\n"
    "greyview sees, its top row last as FITS viewers expect. Names are looked up as greyview\n"
    "looks them up: a name without a point is also tried with .fit.\n"
    "\n"
    "  -o, --output DIR   write into DIR, made when missing (default: beside each image)\n"
    "  -f, --force        replace existing output files\n"
    "  -u, --update       replace an existing output only when it is older than its image,\n"
    "                     and skip the image otherwise\n"
    "  -j, --jobs N       convert N images at once (default: the number of cores)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Each output is the image's name with its extension replaced by .fits. It is written as a\n"
    "hidden .part file beside its place, flushed to disk and moved into place when whole; an\n"
    "existing file is never replaced without --force or --update, and never when it is one of\n"
    "the images, a device, a FIFO, a socket, a link or a folder. Skipped, with the reason: a\n"
    "standard FITS file already, a file that is neither a FITS file nor a camera image file with\n"
    "Width and Height, an image with no pixels or no pixel data.\n"
    "\n"
    "Exit status: 0 when every image was converted or skipped, 1 when any failed, 2 for a usage\n"
    "error, 128 + N when signal N stopped the run (the files in progress are removed).\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "greyview-export: %s\nTry 'greyview-export --help' for more.\n",
                 message.c_str());
    return kUsageError;
}

// A whole positive decimal number of at most four digits.
bool ParseJobs(const char* text, unsigned& jobs) {
    const std::string digits = text;
    if (digits.empty() || digits.size() > 4) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    jobs = static_cast<unsigned>(std::stoul(digits));
    return jobs > 0;
}

// The option that stopped getopt_long, as typed: "-z" for a short one (in a cluster too),
// "--name" for a long one (without "=value").
std::string OffendingOption(char** argv) {
    const std::string typed = argv[optind - 1];
    if (typed.starts_with("--")) return exporter::EscapedText(typed.substr(0, typed.find('=')));
    return exporter::EscapedText(std::string("-") + static_cast<char>(optopt));
}

// The options, into `options`; the exit status of a usage error, if there is one.
std::optional<int> ParseOptions(int argc, char** argv, exporter::BatchOptions& options) {
    const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},
        {"update", no_argument, nullptr, 'u'},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool force = false;
    bool update = false;
    opterr = 0;
    for (;;) {
        int index = 0;
        const int c = ::getopt_long(argc, argv, ":o:fuj:hV", long_options, &index);
        if (c == -1) break;
        switch (c) {
        case 'o':
            options.output_folder = optarg;
            if (options.output_folder.empty()) return UsageError("-o wants a folder, not ''");
            break;
        case 'f': force = true; break;
        case 'u': update = true; break;
        case 'j':
            if (!ParseJobs(optarg, options.jobs)) {
                return UsageError("-j wants a number from 1 to 9999, not '" +
                                  exporter::EscapedText(optarg) + "'");
            }
            break;
        case 'h': std::fputs(kHelp, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
        case 'V':
            std::printf("greyview-export %s\n", GREYVIEW_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ':': return UsageError("option '" + OffendingOption(argv) + "' wants a value");
        default:
            // A long option given a value it does not take is known by its letter.
            if (optopt != 0 && std::string_view(argv[optind - 1]).starts_with("--")) {
                return UsageError("option '" + OffendingOption(argv) + "' takes no value");
            }
            return UsageError("unknown option '" + OffendingOption(argv) + "'");
        }
    }
    if (force && update) return UsageError("--force and --update exclude each other");
    options.when_taken = force    ? exporter::WhenTaken::kReplace
                         : update ? exporter::WhenTaken::kReplaceOlder
                                  : exporter::WhenTaken::kFail;
    return std::nullopt;
}

// Makes the output folder, with the folders above it, when it is missing; the exit status when
// it cannot be had.
std::optional<int> MakeOutputFolder(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info = {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::nullopt;
    const std::string reason = error ? error.message() : "not a folder";
    std::fprintf(stderr, "greyview-export: cannot make the output folder %s: %s\n",
                 exporter::EscapedText(folder).c_str(), reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    host::GuardStandardDescriptors();
    // Every conversion takes a few blocks of about a megabyte (the emulated PC's state, the rows,
    // the piece of pixels being written). Kept on the heap and reused, they cost no fresh pages to
    // be faulted in and zeroed, nor unmappings that interrupt every other thread, for each image.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Before the threads start, so that all of them keep the stop signals blocked.
    host::StopSignals stop_signals;

    exporter::BatchOptions options;
    options.jobs = host::UsableCores();
    if (const std::optional<int> refused = ParseOptions(argc, argv, options)) return *refused;
    std::vector<std::string> names(argv + optind, argv + argc);
    if (names.empty()) return UsageError("no IMAGE given");
    if (const std::optional<int> refused = MakeOutputFolder(options.output_folder)) {
        return *refused;
    }
    options.progress_bar = ::isatty(2) == 1;
    return exporter::RunBatch(names, options, stop_signals);
}
