#include <cstring>
#include <string>
#include <string_view>

#include "host/fits_module.h"

namespace host {

bool StandardFitsWanted(const char* value, pc::dos::Console& console) {
    if (value == nullptr || *value == '\0') return false;  // empty counts as unset
    const std::string_view text(value);
    if (text == "standard") return true;
    if (text != "original") {
        console.WriteError("greyview: GREYVIEW_FITS=" + std::string(text) +
                           " is neither original nor standard: the original reading is used\n");
    }
    return false;
}

std::unique_ptr<pc::StandardFits> OpenStandardFits(OpenedFiles* opened_files, std::string& why) {
    void* entry = LoadModuleEntry(kFitsModule, why);
    if (entry == nullptr) return nullptr;
    OpenStandardFitsFunction open = nullptr;
    static_assert(sizeof open == sizeof entry);
    std::memcpy(&open, &entry, sizeof open);
    return std::unique_ptr<pc::StandardFits>(open(opened_files));
}

}  // namespace host
