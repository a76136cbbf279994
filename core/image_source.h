// The image source of a run, chosen by name: a FITS primary image first, then a camera image
// file. The program driver and greyview-export both open and close their images through these,
// so an exported image is read exactly as the viewer reads it.
#pragma once

#include <string>
#include <string_view>

#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "input/camera_header.h"
#include "input/row_reader.h"
#include "pc/dos/runtime.h"

namespace core {

// Tries `name` as a FITS image (FitsMode, Width and Height from its row geometry), and failing
// that as a camera image file (whose header reader says when it is missing). When the row
// reader has the host's standard FITS reading, that reading takes the place of the FITS
// reader, and a FITS file it cannot show is a run without an image. Afterwards FitsMode or
// CameraMode tells which is open; neither when the name found nothing.
void OpenImageSource(RunState& run, fits::FitsReader& fits, input::RowReader& rows,
                     input::CameraHeader& camera, std::string_view name);

// The path the open source's file was opened by, as the reader named it (a FITS name may have
// gained its extension); empty when no source is open.
std::string OpenImagePath(const RunState& run, const fits::FitsReader& fits,
                          const input::RowReader& rows);

// Closes the open source: the standard reading's image, the FITS file, or CameraFile.
void CloseImageSource(RunState& run, fits::FitsReader& fits, input::RowReader& rows,
                      pc::dos::Runtime& dos);

}  // namespace core
