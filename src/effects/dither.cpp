// dither.cpp - the last step to 8 or 16 bits: dither and rounding.
//
// The writers of 8 and 16-bit linear samples keep a sample's upper bits
// and drop the rest, which for a wider source truncates (toward minus
// infinity) and turns the error of a quiet signal into distortion.  This
// effect stands last in the chain and hands the writer samples whose
// dropped bits are already zero, so that its narrowing is exact:
//
// - `dither`: TPDF dither, the sum of two independent values uniform over
//   one step of the output (an LSB), so between -1 and +1 LSB in all, is
//   added and the sum rounded to the nearest output value (halves away
//   from zero, held at the limits).  The error is then noise of a level
//   that does not follow the signal: variance 1/4 LSB^2 for the rounding
//   plus 1/6 LSB^2 for the dither.
// - `dither -s`: first-order noise shaping: the error of each sample
//   (e = quantised - wanted, the dither included) is subtracted from the
//   next sample's wanted value, which moves the noise toward high
//   frequencies (a (1 - z^-1) response).  e lies within +-1.5 LSB (the
//   rounding and the dither); where a sample is held at a limit it would
//   not, and it is held within +-2 LSB so that a run at the limits cannot
//   build it up.
// - the chain's own rounding stage (no dither asked for): no noise, only
//   the rounding.
//
// Samples at the output's limits (its lowest value, or its highest value and
// above) are held there without noise.
//
// A channel is dithered from its first sample that has bits below the
// output's size on; before it its samples are exact and pass unchanged (an
// 8 or 16-bit sound kept in wider words, digital silence).
//
// The noise comes from xoshiro256**, one generator per channel, seeded
// through splitmix64 from the seed (-S, default a fixed constant) and the
// channel's index, so that the same run gives the same bytes.
//
// The output's size says the step: 8 and 16-bit signed or unsigned linear
// samples are dithered; any other output (24 bits and up, floats, u-law and
// A-law, or none) passes unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/effects.h"

namespace {

constexpr uint64_t DEFAULT_SEED = 0x7465702D64697468; // "tep-dith"

struct generator {
    uint64_t s[4];

    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t next() {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

generator seeded(uint64_t seed, uint64_t channel) {
    uint64_t x = seed ^ (0xD1B54A32D192ED03 * (channel + 1));
    generator g;
    for (uint64_t& w : g.s) w = splitmix64(x);
    return g;
}

enum class mode : uint8_t { dither, shaped, round_only };

struct channel_state {
    generator rng;
    bool on = false;   // a sample with bits below the output's size was met
    int64_t error = 0; // the last sample's e (shaping)
};

struct ditherpriv {
    mode how = mode::dither;
    uint64_t seed = DEFAULT_SEED;
    bool active = false; // an 8 or 16-bit linear output
    int shift = 16;      // the bits a writer drops: 32 - the output's bits
    std::vector<channel_state> channels;
    size_t at = 0; // the channel of the next sample
};

// A whole number from 0 to 2^64 - 1, the whole word.
bool read_seed(const char* text, uint64_t& value) {
    uint64_t v = 0;
    if (!*text) return false;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

void dither_options(effectinst& effp, int argc, const char* const* argv) {
    ditherpriv& d = init_priv<ditherpriv>(effp);
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "-s") == 0) {
            d.how = mode::shaped;
        } else if (std::strcmp(argv[i], "-S") == 0 && i + 1 < argc) {
            if (!read_seed(argv[++i], d.seed))
                fail("dither: the seed '%s' is not a whole number from 0 to 18446744073709551615",
                     argv[i]);
        } else {
            fail("Usage: dither [-s] [-S SEED]");
        }
    }
}

void rounding_options(effectinst& effp, int argc, const char* const* argv) {
    dither_options(effp, argc, argv);
    priv<ditherpriv>(effp).how = mode::round_only;
}

void dither_start(effectinst& effp) {
    ditherpriv& d = priv<ditherpriv>(effp);
    const signalspec& out = effp.outsig;
    const bool linear = out.style == STYLE_SIGNED || out.style == STYLE_UNSIGNED;
    d.active = linear && (out.size == SIZE_8BIT || out.size == SIZE_16BIT);
    d.shift = out.size == SIZE_8BIT ? 24 : 16;
    const int channels = std::max<int>(1, effp.insig.channels);
    d.channels.resize(static_cast<size_t>(channels));
    for (size_t c = 0; c < d.channels.size(); c++) d.channels[c].rng = seeded(d.seed, c);
}

// v rounded to a multiple of 2^shift, halves away from zero, held at the
// limits of the output (the lowest value and the highest multiple).
inline sample quantise(int64_t v, int shift) {
    const int64_t step = int64_t{1} << shift;
    const int64_t half = step >> 1;
    const int64_t q = v >= 0 ? (v + half) >> shift << shift : -((half - v) >> shift << shift);
    const int64_t top = int64_t{INT32_MAX} + 1 - step;
    return static_cast<sample>(std::clamp<int64_t>(q, INT32_MIN, top));
}

void dither_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                 int32_t& osamp) {
    ditherpriv& d = priv<ditherpriv>(effp);
    const int32_t n = std::max(0, std::min(isamp, osamp));
    isamp = osamp = n;
    if (!d.active) {
        std::memcpy(obuf, ibuf, sizeof(sample) * static_cast<size_t>(n));
        return;
    }
    const int shift = d.shift;
    if (d.how == mode::round_only) {
        for (int32_t i = 0; i < n; i++) obuf[i] = quantise(ibuf[i], shift);
        return;
    }
    const int64_t step = int64_t{1} << shift;
    const uint64_t mask = static_cast<uint64_t>(step - 1);
    const bool shaped = d.how == mode::shaped;
    const int64_t top = int64_t{INT32_MAX} + 1 - step; // the highest output value
    const size_t nch = d.channels.size();
    size_t c = d.at;
    for (int32_t i = 0; i < n; i++) {
        channel_state& ch = d.channels[c];
        // Until a channel's first sample that the output cannot hold, its
        // samples are exact and pass as they are: a file that holds 8 or
        // 16-bit values in wider words (a 16-bit recording kept as 24-bit or
        // float, digital silence) comes back unchanged.
        if (!ch.on) {
            if ((static_cast<uint32_t>(ibuf[i]) & static_cast<uint32_t>(mask)) == 0) {
                obuf[i] = ibuf[i];
                if (++c == nch) c = 0;
                continue;
            }
            ch.on = true;
        }
        // A sample at the output's limits (full scale, or held there by a
        // reader or an effect) stays there: dither cannot be added evenly
        // at a limit, and a clipped sound is not made to look less so.
        if (ibuf[i] == INT32_MIN || ibuf[i] >= top) {
            obuf[i] = quantise(ibuf[i], shift);
            ch.error = 0;
            if (++c == nch) c = 0;
            continue;
        }
        // Two independent uniform values from one draw: 0 to step - 1 each,
        // their sum less one step is the TPDF value, -step+1 to step-1.
        const uint64_t r = ch.rng.next();
        const int64_t noise =
            static_cast<int64_t>(r & mask) + static_cast<int64_t>((r >> 32) & mask) - step + 1;
        const int64_t wanted = shaped ? ibuf[i] - ch.error : int64_t{ibuf[i]};
        const sample q = quantise(wanted + noise, shift);
        obuf[i] = q;
        if (shaped) ch.error = std::clamp<int64_t>(q - wanted, -2 * step, 2 * step);
        if (++c == nch) c = 0;
    }
    d.at = c;
}

} // namespace

const effectdef dither_effect = {
    .name = "dither",
    .usage = "[-s] [-S SEED]",
    .description = "TPDF dither to the output's 8 or 16 bits; -s: noise shaping",
    .flags = 0,
    .options = dither_options,
    .start = dither_start,
    .flow = dither_flow,
    .drain = null_drain,
    .stop = no_op,
};

// The chain's rounding stage where dither is turned off: the same effect
// without noise.  Not in the table: no one names it.
const effectdef rounding_effect = {
    .name = "dither",
    .usage = "",
    .description = "round to the output's 8 or 16 bits",
    .flags = 0,
    .options = rounding_options,
    .start = dither_start,
    .flow = dither_flow,
    .drain = null_drain,
    .stop = no_op,
};
