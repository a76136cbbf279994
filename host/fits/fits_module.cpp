// The entry of greyview-fits.so. This file is built into the module only.
#include "host/fits_module.h"

#include <cstdint>

#include "host/fits/cfitsio_image.h"

extern "C" const std::uint32_t greyview_module_version = host::kFitsModule.version;

extern "C" pc::StandardFits* greyview_open_standard_fits(host::OpenedFiles* opened_files) {
    auto reading = std::make_unique<host::CfitsioImage>();
    reading->opened_files = opened_files;
    return reading.release();
}
