// avg.cpp - the channel converter: fewer channels by averaging, more by
// repeating.
//
// Stereo to mono, four channels to mono or to stereo: each sample entering
// an average is divided by the number of samples averaged (truncating
// toward zero) before the parts are added, so the result can differ by one
// unit from the truncated mean (3 and 3 give 1 + 1 = 2) but can never
// overflow.  Stereo to mono can instead keep the left (-l) or the right (-r)
// channel.
//
// Six channels to two take the six as 5.1 in the usual order (L R C LFE Ls
// Rs) and mix them down as ITU-R BS.775 does: L' = L + 0.707 C + 0.707 Ls,
// R' = R + 0.707 C + 0.707 Rs, the LFE channel dropped.  The sum is divided
// by 2.414, the sum of its gains, so that no input, full scale on every
// channel, can clip: L' = (1000 L + 707 C + 707 Ls) / 2414, in 64-bit
// integers, truncated toward zero.
//
// More channels out than in: output channel c is input channel c mod n, so
// mono becomes the same sound on every channel and stereo to four channels
// repeats the pair.
#include <cstdint>
#include <cstring>

#include "effects/effects.h"

namespace {

enum class conversion : int16_t { two_to_one, four_to_one, four_to_two, five_one_to_two, repeat };

struct avgpriv {
    int16_t pick = 0; // stereo to mono: 0 average, 1 left only, 2 right only
    conversion kind = conversion::two_to_one;
};

void avg_options(effectinst& effp, int argc, const char* const* argv) {
    avgpriv& p = init_priv<avgpriv>(effp);
    if (argc > 0) {
        if (std::strcmp(argv[0], "-l") == 0)
            p.pick = 1;
        else if (std::strcmp(argv[0], "-r") == 0)
            p.pick = 2;
        else
            fail("Averaging effect takes options '-l' or '-r'.");
    }
}

void avg_start(effectinst& effp) {
    avgpriv& p = priv<avgpriv>(effp);
    int in = effp.insig.channels, out = effp.outsig.channels;
    if (in == 2 && out == 1)
        p.kind = conversion::two_to_one;
    else if (in == 4 && out == 1)
        p.kind = conversion::four_to_one;
    else if (in == 4 && out == 2)
        p.kind = conversion::four_to_two;
    else if (in == 6 && out == 2)
        p.kind = conversion::five_one_to_two;
    else if (in >= 1 && out > in)
        p.kind = conversion::repeat;
    else
        fail("Can't average %d channels into %d channels", in, out);
}

// One 5.1 output: the front channel, and the centre and the surround at
// 0.707 of it, scaled by 1 / 2.414.
sample downmix(sample front, sample centre, sample surround) {
    int64_t sum = 1000 * static_cast<int64_t>(front) + 707 * static_cast<int64_t>(centre) +
                  707 * static_cast<int64_t>(surround);
    return static_cast<sample>(sum / 2414);
}

void avg_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    const avgpriv& p = priv<avgpriv>(effp);
    int32_t offered = isamp > 0 ? isamp : 0;
    int32_t room = osamp > 0 ? osamp : 0;
    int32_t n = 0;
    switch (p.kind) {
    case conversion::two_to_one:
        // One output per frame.
        n = offered / 2;
        if (n > room) n = room;
        for (int32_t i = 0; i < n; i++) {
            sample a = ibuf[2 * i], b = ibuf[2 * i + 1];
            obuf[i] = p.pick == 1 ? a : p.pick == 2 ? b : a / 2 + b / 2;
        }
        isamp = 2 * n;
        break;
    case conversion::four_to_one:
        n = offered / 4;
        if (n > room) n = room;
        for (int32_t i = 0; i < n; i++) {
            const sample* f = ibuf + 4 * i;
            obuf[i] = f[0] / 4 + f[1] / 4 + f[2] / 4 + f[3] / 4;
        }
        isamp = 4 * n;
        break;
    case conversion::four_to_two:
        // Channels 1 and 3 make the left output, 2 and 4 the right.  n
        // counts output samples, whole frames only.
        n = offered / 2;
        if (n > room) n = room;
        n &= ~1;
        for (int32_t i = 0; i < n; i += 2) {
            const sample* f = ibuf + 2 * i;
            obuf[i] = f[0] / 2 + f[2] / 2;
            obuf[i + 1] = f[1] / 2 + f[3] / 2;
        }
        isamp = 2 * n;
        break;
    case conversion::five_one_to_two: {
        int32_t frames = offered / 6;
        if (frames > room / 2) frames = room / 2;
        for (int32_t i = 0; i < frames; i++) {
            const sample* f = ibuf + 6 * i; // L R C LFE Ls Rs
            obuf[2 * i] = downmix(f[0], f[2], f[4]);
            obuf[2 * i + 1] = downmix(f[1], f[2], f[5]);
        }
        isamp = 6 * frames;
        n = 2 * frames;
        break;
    }
    case conversion::repeat: {
        const int32_t in = effp.insig.channels, out = effp.outsig.channels;
        int32_t frames = offered / in;
        if (frames > room / out) frames = room / out;
        for (int32_t i = 0; i < frames; i++) {
            const sample* f = ibuf + static_cast<int64_t>(in) * i;
            sample* o = obuf + static_cast<int64_t>(out) * i;
            for (int32_t c = 0, from = 0; c < out; c++) {
                o[c] = f[from];
                if (++from == in) from = 0;
            }
        }
        isamp = in * frames;
        n = out * frames;
        break;
    }
    }
    osamp = n;
}

} // namespace

const effectdef avg_effect = {
    .name = "avg",
    .usage = "[-l|-r]",
    .description = "average or repeat channels, or keep the left or right one",
    .flags = CHGCHAN,
    .options = avg_options,
    .start = avg_start,
    .flow = avg_flow,
    .drain = null_drain,
    .stop = no_op,
};
