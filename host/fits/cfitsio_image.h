// The decoding of one image of a FITS file into a plane, as the decoder process does it: the
// file walked by our own header scan, then read through CFITSIO (CFITSIO is not written for
// hostile input: this code runs only in greyview-fits-decoder, in a process of its own).
#pragma once

#include <cstdint>
#include <functional>

#include "host/fits_client/decoder_protocol.h"

namespace host {

// Where the plane and the header cards go: `bytes` of zeroed memory, or nullptr when they
// cannot be had. The decoder's is the shared memory.
using PlaneMemory = std::function<std::uint8_t*(std::uint64_t bytes)>;

// Called once what the image needs is known, before CFITSIO reads the file: `bytes` of memory
// beyond what the process holds now (the plane, the header, the working memory of the decoding).
using BeforeLibrary = std::function<void(std::uint64_t bytes)>;

// Decodes the image `request` asks for out of the file open on `fd` (read with pread only;
// nothing is opened).
decoder::Report DecodeFitsImage(int fd, const decoder::Request& request, const PlaneMemory& memory,
                                const BeforeLibrary& before_library);

}  // namespace host
