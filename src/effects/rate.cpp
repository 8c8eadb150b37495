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
// Interleaved channels are separate signals: the positions above count
// frames, every channel is interpolated on its own with the same factors,
// and only whole frames are consumed and produced, so each channel comes
// out as it would from a mono file of that channel alone.  Two things
// differ.  Where a mono run ends depends on how its input was split into
// calls: it may stop up to the outputs between two input samples (and
// one more) earlier, while several channels always run up to the last
// input frame.  And an output that falls exactly on an input sample is
// that sample's upper half, except in a mono call that starts just before
// that sample, where it is the truncated quotient; the two differ only for
// negative samples with nonzero lower halves (32-bit input, or after a
// volume change), and only mono is affected.
//
// The effect may consume fewer frames than offered (even none); the driver
// then offers the rest again, followed by new samples.  A partial frame at
// the end of the offered samples is left for the next call.  With more
// than one channel a call may also consume nothing and still store frames
// (more outputs fall between two input frames than the room holds); the
// driver writes them and offers the same input again.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "effects/effects.h"

namespace {

struct ratepriv {
    uint32_t in_step = 0;    // time-line distance between two input frames
    uint32_t out_step = 0;   // time-line distance between two output frames
    bool primed = false;     // the first call (which passes frame 0) has run
    bool mono_calls = false; // one channel, both rates at most MONO_CALLS_MAX
    int32_t channels = 1;
    uint64_t in_pos = 0;  // position of the most recently consumed input frame
    uint64_t out_pos = 0; // position of the next output frame
    // That input frame's upper halves, one per channel, kept between calls.
    std::vector<int32_t> held;
};

// Mono between rates up to this one runs the mono call, whose results are
// kept exactly as they have always been.  Above it one output step may span
// more input samples than a block holds (768000 -> 100 Hz spans 7680), which
// the mono call, bounded by the outputs its input spans, cannot pass: one
// channel then runs the frame call, which has no such limit.
constexpr int32_t MONO_CALLS_MAX = 50000;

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
    ratepriv& r = priv<ratepriv>(effp);
    int32_t in_rate = effp.insig.rate, out_rate = effp.outsig.rate;
    if (in_rate <= 0 || out_rate <= 0) {
        // Without an output file there is no output rate: pass the samples
        // at their own rate (nothing is written anyway).
        in_rate = out_rate = 1;
    }
    // Input frame k sits at k * in_step and output frame j at j * out_step
    // on a time line whose unit is 1 / lcm(in_rate, out_rate) seconds, so
    // both steps are the rates divided by their gcd; their product is the
    // period after which the positions repeat.  Both steps are at most the
    // highest rate (768000), so the period stays below 2^40 and 64-bit
    // positions, a period plus a block of steps beyond it, cannot overflow.
    int32_t g = std::gcd(in_rate, out_rate);
    r.in_step = static_cast<uint32_t>(out_rate / g);
    r.out_step = static_cast<uint32_t>(in_rate / g);
    r.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    r.mono_calls = r.channels == 1 && in_rate <= MONO_CALLS_MAX && out_rate <= MONO_CALLS_MAX;
    r.held.assign(static_cast<size_t>(r.channels), 0);
}

// One mono call: `offered` input samples at ibuf, room for `room` outputs
// at obuf; returns the samples consumed and stored.
std::pair<int32_t, int32_t> flow_mono(ratepriv& r, const sample* ibuf, sample* obuf,
                                      int32_t offered, int32_t room) {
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
            // that reached its limit before consuming anything: take them
            // back, so that they are made again when the same samples are
            // offered with more after them.  Nothing but out_pos moved.
            // (This decides where a mono output ends, which mono results
            // keep.)
            r.out_pos -= static_cast<uint64_t>(stored) * out_step;
            stored = 0;
        }
        r.held[0] = last;
        return std::pair{consumed, stored};
    };

    if (!r.primed) {
        obuf[0] = ibuf[0];
        last = upper_half(ibuf[0]);
        consumed = stored = 1;
        r.primed = true;
        r.out_pos += out_step;
        if (offered == 1 || !catch_up()) return finish();
    } else {
        last = r.held[0];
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
    return finish();
}

// One call on whole frames of several channels: `offered` input frames at
// ibuf, room for `room` output frames at obuf; returns the frames consumed
// and stored.  CH is the channel count when known at compile time, 0
// otherwise.  The decisions depend on positions only, so every channel
// takes the same ones, and the interpolation is the mono one, term for
// term.
//
// Unlike the mono call, this one makes its outputs independent of how the
// input is split into calls: it stops only when its room is full (then
// possibly having consumed nothing; the driver writes what it stored and
// offers the same input again) or when it needs a frame that was not
// offered.  An output frame exists for every output position up to the
// position of the last input frame, that one included; an output on the
// position of an input frame is that frame's upper halves.
template <int CH>
std::pair<int32_t, int32_t> flow_frames(ratepriv& r, const sample* ibuf, sample* obuf,
                                        int32_t offered, int32_t room) {
    const int32_t nch = CH ? CH : r.channels;
    const uint64_t in_step = r.in_step, out_step = r.out_step;
    const uint64_t period = in_step * out_step;
    int32_t consumed = 0, stored = 0;
    // The held values of the most recently consumed frame: in locals when
    // the channel count is fixed (stores into obuf could otherwise alias
    // them), else in the record's vector itself.
    int32_t local[CH ? CH : 1];
    int32_t* const saved = r.held.data();
    int32_t* const last = CH ? local : saved;
    if (CH)
        for (int32_t c = 0; c < nch; c++) last[c] = saved[c];
    auto finish = [&]() {
        if (CH)
            for (int32_t c = 0; c < nch; c++) saved[c] = last[c];
        return std::pair{consumed, stored};
    };

    if (!r.primed) {
        for (int32_t c = 0; c < nch; c++) {
            obuf[c] = ibuf[c];
            last[c] = upper_half(ibuf[c]);
        }
        consumed = stored = 1;
        r.primed = true;
        r.out_pos += out_step;
    }
    for (;;) {
        // Consume every input frame whose position is not after the next
        // output position.
        while (r.in_pos + in_step <= r.out_pos) {
            if (consumed == offered) return finish();
            const sample* f = ibuf + static_cast<size_t>(consumed) * nch;
            for (int32_t c = 0; c < nch; c++) last[c] = upper_half(f[c]);
            consumed++;
            r.in_pos += in_step;
        }
        if (stored == room) return finish();
        // Now in_pos <= out_pos < in_pos + in_step.  The positions repeat
        // after a period; bring them back so they stay small.
        if (r.in_pos >= period) {
            r.in_pos -= period;
            r.out_pos -= period;
        }
        sample* out = obuf + static_cast<size_t>(stored) * nch;
        if (r.out_pos == r.in_pos) {
            // On an input frame: the interpolation's factor is 0.
            for (int32_t c = 0; c < nch; c++) out[c] = last[c] * 65536;
        } else {
            if (consumed == offered) return finish();
            const sample* next = ibuf + static_cast<size_t>(consumed) * nch;
            const double factor_num = static_cast<double>(r.out_pos - r.in_pos);
            for (int32_t c = 0; c < nch; c++) {
                int32_t n = truncated_quotient(next[c]);
                double value = static_cast<double>(last[c]) + factor_num *
                                                                  static_cast<double>(n - last[c]) /
                                                                  static_cast<double>(in_step);
                // value lies between last and next, so it fits 16 bits.
                out[c] = static_cast<int32_t>(value) * 65536;
            }
        }
        stored++;
        r.out_pos += out_step;
    }
}

void rate_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    ratepriv& r = priv<ratepriv>(effp);
    const int32_t nch = r.channels;
    const int32_t offered = isamp > 0 ? isamp / nch : 0, room = osamp > 0 ? osamp / nch : 0;
    if (offered <= 0 || room <= 0) {
        isamp = osamp = 0;
        return;
    }
    std::pair<int32_t, int32_t> done;
    if (r.mono_calls)
        done = flow_mono(r, ibuf, obuf, offered, room);
    else if (nch == 1)
        done = flow_frames<1>(r, ibuf, obuf, offered, room);
    else if (nch == 2)
        done = flow_frames<2>(r, ibuf, obuf, offered, room);
    else
        done = flow_frames<0>(r, ibuf, obuf, offered, room);
    isamp = done.first * nch;
    osamp = done.second * nch;
}

} // namespace

const effectdef rate_effect = {
    .name = "rate",
    .usage = "",
    .description = "change the sample rate by linear interpolation",
    .flags = CHGRATE,
    .options = rate_options,
    .start = rate_start,
    .flow = rate_flow,
    .drain = null_drain,
    .stop = no_op,
};
