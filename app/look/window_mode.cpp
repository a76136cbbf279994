#include "app/look/window_mode.h"

#include <cstdio>

namespace lookapp {

int RunWindow(const WindowOptions&, StandardReading*, host::StopSignals&) {
    std::fputs("greyview-look: this build has no window yet; --png writes the pictures\n", stderr);
    return 1;
}

}  // namespace lookapp
