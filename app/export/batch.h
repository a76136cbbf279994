// Many images at once: conversions in parallel threads, a progress bar on a terminal or one
// line per image otherwise, a summary, and a stop signal that removes the files in progress.
#pragma once

#include <string>
#include <vector>

#include "app/export/image_export.h"
#include "host/stop_signals.h"

namespace exporter {

struct BatchOptions {
    std::string output_folder;                // empty: beside each input
    WhenTaken when_taken = WhenTaken::kFail;  // what an output's place that is taken gets
    unsigned jobs = 1;                        // conversions at once
    bool progress_bar = false;                // standard error is a terminal
    int error_fd = 2;                         // where the messages go
};

// Converts every image and answers the exit status: 0 when each was converted or skipped,
// 1 when any failed (or the threads could not be started), 128 + the signal when a stop signal
// ended the run.
int RunBatch(const std::vector<std::string>& names, const BatchOptions& options,
             host::StopSignals& stop_signals);

}  // namespace exporter
