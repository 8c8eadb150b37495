// stat.cpp - not built yet.
#include "effects.h"

namespace {

void unavailable(effectinst&, int, const char* const*) {
    fail("Effect 'stat' is not available yet");
}
void pass(effectinst&, const sample*, sample*, int32_t& isamp, int32_t& osamp) {
    isamp = osamp = 0;
}

} // namespace

const effectdef stat_effect = {
    .name = "stat",
    .flags = PASSTHRU,
    .options = unavailable,
    .start = no_op,
    .flow = pass,
    .drain = null_drain,
    .stop = no_op,
};
