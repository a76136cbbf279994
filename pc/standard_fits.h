// The standard FITS reading as the PC offers it to the viewer: a file of the host opened by its
// name and read as a picture of 16-bit pixels, a row at a time. The host's library does the
// reading; the row reader sees one more source of rows.
//
// Where a standard FITS file becomes pixels, in order: core::ImageReaders::Open
// (core/image_source.cpp) hands a FITS name to the row reader (input/row_reader.cpp), which
// opens and reads it through this interface; app/main.cpp gives the PC the host's reading,
// host::OpenStandardFits (host/fits_client/standard_fits_reading.cpp), whose host::FitsDecoder
// (host/fits_client/fits_decoder.cpp) starts the decoder process greyview-fits-decoder
// (host/fits/decoder_main.cpp); there host::DecodeFitsImage (host/fits/cfitsio_image.cpp)
// decodes the file with CFITSIO into 16-bit pixels in shared memory, row 1 at the top of the
// picture, which the reading then copies a row at a time. A plain unsigned 16-bit image is read
// straight from its file instead (host/fits_client/plain_image.h). The rows of a large image are
// read in bands by several threads at once (core/image_rows.h), through ReadSharedRows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pc {

// A standard FITS image stores its rows from the bottom of the picture up: row 1 of the file is
// the picture's bottom row, as FITS viewers show it. Picture row `row` (from 1, at the top) of an
// image `height` rows high is file row StandardFitsRow(row, height), and the other way round.
constexpr std::uint32_t StandardFitsRow(std::uint32_t row, std::uint32_t height) {
    return height + 1 - row;
}

class StandardFits {
public:
    enum class Found : std::uint8_t {
        kImage,      // an image to show: its geometry is set, rows can be read
        kNotFits,    // missing, or not a FITS file at all: nothing has been said
        kRefused,    // a FITS file without an image that can be shown: `reason` says why
        kReadError,  // the file could not be read: `reason` says how
        kStopped,    // the host asked the program to stop while the image was being decoded
    };

    virtual ~StandardFits() = default;

    // Opens the local file `name`, the name used as it is, for reading only. On kImage, `width`
    // and `height` are the picture's pixels per row and rows, both 0 to 65535.
    virtual Found Open(std::string_view name, std::uint16_t& width, std::uint16_t& height,
                       std::string& reason) = 0;
    // Picture row `row` (from 1, at the top) of the open image into the first `width` pixels of
    // `pixels`; false, with `reason`, when the file fails while being read.
    virtual bool ReadRow(std::uint32_t row, std::span<std::uint16_t> pixels,
                         std::string& reason) = 0;

    // Whether the open image's rows may be read through ReadSharedRows, by several threads at
    // once.
    virtual bool SharesRows() const { return false; }

    // Picture rows `first` to `first + count - 1` as ReadRow reads them, one after another in
    // `pixels` (`width` pixels each), safe from several threads at once while the image stays
    // open, each thread with pixels of its own. A failure, rows beyond the image included, is only
    // a false: nothing is said of it, and the caller who needs to know why reads the rows one by
    // one through ReadRow.
    virtual bool ReadSharedRows(std::uint32_t /*first*/, std::uint32_t /*count*/,
                                std::span<std::uint16_t> /*pixels*/) const {
        return false;
    }

    // Releases the open image, if any.
    virtual void Close() = 0;
};

}  // namespace pc
