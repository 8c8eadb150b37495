// stat.cpp - amplitude statistics.  Samples pass through unchanged; at the
// end a summary of their absolute values, of the differences between the
// absolute values of neighbouring samples and the volume factor that brings
// the loudest sample to full 16-bit scale is printed on standard error.
// A guess at how a headerless input should have been read follows, as a
// hint of options on standard output.
//
// Channels are not told apart: every sample counts alike.  The "mean"
// figures are halving averages (each new value weighs as much as the whole
// history), not arithmetic means.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "effects/effects.h"

namespace {

struct statpriv {
    int32_t amp_low = INT32_MAX;  // smallest absolute value seen
    int32_t amp_high = INT32_MIN; // largest absolute value seen
    int32_t amp_avg = 0;          // halving average of the absolute values
    int32_t step_low = INT32_MAX; // smallest difference of neighbouring absolute values
    int32_t step_high = INT32_MIN;
    int32_t step_avg = 0;
    int32_t prev_amp = 0; // absolute value of the previous sample
    bool fresh = true;    // no sample seen yet
    bool volume_only = false;
    // Samples per quarter of the 32-bit range, selected by the top two bits.
    // Counted in 64 bits so that a very long input cannot overflow them.
    uint64_t quarter_count[4] = {};
};

// Absolute value in 32-bit two's complement: -2147483648 stays itself.
int32_t abs32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int32_t>(v < 0 ? 0u - u : u);
}

// The smoothed level: the new value weighs as much as the old level.  Large
// values are halved first, as on a 32-bit machine; the sum of two small ones
// is formed in 64 bits so that two values of -2147483648 cannot overflow.
int32_t halving_average(int32_t m, int32_t x) {
    if (m > 536870912 || x > 536870912) return m / 2 + x / 2;
    return static_cast<int32_t>((static_cast<int64_t>(m) + x) / 2);
}

void stat_options(effectinst& effp, int argc, const char* const* argv) {
    statpriv& st = init_priv<statpriv>(effp);
    if (argc == 0) return;
    if (std::strcmp(argv[0], "-V") == 0)
        st.volume_only = true;
    else
        fail("Summary effect takes no options.");
}

void stat_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    statpriv& st = priv<statpriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    for (int32_t i = 0; i < n; i++) {
        sample s = ibuf[i];
        obuf[i] = s;
        st.quarter_count[(s >> 30) + 2]++;
        int32_t a = abs32(s);
        if (a < st.amp_low) st.amp_low = a;
        if (a > st.amp_high) st.amp_high = a;
        if (st.fresh) {
            st.fresh = false;
            st.amp_avg = a;
            st.step_avg = 0;
        } else {
            st.amp_avg = halving_average(st.amp_avg, a);
            // The difference wraps at 32 bits like the absolute values: the
            // distance from 2147483647 to -2147483648 (2^31) is 1.
            int32_t d = abs32(static_cast<int32_t>(static_cast<uint32_t>(a) -
                                                   static_cast<uint32_t>(st.prev_amp)));
            if (d < st.step_low) st.step_low = d;
            if (d > st.step_high) st.step_high = d;
            st.step_avg = halving_average(st.step_avg, d);
        }
        st.prev_amp = a;
    }
    isamp = osamp = n;
}

// The volume figure; a silent input (peak 0 at 16-bit scale) or one without
// samples has no finite figure and prints "inf".
void print_volume(const char* prefix, double peak) {
    if (peak > 0.0)
        std::fprintf(stderr, "%s%.3f\n", prefix, 32767.0 / peak);
    else
        std::fprintf(stderr, "%sinf\n", prefix);
}

void print_hint(const char* text) {
    // The hint belongs on standard output, unless the sound itself goes
    // there: then it would be appended to the sound data.
    std::fputs(text, hint_stream());
    std::fflush(stdout);
}

void stat_stop(effectinst& effp) {
    statpriv& st = priv<statpriv>(effp);
    if (st.fresh) {
        // No samples at all: every figure is zero and there is nothing to
        // base a volume figure or a type guess on.
        st.amp_low = st.amp_high = st.amp_avg = 0;
        st.step_low = st.step_high = st.step_avg = 0;
    }
    // Reduce to 16-bit scale.
    st.amp_low >>= 16;
    st.amp_high >>= 16;
    st.amp_avg >>= 16;
    st.step_low >>= 16;
    st.step_high >>= 16;
    st.step_avg >>= 16;
    double peak = std::max(-static_cast<double>(st.amp_low), static_cast<double>(st.amp_high));

    if (st.volume_only) {
        print_volume("", peak);
        return;
    }
    std::fprintf(stderr, "Maximum amplitude: %.3f\n", st.amp_high / 32767.0);
    std::fprintf(stderr, "Minimum amplitude: %.3f\n", st.amp_low / 32767.0);
    std::fprintf(stderr, "Mean    amplitude: %.3f\n", st.amp_avg / 32767.0);
    std::fprintf(stderr, "Maximum delta:     %.3f\n", st.step_high / 32767.0);
    std::fprintf(stderr, "Minimum delta:     %.3f\n", st.step_low / 32767.0);
    std::fprintf(stderr, "Mean    delta:     %.3f\n", st.step_avg / 32767.0);
    print_volume("Volume adjustment: ", peak);
    if (st.fresh) return;

    // The type guess compares the samples in the two outer quarters of the
    // 32-bit range with those in the two inner quarters: bytes read with the
    // wrong style crowd the outer quarters.  Text read as unsigned bytes has
    // every character below the midpoint, so no sample is zero or positive.
    const uint64_t* q = st.quarter_count;
    if (q[2] == 0 && q[3] == 0) {
        std::fputs("\nProbably text, not sound\n", stderr);
        return;
    }
    uint64_t outer = q[0] + q[3];
    uint64_t inner = q[1] + q[2];
    // With nothing in the inner quarters the ratio is taken as infinite.
    bool all_outer = inner == 0;
    float r = all_outer
                  ? 0.0f
                  : static_cast<float>(static_cast<double>(outer) / static_cast<double>(inner));
    if (all_outer || r >= 3.0f) {
        print_hint(effp.insig.style == STYLE_UNSIGNED ? "\nTry: -t raw -b -s \n"
                                                      : "\nTry: -t raw -b -u \n");
    } else if (static_cast<double>(r) > 0.3333333333333333) {
        if (r < 0.5f || r > 2.0f)
            std::fputs("\nCan't guess the type\n", stderr);
        else
            print_hint(effp.insig.style == STYLE_ULAW ? "\nTry: -t raw -b -u \n"
                                                      : "\nTry: -t raw -b -U \n");
    }
}

} // namespace

const effectdef stat_effect = {
    .name = "stat",
    .usage = "[-V]",
    .description = "amplitude statistics; a guess at a raw file's type",
    .flags = PASSTHRU,
    .options = stat_options,
    .start = no_op,
    .flow = stat_flow,
    .drain = null_drain,
    .stop = stat_stop,
};
