// lowp.cpp - a small first-order low-pass filter: a weighted sum of the
// current and the previous input sample, worked out in 16-bit units,
//
//     y = 0.8 * (omega * x[n] + pole * x[n-1]),  limited to +-32767,
//
// with omega = 2 pi cutoff / rate and pole = exp(-omega / rate).  The
// constant gain is omega + pole (times 0.8), about 1.43 for 1000 Hz at
// 8000 Hz, so loud input is held at the limit.  The samples are filtered as
// one sequence, whatever the channel count.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/effects.h"

namespace {

struct lowppriv {
    float cutoff_hz;
    double omega;   // 2 pi cutoff / rate
    double pole;    // exp(-omega / rate)
    double prev_in; // previous input sample at full 32-bit scale
};

constexpr double TWO_PI = 6.283185307179586;

void lowp_options(effectinst& effp, int argc, const char* const* argv) {
    lowppriv& lp = init_priv<lowppriv>(effp);
    // "nan", "inf" and values too large for a float count as unparsable.
    if (argc < 1 || std::sscanf(argv[0], "%f", &lp.cutoff_hz) != 1 || !std::isfinite(lp.cutoff_hz))
        fail("Usage: lowp center");
}

void lowp_start(effectinst& effp) {
    lowppriv& lp = priv<lowppriv>(effp);
    double rate = effp.insig.rate;
    // The limit is twice the rate, not half of it, as the message says.
    if (lp.cutoff_hz > 2 * rate) fail("Lowpass: center must be < minimum data rate*2\n");
    lp.omega = lp.cutoff_hz * TWO_PI / rate;
    lp.pole = std::exp(-lp.omega / rate);
    lp.prev_in = 0;
}

void lowp_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    lowppriv& lp = priv<lowppriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    for (int32_t i = 0; i < n; i++) {
        sample x = ibuf[i];
        int32_t t = x / 65536;
        double y = 0.8 * (lp.omega * t + lp.pole * (lp.prev_in / 65536));
        if (y > 32767.0) y = 32767.0;
        if (y < -32767.0) y = -32767.0;
        // A negative cutoff of absurd size makes the pole infinite and the
        // first product 0 * infinity; such a sample comes out as 0.
        if (std::isnan(y)) y = 0;
        lp.prev_in = x;
        obuf[i] = static_cast<sample>(y * 65536);
    }
    isamp = osamp = n;
}

} // namespace

const effectdef lowp_effect = {
    .name = "lowp",
    .flags = 0,
    .options = lowp_options,
    .start = lowp_start,
    .flow = lowp_flow,
    .drain = null_drain,
    .stop = no_op,
};
