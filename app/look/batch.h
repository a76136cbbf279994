// greyview-look's pictures without a window, many at once: one PNG per image in a folder,
// images in parallel threads, a progress bar on a terminal or one line per image otherwise, a
// summary, and a stop signal that ends the run after the pictures in progress.
#pragma once

#include <string>
#include <vector>

#include "app/look/picture.h"
#include "app/look/reading.h"
#include "host/stop_signals.h"

namespace lookapp {

struct BatchOptions {
    std::string output_folder;  // created when missing
    bool force = false;         // replace existing pictures
    unsigned jobs = 1;          // images at once
    bool progress_bar = false;  // standard error is a terminal
    int error_fd = 2;           // where the messages go
    ReadingOptions reading = {};
    PictureOptions picture = {};
};

// The picture of `name` in `folder`: the image's name without its folder and its extension
// (and without a .gz, .fz or .bz2 before that), with ".png".
std::string PicturePath(const std::string& name, const std::string& folder);

// Writes every image's picture and answers the exit status: 0 when each was written, 1 when any
// failed, 128 + the signal when a stop signal ended the run.
int RunBatch(const std::vector<std::string>& names, const BatchOptions& options,
             StandardReading* standard, host::StopSignals& stop_signals);

}  // namespace lookapp
