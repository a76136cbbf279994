/*
 * Turns a list of image names into jobs, converts them on a pool of threads and reports the
 * outcomes from the calling thread. The job list is finished before the threads exist and stays
 * constant, so they read it without a lock. Results come back through a mutex-guarded list, with
 * an eventfd that wakes the reporting loop, which also watches for stop signals. Counters and
 * terminal output belong to the calling thread alone. At the end the order matters: stop if
 * signalled, join, take the last results, flush the folders, then print the summary and choose the
 * exit status.
 */
#include "app/export/batch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "fits/fits_reader.h"
#include "host/file_placing.h"
#include "host/opened_files.h"
#include "host/posix.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBarCells = 24;
// Longest wait between two looks at the results, so speed and time left keep moving while a large
// image converts.
constexpr int kRedrawMilliseconds = 200;

struct Job {
    std::string name;
    std::string output;
    std::uint64_t bytes = 0;  // the size of the file the name finds, for the progress bar
    // The earlier input that already claimed this output; empty when the job is to be converted.
    std::string duplicate_of = {};
};

// The batch's images: their jobs, and their files by device and inode (never an output).
struct Batch {
    std::vector<Job> jobs;
    host::OpenedFiles inputs;
    std::uint64_t total_bytes = 0;
};

// Carries the job's index because jobs finish in any order.
struct Finished {
    std::size_t index = 0;
    ExportResult result;
};

// Adds what the viewer's lookup may open by `name` (the name, and for a FITS try the name with
// ".fit" when it has no point) to `inputs`; answers the size of the first regular file of them.
std::uint64_t AddSource(const std::string& name, host::OpenedFiles& inputs) {
    std::uint64_t bytes = 0;
    bool sized = false;
    for (const std::string& candidate : {name, fits::FitsFileName(name)}) {
        struct stat info = {};
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        inputs.Add(info.st_dev, info.st_ino);
        if (!sized) bytes = static_cast<std::uint64_t>(info.st_size);
        // A flag of its own, since a first file of 0 bytes must still count as found.
        sized = true;
    }
    return bytes;
}

Batch MakeBatch(const std::vector<std::string>& names, const BatchOptions& options) {
    Batch batch;
    // The first input keeps a contested output and later ones are marked with its name. With the
    // folder "out", a/m1.img and b/m1.img both give out/m1.fits, so the second becomes a duplicate
    // of the first. Paths are compared as normalized text, without resolving links.
    std::map<std::string, std::string> outputs;  // output path, the first input that takes it
    for (const std::string& name : names) {
        Job job{.name = name, .output = OutputPath(name, options.output_folder)};
        // All inputs are gathered before a conversion begins, so even the first job can refuse an
        // output that is the input of a later one.
        job.bytes = AddSource(name, batch.inputs);
        batch.total_bytes += job.bytes;
        const std::string key = std::filesystem::path(job.output).lexically_normal().string();
        if (const auto [place, fresh] = outputs.emplace(key, name); !fresh) {
            job.duplicate_of = place->second;
        }
        batch.jobs.push_back(std::move(job));
    }
    return batch;
}

std::string Megabytes(std::uint64_t bytes) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Rounds to the nearest second and does not fold minutes into hours: 59.6 gives "1:00", 3700 gives
// "61:40".
std::string Duration(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32] = {};
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Messages and the bar share one descriptor. The bar is a line without a newline, so each message
// has to erase it first, and the next Redraw brings it back.
class Progress {
public:
    Progress(const BatchOptions& options, std::size_t files, std::uint64_t bytes)
        : options_(options), files_(files), bytes_(bytes), start_(Clock::now()) {}

    void Done(const Job& job, const ExportResult& result) {
        ++done_;
        bytes_done_ += job.bytes;
        const std::string name = EscapedText(job.name);
        std::string lines;
        switch (result.outcome) {
        case Outcome::kConverted:
            ++converted_;
            written_folders_.insert(host::SplitPath(job.output).Folder());
            if (!result.note.empty()) lines = Line(name + ": " + result.note);
            if (!options_.progress_bar) {
                lines += Line("converted " + name + " -> " + EscapedText(job.output));
            }
            break;
        case Outcome::kSkipped:
            ++skipped_;
            lines = Line("skipped " + name + ": " + result.reason);
            break;
        case Outcome::kFailed:
            ++failed_;
            lines = Line("failed " + name + ": " + result.reason);
            break;
        // Takes back the increment above, so Summary counts a stopped image among those not
        // converted.
        case Outcome::kStopped: --done_; break;
        }
        if (!lines.empty()) Print(ClearBar() + lines);
    }

    void Redraw() {
        if (!options_.progress_bar) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(bytes_done_) / seconds : 0;
        // Whole cells, rounded down: 3 of 10 files fill 3 * 24 / 10 = 7. done_ must not exceed
        // files_, or the count of empty cells would go negative and turn huge in the cast below.
        const int filled = files_ == 0 ? kBarCells : static_cast<int>(done_ * kBarCells / files_);
        std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarCells - filled), '.') + "] " +
                          std::to_string(done_) + "/" + std::to_string(files_) + " files  " +
                          Megabytes(bytes_done_) + " of " + Megabytes(bytes_) + "  ";
        // Without a rate there is nothing to divide by, so speed and time left are omitted. With
        // 100 of 300 MB done in 20 seconds, the rate is 5 MB/s and the rest shows as "0:40 left".
        if (rate > 0) {
            bar += Megabytes(static_cast<std::uint64_t>(rate)) + "/s  " +
                   Duration(static_cast<double>(bytes_ - std::min(bytes_, bytes_done_)) / rate) +
                   " left";
        }
        bar_shown_ = true;
        // The escape erases what a longer earlier bar left to the right.
        Print(bar + "\x1b[K");
    }

    void Summary(int signal_number) {
        std::string text = std::to_string(converted_) + " converted, " + std::to_string(skipped_) +
                           " skipped, " + std::to_string(failed_) + " failed";
        if (signal_number != 0) {
            text += "; stopped by signal " + std::to_string(signal_number) + ", " +
                    std::to_string(files_ - done_) + " not converted";
        }
        Print(ClearBar() + Line(text));
    }

    // The outputs' new names last a crash once their folders are on disk: each folder written
    // in is flushed once, at the end, rather than after every file.
    void SyncFolders() {
        for (const std::string& folder : written_folders_) {
            if (const int error = host::SyncFolder(folder); error != 0) {
                // A failed flush does not end the loop; the other folders still get theirs, and
                // any_failed turns the exit status to 1.
                sync_failed_ = true;
                Print(ClearBar() + Line("cannot flush the folder " + EscapedText(folder) +
                                        " to disk: " + host::ErrnoText(error)));
            }
        }
    }

    bool any_failed() const { return failed_ > 0 || sync_failed_; }

private:
    static std::string Line(const std::string& text) { return "greyview-export: " + text + "\n"; }

    // Answers the erasing sequence once per drawn bar, so output without a bar stays free of
    // control characters.
    std::string ClearBar() {
        if (!bar_shown_) return {};
        bar_shown_ = false;
        return "\r\x1b[K";
    }

    // Standard error has nowhere to report its own failure.
    void Print(const std::string& text) { (void)host::WriteAll(options_.error_fd, text); }

    const BatchOptions& options_;
    const std::size_t files_;
    const std::uint64_t bytes_;
    const Clock::time_point start_;
    std::size_t done_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::size_t converted_ = 0;
    std::size_t skipped_ = 0;
    std::size_t failed_ = 0;
    bool bar_shown_ = false;
    bool sync_failed_ = false;
    std::set<std::string> written_folders_;
};

// The conversion threads: each takes the next job until none is left or a stop is asked for,
// and hands its result over. They begin only once every one of them has started, so a thread
// that cannot start leaves nothing begun.
class Workers {
public:
    // The eventfd is non-blocking because Take also runs after a poll timeout, when there may be
    // nothing to read.
    Workers(const Batch& batch, const BatchOptions& options)
        : batch_(batch), options_(options), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Threads still held at the gate must be released before the join, or it would wait forever.
    // After a successful Start the release does nothing, and the stop flag ends the loops instead.
    ~Workers() {
        Stop();
        Release(false);
        Join();
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts `count` threads; the error of the first that could not start, if one could not.
    std::optional<std::system_error> Start(unsigned count) {
        try {
            for (unsigned t = 0; t < count; ++t)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error& error) {
            return error;
        }
        Release(true);
        return std::nullopt;
    }

    // The flag is read before each job and also handed to ExportImage, which checks it between
    // pieces of an image.
    void Stop() { stop_ = true; }

    // Runs twice in a normal batch, from RunBatch and from the destructor; joinable() makes the
    // second a no-op.
    void Join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    // Readable when a result is waiting.
    int wake_fd() const { return wake_fd_.get(); }

    // The results handed over since the last call.
    std::vector<Finished> Take() {
        // The counter is reset before the list is taken. The other way round, a result added in
        // between would lose its wake-up and wait for the poll timeout; this way the worst case is
        // a wake-up with an empty list.
        if (wake_fd_.valid()) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd_.get(), &count, sizeof count);
        }
        std::vector<Finished> taken;
        const std::lock_guard lock(mutex_);
        taken.swap(finished_);
        return taken;
    }

private:
    void Release(bool go) {
        {
            const std::lock_guard lock(mutex_);
            // The first call decides; later ones change nothing.
            if (released_) return;
            released_ = true;
            go_ = go;
        }
        released_signal_.notify_all();
    }

    void Work() {
        {
            std::unique_lock lock(mutex_);
            // The condition also covers a thread that gets here after the release was already
            // signalled.
            released_signal_.wait(lock, [this] { return released_; });
            if (!go_) return;
        }
        for (;;) {
            const std::size_t index = next_.fetch_add(1);
            // A job drawn after a stop gets no result, so after a signal the end is found by
            // joining, not by counting results.
            if (index >= batch_.jobs.size() || stop_.load()) return;
            ExportResult result = Convert(batch_.jobs[index]);
            {
                const std::lock_guard lock(mutex_);
                finished_.push_back({index, std::move(result)});
            }
            const std::uint64_t one = 1;
            if (wake_fd_.valid()) (void)!::write(wake_fd_.get(), &one, sizeof one);
        }
    }

    ExportResult Convert(const Job& job) const {
        // Refused whichever thread comes first, so two conversions of the batch do not compete for
        // one output.
        if (!job.duplicate_of.empty()) {
            return {Outcome::kFailed, "the same output " + EscapedText(job.output) + " as " +
                                          EscapedText(job.duplicate_of)};
        }
        const ExportRequest request{.name = job.name,
                                    .output = job.output,
                                    .when_taken = options_.when_taken,
                                    .inputs = &batch_.inputs};
        return ExportImage(request, stop_);
    }

    // Borrowed: RunBatch declares the batch before the workers, so it outlives the join in their
    // destructor.
    const Batch& batch_;
    const BatchOptions& options_;
    std::atomic<bool> stop_ = false;
    std::atomic<std::size_t> next_ = 0;
    std::mutex mutex_;
    std::condition_variable released_signal_;
    bool released_ = false;
    bool go_ = false;
    std::vector<Finished> finished_;
    std::vector<std::thread> threads_;
    const host::UniqueFd wake_fd_;
};

// Reports results as they come until every job has one or a stop signal arrives; answers the
// signal, or 0.
int ReportUntilDone(Workers& workers, Progress& progress, const Batch& batch,
                    host::StopSignals& stop_signals, std::size_t& reported) {
    progress.Redraw();
    while (reported < batch.jobs.size()) {
        pollfd fds[2] = {{.fd = stop_signals.fd(), .events = POLLIN, .revents = 0},
                         {.fd = workers.wake_fd(), .events = POLLIN, .revents = 0}};
        // An interrupted poll carries on, as the calls below find for themselves what has arrived.
        // Another error ends the loop with 0, and RunBatch reports the remaining results after its
        // join.
        if (::poll(fds, 2, kRedrawMilliseconds) < 0 && errno != EINTR) break;
        for (const Finished& f : workers.Take()) {
            progress.Done(batch.jobs[f.index], f.result);
            ++reported;
        }
        if (const int signal_number = stop_signals.Received(); signal_number != 0) {
            return signal_number;
        }
        progress.Redraw();
    }
    return 0;
}

}  // namespace

int RunBatch(const std::vector<std::string>& names, const BatchOptions& options,
             host::StopSignals& stop_signals) {
    const Batch batch = MakeBatch(names, options);
    Progress progress(options, batch.jobs.size(), batch.total_bytes);
    Workers workers(batch, options);
    // Zero jobs counts as one, and there are no more threads than images: 8 jobs for 3 images
    // start 3 threads, an empty list none.
    const auto thread_count =
        static_cast<unsigned>(std::min<std::size_t>(std::max(options.jobs, 1u), batch.jobs.size()));
    if (const std::optional<std::system_error> error = workers.Start(thread_count)) {
        (void)host::WriteAll(options.error_fd,
                             "greyview-export: cannot start " + std::to_string(thread_count) +
                                 " conversion threads: " + error->code().message() +
                                 "; nothing converted\n");
        return 1;
    }
    std::size_t reported = 0;
    int signal_number = ReportUntilDone(workers, progress, batch, stop_signals, reported);
    if (signal_number != 0) workers.Stop();
    workers.Join();
    // Collects what was handed over after the loop's last Take, including conversions that the
    // stop cut short.
    for (const Finished& f : workers.Take()) {
        progress.Done(batch.jobs[f.index], f.result);
        ++reported;
    }
    // A signal that came too late for the loop still shows in the summary and the exit status.
    if (signal_number == 0) signal_number = stop_signals.Received();
    progress.SyncFolders();
    progress.Summary(signal_number);
    // A signal outranks failures: SIGINT, number 2, gives 130 even when images failed.
    if (signal_number != 0) return 128 + signal_number;
    return progress.any_failed() ? 1 : 0;
}

}  // namespace exporter
