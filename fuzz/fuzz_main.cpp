// The libFuzzer entry of one target, chosen by name when the fuzzer is built. A target's
// non-empty verdict is a finding: it is printed and the fuzzer stops, keeping the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/targets.h"

// CFITSIO leaks the buffer of a damaged compressed tile it gives up on: not ours to mend, so
// it is no finding (the tests' sanitizer build leaves it out the same way, tests/lsan.supp).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcfitsio.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::Target* const target = fuzz::FindTarget(GREYVIEW_FUZZ_TARGET);
    if (target == nullptr) {
        std::fprintf(stderr, "no fuzz target named %s\n", GREYVIEW_FUZZ_TARGET);
        std::abort();
    }
    const fuzz::Verdict verdict = target->run({data, size});
    if (!verdict.empty()) {
        std::fprintf(stderr, "fuzz_%s: %s\n", GREYVIEW_FUZZ_TARGET, verdict.c_str());
        std::abort();
    }
    return 0;
}
