// highp.cpp - a small first-order high-pass filter working on the
// difference of the current and the previous input sample, with a weak
// feedback of its previous output:
//
//     y = 0.8 * pole * ((y_prev - x[n-1]) + x[n]) / 65536,  limited to +-32767,
//
// where y is in 16-bit units but the inputs are at full 32-bit scale, so the
// feedback is weakened by a further factor of 65536.  pole = exp(-omega /
// rate) with omega = 2 pi cutoff / rate.  The samples are filtered as one
// sequence, whatever the channel count.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/effects.h"

namespace {

struct highppriv {
    float cutoff_hz;
    double omega;    // 2 pi cutoff / rate
    double pole;     // exp(-omega / rate)
    double prev_in;  // previous input sample at full 32-bit scale
    double prev_out; // previous output in 16-bit units, after the limit
};

constexpr double TWO_PI = 6.283185307179586;

void highp_options(effectinst& effp, int argc, const char* const* argv) {
    highppriv& hp = init_priv<highppriv>(effp);
    // "nan", "inf" and values too large for a float count as unparsable.
    if (argc < 1 || std::sscanf(argv[0], "%f", &hp.cutoff_hz) != 1 || !std::isfinite(hp.cutoff_hz))
        fail("Usage: highp center");
}

void highp_start(effectinst& effp) {
    highppriv& hp = priv<highppriv>(effp);
    double rate = effp.insig.rate;
    // The limit is twice the rate, not half of it, as the message says.
    if (hp.cutoff_hz > 2 * rate) fail("Highpass: center must be < minimum data rate*2\n");
    hp.omega = hp.cutoff_hz * TWO_PI / rate;
    hp.pole = std::exp(-hp.omega / rate);
    hp.prev_in = 0;
    hp.prev_out = 0;
}

void highp_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                int32_t& osamp) {
    highppriv& hp = priv<highppriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    double y = hp.prev_out;
    for (int32_t i = 0; i < n; i++) {
        sample x = ibuf[i];
        y = hp.pole * ((y - hp.prev_in) + x) / 65536;
        y = 0.8 * y;
        if (y > 32767.0) y = 32767.0;
        if (y < -32767.0) y = -32767.0;
        // A negative cutoff of absurd size makes the pole infinite and a
        // zero difference gives 0 * infinity; such a sample comes out as 0
        // and the filter starts afresh.
        if (std::isnan(y)) y = 0;
        hp.prev_in = x;
        obuf[i] = static_cast<sample>(y * 65536);
    }
    hp.prev_out = y;
    isamp = osamp = n;
}

} // namespace

const effectdef highp_effect = {
    .name = "highp",
    .flags = 0,
    .options = highp_options,
    .start = highp_start,
    .flow = highp_flow,
    .drain = null_drain,
    .stop = no_op,
};
