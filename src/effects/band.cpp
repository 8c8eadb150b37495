// band.cpp - a two-pole resonant band-pass filter:
//
//     y[n] = in_coef * x[n] - fb1 * y[n-1] - fb2 * y[n-2]
//
// with its poles at radius sqrt(fb2) and an angle near 2 pi center / rate.
// By default in_coef scales the gain at the resonance peak to 1; with "-n"
// it scales the power gain for white noise to 1 instead (the peak gain is
// then above 1).  Each channel of an interleaved stream is a signal of its
// own with its own y1 and y2; the ringing after the last input sample is not
// emitted.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

#include "effects/effects.h"

namespace {

// The filter's memory for one channel.
struct band_channel {
    double y1; // previous output, unrounded
    double y2; // output before the previous one, unrounded
};

struct bandpriv {
    float center_hz;
    float width_hz;
    double in_coef;      // coefficient of the input sample
    double fb1;          // coefficient of the previous output
    double fb2;          // coefficient of the output before that
    band_channel* state; // one per channel, owned from start until stop
    int32_t channels;    // entries at state
    int32_t next;        // channel of the next sample offered (0 between frames)
    int16_t noise_norm;
};

constexpr double TWO_PI = 2 * std::numbers::pi;

[[noreturn]] void band_usage() {
    fail("Usage: band [ -n ] center [ width ]");
}

// A finite number; "nan", "inf" and values too large for a float would
// make every coefficient meaningless, so they count as unparsable.
float parse_number(const char* text) {
    float v;
    if (std::sscanf(text, "%f", &v) != 1 || !std::isfinite(v)) band_usage();
    return v;
}

// Truncates toward zero; a result beyond the 32-bit sample range (the peak
// gain with "-n" exceeds 1) is held at the nearest limit.
sample to_sample(double y) {
    if (std::isnan(y)) return 0; // not reached with finite coefficients; kept for safety
    if (y >= 2147483647.0) return 2147483647;
    if (y <= -2147483648.0) return -2147483647 - 1;
    return static_cast<sample>(y);
}

void band_options(effectinst& effp, int argc, const char* const* argv) {
    bandpriv& band = init_priv<bandpriv>(effp);
    band.noise_norm = 0;
    if (argc > 0 && std::strcmp(argv[0], "-n") == 0) {
        band.noise_norm = 1;
        argc--;
        argv++;
    }
    if (argc < 1) band_usage();
    band.center_hz = parse_number(argv[0]);
    band.width_hz = band.center_hz / 2;
    if (argc > 1) band.width_hz = parse_number(argv[1]);
    // A negative width puts the poles outside the unit circle: the output
    // grows without bound (and with "-n" the scale is the root of a
    // negative number).
    if (band.width_hz < 0) fail("Band: width must not be negative");
}

void band_start(effectinst& effp) {
    bandpriv& band = priv<bandpriv>(effp);
    int32_t rate = effp.insig.rate;
    if (static_cast<double>(band.center_hz) > rate / 2)
        fail("Band: center must be < minimum data rate/2\n");
    double fb2 = std::exp(-TWO_PI * band.width_hz / rate);
    double fb1 = (-4 * fb2 / (1 + fb2)) * std::cos(TWO_PI * band.center_hz / rate);
    // Both roots have arguments that are never negative for a width of 0
    // or more, but rounding can take them a hair below 0 when the width is
    // tiny and the centre sits at 0 or at half the rate; they are held at 0.
    if (band.noise_norm) {
        double arg = ((1 + fb2) * (1 + fb2) - fb1 * fb1) * (1 - fb2) / (1 + fb2);
        band.in_coef = std::sqrt(std::max(0.0, arg));
    } else {
        // fb1^2 / (4 fb2) tends to 0 with fb2; a width so large that fb2
        // underflows to 0 would otherwise give 0/0.
        double ratio = fb2 > 0 ? fb1 * fb1 / (4 * fb2) : 0.0;
        band.in_coef = (1 - fb2) * std::sqrt(std::max(0.0, 1 - ratio));
    }
    band.fb1 = fb1;
    band.fb2 = fb2;
    // Every channel starts from rest (value-initialised).
    int32_t channels = std::max<int32_t>(1, effp.insig.channels);
    auto state = std::make_unique<band_channel[]>(static_cast<size_t>(channels));
    std::unique_ptr<band_channel[]> old(std::exchange(band.state, state.release()));
    band.channels = channels;
    band.next = 0;
}

// Each channel is filtered on its own: the samples of channel c are every
// channels-th one, starting where c falls in this call.  All that is offered
// is consumed, a partial frame included, so the position in the frame is
// carried to the next call.  With one channel this is the plain loop.
void band_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    bandpriv& band = priv<bandpriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    const int32_t channels = band.channels;
    for (int32_t first = 0; first < std::min(channels, n); first++) {
        band_channel& st = band.state[(band.next + first) % channels];
        double y1 = st.y1, y2 = st.y2;
        for (ptrdiff_t i = first; i < n; i += channels) {
            double y = band.in_coef * ibuf[i] - band.fb1 * y1 - band.fb2 * y2;
            y2 = y1;
            y1 = y;
            obuf[i] = to_sample(y);
        }
        st.y1 = y1;
        st.y2 = y2;
    }
    band.next = (band.next + n % channels) % channels;
    isamp = osamp = n;
}

void band_stop(effectinst& effp) {
    bandpriv& band = priv<bandpriv>(effp);
    std::unique_ptr<band_channel[]> state(std::exchange(band.state, nullptr));
}

} // namespace

const effectdef band_effect = {
    .name = "band",
    .usage = "[-n] center [width]",
    .description = "band-pass filter",
    .flags = 0,
    .options = band_options,
    .start = band_start,
    .flow = band_flow,
    .drain = null_drain,
    .stop = band_stop,
};
