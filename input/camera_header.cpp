#include "input/camera_header.h"

namespace input {

bool CameraHeader::ReadCameraHeader(std::string_view name) {
    (void)name;
    (void)run_;
    (void)dos_;
    return false;  // placeholder until the camera reader lands
}

}  // namespace input
