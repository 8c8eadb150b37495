// lowp.cpp - a Butterworth low-pass filter, -3 dB at the frequency given
// and unity gain below it: first order (6 dB per octave), or second order
// (12 dB per octave) with "lowp FREQ 2".  The design and the filter are
// shared with highp (pass_filter.h).
#include "effects/effects.h"
#include "effects/pass_filter.h"

namespace {

void lowp_options(effectinst& effp, int argc, const char* const* argv) {
    pass_filter_options(effp, argc, argv, "Usage: lowp center", "Lowpass");
}

void lowp_start(effectinst& effp) {
    pass_filter_start(effp, pass_band::low, "Lowpass",
                      "Lowpass: center must be < minimum data rate*2\n");
}

} // namespace

const effectdef lowp_effect = {
    .name = "lowp",
    .usage = "frequency [1|2]",
    .description = "low-pass filter, -3 dB at frequency, 6 or 12 dB per octave",
    .flags = 0,
    .options = lowp_options,
    .start = lowp_start,
    .flow = pass_filter_flow,
    .drain = null_drain,
    .stop = no_op,
};
