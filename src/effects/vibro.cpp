// vibro.cpp - tremolo: the loudness swings with a sine wave.  One period of
// gains, in units of 1/256, is worked out in start; each sample (divided by
// 256) is multiplied by the next gain, cyclically.  The gains run from about
// 256 * (1 - depth) at the trough to 256 at the crest; the table starts at
// the middle value, rising.  The period is counted in frames: all channels
// of a frame get the same gain, so the speed does not depend on the channel
// count and the channels keep their balance.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "effects/effects.h"
#include "effects/shared.h"

namespace {

struct vibropriv {
    float speed = 0;                  // modulation frequency in Hz
    float depth = 0.5f;               // 0 ... 1
    std::unique_ptr<int16_t[]> gains; // one period of gains
    int32_t table_len = 0;            // gains per period
    int32_t table_pos = 0;            // index of the gain for the current frame
    int32_t hold = 1;                 // frames each gain lasts
    int32_t held = 0;                 // frames the current gain has lasted
    int32_t channels = 1;             // samples per frame
    int32_t next = 0;                 // channel of the next sample offered (0 between frames)
};

[[noreturn]] void vibro_usage() {
    fail("Usage: vibro speed [ depth ]");
}

// "nan", "inf" and values too large for a float count as unparsable.
float parse_number(const char* text) {
    float v;
    if (!read_number(text, v)) vibro_usage();
    return v;
}

void vibro_options(effectinst& effp, int argc, const char* const* argv) {
    vibropriv& vib = init_priv<vibropriv>(effp);
    if (argc < 1 || argc > 2) vibro_usage();
    vib.speed = parse_number(argv[0]);
    if (argc == 2) vib.depth = parse_number(argv[1]);
    // The limits are compared as 32-bit floats: 0.001 stored as a float is a
    // little above 0.001, and it is still refused.
    if (vib.speed <= 0.001f || vib.speed > 30.0f || vib.depth < 0.0f || vib.depth > 1.0f)
        fail("Vibro: speed must be < 30.0, 0.0 < depth < 1.0");
}

void vibro_start(effectinst& effp) {
    vibropriv& vib = priv<vibropriv>(effp);
    // A period has rate / speed frames, at least one however fast the
    // speed.  The table keeps at most 50 million gains (the longest period
    // at 50000 frames a second); a longer period (higher rates, down to
    // 0.001 Hz) holds each gain for several frames, so that the period stays
    // as long as asked.  Neighbouring gains differ by at most a step of
    // 1/256, so holding one for a few frames changes nothing audible.
    constexpr double most = 50000000.0;
    const double len = static_cast<double>(effp.insig.rate) / static_cast<double>(vib.speed);
    vib.hold = static_cast<int32_t>(std::max(1.0, std::ceil(len / most)));
    const int32_t table_len = static_cast<int32_t>(std::clamp(len / vib.hold, 1.0, most));
    size_t bytes = sizeof(int16_t) * static_cast<size_t>(table_len);
    vib.gains.reset(new (std::nothrow) int16_t[static_cast<size_t>(table_len)]);
    if (!vib.gains) fail("Vibro: Cannot malloc %d bytes", static_cast<int>(bytes));

    int high = static_cast<int>(static_cast<double>(vib.depth) * 128);
    int low = static_cast<int>((1 - static_cast<double>(vib.depth)) * 128);
    for (int32_t i = 0; i < table_len; i++) {
        double angle = static_cast<double>(i) / table_len * TWO_PI;
        vib.gains[i] = static_cast<int16_t>(high * (std::sin(angle) + 1) + 2 * low);
    }
    vib.table_len = table_len;
    vib.channels = std::max<int32_t>(1, effp.insig.channels);
}

// The gain moves on after the last channel of each frame.  All that is
// offered is consumed, a partial frame included, so the position in the
// frame is carried to the next call.
void vibro_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                int32_t& osamp) {
    vibropriv& vib = priv<vibropriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    const int16_t* const gains = vib.gains.get();
    int32_t pos = vib.table_pos, held = vib.held;
    const int32_t hold = vib.hold;
    if (vib.channels == 1) {
        for (int32_t i = 0; i < n; i++) {
            // |x / 256| <= 8388608 and a gain <= 256: the product fits 32 bits.
            obuf[i] = (ibuf[i] / 256) * gains[pos];
            if (++held == hold) {
                held = 0;
                if (++pos >= vib.table_len) pos = 0;
            }
        }
    } else {
        int32_t c = vib.next;
        for (int32_t i = 0; i < n; i++) {
            obuf[i] = (ibuf[i] / 256) * gains[pos];
            if (++c == vib.channels) {
                c = 0;
                if (++held == hold) {
                    held = 0;
                    if (++pos >= vib.table_len) pos = 0;
                }
            }
        }
        vib.next = c;
    }
    vib.table_pos = pos;
    vib.held = held;
    isamp = osamp = n;
}

} // namespace

const effectdef vibro_effect = {
    .name = "vibro",
    .usage = "speed [depth]",
    .description = "tremolo of up to 30 Hz, depth 0 to 1",
    .flags = 0,
    .options = vibro_options,
    .start = vibro_start,
    .flow = vibro_flow,
    .drain = null_drain,
    .stop = no_op,
};
