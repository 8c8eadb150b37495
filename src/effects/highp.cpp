// highp.cpp - a small first-order high-pass filter working on the
// difference of the current and the previous input sample, with a weak
// feedback of its previous output:
//
//     y = 0.8 * pole * ((y_prev - x[n-1]) + x[n]) / 65536,  limited to +-32767,
//
// where y is in 16-bit units but the inputs are at full 32-bit scale, so the
// feedback is weakened by a further factor of 65536.  pole = exp(-omega /
// rate) with omega = 2 pi cutoff / rate.  Each channel of an interleaved
// stream is a signal of its own, with its own previous input and output.
#include <cmath>

#include "effects/effects.h"
#include "effects/shared.h"

namespace {

// The filter's memory for one channel.
struct highp_channel {
    double prev_in;  // previous input sample at full 32-bit scale
    double prev_out; // previous output in 16-bit units, after the limit
};

struct highppriv {
    float cutoff_hz = 0;
    double omega = 0; // 2 pi cutoff / rate
    double pole = 0;  // exp(-omega / rate)
    per_channel<highp_channel> state;
};

void highp_options(effectinst& effp, int argc, const char* const* argv) {
    highppriv& hp = init_priv<highppriv>(effp);
    if (argc != 1 || !read_number(argv[0], hp.cutoff_hz)) fail("Usage: highp center");
}

void highp_start(effectinst& effp) {
    highppriv& hp = priv<highppriv>(effp);
    double rate = effp.insig.rate;
    // The limit is twice the rate, not half of it, as the message says.
    if (hp.cutoff_hz > 2 * rate) fail("Highpass: center must be < minimum data rate*2\n");
    hp.omega = hp.cutoff_hz * TWO_PI / rate;
    hp.pole = std::exp(-hp.omega / rate);
    hp.state.start(effp.insig.channels);
}

void highp_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                int32_t& osamp) {
    highppriv& hp = priv<highppriv>(effp);
    const double pole = hp.pole;
    hp.state.flow(ibuf, obuf, isamp, osamp, [pole](highp_channel& ch, sample x) {
        double y = pole * ((ch.prev_out - ch.prev_in) + x) / 65536;
        y = 0.8 * y;
        if (y > 32767.0) y = 32767.0;
        if (y < -32767.0) y = -32767.0;
        // A negative cutoff of absurd size makes the pole infinite and a
        // zero difference gives 0 * infinity; such a sample comes out as 0
        // and the filter starts afresh.
        if (std::isnan(y)) y = 0;
        ch.prev_in = x;
        ch.prev_out = y;
        return static_cast<sample>(y * 65536);
    });
}

} // namespace

const effectdef highp_effect = {
    .name = "highp",
    .usage = "frequency",
    .description = "high-pass filter",
    .flags = 0,
    .options = highp_options,
    .start = highp_start,
    .flow = highp_flow,
    .drain = null_drain,
    .stop = no_op,
};
