// rate.cpp - sample-rate change by linear interpolation.
//
// Input and output samples are placed on a common integer time line: input
// sample k at k * in_step, output sample j at j * out_step, where in_step is
// the output rate and out_step the input rate, each divided by the rates'
// greatest common divisor.  Each output sample is interpolated between the
// two input samples around its position.  The interpolation works on 16-bit
// values and places its result in the upper half of the output sample; only
// the very first output sample is the first input sample, all 32 bits.
//
// Interleaved channels are interpolated as one signal.
//
// The effect may consume fewer samples than offered (even none); the driver
// then offers the rest again, followed by new samples.
#include <cstdint>

#include "effects/effects.h"
#include "sampleio/sampleio.h"

namespace {

struct ratepriv {
    uint64_t common_rate; // least common multiple of the two rates
    uint32_t in_step;     // time-line distance between two input samples
    uint32_t out_step;    // time-line distance between two output samples
    int32_t primed;       // the first call (which passes sample 0) has run
    uint64_t in_pos;      // position of the most recently consumed input sample
    uint64_t out_pos;     // position of the next output sample
    int32_t held;         // that input sample's upper half, kept between calls
};

// The two ways of bringing a sample to 16 bits; they differ for negative
// samples with nonzero low bits (-65537: upper half -2, quotient -1).
inline int32_t upper_half(sample s) {
    return s >> 16; // arithmetic shift: rounds toward minus infinity
}
inline int32_t truncated_quotient(sample s) {
    return s / 65536;
}

void rate_options(effectinst& effp, int argc, const char* const*) {
    init_priv<ratepriv>(effp);
    if (argc > 0) fail("Rate effect takes no options.");
}

void rate_start(effectinst& effp) {
    ratepriv& r = init_priv<ratepriv>(effp);
    int32_t in_rate = effp.insig.rate, out_rate = effp.outsig.rate;
    if (in_rate <= 0 || out_rate <= 0) {
        // Without an output file there is no output rate: pass the samples
        // at their own rate (nothing is written anyway).
        in_rate = out_rate = 1;
    }
    // The steps come from the gcd directly; their product (the common rate
    // divided by the gcd) is the period after which the positions repeat.
    // With 64-bit positions no pair of accepted rates can overflow.
    int32_t g = gcd(in_rate, out_rate);
    r.in_step = static_cast<uint32_t>(out_rate / g);
    r.out_step = static_cast<uint32_t>(in_rate / g);
    r.common_rate = static_cast<uint64_t>(in_rate / g) * static_cast<uint64_t>(out_rate);
    r.primed = 0;
    r.in_pos = r.out_pos = 0;
    r.held = 0;
}

void rate_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    ratepriv& r = priv<ratepriv>(effp);
    const int32_t offered = isamp, room = osamp;
    if (offered <= 0 || room <= 0) {
        isamp = osamp = 0;
        return;
    }
    const uint64_t in_step = r.in_step, out_step = r.out_step;
    const uint64_t period = in_step * out_step;
    int32_t consumed = 0, stored = 0;
    int32_t last = 0;

    // Consumes every input sample whose position is not after the next
    // output position; false when the offered input ran out first.
    auto catch_up = [&]() {
        while (r.in_pos + in_step <= r.out_pos) {
            last = upper_half(ibuf[consumed]);
            consumed++;
            r.in_pos += in_step;
            if (consumed == offered) return false;
        }
        return true;
    };
    auto finish = [&]() {
        if (consumed == 0 && stored > 0) {
            // Outputs that fall before the first offered sample, from a call
            // that consumed nothing: the driver would discard them and offer
            // the same samples again.  Take them back, so that they are made
            // again then instead of being lost.  Nothing but out_pos moved.
            r.out_pos -= static_cast<uint64_t>(stored) * out_step;
            stored = 0;
        }
        isamp = consumed;
        osamp = stored;
        r.held = last;
    };

    if (!r.primed) {
        obuf[0] = ibuf[0];
        last = upper_half(ibuf[0]);
        consumed = stored = 1;
        r.primed = 1;
        r.out_pos += out_step;
        if (offered == 1 || !catch_up()) return finish();
    } else {
        last = r.held;
        // A call that ended with its input exhausted may have left more
        // than one input sample before the next output position (possible
        // only after a first call offered fewer samples than one output
        // step spans).  Consume those now, so the interpolation below never
        // extrapolates; a sample exactly one step behind is left for the
        // interpolation, whose factor is then exactly 1.
        while (r.in_pos + in_step < r.out_pos) {
            last = upper_half(ibuf[consumed]);
            consumed++;
            r.in_pos += in_step;
            if (consumed == offered) return finish();
        }
    }

    // The number of outputs the offered input spans, capped by the room.
    // On the first call the sample passed through counts toward it.
    uint64_t limit = in_step * static_cast<uint64_t>(offered) / out_step;
    if (limit > static_cast<uint64_t>(room)) limit = static_cast<uint64_t>(room);

    while (static_cast<uint64_t>(stored) < limit) {
        int32_t next = truncated_quotient(ibuf[consumed]);
        double value = static_cast<double>(last) + static_cast<double>(r.out_pos - r.in_pos) *
                                                       static_cast<double>(next - last) /
                                                       static_cast<double>(in_step);
        // value lies between last and next, so it fits 16 bits.
        obuf[stored++] = static_cast<int32_t>(value) * 65536;
        r.out_pos += out_step;
        if (!catch_up()) return finish();
        // The positions meet once per period; bring them back so they stay
        // small (also when a meeting fell on the end of a call).
        if (r.out_pos == r.in_pos)
            r.in_pos = r.out_pos = 0;
        else if (r.in_pos >= period) {
            r.in_pos -= period;
            r.out_pos -= period;
        }
    }
    finish();
}

} // namespace

const effectdef rate_effect = {
    .name = "rate",
    .flags = CHGRATE,
    .options = rate_options,
    .start = rate_start,
    .flow = rate_flow,
    .drain = null_drain,
    .stop = no_op,
};
