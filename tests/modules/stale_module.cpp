// A module left by an older build: it has the entries of both of the program's modules, and an
// interface version that is not the program's (GREYVIEW_STALE_VERSION) or, built without that,
// none at all. Its entries end the process, so a program that took one would fail its test.
#include <cstdint>
#include <cstdlib>

#ifdef GREYVIEW_STALE_VERSION
extern "C" const std::uint32_t greyview_module_version = GREYVIEW_STALE_VERSION;
#endif

extern "C" void* greyview_open_standard_fits() {
    std::abort();
}

extern "C" void* greyview_open_window() {
    std::abort();
}
