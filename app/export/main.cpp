// greyview-export: writes camera image files, and FITS files of the viewer's own reading, as
// standard FITS files that today's tools read, through the same modules the viewer reads with.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/export/batch.h"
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
    "  -o, --output DIR   write into DIR (default: beside each image)\n"
    "  -f, --force        replace existing output files\n"
    "  -j, --jobs N       convert N images at once (default: the number of cores)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Each output is the image's name with its extension replaced by .fits. It is written under a\n"
    "temporary name and moved into place when whole; an existing file is never replaced without\n"
    "--force. An image with no pixels is skipped.\n"
    "\n"
    "Exit status: 0 when every image was converted or skipped, 1 when any failed, 2 for a usage\n"
    "error, 128 + N when signal N stopped the run (the files in progress are removed).\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "greyview-export: %s\nTry 'greyview-export --help' for more.\n",
                 message.c_str());
    return kUsageError;
}

unsigned CoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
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

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    host::GuardStandardDescriptors();
    // Every conversion takes a few blocks of about a megabyte (the emulated PC's state, the rows,
    // the file in memory). Kept on the heap and reused, they cost no fresh pages to be faulted
    // in and zeroed, nor unmappings that interrupt every other thread, for each image.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Before the threads start, so that all of them keep the stop signals blocked.
    host::StopSignals stop_signals;

    exporter::BatchOptions options;
    options.jobs = CoreCount();
    const option long_options[] = {
        {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},   {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (;;) {
        int index = 0;
        const int c = ::getopt_long(argc, argv, ":o:fj:hV", long_options, &index);
        if (c == -1) break;
        switch (c) {
        case 'o': options.output_folder = optarg; break;
        case 'f': options.force = true; break;
        case 'j':
            if (!ParseJobs(optarg, options.jobs)) {
                return UsageError(std::string("-j wants a number from 1 to 9999, not '") + optarg +
                                  "'");
            }
            break;
        case 'h': std::fputs(kHelp, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
        case 'V':
            std::printf("greyview-export %s\n", GREYVIEW_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' wants a value");
        default: return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    std::vector<std::string> names(argv + optind, argv + argc);
    if (names.empty()) return UsageError("no IMAGE given");
    if (!options.output_folder.empty()) {
        struct stat info = {};
        if (::stat(options.output_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return UsageError("-o " + options.output_folder + ": no such folder");
        }
    }
    options.progress_bar = ::isatty(2) == 1;
    return exporter::RunBatch(names, options, stop_signals);
}
