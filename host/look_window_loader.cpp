/*
 * Fetches the window module's entry and calls it, with `why` passed through both steps.
 */
#include <cstring>
#include <string>

#include "host/look_window.h"

namespace host {

LookWindowEnd RunLookWindow(LookContent& content, const LookWindowOptions& options,
                            std::string& why) {
    void* entry = LoadModuleEntry(kLookWindowModule, why);
    if (entry == nullptr) return LookWindowEnd::kFailed;
    RunLookWindowFunction run = nullptr;
    static_assert(sizeof run == sizeof entry);
    // Copies the pointer's bytes, because the entry arrives as a plain void*.
    std::memcpy(&run, &entry, sizeof run);
    return run(&content, &options, &why);
}

}  // namespace host
