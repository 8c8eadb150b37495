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
#include <cstring>

#include "effects/effects.h"
#include "effects/shared.h"

namespace {

// The filter's memory for one channel.
struct band_channel {
    double y1; // previous output, unrounded
    double y2; // output before the previous one, unrounded
};

struct bandpriv {
    float center_hz = 0;
    float width_hz = 0;
    bool noise_norm = false;
    double in_coef = 0; // coefficient of the input sample
    double fb1 = 0;     // coefficient of the previous output
    double fb2 = 0;     // coefficient of the output before that
    per_channel<band_channel> state;
};

[[noreturn]] void band_usage() {
    fail("Usage: band [ -n ] center [ width ]");
}

// "nan", "inf" and values too large for a float would make every
// coefficient meaningless, so they count as unparsable.
float parse_number(const char* text) {
    float v;
    if (!read_number(text, v)) band_usage();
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
    if (argc > 0 && std::strcmp(argv[0], "-n") == 0) {
        band.noise_norm = true;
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
    band.state.start(effp.insig.channels);
}

void band_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    bandpriv& band = priv<bandpriv>(effp);
    const double in_coef = band.in_coef, fb1 = band.fb1, fb2 = band.fb2;
    band.state.flow(ibuf, obuf, isamp, osamp, [=](band_channel& ch, sample x) {
        double y = in_coef * x - fb1 * ch.y1 - fb2 * ch.y2;
        ch.y2 = ch.y1;
        ch.y1 = y;
        return to_sample(y);
    });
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
    .stop = no_op,
};
