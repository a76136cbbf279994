// greyview-look's images, read through greyview's own readers: camera image files and FITS
// files in the DOS-era byte order through core::ImageReaders, standard FITS files through the
// standard reading (the decoder process), each as a plane of physical values.
//
// Which FITS reading a file gets (--fits):
//     standard   the standard reading for every FITS file
//     original   the viewer's own reading for every FITS file it accepts
//     auto       standard when the file shows a sign of a standard FITS file (fits/header_cards.h:
//                gzip, an extension, tile compression, BZERO, BSCALE, BLANK, NAXIS other than 2,
//                BITPIX other than 16, ORIGIN greyview-export); for a plain BITPIX 16, NAXIS 2
//                file, which both readings accept, the byte order its pixels speak for
//                (fits/byte_order.h), the viewer's own when they do not tell; and for a file the
//                viewer's reading does not accept, the standard reading.
// A camera file is read as one whatever --fits says. Orientation: camera files and files of the
// viewer's reading with their first row at the top, standard FITS files with row 1 at the
// bottom, as each one's own tools show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "look/image.h"

namespace lookapp {

enum class FitsChoice : std::uint8_t { kAuto, kStandard, kOriginal };

struct ReadingOptions {
    FitsChoice fits = FitsChoice::kAuto;
    std::uint32_t hdu =
        0;  // standard FITS: 0 the first HDU with an image, else HDU N (1 = primary)
    std::uint32_t plane = 1;  // standard FITS: the plane of a cube, from 1
    // A plain unsigned 16-bit image may be left in its file (look::Image::InItsFile), its rows
    // read as its one picture is drawn.
    bool plain_left_in_file = false;
};

// The standard reading as this program needs it; the decoder process behind it in the program,
// whatever a test likes.
class StandardReading {
public:
    enum class Outcome : std::uint8_t {
        kImage,    // `image` holds the plane
        kNotFits,  // not a FITS file, or no such file: nothing said
        kRefused,  // a FITS file without an image to show, or unreadable: `reason`
        kStopped,  // a stop signal ended the decoding
    };

    virtual ~StandardReading() = default;

    virtual Outcome Read(const std::string& path, const ReadingOptions& options, look::Image& image,
                         std::string& reason) = 0;
};

// The standard reading of a program that has none: every standard file is refused with why.
class NoStandardReading : public StandardReading {
public:
    explicit NoStandardReading(std::string why) : why_(std::move(why)) {}

    Outcome Read(const std::string&, const ReadingOptions&, look::Image&,
                 std::string& reason) override {
        reason = "a standard FITS file, and " + why_;
        return Outcome::kRefused;
    }

private:
    std::string why_;
};

struct Reading {
    std::optional<look::Image> image = {};
    std::string reason = {};  // why there is no image
    std::string note = {};    // which reading a plain FITS file got, and why, for standard error
    bool stopped = false;     // a stop signal ended the reading
};

// Reads the image `name` (looked up as greyview looks it up: a name without a point is also
// tried with ".fit"), standard FITS files through `standard`.
Reading ReadImage(const std::string& name, const ReadingOptions& options,
                  StandardReading* standard);

}  // namespace lookapp
