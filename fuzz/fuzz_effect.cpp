// fuzz_effect.cpp - libFuzzer program for the effects and their arguments.
// The layout of an input is described at effect_target in targets.cpp.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::trap_on_violation(fuzz::effect_target({data, size}), "fuzz_effect");
    return 0;
}
