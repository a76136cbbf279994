#include "core/image_source.h"

#include <cstdint>

namespace core {

void OpenImageSource(RunState& run, fits::FitsReader& fits, input::RowReader& rows,
                     input::CameraHeader& camera, std::string_view name) {
    if (rows.StandardReading()) {
        if (rows.OpenStandardImage(name) == pc::StandardFits::Found::kNotFits) {
            camera.ReadCameraHeader(name);
        }
    } else if (fits.ReadFitsHeader(name)) {
        run.FitsMode = true;
        run.Width = static_cast<std::uint16_t>(fits.state.FitsRowBytes / 2);
        run.Height = static_cast<std::uint16_t>(fits.state.FitsRows);
    } else {
        camera.ReadCameraHeader(name);
    }
}

std::string OpenImagePath(const RunState& run, const fits::FitsReader& fits,
                          const input::RowReader& rows) {
    if (rows.StandardImageOpen()) return rows.StandardImageName();
    if (run.FitsMode) return fits.state.FitsFile.name;
    if (run.CameraMode) return run.CameraFile.name;
    return {};
}

void CloseImageSource(RunState& run, fits::FitsReader& fits, input::RowReader& rows,
                      pc::dos::Runtime& dos) {
    if (rows.StandardImageOpen()) {
        rows.CloseStandardImage();
    } else if (run.FitsMode) {
        fits.CloseFits();
    } else {
        dos.Close(run.CameraFile);
    }
}

}  // namespace core
