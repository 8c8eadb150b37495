// lowp.cpp - a small first-order low-pass filter: a weighted sum of the
// current and the previous input sample, worked out in 16-bit units,
//
//     y = 0.8 * (omega * x[n] + pole * x[n-1]),  limited to +-32767,
//
// with omega = 2 pi cutoff / rate and pole = exp(-omega / rate).  The
// constant gain is omega + pole (times 0.8), about 1.43 for 1000 Hz at
// 8000 Hz, so loud input is held at the limit.  Each channel of an
// interleaved stream is a signal of its own, with its own previous sample.
#include <cmath>

#include "effects/effects.h"
#include "effects/shared.h"

namespace {

// The filter's memory for one channel.
struct lowp_channel {
    double prev_in; // previous input sample at full 32-bit scale
};

struct lowppriv {
    float cutoff_hz = 0;
    double omega = 0; // 2 pi cutoff / rate
    double pole = 0;  // exp(-omega / rate)
    per_channel<lowp_channel> state;
};

void lowp_options(effectinst& effp, int argc, const char* const* argv) {
    lowppriv& lp = init_priv<lowppriv>(effp);
    if (argc != 1 || !read_number(argv[0], lp.cutoff_hz)) fail("Usage: lowp center");
}

void lowp_start(effectinst& effp) {
    lowppriv& lp = priv<lowppriv>(effp);
    double rate = effp.insig.rate;
    // The limit is twice the rate, not half of it, as the message says.
    if (lp.cutoff_hz > 2 * rate) fail("Lowpass: center must be < minimum data rate*2\n");
    lp.omega = lp.cutoff_hz * TWO_PI / rate;
    lp.pole = std::exp(-lp.omega / rate);
    lp.state.start(effp.insig.channels);
}

void lowp_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    lowppriv& lp = priv<lowppriv>(effp);
    const double omega = lp.omega, pole = lp.pole;
    lp.state.flow(ibuf, obuf, isamp, osamp, [omega, pole](lowp_channel& ch, sample x) {
        int32_t t = x / 65536;
        double y = 0.8 * (omega * t + pole * (ch.prev_in / 65536));
        if (y > 32767.0) y = 32767.0;
        if (y < -32767.0) y = -32767.0;
        // A negative cutoff of absurd size makes the pole infinite and the
        // first product 0 * infinity; such a sample comes out as 0.
        if (std::isnan(y)) y = 0;
        ch.prev_in = x;
        return static_cast<sample>(y * 65536);
    });
}

} // namespace

const effectdef lowp_effect = {
    .name = "lowp",
    .usage = "frequency",
    .description = "low-pass filter",
    .flags = 0,
    .options = lowp_options,
    .start = lowp_start,
    .flow = lowp_flow,
    .drain = null_drain,
    .stop = no_op,
};
