/*
 * Runs the FITS decoder as a separate process and hands back its picture as read-only shared
 * memory. DecodeFile opens a name and passes the descriptor to Decode, which looks at the first
 * bytes, starts the decoder with a pipe for its report and a memfd for the plane, and waits until
 * it has ended. The report is then checked against the size of the memfd, which is sealed and
 * mapped last. The resulting DecodedPlane owns both the mapping and the descriptor: header() reads
 * through the first, ReadPixels16 through the second.
 */
#include "host/fits_client/fits_decoder.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/module_loader.h"
#include "host/posix.h"
#include "host/real_files.h"

namespace host {

namespace {

using decoder::Answer;
using decoder::ReportProblem;

constexpr const char* kDecoderName = "greyview-fits-decoder";
// Nine bytes: the keyword padded to eight characters, then the equals sign. ReadStart compares
// exactly this many.
constexpr std::string_view kFitsStart = "SIMPLE  =";
// Descriptors at or above this are free for the moves into place in the decoder.
constexpr int kAboveTargets = 10;

// A result without a plane: the mapping stays null, so its pixel spans and header() come back
// empty.
DecodedPlane Said(DecodedPlane::Outcome outcome, std::string reason = {}) {
    DecodedPlane plane;
    plane.outcome = outcome;
    plane.reason = std::move(reason);
    return plane;
}

// What the first bytes say: FITS, gzip (the decoder looks inside), or neither.
enum class Start : std::uint8_t { kFits, kGzip, kOther, kReadError };

// Reads at offset 0 with pread, so the caller's file position does not move. A file shorter than
// nine bytes, even an empty one, is kOther unless its first two bytes are gzip's. On kReadError,
// errno still holds the cause for Decode's message.
Start ReadStart(int fd) {
    std::array<char, 9> start = {};
    ssize_t got = 0;
    do {
        got = ::pread(fd, start.data(), start.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Start::kReadError;
    if (got >= 2 && static_cast<unsigned char>(start[0]) == 0x1F &&
        static_cast<unsigned char>(start[1]) == 0x8B) {
        return Start::kGzip;
    }
    return got == 9 && std::string_view(start.data(), 9) == kFitsStart ? Start::kFits
                                                                       : Start::kOther;
}

// For signal 11 on Linux this gives "SIGSEGV, ", which Decode completes to "(SIGSEGV, signal 11)".
// A number without a name gives nothing, and the message then has the number alone.
std::string SignalName(int number) {
    const char* name = ::sigabbrev_np(number);
    return name != nullptr ? "SIG" + std::string(name) + ", " : std::string();
}

// The environment the decoder starts with: none, but for the sanitizers' settings in their
// builds, which let a signal end the decoder as it would unsanitized.
std::vector<std::string> DecoderEnvironment() {
    std::vector<std::string> environment;
    if constexpr (decoder::kSanitizedBuild) {
        environment.emplace_back(
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
            "detect_leaks=0");
    }
    return environment;
}

}  // namespace

DecodedPlane::~DecodedPlane() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapped_bytes_);
}

// Each exchange leaves the source with a null mapping, so its destructor does not unmap memory
// that now belongs to this object.
DecodedPlane::DecodedPlane(DecodedPlane&& other) noexcept
    : outcome(other.outcome),
      reason(std::move(other.reason)),
      report_(std::move(other.report_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      shared_(std::move(other.shared_)) {}

DecodedPlane& DecodedPlane::operator=(DecodedPlane&& other) noexcept {
    // Without this test a self-assignment would unmap the plane it is about to keep.
    if (this != &other) {
        if (mapping_ != nullptr) ::munmap(mapping_, mapped_bytes_);
        outcome = other.outcome;
        reason = std::move(other.reason);
        report_ = std::move(other.report_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

bool DecodedPlane::ReadPixels16(std::uint64_t first, std::span<std::uint16_t> pixels) const {
    if (report_.sample != FitsSample::kU16 || mapping_ == nullptr ||
        first + pixels.size() > std::uint64_t{report_.width} * report_.height) {
        return false;
    }
    auto* into = reinterpret_cast<unsigned char*>(pixels.data());
    const std::size_t bytes = pixels.size_bytes();
    std::size_t got = 0;
    while (got < bytes) {
        // The offset is in bytes: with `first` 100 and 50 bytes already read, the next read starts
        // at 250. pread may deliver less than asked, hence the loop; 0 means the memory ended
        // early and counts as a failure.
        const ssize_t n =
            ::pread(shared_.get(), into + got, bytes - got, static_cast<off_t>(first * 2 + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string_view DecodedPlane::header() const {
    // The cards follow the plane directly: for 100 x 50 samples of 16 bits they begin at byte
    // 10000. The view points into the mapping and is valid only as long as that is.
    if (mapping_ == nullptr) return {};
    return {static_cast<const char*>(mapping_) + decoder::PlaneBytes(report_),
            static_cast<std::size_t>(report_.header_bytes)};
}

std::string FitsDecoder::Locate(std::string& why) {
    const std::string missing = std::string("no FITS decoder ") + kDecoderName;
    std::string where;
    const std::vector<std::filesystem::path> places = ProgramPartPlaces(kDecoderName, where);
    if (places.empty()) {
        why = missing + ": the program's own path is unknown";
        return {};
    }
    for (const std::filesystem::path& place : places) {
        // The first place with an executable file wins, so the order ProgramPartPlaces gives is
        // the order of preference.
        if (::access(place.c_str(), X_OK) == 0) return place.string();
    }
    why = missing + " in " + where;
    return {};
}

DecodedPlane FitsDecoder::DecodeFile(std::string_view name, FitsRequest request,
                                     OpenedFiles* opened) const {
    pc::dos::DosError error = pc::dos::DosError::kNone;
    const UniqueFd fd(OpenRegularFile(AT_FDCWD, std::string(name), error, opened));
    // A file that cannot be opened is reported as kNotFits without a reason; `error` is not passed
    // on.
    if (fd.get() < 0) return Said(DecodedPlane::Outcome::kNotFits);
    return Decode(fd.get(), request);
}

DecodedPlane FitsDecoder::Decode(int fd, FitsRequest request) const {
    // Most files that are not FITS are turned away here, without the cost of starting a process.
    switch (ReadStart(fd)) {
    case Start::kReadError:
        return Said(DecodedPlane::Outcome::kReadError,
                    "the file could not be read (" + ErrnoText(errno) + ")");
    case Start::kOther: return Said(DecodedPlane::Outcome::kNotFits);
    case Start::kFits:
    case Start::kGzip: break;
    }
    // Takes its text from errno, so it has to be called before anything else can change errno.
    const auto failed = [](const std::string& what) {
        return Said(DecodedPlane::Outcome::kRefused, "the FITS decoder could not be started (" +
                                                         what + ": " + ErrnoText(errno) + ")");
    };
    // Every descriptor handed over is first put above the places it is moved to.
    const UniqueFd image(::fcntl(fd, F_DUPFD_CLOEXEC, kAboveTargets));
    // Sealing must be allowed at creation; without the flag the seals added after decoding would
    // be refused.
    const int memfd = ::memfd_create("greyview-plane", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Had the memfd landed on 3, moving the image to 3 in the child would overwrite it before it
    // was copied to 4. A copy at 10 or above cannot be hit that way.
    UniqueFd shared(memfd < 0 ? -1 : ::fcntl(memfd, F_DUPFD_CLOEXEC, kAboveTargets));
    if (memfd >= 0) ::close(memfd);
    int pipe_ends[2] = {-1, -1};
    if (image.get() < 0 || shared.get() < 0 || ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return failed("descriptors");
    }
    UniqueFd report_in(pipe_ends[0]);
    UniqueFd report_out(::fcntl(pipe_ends[1], F_DUPFD_CLOEXEC, kAboveTargets));
    ::close(pipe_ends[1]);
    if (report_out.get() < 0) return failed("descriptors");

    // Whatever the caller put into these two fields is overwritten.
    request.parent = ::getpid();
    request.threads = threads_;
    std::vector<std::string> arguments = decoder::RequestArguments(request);
    arguments.insert(arguments.begin(), kDecoderName);
    // argv points into the strings of `arguments`, so that vector must not change from here until
    // the spawn. The same holds for envp and `environment`.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = DecoderEnvironment();
    std::vector<char*> envp;
    for (std::string& setting : environment)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    // The child carries these actions out in the order they are added. dup2 clears close-on-exec
    // on the copies, so 1, 3 and 4 survive the exec. The closing of 5 and above comes last because
    // it also closes the sources the copies are made from.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report_out.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, image.get(), decoder::kImageFd);
    posix_spawn_file_actions_adddup2(&actions, shared.get(), decoder::kSharedFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, decoder::kSharedFd + 1);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, path_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process held a write end, the pipe would never report its end and the loop
    // below would not learn that the report is complete.
    report_out.Reset();
    if (spawned != 0) {
        // posix_spawn returns its error instead of setting errno, where `failed` looks for it.
        errno = spawned;
        return failed(path_);
    }

    // The report, until the decoder ends; a stop signal ends the decoder at once.
    std::vector<std::uint8_t> bytes;
    // 48 + 400 + 1 = 449 bytes, one more than the longest valid report, so that an overlong one
    // still shows as too long. Once that many are held, further bytes are read and dropped, which
    // keeps the decoder from blocking on a full pipe.
    const std::size_t most = decoder::kFixedBytes + decoder::kMaxReasonBytes + 1;
    const int stop_fd = stop_signals_ != nullptr ? stop_signals_->fd() : -1;
    bool open = true;
    int status = 0;
    for (;;) {
        // poll ignores an entry with a negative descriptor, so a finished report or missing stop
        // signals need no case of their own.
        pollfd waits[2] = {{.fd = open ? report_in.get() : -1, .events = POLLIN, .revents = 0},
                           {.fd = stop_fd, .events = POLLIN, .revents = 0}};
        // While the pipe is open there is no time limit. After it closes, the 2 ms timeout sets
        // the pace at which waitpid is asked whether the child has ended.
        const int ready = ::poll(waits, 2, open ? -1 : 2);
        if (ready < 0 && errno != EINTR) break;
        if (stop_signals_ != nullptr && waits[1].revents != 0 && stop_signals_->Received() != 0) {
            ::kill(child, SIGKILL);
            // Collects the killed child, so that no zombie process remains.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            return Said(DecodedPlane::Outcome::kStopped);
        }
        if (open && waits[0].revents != 0) {
            std::array<std::uint8_t, 4096> chunk = {};
            const ssize_t n = ::read(report_in.get(), chunk.data(), chunk.size());
            if (n > 0 && bytes.size() < most) {
                bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                open = false;
            }
        }
        if (!open) {
            // The report is complete; the decoder is ending (a hostile one that closed its end
            // and goes on is still ended by a stop signal).
            const pid_t ended = ::waitpid(child, &status, WNOHANG);
            // With WNOHANG waitpid returns 0 while the child still runs. `status` is filled in
            // only when the child's id comes back.
            if (ended == child) break;
        }
    }

    // Looked at before the report: a decoder that died of a signal is a refusal even if it had
    // already written an answer.
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        return Said(DecodedPlane::Outcome::kRefused, "the FITS library failed on this file (" +
                                                         SignalName(number) + "signal " +
                                                         std::to_string(number) + ")");
    }
    struct stat info = {};
    // The size is taken after the decoder has ended. If fstat fails it counts as 0, so the report
    // is checked against an empty memory.
    const std::uint64_t shared_bytes =
        ::fstat(shared.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    DecodedPlane plane;
    std::uint32_t version = 0;
    const ReportProblem problem = decoder::ParseReport(bytes, shared_bytes, plane.report_, version);
    if (problem == ReportProblem::kOtherVersion) {
        return Said(DecodedPlane::Outcome::kRefused,
                    "the FITS decoder " + path_ + " is of another version (protocol " +
                        std::to_string(version) + ", not " +
                        std::to_string(decoder::kProtocolVersion) + ")");
    }
    if (problem != ReportProblem::kNone) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return Said(DecodedPlane::Outcome::kRefused,
                    problem == ReportProblem::kEmpty
                        ? "the FITS decoder ended without an answer (exit code " +
                              std::to_string(code) + ")"
                        : "the FITS decoder gave an answer that is not one");
    }
    // kNotFits is still possible although the first bytes passed: a gzip file may hold something
    // other than FITS.
    switch (plane.report_.answer) {
    case Answer::kNotFits: return Said(DecodedPlane::Outcome::kNotFits);
    case Answer::kRefused: return Said(DecodedPlane::Outcome::kRefused, plane.report_.reason);
    case Answer::kReadError: return Said(DecodedPlane::Outcome::kReadError, plane.report_.reason);
    case Answer::kImage: break;
    }
    // Nothing writes the memory any more; sealed, it cannot shrink under the mapping either.
    ::fcntl(shared.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // Maps the whole memory, plane and header cards together, so one munmap of `mapped_bytes_`
    // releases both.
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(shared_bytes), PROT_READ, MAP_SHARED,
                           shared.get(), 0);
    if (mapping == MAP_FAILED) {
        return Said(DecodedPlane::Outcome::kRefused,
                    "its decoded image cannot be mapped (" + ErrnoText(errno) + ")");
    }
    // From here the plane's destructor is responsible for the mapping, and the descriptor moves in
    // beside it for ReadPixels16.
    plane.mapping_ = mapping;
    plane.mapped_bytes_ = static_cast<std::size_t>(shared_bytes);
    plane.shared_ = std::move(shared);
    plane.outcome = DecodedPlane::Outcome::kImage;
    return plane;
}

}  // namespace host
