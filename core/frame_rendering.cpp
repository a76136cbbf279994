#include "core/program_driver.h"

namespace core {

void ProgramDriver::PaintImage() {}  // placeholder until the painting lands

}  // namespace core
