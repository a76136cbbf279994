#include "app/export/batch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/export/image_export.h"
#include "fits/fits_reader.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBarCells = 24;
constexpr int kRedrawMilliseconds = 200;

struct Job {
    std::string name;
    std::string output;
    std::uint64_t bytes = 0;  // the size of the file the name finds, for the progress bar
    std::string duplicate_of = {};
};

struct Finished {
    std::size_t index = 0;
    ExportResult result;
};

// The size of what the viewer's lookup would open: the name, or for a FITS try the name with
// ".fit" when it has no point.
std::uint64_t SourceBytes(const std::string& name) {
    struct stat info = {};
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return static_cast<std::uint64_t>(info.st_size);
    }
    if (const std::string fits_name = fits::FitsFileName(name);
        fits_name != name && ::stat(fits_name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return static_cast<std::uint64_t>(info.st_size);
    }
    return 0;
}

void WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // standard error has nowhere to report its own failure
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string Megabytes(std::uint64_t bytes) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string Duration(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32] = {};
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

class Progress {
public:
    Progress(const BatchOptions& options, std::size_t files, std::uint64_t bytes)
        : options_(options), files_(files), bytes_(bytes), start_(Clock::now()) {}

    void Done(const Job& job, const ExportResult& result) {
        ++done_;
        bytes_done_ += job.bytes;
        std::string line;
        switch (result.outcome) {
        case Outcome::kConverted:
            ++converted_;
            if (!options_.progress_bar) line = "converted " + job.name + " -> " + job.output;
            break;
        case Outcome::kSkipped:
            ++skipped_;
            line = "skipped " + job.name + ": " + result.reason;
            break;
        case Outcome::kFailed:
            ++failed_;
            line = "failed " + job.name + ": " + result.reason;
            break;
        case Outcome::kStopped: --done_; break;
        }
        if (line.empty()) return;
        Print(ClearBar() + "greyview-export: " + line + "\n");
    }

    void Redraw() {
        if (!options_.progress_bar) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(bytes_done_) / seconds : 0;
        const int filled = files_ == 0 ? kBarCells : static_cast<int>(done_ * kBarCells / files_);
        std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarCells - filled), '.') + "] " +
                          std::to_string(done_) + "/" + std::to_string(files_) + " files  " +
                          Megabytes(bytes_done_) + " of " + Megabytes(bytes_) + "  ";
        if (rate > 0) {
            bar += Megabytes(static_cast<std::uint64_t>(rate)) + "/s  " +
                   Duration(static_cast<double>(bytes_ - std::min(bytes_, bytes_done_)) / rate) +
                   " left";
        }
        bar_shown_ = true;
        Print(bar + "\x1b[K");
    }

    void Summary(int signal_number) {
        std::string text = ClearBar() + "greyview-export: " + std::to_string(converted_) +
                           " converted, " + std::to_string(skipped_) + " skipped, " +
                           std::to_string(failed_) + " failed";
        if (signal_number != 0) {
            text += "; stopped by signal " + std::to_string(signal_number) + ", " +
                    std::to_string(files_ - done_) + " not converted";
        }
        Print(text + "\n");
    }

    bool any_failed() const { return failed_ > 0; }

private:
    std::string ClearBar() {
        if (!bar_shown_) return {};
        bar_shown_ = false;
        return "\r\x1b[K";
    }

    void Print(const std::string& text) { WriteAll(options_.error_fd, text); }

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
};

}  // namespace

int RunBatch(const std::vector<std::string>& names, const BatchOptions& options,
             host::StopSignals& stop_signals) {
    std::vector<Job> jobs;
    std::map<std::string, std::string> outputs;  // output path, the first input that takes it
    std::uint64_t total_bytes = 0;
    for (const std::string& name : names) {
        Job job{.name = name, .output = OutputPath(name, options.output_folder)};
        job.bytes = SourceBytes(name);
        total_bytes += job.bytes;
        const std::string key = std::filesystem::path(job.output).lexically_normal().string();
        if (const auto [place, fresh] = outputs.emplace(key, name); !fresh) {
            job.duplicate_of = place->second;
        }
        jobs.push_back(std::move(job));
    }

    Progress progress(options, jobs.size(), total_bytes);
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> next = 0;
    std::mutex finished_mutex;
    std::vector<Finished> finished;
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    const auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size() || stop.load()) return;
            const Job& job = jobs[index];
            ExportResult result =
                job.duplicate_of.empty()
                    ? ExportImage(job.name, job.output, options.force, stop)
                    : ExportResult{Outcome::kFailed,
                                   "the same output " + job.output + " as " + job.duplicate_of};
            {
                const std::lock_guard lock(finished_mutex);
                finished.push_back({index, std::move(result)});
            }
            const std::uint64_t one = 1;
            if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
        }
    };
    const unsigned thread_count =
        static_cast<unsigned>(std::min<std::size_t>(std::max(options.jobs, 1u), jobs.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t)
        threads.emplace_back(work);

    std::size_t reported = 0;
    int signal_number = 0;
    const auto report_finished = [&] {
        std::vector<Finished> batch;
        {
            const std::lock_guard lock(finished_mutex);
            batch.swap(finished);
        }
        for (const Finished& f : batch) {
            progress.Done(jobs[f.index], f.result);
            ++reported;
        }
    };
    progress.Redraw();
    while (reported < jobs.size()) {
        pollfd fds[2] = {{.fd = stop_signals.fd(), .events = POLLIN, .revents = 0},
                         {.fd = wake_fd, .events = POLLIN, .revents = 0}};
        const int ready = ::poll(fds, 2, kRedrawMilliseconds);
        if (ready < 0 && errno != EINTR) break;
        if (wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd, &count, sizeof count);
        }
        report_finished();
        signal_number = stop_signals.Received();
        if (signal_number != 0) break;
        progress.Redraw();
    }
    if (signal_number != 0) stop = true;
    for (std::thread& thread : threads)
        thread.join();
    report_finished();
    if (signal_number == 0) signal_number = stop_signals.Received();
    if (wake_fd >= 0) ::close(wake_fd);
    progress.Summary(signal_number);
    if (signal_number != 0) return 128 + signal_number;
    return progress.any_failed() ? 1 : 0;
}

}  // namespace exporter
