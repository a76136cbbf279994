/*
 * Gets the module's entry as an untyped address, calls it and takes ownership of the reading it
 * returns.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "host/fits_module.h"

namespace host {

std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files, std::string& why) {
    void* entry = LoadModuleEntry(kFitsModule, why);
    if (entry == nullptr) return nullptr;
    OpenStandardFitsFunction open = nullptr;
    static_assert(sizeof open == sizeof entry);
    // Copies the address bit for bit from an object pointer to a function pointer.
    std::memcpy(&open, &entry, sizeof open);
    return std::unique_ptr<pc::StandardFits>(open(opened_files));
}

}  // namespace host
