/*
 * Opens an image by name and serves its rows, header text and path from whichever reader took it.
 * Open tries FITS before the camera format, and the readers leave their result in the shared run
 * state. Source works out the open kind afresh from that state at each call, and OpenPath,
 * HeaderText and Close branch on its answer.
 */
#include "core/image_source.h"

#include <cstdint>

#include "fits/header_cards.h"

namespace core {

// Members are built in the order the class declares them, so run and fits exist before rows and
// camera take them.
ImageReaders::ImageReaders(pc::dos::Runtime& dos, pc::StandardFits* standard)
    : fits(dos), rows(run, fits, dos, standard), camera(run, dos), dos_(dos) {}

ImageSource ImageReaders::Open(std::string_view name) {
    // With a standard reading the original FITS reader is not tried, and only kNotFits passes the
    // name on to the camera reader.
    if (rows.StandardReading()) {
        if (rows.OpenStandardImage(name) == pc::StandardFits::Found::kNotFits) {
            camera.ReadCameraHeader(name);
        }
    } else if (fits.ReadFitsHeader(name)) {
        run.FitsMode = true;
        // Two bytes make a pixel: a row of 1536 bytes gives a Width of 768.
        run.Width = static_cast<std::uint16_t>(fits.state.FitsRowBytes / 2);
        run.Height = static_cast<std::uint16_t>(fits.state.FitsRows);
    } else {
        camera.ReadCameraHeader(name);
    }
    return Source();
}

ImageSource ImageReaders::Source() const {
    // Asked first, so an open standard image wins whatever FitsMode says.
    if (rows.StandardImageOpen()) return ImageSource::kStandardFits;
    if (run.FitsMode) return ImageSource::kFits;
    if (run.CameraMode) return ImageSource::kCamera;
    return ImageSource::kNone;
}

std::string ImageReaders::OpenPath() const {
    switch (Source()) {
    case ImageSource::kStandardFits: return rows.StandardImageName();
    case ImageSource::kFits: return fits.state.FitsFile.name;
    case ImageSource::kCamera: return run.CameraFile.name;
    case ImageSource::kNone: break;
    }
    return {};
}

std::span<const std::uint16_t> ImageReaders::ReadRow(std::uint32_t row) {
    // Set before the read, since ReadImageRow is not passed a row number.
    run.CurrentRow = static_cast<std::uint16_t>(row);
    rows.ReadImageRow();
    return std::span<const std::uint16_t>(run.RowBuffer.items).first(run.Width);
}

void ImageReaders::Rewind() {
    rows.RewindImage();
}

std::vector<std::string> ImageReaders::HeaderText() {
    switch (Source()) {
    case ImageSource::kStandardFits:
    case ImageSource::kFits: return fits::ReadHeaderCards(dos_, OpenPath());
    case ImageSource::kCamera: return camera.ReadHeaderLines();
    case ImageSource::kNone: break;
    }
    return {};
}

void ImageReaders::Close() {
    switch (Source()) {
    case ImageSource::kStandardFits: rows.CloseStandardImage(); break;
    case ImageSource::kFits: fits.CloseFits(); break;
    case ImageSource::kCamera: dos_.Close(run.CameraFile); break;
    case ImageSource::kNone: break;
    }
}

std::optional<ReadingFailure> FailureOf(const pc::dos::Runtime& dos) {
    if (dos.error_code() == 0) return std::nullopt;
    return ReadingFailure{dos.error_code(), dos.error_place()};
}

}  // namespace core
