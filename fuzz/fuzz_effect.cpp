// fuzz_effect.cpp - libFuzzer program for the effects and their arguments.
// The layout of an input is described at effect_target in targets.cpp.
#include <cstdio>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::outcome o = fuzz::effect_target({data, size});
    if (!o.violation.empty()) {
        std::fprintf(stderr, "fuzz_effect: %s\n", o.violation.c_str());
        __builtin_trap();
    }
    return 0;
}
