// fade.cpp - a fade in at the start and, where a stop is given, the sound
// cut there with a fade out ending at it.
//
// `fade [SHAPE] IN [STOP [OUT]]`, the lengths and the stop as positions
// (position.h).  A fade in of N frames gives frame k (from 0) the gain
// curve(k / N): frame 0 is silent, frame N has its full level.  A fade out
// of N frames ending at STOP mirrors it: frame k before STOP gets
// curve((STOP - k) / N), so the last kept frame (STOP - 1) has curve(1 / N)
// and the first dropped one (STOP) would have had curve(0) = 0.  Where the
// two overlap their gains multiply.  Frames from STOP on are dropped.  A
// sample becomes its value times the gain in double, rounded to the
// nearest integer, halves away from zero (the gain is at most 1, so
// nothing passes full scale).
//
// The curves, of x from 0 to 1: t linear x; q quarter sine sin(pi/2 x);
// h half sine (1 - cos(pi x)) / 2; l logarithmic, from -100 dB at x = 0 to
// 0 dB at x = 1 linearly in dB, 10^(-5 (1 - x)), and exactly 0 at x = 0;
// p inverted parabola 1 - (1 - x)^2.
//
// A stop counted from the end (written with '-') is known only when the
// input ends, so the last BACK + OUT frames (the dropped part and the fade
// out) are held back in a ring and given out in the drain; the frames
// leaving the ring before then lie before the fade out.  The ring is in
// memory up to RING_BYTES, else in an unnamed temporary file of the same
// layout (frame i of the ring at byte i * frame size), so memory use does
// not depend on the lengths.
//
// Only whole frames are taken; a partial frame at the end of the offered
// samples is left for the next call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "effects/effects.h"
#include "effects/position.h"
#include "effects/scratch_file.h"

namespace {

constexpr int64_t RING_BYTES = 4 * 1024 * 1024;

struct fadepriv {
    char shape = 't';
    position in_pos, stop_pos, out_pos;
    bool has_stop = false;
    int64_t in_len = 0;  // frames of the fade in
    int64_t out_len = 0; // frames of the fade out
    int64_t stop = 0;    // the first frame dropped, once known
    bool stop_known = false;
    int32_t channels = 1;
    int64_t next = 0; // the index of the next frame given out
    // A stop from the end: the frames held back.
    int64_t back = 0;         // frames dropped before the end
    int64_t ring_frames = 0;  // the ring's size in frames (0: no ring)
    int64_t held = 0;         // frames in the ring
    int64_t head = 0;         // the ring's oldest frame
    std::vector<sample> ring; // in memory, or
    scratch_file file;        // in the file
    bool in_file = false;
};

const char* shape_name(char shape) {
    switch (shape) {
    case 'q':
        return "quarter sine";
    case 'h':
        return "half sine";
    case 'l':
        return "logarithmic";
    case 'p':
        return "inverted parabola";
    default:
        return "linear";
    }
}

double curve(char shape, double x) {
    switch (shape) {
    case 'q':
        return std::sin(std::numbers::pi / 2 * x);
    case 'h':
        return (1 - std::cos(std::numbers::pi * x)) / 2;
    case 'l':
        return x == 0 ? 0 : std::pow(10.0, -5 * (1 - x));
    case 'p':
        return 1 - (1 - x) * (1 - x);
    default:
        return x;
    }
}

// The gain of frame k: the fade in's, times the fade out's once the stop
// is known.
double frame_gain(const fadepriv& f, int64_t k) {
    double g = 1;
    if (k < f.in_len) g = curve(f.shape, static_cast<double>(k) / static_cast<double>(f.in_len));
    if (f.stop_known && k >= f.stop - f.out_len)
        g *= curve(f.shape, static_cast<double>(f.stop - k) / static_cast<double>(f.out_len));
    return g;
}

// v times g rounded to the nearest integer, halves away from zero; |g| <= 1.
inline sample faded(sample v, double g) {
    const double d = static_cast<double>(v) * g;
    int64_t t = static_cast<int64_t>(d); // toward zero; d - t is exact
    const double rest = d - static_cast<double>(t);
    t += (rest >= 0.5) - (rest <= -0.5);
    return static_cast<sample>(t);
}

// Applies the fades to `frames` frames at buf, the first being frame
// f.next, in place, and moves f.next past them.  Outside the fades the
// samples pass as they are.
void apply_fades(fadepriv& f, sample* buf, int64_t frames) {
    const int32_t nch = f.channels;
    const int64_t out_from = f.stop_known ? f.stop - f.out_len : INT64_MAX;
    for (int64_t i = 0; i < frames;) {
        const int64_t k = f.next + i;
        if (k >= f.in_len && k < out_from) {
            i = std::min(frames, out_from - f.next); // on to the fade out
            continue;
        }
        const double g = frame_gain(f, k);
        sample* p = buf + i * nch;
        for (int32_t c = 0; c < nch; c++) p[c] = faded(p[c], g);
        i++;
    }
    f.next += frames;
}

[[noreturn]] void not_a_position(const char* text) {
    fail("fade: '%s' is not a position (seconds, [[hh:]mm:]ss[.frac] or frames with s)", text);
}

void fade_options(effectinst& effp, int argc, const char* const* argv) {
    fadepriv& f = init_priv<fadepriv>(effp);
    int i = 0;
    if (argc > 0 && std::strlen(argv[0]) == 1 && std::strchr("tqhlp", argv[0][0])) {
        f.shape = argv[0][0];
        i = 1;
    }
    if (argc - i < 1 || argc - i > 3) fail("Usage: fade [t|q|h|l|p] in [stop [out]]");
    if (!read_position(argv[i], f.in_pos, false)) not_a_position(argv[i]);
    f.out_pos = f.in_pos;
    if (argc - i >= 2) {
        f.has_stop = true;
        if (!read_position(argv[i + 1], f.stop_pos, true)) not_a_position(argv[i + 1]);
    }
    if (argc - i == 3 && !read_position(argv[i + 2], f.out_pos, false)) not_a_position(argv[i + 2]);
}

void fade_start(effectinst& effp) {
    fadepriv& f = priv<fadepriv>(effp);
    const int32_t rate = effp.insig.rate;
    f.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    f.in_len = position_frames(f.in_pos, rate);
    const char* shape = shape_name(f.shape);
    if (!f.has_stop) {
        report("fade: in over %lld frames (%s)", static_cast<long long>(f.in_len), shape);
        return;
    }
    f.out_len = position_frames(f.out_pos, rate);
    const int64_t at = position_frames(f.stop_pos, rate);
    if (!f.stop_pos.from_end) {
        f.stop = at;
        f.stop_known = true;
        report("fade: in over %lld frames, out over %lld frames ending at frame %lld (%s)",
               static_cast<long long>(f.in_len), static_cast<long long>(f.out_len),
               static_cast<long long>(f.stop), shape);
        return;
    }
    f.back = at;
    report("fade: in over %lld frames, out over %lld frames ending %lld frames before the end "
           "(%s)",
           static_cast<long long>(f.in_len), static_cast<long long>(f.out_len),
           static_cast<long long>(f.back), shape);
    // Saturated: a ring that large is never filled.
    f.ring_frames = f.back > INT64_MAX - f.out_len ? INT64_MAX : f.back + f.out_len;
    if (f.ring_frames == 0) return; // "-0" with no fade out: the end is the stop
    const int64_t frame_bytes = int64_t{sizeof(sample)} * f.channels;
    if (f.ring_frames <= RING_BYTES / frame_bytes) {
        f.ring.assign(static_cast<size_t>(f.ring_frames * f.channels), 0);
    } else {
        f.in_file = true;
        f.file.open("fade");
    }
}

// The byte offset of ring frame `at` in the file, or its first sample in
// memory; the frames moved lie within the ring (no wrap).
int64_t ring_offset(const fadepriv& f, int64_t at) {
    return at * f.channels * int64_t{sizeof(sample)};
}

// Copies `frames` frames of the ring from frame `at` to buf.
void ring_read(fadepriv& f, int64_t at, sample* buf, int64_t frames) {
    const size_t n = static_cast<size_t>(frames * f.channels);
    if (f.in_file)
        f.file.read_at(buf, sizeof(sample) * n, ring_offset(f, at));
    else
        std::memcpy(buf, f.ring.data() + at * f.channels, sizeof(sample) * n);
}

// Copies `frames` frames from buf into the ring from frame `at`.
void ring_write(fadepriv& f, int64_t at, const sample* buf, int64_t frames) {
    const size_t n = static_cast<size_t>(frames * f.channels);
    if (f.in_file)
        f.file.write_at(buf, sizeof(sample) * n, ring_offset(f, at));
    else
        std::memcpy(f.ring.data() + at * f.channels, buf, sizeof(sample) * n);
}

void fade_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    fadepriv& f = priv<fadepriv>(effp);
    const int32_t nch = f.channels;
    const int64_t offered = std::max(0, isamp) / nch;
    const int64_t room = std::max(0, osamp) / nch;
    if (f.ring_frames == 0) {
        // The stop, if any, is known: frames pass faded until it, and the
        // rest is dropped.
        const int64_t left = f.stop_known ? std::max<int64_t>(0, f.stop - f.next) : INT64_MAX;
        const int64_t keep = std::min({offered, room, left});
        std::memcpy(obuf, ibuf, sizeof(sample) * static_cast<size_t>(keep * nch));
        apply_fades(f, obuf, keep);
        const int64_t taken = keep == left ? offered : keep;
        isamp = static_cast<int32_t>(taken * nch);
        osamp = static_cast<int32_t>(keep * nch);
        return;
    }
    // A stop from the end: the ring fills first; then each frame taken
    // pushes the oldest one out.
    int64_t taken = 0, made = 0;
    while (taken < offered) {
        if (f.held < f.ring_frames) {
            const int64_t at = (f.head + f.held) % f.ring_frames;
            const int64_t n =
                std::min({offered - taken, f.ring_frames - f.held, f.ring_frames - at});
            ring_write(f, at, ibuf + taken * nch, n);
            f.held += n;
            taken += n;
            continue;
        }
        const int64_t n = std::min({offered - taken, room - made, f.ring_frames - f.head});
        if (n == 0) break;
        sample* out = obuf + made * nch;
        ring_read(f, f.head, out, n);
        ring_write(f, f.head, ibuf + taken * nch, n);
        apply_fades(f, out, n);
        f.head = (f.head + n) % f.ring_frames;
        taken += n;
        made += n;
    }
    isamp = static_cast<int32_t>(taken * nch);
    osamp = static_cast<int32_t>(made * nch);
}

// The frames held back, now that the end and so the stop are known.
void fade_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    fadepriv& f = priv<fadepriv>(effp);
    const int32_t nch = f.channels;
    if (f.ring_frames == 0) {
        osamp = 0;
        return;
    }
    if (!f.stop_known) {
        const int64_t total = f.next + f.held;
        f.stop = std::max<int64_t>(0, total - f.back);
        f.stop_known = true;
    }
    const int64_t room = std::max(0, osamp) / nch;
    int64_t made = 0;
    while (made < room && f.next < f.stop && f.held > 0) {
        const int64_t n = std::min({room - made, f.stop - f.next, f.ring_frames - f.head});
        sample* out = obuf + made * nch;
        ring_read(f, f.head, out, n);
        apply_fades(f, out, n);
        f.head = (f.head + n) % f.ring_frames;
        f.held -= n;
        made += n;
    }
    osamp = static_cast<int32_t>(made * nch);
}

} // namespace

const effectdef fade_effect = {
    .name = "fade",
    .usage = "[t|q|h|l|p] in [stop [out]]",
    .description = "fade in, and out up to a stop, in one of five shapes",
    .flags = 0,
    .options = fade_options,
    .start = fade_start,
    .flow = fade_flow,
    .drain = fade_drain,
    .stop = no_op,
};
