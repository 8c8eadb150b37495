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
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <numbers>
#include <utility>

#include "effects/effects.h"

namespace {

// The filter's memory for one channel.
struct highp_channel {
    double prev_in;  // previous input sample at full 32-bit scale
    double prev_out; // previous output in 16-bit units, after the limit
};

struct highppriv {
    float cutoff_hz;
    double omega;         // 2 pi cutoff / rate
    double pole;          // exp(-omega / rate)
    highp_channel* state; // one per channel, owned from start until stop
    int32_t channels;     // entries at state
    int32_t next;         // channel of the next sample offered (0 between frames)
};

constexpr double TWO_PI = 2 * std::numbers::pi;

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
    // Every channel starts from silence (value-initialised).
    int32_t channels = std::max<int32_t>(1, effp.insig.channels);
    auto state = std::make_unique<highp_channel[]>(static_cast<size_t>(channels));
    std::unique_ptr<highp_channel[]> old(std::exchange(hp.state, state.release()));
    hp.channels = channels;
    hp.next = 0;
}

// Each channel is filtered on its own: the samples of channel c are every
// channels-th one, starting where c falls in this call.  All that is offered
// is consumed, a partial frame included, so the position in the frame is
// carried to the next call.  With one channel this is the plain loop.
void highp_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                int32_t& osamp) {
    highppriv& hp = priv<highppriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    const int32_t channels = hp.channels;
    for (int32_t first = 0; first < std::min(channels, n); first++) {
        highp_channel& st = hp.state[(hp.next + first) % channels];
        double y = st.prev_out;
        double prev_in = st.prev_in;
        for (ptrdiff_t i = first; i < n; i += channels) {
            sample x = ibuf[i];
            y = hp.pole * ((y - prev_in) + x) / 65536;
            y = 0.8 * y;
            if (y > 32767.0) y = 32767.0;
            if (y < -32767.0) y = -32767.0;
            // A negative cutoff of absurd size makes the pole infinite and a
            // zero difference gives 0 * infinity; such a sample comes out as 0
            // and the filter starts afresh.
            if (std::isnan(y)) y = 0;
            prev_in = x;
            obuf[i] = static_cast<sample>(y * 65536);
        }
        st.prev_in = prev_in;
        st.prev_out = y;
    }
    hp.next = (hp.next + n % channels) % channels;
    isamp = osamp = n;
}

void highp_stop(effectinst& effp) {
    highppriv& hp = priv<highppriv>(effp);
    std::unique_ptr<highp_channel[]> state(std::exchange(hp.state, nullptr));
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
    .stop = highp_stop,
};
