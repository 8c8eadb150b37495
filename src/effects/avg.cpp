// avg.cpp - channel averaging: stereo to mono, four channels to mono or to
// stereo.  Each sample entering an average is divided by the number of
// samples averaged (truncating toward zero) before the parts are added, so
// the result can differ by one unit from the truncated mean (3 and 3 give
// 1 + 1 = 2) but can never overflow.
#include <cstring>

#include "effects/effects.h"

namespace {

struct avgpriv {
    int16_t pick = 0; // stereo to mono: 0 average, 1 left only, 2 right only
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
    int in = effp.insig.channels, out = effp.outsig.channels;
    bool ok = (in == 2 && out == 1) || (in == 4 && out == 1) || (in == 4 && out == 2);
    if (!ok) fail("Can't average %d channels into %d channels", in, out);
}

void avg_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    const avgpriv& p = priv<avgpriv>(effp);
    int32_t offered = isamp > 0 ? isamp : 0;
    int32_t room = osamp > 0 ? osamp : 0;
    int32_t n = 0;
    if (effp.insig.channels == 2) {
        // Two to one: one output per frame.
        n = offered / 2;
        if (n > room) n = room;
        for (int32_t i = 0; i < n; i++) {
            sample a = ibuf[2 * i], b = ibuf[2 * i + 1];
            obuf[i] = p.pick == 1 ? a : p.pick == 2 ? b : a / 2 + b / 2;
        }
        isamp = 2 * n;
    } else if (effp.outsig.channels == 1) {
        // Four to one.
        n = offered / 4;
        if (n > room) n = room;
        for (int32_t i = 0; i < n; i++) {
            const sample* f = ibuf + 4 * i;
            obuf[i] = f[0] / 4 + f[1] / 4 + f[2] / 4 + f[3] / 4;
        }
        isamp = 4 * n;
    } else {
        // Four to two: channels 1 and 3 make the left output, 2 and 4 the
        // right.  n counts output samples, whole frames only.
        n = offered / 2;
        if (n > room) n = room;
        n &= ~1;
        for (int32_t i = 0; i < n; i += 2) {
            const sample* f = ibuf + 2 * i;
            obuf[i] = f[0] / 2 + f[2] / 2;
            obuf[i + 1] = f[1] / 2 + f[3] / 2;
        }
        isamp = 2 * n;
    }
    osamp = n;
}

} // namespace

const effectdef avg_effect = {
    .name = "avg",
    .usage = "[-l|-r]",
    .description = "average channels, or keep the left or right one",
    .flags = CHGCHAN,
    .options = avg_options,
    .start = avg_start,
    .flow = avg_flow,
    .drain = null_drain,
    .stop = no_op,
};
