// vibro.cpp - tremolo: the loudness swings with a sine wave.  One period of
// gains, in units of 1/256, is worked out in start; each sample (divided by
// 256) is multiplied by the next gain, cyclically.  The gains run from about
// 256 * (1 - depth) at the trough to 256 at the crest; the table starts at
// the middle value, rising.  The period is counted in frames: all channels
// of a frame get the same gain, so the speed does not depend on the channel
// count and the channels keep their balance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <numbers>
#include <utility>

#include "effects/effects.h"

namespace {

struct vibropriv {
    float speed;         // modulation frequency in Hz
    float depth;         // 0 ... 1
    int16_t* gain_table; // one period of gains, owned from start until stop
    int32_t table_len;   // frames per period
    int32_t table_pos;   // index of the gain for the current frame
    int32_t channels;    // samples per frame
    int32_t next;        // channel of the next sample offered (0 between frames)
};

[[noreturn]] void vibro_usage() {
    fail("Usage: vibro speed [ depth ]");
}

// "nan", "inf" and values too large for a float count as unparsable.
float parse_number(const char* text) {
    float v;
    if (std::sscanf(text, "%f", &v) != 1 || !std::isfinite(v)) vibro_usage();
    return v;
}

void vibro_options(effectinst& effp, int argc, const char* const* argv) {
    vibropriv& vib = init_priv<vibropriv>(effp);
    vib.gain_table = nullptr;
    vib.depth = 0.5f;
    if (argc < 1) vibro_usage();
    vib.speed = parse_number(argv[0]);
    if (argc == 2) vib.depth = parse_number(argv[1]);
    // The limits are compared as 32-bit floats: 0.001 stored as a float is a
    // little above 0.001, and it is still refused.
    if (vib.speed <= 0.001f || vib.speed > 30.0f || vib.depth < 0.0f || vib.depth > 1.0f)
        fail("Vibro: speed must be < 30.0, 0.0 < depth < 1.0");
}

void vibro_start(effectinst& effp) {
    vibropriv& vib = priv<vibropriv>(effp);
    // The speed is above 0.001 Hz and the rate at most 50000 frames a second,
    // so a period has fewer than 50 million entries; at least one, however
    // fast the speed.
    double len = static_cast<double>(effp.insig.rate) / static_cast<double>(vib.speed);
    int32_t table_len = static_cast<int32_t>(std::clamp(len, 1.0, 50000000.0));
    size_t bytes = sizeof(int16_t) * static_cast<size_t>(table_len);
    std::unique_ptr<int16_t[]> table(new (std::nothrow) int16_t[static_cast<size_t>(table_len)]);
    if (!table) fail("Vibro: Cannot malloc %d bytes", static_cast<int>(bytes));

    int high = static_cast<int>(static_cast<double>(vib.depth) * 128);
    int low = static_cast<int>((1 - static_cast<double>(vib.depth)) * 128);
    for (int32_t i = 0; i < table_len; i++) {
        double angle = static_cast<double>(i) / table_len * 2 * std::numbers::pi;
        table[i] = static_cast<int16_t>(high * (std::sin(angle) + 1) + 2 * low);
    }
    std::unique_ptr<int16_t[]> old(std::exchange(vib.gain_table, table.release()));
    vib.table_len = table_len;
    vib.table_pos = 0;
    vib.channels = std::max<int32_t>(1, effp.insig.channels);
    vib.next = 0;
}

// The gain moves on after the last channel of each frame.  All that is
// offered is consumed, a partial frame included, so the position in the
// frame is carried to the next call.
void vibro_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                int32_t& osamp) {
    vibropriv& vib = priv<vibropriv>(effp);
    int32_t n = std::max(0, std::min(isamp, osamp));
    int32_t pos = vib.table_pos;
    if (vib.channels == 1) {
        for (int32_t i = 0; i < n; i++) {
            // |x / 256| <= 8388608 and a gain <= 256: the product fits 32 bits.
            obuf[i] = (ibuf[i] / 256) * vib.gain_table[pos];
            if (++pos >= vib.table_len) pos = 0;
        }
    } else {
        int32_t c = vib.next;
        for (int32_t i = 0; i < n; i++) {
            obuf[i] = (ibuf[i] / 256) * vib.gain_table[pos];
            if (++c == vib.channels) {
                c = 0;
                if (++pos >= vib.table_len) pos = 0;
            }
        }
        vib.next = c;
    }
    vib.table_pos = pos;
    isamp = osamp = n;
}

void vibro_stop(effectinst& effp) {
    vibropriv& vib = priv<vibropriv>(effp);
    std::unique_ptr<int16_t[]> table(std::exchange(vib.gain_table, nullptr));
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
    .stop = vibro_stop,
};
