// pred.cpp - first-order prediction (delta) coding.
//
// "-c" outputs each sample minus the previous one; "-d" adds each input
// value to the previous output.  The first sample passes unchanged both
// ways, and all arithmetic wraps at 32 bits, so "-d" of "-c" gives the
// input back exactly.  Interleaved channels are treated as one sequence.
// At the end the average error magnitude is reported on standard error,
// and a count of clipped error outputs, which is always 0: the error is
// formed with wrap-around arithmetic, so none is ever clipped, and the
// line is printed for readers that expect it.
#include <cstdio>
#include <cstring>

#include "effects/effects.h"

namespace {

struct predpriv {
    bool expand = false;       // false: compress ("-c"), true: expand ("-d")
    bool first_pending = true; // the first sample has not passed yet
    uint32_t err_level = 0;    // running average of the error magnitudes
    // kept: the report's clipped error outputs, printed for readers that
    // expect the line; nothing adds to it (the error wraps, never clips).
    int16_t clip_count = 0;
    int32_t last_value = 0; // the previous sample of the uncompressed signal
};

void pred_options(effectinst& effp, int argc, const char* const* argv) {
    predpriv& p = init_priv<predpriv>(effp);
    if (argc == 1 && std::strcmp(argv[0], "-c") == 0)
        p.expand = false;
    else if (argc == 1 && std::strcmp(argv[0], "-d") == 0)
        p.expand = true;
    else
        fail("Linp compression requires in or out options.");
}

void pred_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    predpriv& p = priv<predpriv>(effp);
    int32_t n = isamp < osamp ? isamp : osamp;
    if (n < 0) n = 0;
    int32_t i = 0;
    if (p.first_pending) {
        if (n == 0) fail("Prediction effect: not enough samples?");
        obuf[0] = ibuf[0];
        p.last_value = ibuf[0];
        p.first_pending = false;
        i = 1;
    }
    // Unsigned arithmetic gives the 32-bit wrap-around.
    uint32_t last = static_cast<uint32_t>(p.last_value);
    uint32_t level = p.err_level;
    for (; i < n; i++) {
        uint32_t x = static_cast<uint32_t>(ibuf[i]);
        uint32_t e;
        if (p.expand) {
            e = x;
            last += e;
            obuf[i] = static_cast<sample>(last);
        } else {
            e = x - last;
            last = x;
            obuf[i] = static_cast<sample>(e);
        }
        uint32_t magnitude = (e & 0x80000000u) ? 0u - e : e; // 2^31 for INT32_MIN
        level = level / 2 + magnitude / 2;
    }
    p.last_value = static_cast<int32_t>(last);
    p.err_level = level;
    isamp = osamp = n;
}

void pred_stop(effectinst& effp) {
    const predpriv& p = priv<predpriv>(effp);
    // Scaled to the sample size of the error stream.
    int16_t size = p.expand ? effp.insig.size : effp.outsig.size;
    uint32_t level = p.err_level;
    if (size == SIZE_8BIT)
        level /= 16777216;
    else if (size == SIZE_16BIT)
        level /= 65536;
    std::fprintf(stderr, "Prediction\n\tAverage Error outputs: %d\n", static_cast<int>(level));
    std::fprintf(stderr, "\tClipped error outputs: %d\n", p.clip_count);
}

} // namespace

const effectdef pred_effect = {
    .name = "pred",
    .usage = "-c|-d",
    .description = "delta coding (-c) or decoding (-d)",
    .flags = 0,
    .options = pred_options,
    .start = no_op,
    .flow = pred_flow,
    .drain = null_drain,
    .stop = pred_stop,
};
