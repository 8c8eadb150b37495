// lowp.cpp - a small first-order low-pass filter: a weighted sum of the
// current and the previous input sample, worked out in 16-bit units,
//
//     y = 0.8 * (omega * x[n] + pole * x[n-1]),  limited to +-32767,
//
// with omega = 2 pi cutoff / rate and pole = exp(-omega / rate).  The
// constant gain is omega + pole (times 0.8), about 1.43 for 1000 Hz at
// 8000 Hz, so loud input is held at the limit.  Each channel of an
// interleaved stream is a signal of its own, with its own previous sample.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <numbers>
#include <utility>

#include "effects/effects.h"

namespace {

struct lowppriv {
    float cutoff_hz;
    double omega;     // 2 pi cutoff / rate
    double pole;      // exp(-omega / rate)
    double* prev_in;  // per channel: previous input sample at full 32-bit
                      // scale; owned from start until stop
    int32_t channels; // entries at prev_in
    int32_t next;     // channel of the next sample offered (0 between frames)
};

constexpr double TWO_PI = 2 * std::numbers::pi;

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
    // Every channel starts from silence (value-initialised).
    int32_t channels = std::max<int32_t>(1, effp.insig.channels);
    auto prev = std::make_unique<double[]>(static_cast<size_t>(channels));
    std::unique_ptr<double[]> old(std::exchange(lp.prev_in, prev.release()));
    lp.channels = channels;
    lp.next = 0;
}

// Each channel is filtered on its own: the samples of channel c are every
// channels-th one, starting where c falls in this call.  All that is offered
// is consumed, a partial frame included, so the position in the frame is
// carried to the next call.  With one channel this is the plain loop.
void lowp_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    lowppriv& lp = priv<lowppriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    const int32_t channels = lp.channels;
    for (int32_t first = 0; first < std::min(channels, n); first++) {
        double& slot = lp.prev_in[(lp.next + first) % channels];
        double prev_in = slot;
        for (ptrdiff_t i = first; i < n; i += channels) {
            sample x = ibuf[i];
            int32_t t = x / 65536;
            double y = 0.8 * (lp.omega * t + lp.pole * (prev_in / 65536));
            if (y > 32767.0) y = 32767.0;
            if (y < -32767.0) y = -32767.0;
            // A negative cutoff of absurd size makes the pole infinite and the
            // first product 0 * infinity; such a sample comes out as 0.
            if (std::isnan(y)) y = 0;
            prev_in = x;
            obuf[i] = static_cast<sample>(y * 65536);
        }
        slot = prev_in;
    }
    lp.next = (lp.next + n % channels) % channels;
    isamp = osamp = n;
}

void lowp_stop(effectinst& effp) {
    lowppriv& lp = priv<lowppriv>(effp);
    std::unique_ptr<double[]> prev(std::exchange(lp.prev_in, nullptr));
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
    .stop = lowp_stop,
};
