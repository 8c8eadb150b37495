// copy.cpp - the default effect: samples pass unchanged.
#include <algorithm>
#include <cstring>

#include "effects/effects.h"

namespace {

void copy_options(effectinst&, int argc, const char* const*) {
    if (argc > 0) fail("Copy effect takes no options.");
}

// Moves the smaller of the samples offered and the room, so consumed equals produced: isamp 700
// and osamp 512 copy 512, leaving 188 for the next call.
void copy_flow(effectinst&, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    int32_t k = std::min(isamp, osamp);
    // A negative count becomes 0, so the size_t cast below cannot turn it into a huge copy.
    if (k < 0) k = 0;
    std::memcpy(obuf, ibuf, sizeof(sample) * static_cast<size_t>(k));
    isamp = osamp = k;
}

} // namespace

const effectdef copy_effect = {
    .name = "copy",
    .usage = "",
    .description = "pass the samples unchanged (the default)",
    .flags = PASSTHRU,
    .options = copy_options,
    .start = no_op,
    .flow = copy_flow,
    .drain = null_drain,
    .stop = no_op,
};
