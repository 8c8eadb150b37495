// highp.cpp - a Butterworth high-pass filter, -3 dB at the frequency given
// and unity gain above it: first order (6 dB per octave), or second order
// (12 dB per octave) with "highp FREQ 2".  The design and the filter are
// shared with lowp (pass_filter.h).
#include "effects/effects.h"
#include "effects/pass_filter.h"

namespace {

void highp_options(effectinst& effp, int argc, const char* const* argv) {
    pass_filter_options(effp, argc, argv, "Usage: highp center", "Highpass");
}

void highp_start(effectinst& effp) {
    pass_filter_start(effp, pass_band::high, "Highpass",
                      "Highpass: center must be < minimum data rate*2\n");
}

} // namespace

const effectdef highp_effect = {
    .name = "highp",
    .usage = "frequency [1|2]",
    .description = "high-pass filter, -3 dB at frequency, 6 or 12 dB per octave",
    .flags = 0,
    .options = highp_options,
    .start = highp_start,
    .flow = pass_filter_flow,
    .drain = null_drain,
    .stop = no_op,
};
