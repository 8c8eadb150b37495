// pass_filter.cpp - the low-pass and high-pass sections lowp and highp
// share (pass_filter.h describes the design).
#include "effects/pass_filter.h"

#include <cmath>
#include <numbers>

#include "core/messages.h"

namespace {

// The section that passes every sample unchanged (`through`), or none.
void whole_band(passpriv& p, bool through) {
    p.b0 = through ? 1 : 0;
    p.b1 = p.b2 = p.a1 = p.a2 = 0;
}

// The nearest integer (halves to even), held within the 32-bit sample
// range.
sample to_sample(double y) {
    if (y >= 2147483647.0) return 2147483647;
    if (y <= -2147483648.0) return -2147483647 - 1;
    return static_cast<sample>(std::rint(y));
}

} // namespace

void pass_filter_options(effectinst& effp, int argc, const char* const* argv, const char* usage,
                         const char* title) {
    passpriv& p = init_priv<passpriv>(effp);
    if (argc < 1 || argc > 2 || !read_number(argv[0], p.cutoff_hz)) fail("%s", usage);
    if (argc == 2) {
        float order;
        if (!read_number(argv[1], order)) fail("%s", usage);
        if (order != 1 && order != 2) fail("%s: order must be 1 or 2", title);
        p.order = static_cast<int>(order);
    }
}

void pass_filter_start(effectinst& effp, pass_band band, const char* title, const char* too_high) {
    passpriv& p = priv<passpriv>(effp);
    const double rate = effp.insig.rate;
    const double f = p.cutoff_hz;
    // The limit is twice the rate, as the message says; frequencies between
    // half the rate and twice it are accepted.
    if (f > 2 * rate) fail("%s", too_high);
    const bool low = band == pass_band::low;
    if (f <= 0) {
        // The whole band lies above the frequency.
        report("%s: %g Hz is at or below 0 Hz: the sound %s", title, f,
               low ? "is removed" : "passes unchanged");
        whole_band(p, !low);
    } else if (2 * f >= rate) {
        // The whole band lies below the frequency; tan() would be infinite
        // at half the rate and turn round above it.
        report("%s: %g Hz is at or above half the rate (%g Hz): the sound %s", title, f, rate / 2,
               low ? "passes unchanged" : "is removed");
        whole_band(p, low);
    } else if (p.order == 1) {
        const double k = std::tan(std::numbers::pi * f / rate);
        p.b0 = low ? k / (1 + k) : 1 / (1 + k);
        p.b1 = low ? p.b0 : -p.b0;
        p.b2 = 0;
        p.a1 = (k - 1) / (k + 1);
        p.a2 = 0;
    } else {
        const double k = std::tan(std::numbers::pi * f / rate);
        const double d = 1 + std::numbers::sqrt2 * k + k * k;
        p.b0 = low ? k * k / d : 1 / d;
        p.b1 = low ? 2 * p.b0 : -2 * p.b0;
        p.b2 = p.b0;
        p.a1 = 2 * (k * k - 1) / d;
        p.a2 = (1 - std::numbers::sqrt2 * k + k * k) / d;
    }
    p.state.start(effp.insig.channels);
}

void pass_filter_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                      int32_t& osamp) {
    passpriv& p = priv<passpriv>(effp);
    const double b0 = p.b0, b1 = p.b1, b2 = p.b2, a1 = p.a1, a2 = p.a2;
    p.state.flow(ibuf, obuf, isamp, osamp, [=](pass_channel& ch, sample s) {
        const double x = s;
        const double y = b0 * x + b1 * ch.x1 + b2 * ch.x2 - a1 * ch.y1 - a2 * ch.y2;
        ch.x2 = ch.x1;
        ch.x1 = x;
        ch.y2 = ch.y1;
        ch.y1 = y;
        return to_sample(y);
    });
}
