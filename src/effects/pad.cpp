// pad.cpp - silence before and after the sound.
//
// The lengths are positions from the start (time or frames, turned into
// frames at the input's rate in start), so each channel gets the same
// number of zero samples.  The silence before is made by flow calls that
// consume nothing until it is all out; then the input passes unchanged;
// the silence after is the drain.  The effect counts samples, so a flow
// call may be offered part of a frame.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "effects/effects.h"
#include "effects/position.h"

namespace {

struct padpriv {
    position before_pos;
    position after_pos;
    int64_t before = 0; // zero samples still to give before the sound
    int64_t after = 0;  // zero samples still to give after it
};

int64_t samples_of(int64_t frames, int64_t channels) {
    int64_t r;
    return __builtin_mul_overflow(frames, channels, &r) ? INT64_MAX : r;
}

void pad_options(effectinst& effp, int argc, const char* const* argv) {
    padpriv& p = init_priv<padpriv>(effp);
    if (argc < 1 || argc > 2) fail("Usage: pad before [after]");
    position* const pos[] = {&p.before_pos, &p.after_pos};
    for (int i = 0; i < argc; i++) {
        if (argv[i][0] == '-') fail("pad: the length '%s' cannot count from the end", argv[i]);
        if (!read_position(argv[i], *pos[i], false))
            fail("pad: '%s' is not a position (seconds, [[hh:]mm:]ss[.frac] or frames with s)",
                 argv[i]);
    }
}

void pad_start(effectinst& effp) {
    padpriv& p = priv<padpriv>(effp);
    const int64_t channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    const int64_t before = position_frames(p.before_pos, effp.insig.rate);
    const int64_t after = position_frames(p.after_pos, effp.insig.rate);
    report("pad: %" PRId64 " frames of silence before the sound and %" PRId64 " after", before,
           after);
    p.before = samples_of(before, channels);
    p.after = samples_of(after, channels);
}

void pad_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    padpriv& p = priv<padpriv>(effp);
    const int32_t room = std::max(osamp, 0);
    // The silence before first (consuming nothing while it fills the
    // room), then the input unchanged behind it.
    const int32_t zeros = static_cast<int32_t>(std::min<int64_t>(p.before, room));
    std::fill_n(obuf, zeros, 0);
    p.before -= zeros;
    const int32_t n = p.before > 0 ? 0 : std::min(std::max(isamp, 0), room - zeros);
    std::memcpy(obuf + zeros, ibuf, sizeof(sample) * static_cast<size_t>(n));
    isamp = n;
    osamp = zeros + n;
}

void pad_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    padpriv& p = priv<padpriv>(effp);
    // A sound too short to reach a flow call still gets its silence
    // before.
    const int64_t room = std::max(osamp, 0);
    const int64_t first = std::min(p.before, room);
    const int64_t second = std::min(p.after, room - first);
    p.before -= first;
    p.after -= second;
    std::fill_n(obuf, first + second, 0);
    osamp = static_cast<int32_t>(first + second);
}

} // namespace

const effectdef pad_effect = {
    .name = "pad",
    .usage = "before [after]",
    .description = "add silence before and after the sound",
    .flags = 0,
    .options = pad_options,
    .start = pad_start,
    .flow = pad_flow,
    .drain = pad_drain,
    .stop = no_op,
};
