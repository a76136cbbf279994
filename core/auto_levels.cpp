#include "core/program_driver.h"

namespace core {

void ProgramDriver::FindAutoLevels() {}  // placeholder until the automatic levels land

}  // namespace core
