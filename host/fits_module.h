// The standard FITS reading as a module of its own, greyview-fits.so, loaded only by a run that
// asks for it. CFITSIO brings some thirty libraries with it (a network client among them);
// linked into greyview, their loading would cost every run a few milliseconds.
#pragma once

#include <memory>
#include <string>

#include "host/module_loader.h"
#include "host/opened_files.h"
#include "pc/standard_fits.h"

namespace host {

// The module's one entry: a new CfitsioImage that records the files it opens in `opened_files`
// (when not null), handed over as a plain pointer.
inline constexpr ModuleInterface kFitsModule = {.kind = "FITS",
                                                .file_name = "greyview-fits.so",
                                                .entry = "greyview_open_standard_fits",
                                                .version = 1};
using OpenStandardFitsFunction = pc::StandardFits* (*)(OpenedFiles* opened_files);

// Loads the module (beside the binary, else where it is installed) and makes the reading through
// it. Answers nullptr, with the reason in `why`, when the module cannot be had.
std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files, std::string& why);

}  // namespace host
