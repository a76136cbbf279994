/*
 * Turns a list of image names into PNG files on several threads while the calling thread does the
 * reporting. RunBatch settles the output paths before a thread starts, then the workers draw job
 * numbers from a shared counter, run MakePicture and push each Done into a list under a mutex. An
 * eventfd wakes the main thread, which empties that list into Report, so the counts and the
 * progress bar need no lock. A stop signal sets a shared flag, the workers are joined, and what
 * they still handed over is reported before the summary and the exit status.
 */
#include "app/look/batch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace lookapp {

namespace {

constexpr int kBarCells = 30;
// Also the longest the main loop sleeps in poll, so finished jobs and signals are looked at this
// often even without a wake-up.
constexpr int kRedrawMilliseconds = 200;

// One write may take just part of the text, so the rest is sent again from where it stopped.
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

struct Job {
    std::string name;
    std::string output;
    // Empty for the image that owns the output path; otherwise MakePicture fails the job without
    // reading it.
    std::string duplicate_of = {};  // an earlier image of the same output
};

// With both `written` and `stopped` false the image counts as failed, and `reason` is what gets
// printed.
struct Done {
    std::size_t index = 0;
    bool written = false;
    bool stopped = false;
    std::string note = {};    // the reading's note
    std::string reason = {};  // why it failed
};

// The messages of the run, from the main thread only.
class Report {
public:
    Report(const BatchOptions& options, std::size_t images) : options_(options), images_(images) {}

    void Finished(const Job& job, const Done& done) {
        // A stopped image is left out of finished_, which is how Summary counts it among those not
        // written.
        if (done.stopped) return;
        ++finished_;
        std::string text;
        if (!done.note.empty()) text += "greyview-look: " + job.name + ": " + done.note + "\n";
        if (done.written) {
            ++written_;
            if (!options_.progress_bar)
                text += "greyview-look: " + job.name + " -> " + job.output + "\n";
        } else {
            ++failed_;
            text += "greyview-look: " + job.name + ": " + done.reason + "\n";
        }
        // The bar is erased in the same write as the message, so no remnant of it stays beside the
        // text; the next Redraw brings it back below.
        if (!text.empty()) WriteAll(options_.error_fd, ClearBar() + text);
    }

    void Redraw() {
        if (!options_.progress_bar) return;
        // Integer division rounds down: 7 of 20 images give 7 * 30 / 20 = 10 cells, and the bar is
        // full only when the last image is finished.
        const auto filled =
            images_ == 0 ? kBarCells : static_cast<int>(finished_ * kBarCells / images_);
        bar_shown_ = true;
        WriteAll(options_.error_fd,
                 "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarCells - filled), '.') + "] " +
                     std::to_string(finished_) + "/" + std::to_string(images_) + " images\x1b[K");
    }

    void Summary(int signal_number) {
        std::string text = ClearBar() + "greyview-look: " + std::to_string(written_) +
                           " written, " + std::to_string(failed_) + " failed";
        if (signal_number != 0) {
            text += "; stopped by signal " + std::to_string(signal_number) + ", " +
                    std::to_string(images_ - finished_) + " not written";
        }
        WriteAll(options_.error_fd, text + "\n");
    }

    bool any_failed() const { return failed_ > 0; }

private:
    std::string ClearBar() {
        if (!bar_shown_) return {};
        bar_shown_ = false;
        return "\r\x1b[K";
    }

    // Held by reference, so the options must outlive the report.
    const BatchOptions& options_;
    const std::size_t images_;
    std::size_t finished_ = 0;
    std::size_t written_ = 0;
    std::size_t failed_ = 0;
    bool bar_shown_ = false;
};

Done MakePicture(const Job& job, const BatchOptions& options, StandardReading* standard,
                 const std::atomic<bool>& stop) {
    Done done;
    // Two workers writing one path would race, and with --force the later would replace the
    // earlier, so a duplicate is refused here.
    if (!job.duplicate_of.empty()) {
        done.reason = "the same picture " + job.output + " as " + job.duplicate_of;
        return done;
    }
    Reading reading = ReadImage(job.name, options.reading, standard);
    done.note = std::move(reading.note);
    // Tested before the missing image, so that a reading cut short counts as stopped and not as
    // failed. An image read whole when the flag is already set is dropped too, while a picture
    // whose writing has begun is completed.
    if (reading.stopped || stop.load()) {
        done.stopped = true;
        return done;
    }
    if (!reading.image) {
        done.reason = std::move(reading.reason);
        return done;
    }
    if (LacksHeaderLevels(*reading.image, options.picture.limits)) {
        if (!done.note.empty()) done.note += "; ";
        done.note += kNoHeaderLevels;
    }
    const std::string error =
        WritePicture(*reading.image, options.picture, job.output, options.force);
    // An empty string means success. The exact text "it exists" is matched to add the hint about
    // --force, so it must stay the same as the text WritePicture gives.
    if (error.empty()) {
        done.written = true;
    } else if (error == "it exists") {
        done.reason = "cannot write " + job.output + ": it exists (--force replaces it)";
    } else {
        done.reason = "cannot write " + job.output + ": " + error;
    }
    return done;
}

}  // namespace

std::string PicturePath(const std::string& name, const std::string& folder) {
    std::string base = std::filesystem::path(name).filename().string();
    for (const char* packed : {".gz", ".fz", ".bz2"}) {
        // The size test keeps a file named just ".gz" from losing its whole name. "m31.fits.gz"
        // becomes "m31.fits" here and "m31" below, which gives "m31.png".
        if (base.size() > std::string(packed).size() && base.ends_with(packed)) {
            base.resize(base.size() - std::string(packed).size());
            break;
        }
    }
    const auto point = base.rfind('.');
    // A point at the very start is part of the name, not an extension: ".dark" gives ".dark.png".
    if (point != std::string::npos && point > 0) base.resize(point);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + base + ".png";
}

int RunBatch(const std::vector<std::string>& names, const BatchOptions& options,
             StandardReading* standard, host::StopSignals& stop_signals) {
    std::vector<Job> jobs;
    std::map<std::string, std::string> outputs;  // a picture's path, the first image to take it
    for (const std::string& name : names) {
        Job job{.name = name, .output = PicturePath(name, options.output_folder)};
        // The normal form lets "out/./a.png" and "out/a.png" count as one path. It is compared as
        // text, without looking at links on disk.
        const std::string key = std::filesystem::path(job.output).lexically_normal().string();
        // emplace leaves an existing entry alone, so each later duplicate names the first image
        // that took the path.
        if (const auto [place, fresh] = outputs.emplace(key, name); !fresh)
            job.duplicate_of = place->second;
        jobs.push_back(std::move(job));
    }

    Report report(options, jobs.size());
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> next = 0;
    std::mutex done_mutex;
    std::vector<Done> finished;
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const auto work = [&] {
        for (;;) {
            // fetch_add gives each index to one worker. An index drawn after the stop flag is set
            // is simply dropped, and its image shows up as not written.
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size() || stop.load()) return;
            Done done = MakePicture(jobs[index], options, standard, stop);
            done.index = index;
            {
                const std::lock_guard lock(done_mutex);
                finished.push_back(std::move(done));
            }
            const std::uint64_t one = 1;
            // Sent after the result is in the list, so a wake-up never comes ahead of what it
            // announces. Without an eventfd the poll timeout picks the result up.
            if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
        }
    };
    // At least one thread even when jobs is 0, and no more threads than images; an empty list
    // starts none and skips the loop below.
    const auto thread_count =
        static_cast<unsigned>(std::min<std::size_t>(std::max(options.jobs, 1u), jobs.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t)
        threads.emplace_back(work);

    std::size_t reported = 0;
    const auto report_finished = [&] {
        std::vector<Done> batch;
        {
            const std::lock_guard lock(done_mutex);
            // Swapping the list out keeps the lock short: workers need not wait while messages are
            // written to the terminal.
            batch.swap(finished);
        }
        for (const Done& done : batch) {
            report.Finished(jobs[done.index], done);
            ++reported;
        }
    };
    int signal_number = 0;
    report.Redraw();
    while (reported < jobs.size()) {
        // poll ignores a negative descriptor, so a failed eventfd leaves the timeout and the
        // signal descriptor at work.
        pollfd fds[2] = {{.fd = stop_signals.fd(), .events = POLLIN, .revents = 0},
                         {.fd = wake_fd, .events = POLLIN, .revents = 0}};
        if (::poll(fds, 2, kRedrawMilliseconds) < 0 && errno != EINTR) break;
        if (wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd, &count, sizeof count);
        }
        report_finished();
        signal_number = stop_signals.Received();
        if (signal_number != 0) break;
        report.Redraw();
    }
    if (signal_number != 0) stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // Jobs that ended after the loop's last look are still in the list; after the joins nobody
    // adds to it. The eventfd is closed later than the joins because workers write to it.
    report_finished();
    if (signal_number == 0) signal_number = stop_signals.Received();
    if (wake_fd >= 0) ::close(wake_fd);
    report.Summary(signal_number);
    if (signal_number != 0) return 128 + signal_number;
    return report.any_failed() ? 1 : 0;
}

}  // namespace lookapp
