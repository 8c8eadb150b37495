// resample.cpp - band-limited sample-rate change: a polyphase windowed-sinc
// filter.
//
// With g the greatest common divisor of the two rates, L = out / g and
// M = in / g, output frame j sits at input time t = j * M / L, that is
// n + phase / L input frames with 0 <= phase < L.  Its value is
//
//     y(t) = sum over k of x[k] * h(t - k)
//
// where h is a low-pass kernel (a sinc cut off near the lower of the two
// Nyquist frequencies, below it when lowering the rate, shaped by a Kaiser
// window) spanning H input frames on either side of t.  The positions are
// integers, so the ratio is exact and nothing drifts however long the sound.
// The kernel is centred on t: output frame 0 is input frame 0 (no delay), and
// the H - 1 frames before the input are taken as silence, as are the frames
// after it when the tail is drained.
//
// The kernel is sampled once, in start, on a grid of P steps per input frame
// and kept as P + 1 rows of taps, one row per phase.  When L is small enough
// P = L and every output uses one row exactly.  Otherwise (49999 -> 50000
// would need 50000 rows) P is a fixed density and an output between two
// rows is interpolated linearly between them; the density makes that error
// smaller than the filter's own stop-band.  Either way the table is bounded.
//
// Every channel is its own signal with its own delay line of the last frames
// (planar floats, so a row and a line are two contiguous vectors).  Frames
// are consumed whole; a remainder of a frame is left to the next call.  The
// outputs an input frame gives need not fit in one call's room (100 ->
// 50000 Hz gives 500 frames per input frame): what is held is made first,
// in as many calls as it takes, before more input is taken.
// Equal rates (or no output at all) pass the samples unchanged.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

#include "effects/effects.h"

namespace {

// A filter's design: the kernel's reach on either side (in frames of the
// lower rate), the shape of its Kaiser window, its cut-off (a fraction of
// the lower Nyquist frequency), and the grid density of an interpolated
// table per frame of the lower rate.
struct design {
    double half_length;
    double beta;
    double cutoff;
    int32_t density;
};

// Kaiser's estimates for a stop-band attenuation over the band between two
// edges (fractions of the lower Nyquist frequency): the length, and the
// window's shape; the cut-off midway.
constexpr design kaiser(double atten_db, double pass_edge, double stop_edge, int32_t density) {
    const double transition = (stop_edge - pass_edge) / 2; // cycles per low-rate frame
    return {(atten_db - 7.95) / (14.36 * transition) / 2, 0.1102 * (atten_db - 8.7),
            (pass_edge + stop_edge) / 2, density};
}

// Each setting (-f, the default, -q) has two designs.  Raising the rate,
// the stop band begins above the input's Nyquist frequency: the input holds
// nothing there, and only the images of what lies above the band kept fall
// between the edges (0.9 and 1.1 of it: 80 and 112 dB; -q 0.95 and 1.05,
// 135 dB).
//
// Lowering, whatever lies above the output's Nyquist frequency folds back
// below it, so the stop band must begin there and the whole transition lie
// below it: from 0.9 (0.85 with -f) to 1.0 of the output's Nyquist
// frequency.  Those designs were searched numerically for the shortest
// kernel whose response is within 0.001 dB up to the pass edge and at
// least 102 dB (-q 142.5, -f 82) down from the stop edge on; the cut-off sits
// below the midpoint because a Kaiser kernel needs a little more room to
// reach the stop band's depth than to flatten within 0.001 dB.
struct setting {
    design raising, lowering;
};
constexpr setting FAST = {kaiser(80.0, 0.90, 1.10, 512), {34.9, 8.18, 0.925, 512}};
constexpr setting NORMAL = {kaiser(112.0, 0.90, 1.10, 1024), {64.6, 10.38, 0.949, 1024}};
constexpr setting HIGH = {kaiser(135.0, 0.95, 1.05, 4096), {87.5, 14.84, 0.946, 4096}};

// Caps on what one run may hold: table coefficients, and the delay lines of
// all channels together (in floats).
constexpr int64_t MAX_TABLE = int64_t{1} << 21;
constexpr int64_t MAX_LINES = int64_t{1} << 26;

// The frames a delay line holds beyond one kernel: how much input one
// refill can take.
constexpr int32_t LINE_EXTRA = BLOCKLEN;

constexpr double PI = std::numbers::pi;

#if defined(__x86_64__) && defined(__ELF__)
#define HOT_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HOT_LOOP
#endif

// The helpers of produce are inlined into each of its copies, so that they
// are compiled for the same processor as it.
#define INLINE inline __attribute__((always_inline))

// Taps are multiplied eight at a time (two SSE registers, one AVX register).
constexpr int32_t LANES = 8;
typedef float lanes __attribute__((vector_size(LANES * sizeof(float))));
typedef float quad __attribute__((vector_size(4 * sizeof(float))));

// Sum of a[i] * b[i] for i < n, n a multiple of 2 * LANES.
INLINE float dot(const float* a, const float* b, int32_t n) {
    lanes s0 = {}, s1 = {}, a0, a1, b0, b1;
    for (int32_t i = 0; i < n; i += 2 * LANES) {
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&a1, a + i + LANES, sizeof a1);
        std::memcpy(&b1, b + i + LANES, sizeof b1);
        s0 += a0 * b0;
        s1 += a1 * b1;
    }
    s0 += s1;
    float sum = 0;
    for (int i = 0; i < LANES; i++) sum += s0[i];
    return sum;
}

// Lane selections of two eight-lane vectors a and b (b's lanes are 8-15):
// interleaving the low or high pairs of each 128-bit half, and taking the
// even or odd pairs of each half.
#define SHUF_LO 0, 8, 1, 9, 4, 12, 5, 13
#define SHUF_HI 2, 10, 3, 11, 6, 14, 7, 15
#define SHUF_EVEN 0, 1, 8, 9, 4, 5, 12, 13
#define SHUF_ODD 2, 3, 10, 11, 6, 7, 14, 15

typedef int32_t quadint __attribute__((vector_size(4 * sizeof(int32_t))));

// to_sample for four sums at once, in floats and without branches.  Adding
// the largest float below a half (with the sum's sign) and truncating
// rounds halves away from zero: below 2^23 the float sum rounds to the
// integer part of y +- 0.5, and from 2^23 on y is an integer that the
// addition leaves alone.  Sums at or beyond 2^31 are held at the ends; the
// clamp keeps the conversion inside the range.
INLINE quadint to_samples(quad y) {
    typedef int32_t vint __attribute__((vector_size(sizeof(quad))));
    const quad below_half = quad{} + 0.49999997f, sign = (quad)(vint{} + INT32_MIN);
    const quad bottom = quad{} - 2147483648.0f, top = quad{} + 2147483520.0f; // 2^31 - 128
    quad r = y + (quad)((vint)below_half | ((vint)y & (vint)sign));
    quad c = r < bottom ? bottom : r;
    c = c > top ? top : c;
    quadint i = __builtin_convertvector(c, quadint);
    return y >= quad{} + 2147483648.0f ? quadint{} + INT32_MAX : i;
}

// The same as dot for two lines against one row (the two channels of
// stereo), summed in the same order, so each channel gets exactly what it
// would get alone; the two sums are rounded into out[0] and out[1].
INLINE void dot2(const float* a, const float* b, const float* c, int32_t n, sample* out) {
    lanes b0s = {}, b1s = {}, c0s = {}, c1s = {}, a0, a1, v;
    for (int32_t i = 0; i < n; i += 2 * LANES) {
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&a1, a + i + LANES, sizeof a1);
        std::memcpy(&v, b + i, sizeof v);
        b0s += a0 * v;
        std::memcpy(&v, b + i + LANES, sizeof v);
        b1s += a1 * v;
        std::memcpy(&v, c + i, sizeof v);
        c0s += a0 * v;
        std::memcpy(&v, c + i + LANES, sizeof v);
        c1s += a1 * v;
    }
    b0s += b1s;
    c0s += c1s;
    // The lanes are added one after another as in dot, the two channels
    // side by side: lanes 0 and 1 of each quad hold the running sums, and
    // a quad {b[i], c[i], b[i+1], c[i+1]} gives the next two terms.
    lanes lo = __builtin_shufflevector(b0s, c0s, 0, 8, 1, 9, 2, 10, 3, 11);
    lanes hi = __builtin_shufflevector(b0s, c0s, 4, 12, 5, 13, 6, 14, 7, 15);
    quad q[4], s;
    std::memcpy(&q[0], &lo, sizeof lo);
    std::memcpy(&q[2], &hi, sizeof hi);
    s = q[0];
    for (int i = 0; i < 4; i++) {
        if (i > 0) s += q[i];
        s += __builtin_shufflevector(q[i], q[i], 2, 3, 2, 3);
    }
    quadint r = to_samples(s);
    std::memcpy(out, &r, 2 * sizeof(sample));
}

// dot2 for two consecutive stereo outputs: rows r0 and r1 against the
// windows at x0 and x1 (right channel cap further on), into out[0 .. 3].
// Every sum is formed exactly as dot2 forms it; doing two outputs at once
// only lets their chains of additions overlap.
INLINE void dot2x2(const float* r0, const float* r1, const float* x0, const float* x1, int32_t cap,
                   int32_t n, sample* out) {
    lanes b0 = {}, b0h = {}, c0 = {}, c0h = {}, b1 = {}, b1h = {}, c1 = {}, c1h = {};
    lanes a, ah, v;
    for (int32_t i = 0; i < n; i += 2 * LANES) {
        std::memcpy(&a, r0 + i, sizeof a);
        std::memcpy(&ah, r0 + i + LANES, sizeof ah);
        std::memcpy(&v, x0 + i, sizeof v);
        b0 += a * v;
        std::memcpy(&v, x0 + i + LANES, sizeof v);
        b0h += ah * v;
        std::memcpy(&v, x0 + cap + i, sizeof v);
        c0 += a * v;
        std::memcpy(&v, x0 + cap + i + LANES, sizeof v);
        c0h += ah * v;
        std::memcpy(&a, r1 + i, sizeof a);
        std::memcpy(&ah, r1 + i + LANES, sizeof ah);
        std::memcpy(&v, x1 + i, sizeof v);
        b1 += a * v;
        std::memcpy(&v, x1 + i + LANES, sizeof v);
        b1h += ah * v;
        std::memcpy(&v, x1 + cap + i, sizeof v);
        c1 += a * v;
        std::memcpy(&v, x1 + cap + i + LANES, sizeof v);
        c1h += ah * v;
    }
    b0 += b0h;
    c0 += c0h;
    b1 += b1h;
    c1 += c1h;
    // Transposed: quad i holds lane i of the four sums, and the quads are
    // added one after another.
    lanes u0 = __builtin_shufflevector(b0, c0, SHUF_LO),
          u1 = __builtin_shufflevector(b0, c0, SHUF_HI);
    lanes v0 = __builtin_shufflevector(b1, c1, SHUF_LO),
          v1 = __builtin_shufflevector(b1, c1, SHUF_HI);
    lanes w[4] = {
        __builtin_shufflevector(u0, v0, SHUF_EVEN), __builtin_shufflevector(u0, v0, SHUF_ODD),
        __builtin_shufflevector(u1, v1, SHUF_EVEN), __builtin_shufflevector(u1, v1, SHUF_ODD)};
    // w[k] holds lanes k and k + 4.
    quad q[2 * 4];
    for (int k = 0; k < 4; k++) {
        std::memcpy(&q[k], &w[k], sizeof q[k]);
        std::memcpy(&q[k + 4], reinterpret_cast<const char*>(&w[k]) + sizeof q[k], sizeof q[k]);
    }
    quad s = q[0];
    for (int i = 1; i < LANES; i++) s += q[i];
    quadint r = to_samples(s);
    std::memcpy(out, &r, sizeof r);
}

// Rounds to the nearest sample, holding values beyond the range at its ends.
// Without branches, as to_samples.
INLINE sample to_sample(float y) {
    double d = std::min(std::max(static_cast<double>(y), -2147483648.0), 2147483647.0);
    return static_cast<sample>(d + std::copysign(0.5, d));
}

// Zeroth-order modified Bessel function of the first kind (power series).
double bessel_i0(double x) {
    double sum = 1, term = 1, q = x * x / 4;
    for (int k = 1; k < 200 && term > 1e-21 * sum; k++) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

struct resampler {
    int32_t channels = 1;
    bool pass = false; // equal rates: samples go through unchanged

    int64_t L = 1, M = 1;        // output and input steps of the time line
    int64_t whole = 0, part = 0; // M = whole * L + part
    int64_t phase = 0;           // of the next output, 0 .. L-1
    int64_t slot = 0;            // its row in an exact table
    int32_t taps = 0;            // per row, a multiple of 2 * LANES
    int32_t rows = 0;            // P: the grid steps per input frame
    bool exact = false;          // P == L: no interpolation
    std::vector<float> table;    // (rows + 1) * taps

    int32_t cap = 0;          // frames per delay line
    std::vector<float> lines; // channels * cap
    int32_t fill = 0;         // frames held in each line
    int32_t pos = 0;          // first frame of the next output's window
    int64_t frames_in = 0;    // frames consumed so far
    int64_t next_n = 0;       // input frame at or before the next output
};

struct resamplepriv {
    const setting* quality = &NORMAL;
    resampler rs;
};

[[noreturn]] void resample_usage() {
    fail("Usage: resample [ -q | -f ]");
}

void resample_options(effectinst& effp, int argc, const char* const* argv) {
    resamplepriv& r = init_priv<resamplepriv>(effp);
    if (argc > 1) resample_usage();
    if (argc == 1) {
        if (std::strcmp(argv[0], "-q") == 0)
            r.quality = &HIGH;
        else if (std::strcmp(argv[0], "-f") == 0)
            r.quality = &FAST;
        else
            resample_usage();
    }
}

// Samples the kernel into the table.  fc is the cut-off in cycles per input
// frame, half_width the kernel's reach in input frames, beta the window's.
void fill_table(resampler& rs, int32_t half, double fc, double half_width, double beta) {
    const double norm = 1.0 / bessel_i0(beta);
    for (int32_t p = 0; p <= rs.rows; p++) {
        float* row = rs.table.data() + static_cast<size_t>(p) * rs.taps;
        for (int32_t m = 0; m < 2 * half; m++) {
            // Tap m meets input frame n - half + 1 + m for an output at
            // n + p / rows.
            double tau = static_cast<double>(p) / rs.rows + (half - 1 - m);
            double r = tau / half_width;
            if (r <= -1 || r >= 1) continue;
            double x = 2 * fc * tau;
            double sinc = x == 0 ? 1.0 : std::sin(PI * x) / (PI * x);
            row[m] =
                static_cast<float>(2 * fc * sinc * bessel_i0(beta * std::sqrt(1 - r * r)) * norm);
        }
    }
}

// Sets up `rs`, fresh, for `channels` channels from in_rate to out_rate.
void build(resampler& rs, const setting& q, int32_t channels, int32_t in_rate, int32_t out_rate) {
    rs.channels = channels;
    if (in_rate <= 0 || out_rate <= 0 || in_rate == out_rate) {
        rs.pass = true;
        return;
    }
    int32_t g = std::gcd(in_rate, out_rate);
    rs.L = out_rate / g;
    rs.M = in_rate / g;
    rs.whole = rs.M / rs.L;
    rs.part = rs.M % rs.L;
    const bool lowering = rs.M > rs.L;
    const design& d = lowering ? q.lowering : q.raising;
    const double down = lowering ? static_cast<double>(rs.M) / rs.L : 1.0;
    const double beta = d.beta;
    const double fc = d.cutoff / 2 / down;    // cycles per input frame
    double half_width = d.half_length * down; // input frames
    int32_t half = static_cast<int32_t>(std::ceil(half_width));
    rs.taps = (2 * half + 2 * LANES - 1) / (2 * LANES) * (2 * LANES);
    if (lowering) {
        // The rows are padded to whole vectors anyway: a kernel that fills
        // them is steeper, and costs nothing more.
        half = rs.taps / 2;
        half_width = half;
    }

    // Exact rows when the table stays small, else the density's grid.
    int64_t grid = std::max<int64_t>(2, static_cast<int64_t>(std::ceil(d.density / down)));
    if ((rs.L + 1) * rs.taps <= MAX_TABLE || rs.L <= grid) {
        rs.rows = static_cast<int32_t>(rs.L);
        rs.exact = true;
    } else {
        // At least two rows: a kernel so long that the cap leaves fewer
        // (lowering 768000 Hz to 127 Hz spans a million taps) varies so
        // slowly over one input frame that two steps per frame suffice.
        rs.rows = static_cast<int32_t>(
            std::max<int64_t>(2, std::min<int64_t>(grid, MAX_TABLE / rs.taps - 1)));
    }
    rs.cap = rs.taps + LINE_EXTRA;
    if (static_cast<int64_t>(rs.rows + 1) * rs.taps > 4 * MAX_TABLE ||
        static_cast<int64_t>(rs.cap) * channels > MAX_LINES)
        fail("Resample: %d channels from %d to %d Hz need too much memory",
             static_cast<int>(channels), static_cast<int>(in_rate), static_cast<int>(out_rate));
    rs.table.assign(static_cast<size_t>(rs.rows + 1) * rs.taps, 0.0f);
    fill_table(rs, half, fc, half_width, beta);
    if (rs.exact) {
        // The outputs visit the phases in the order 0, part, 2 part, ...
        // (mod L), a single cycle since part and L have no common factor.
        // Rows kept in that order are read one after another, which the
        // processor's prefetching follows; row L repeats row 0, so that two
        // outputs in a row always find their rows side by side.
        std::vector<float> order(rs.table.size());
        const size_t row_bytes = sizeof(float) * static_cast<size_t>(rs.taps);
        for (int64_t k = 0, p = 0; k <= rs.L; k++, p = (p + rs.part) % rs.L)
            std::memcpy(order.data() + static_cast<size_t>(k) * rs.taps,
                        rs.table.data() + static_cast<size_t>(p) * rs.taps, row_bytes);
        rs.table.swap(order);
    }
    rs.lines.assign(static_cast<size_t>(rs.cap) * channels, 0.0f);
    // The silence before frame 0 that the first outputs reach back into.
    rs.fill = half - 1;
}

void resample_start(effectinst& effp) {
    resamplepriv& r = priv<resamplepriv>(effp);
    int32_t channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    build(r.rs, *r.quality, channels, effp.insig.rate, effp.outsig.rate);
}

// Moves the frames still needed to the front of each line.
void compact(resampler& rs) {
    int32_t drop = std::min(rs.pos, rs.fill);
    if (drop == 0) return;
    int32_t keep = rs.fill - drop;
    if (keep > 0)
        for (int32_t c = 0; c < rs.channels; c++) {
            float* line = rs.lines.data() + static_cast<size_t>(c) * rs.cap;
            std::memmove(line, line + drop, sizeof(float) * static_cast<size_t>(keep));
        }
    rs.pos -= drop;
    rs.fill -= drop;
}

// Takes up to `frames` frames from `in` (or silence when in is null) into
// the lines; frames that no output will reach are skipped.  Returns the
// frames taken.
int32_t take(resampler& rs, const sample* in, int32_t frames) {
    compact(rs);
    int32_t taken = 0;
    if (rs.pos > rs.fill) {
        // Only when lowering the rate by much: the next window begins
        // beyond what is held.
        taken = std::min(rs.pos - rs.fill, frames);
        rs.pos -= taken;
    }
    int32_t n = std::min(rs.cap - rs.fill, frames - taken);
    const int32_t ch = rs.channels;
    if (in && ch == 2) {
        // Stereo in one pass over the frames.
        float* left = rs.lines.data() + rs.fill;
        float* right = left + rs.cap;
        const sample* src = in + static_cast<size_t>(taken) * 2;
        for (int32_t f = 0; f < n; f++) {
            left[f] = static_cast<float>(src[2 * f]);
            right[f] = static_cast<float>(src[2 * f + 1]);
        }
        rs.fill += n;
        return taken + n;
    }
    for (int32_t c = 0; c < ch; c++) {
        float* line = rs.lines.data() + static_cast<size_t>(c) * rs.cap + rs.fill;
        if (!in) {
            std::fill(line, line + n, 0.0f);
            continue;
        }
        const sample* src = in + static_cast<size_t>(taken) * ch + c;
        for (int32_t f = 0; f < n; f++)
            line[f] = static_cast<float>(src[static_cast<size_t>(f) * ch]);
    }
    rs.fill += n;
    return taken + n;
}

// Makes output frames while their windows are held, the room lasts, and
// (for the tail) they lie before input frame `end`.  Returns the frames made.
// Nearly all the time goes here; processors that have them get a copy that
// uses the wider registers and fused multiply-adds.
HOT_LOOP int32_t produce(resampler& rs, sample* out, int32_t room, int64_t end) {
    // The state lives in locals while the loop runs: stores to out could
    // otherwise alias it and make every step reload it.
    const int32_t ch = rs.channels, taps = rs.taps, cap = rs.cap, fill = rs.fill;
    const int64_t L = rs.L, whole = rs.whole, part = rs.part, rows = rs.rows;
    const float* const lines = rs.lines.data();
    const float* const table = rs.table.data();
    int32_t pos = rs.pos;
    int64_t phase = rs.phase, next_n = rs.next_n, slot = rs.slot;
    int32_t made = 0;
    // One output on: the phase moves by part, the window by whole frames
    // (one more when the phase wraps).
    auto advance = [&](int64_t& ph) {
        ph += part;
        int32_t step = static_cast<int32_t>(whole);
        if (ph >= L) {
            ph -= L;
            step++;
        }
        return step;
    };
    if (rs.exact && ch == 2)
        while (made < room && pos + taps <= fill && next_n < end) {
            // The output after this one, made along with it when it can be.
            int64_t phase1 = phase;
            const int32_t step = advance(phase1);
            const int32_t pos1 = pos + step;
            const int64_t next1 = next_n + step;
            sample* o = out + static_cast<size_t>(made) * 2;
            if (made + 1 < room && pos1 + taps <= fill && next1 < end) {
                // Rows slot and slot + 1; row L repeats row 0.
                const float* row = table + static_cast<size_t>(slot) * taps;
                dot2x2(row, row + taps, lines + pos, lines + pos1, cap, taps, o);
                slot += 2;
                slot -= slot >= L ? L : 0;
                slot -= slot >= L ? L : 0; // L may be 1
                made += 2;
                phase = phase1;
                const int32_t step1 = advance(phase);
                pos = pos1 + step1;
                next_n = next1 + step1;
            } else {
                dot2(table + static_cast<size_t>(slot) * taps, lines + pos, lines + pos + cap, taps,
                     o);
                slot = slot + 1 == L ? 0 : slot + 1;
                made++;
                phase = phase1;
                // pos may run past fill; take() then skips the frames between.
                pos = pos1;
                next_n = next1;
            }
        }
    else
        for (; made < room && pos + taps <= fill && next_n < end; made++) {
            const float* x = lines + pos;
            sample* o = out + static_cast<size_t>(made) * ch;
            if (rs.exact) {
                const float* row = table + static_cast<size_t>(slot) * taps;
                slot = slot + 1 == L ? 0 : slot + 1;
                for (int32_t c = 0; c < ch; c++)
                    o[c] = to_sample(dot(row, x + static_cast<size_t>(c) * cap, taps));
            } else {
                int64_t at = phase * rows;
                const float* row = table + static_cast<size_t>(at / L) * taps;
                float frac = static_cast<float>(at % L) / static_cast<float>(L);
                for (int32_t c = 0; c < ch; c++) {
                    const float* xc = x + static_cast<size_t>(c) * cap;
                    float a = dot(row, xc, taps), b = dot(row + taps, xc, taps);
                    o[c] = to_sample(a + (b - a) * frac);
                }
            }
            const int32_t step = advance(phase);
            pos += step;
            next_n += step;
        }
    rs.pos = pos;
    rs.phase = phase;
    rs.slot = slot;
    rs.next_n = next_n;
    return made;
}

void resample_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                   int32_t& osamp) {
    resampler& rs = priv<resamplepriv>(effp).rs;
    const int32_t ch = rs.channels;
    const int32_t frames = isamp > 0 ? isamp / ch : 0;
    const int32_t room = osamp > 0 ? osamp / ch : 0;
    if (rs.pass) {
        int32_t n = std::min(frames, room) * ch;
        std::copy(ibuf, ibuf + n, obuf);
        isamp = osamp = n;
        return;
    }
    // First the outputs whose windows are already held: a steep rise gives
    // hundreds of output frames per input frame, more than one call's room
    // may hold, and those are made in calls that consume nothing (the
    // driver writes them and offers the same input again).  Only a call
    // that has nothing to make takes input; one that can do neither (less
    // than a frame offered) makes the driver keep the samples for later.
    int32_t consumed = 0;
    int32_t made = produce(rs, obuf, room, INT64_MAX);
    while (made < room && consumed < frames) {
        int32_t n = take(rs, ibuf + static_cast<size_t>(consumed) * ch, frames - consumed);
        if (n == 0) break;
        consumed += n;
        rs.frames_in += n;
        made += produce(rs, obuf + static_cast<size_t>(made) * ch, room - made, INT64_MAX);
    }
    isamp = consumed * ch;
    osamp = made * ch;
}

// The tail: the outputs up to the end of the input, with silence after it.
void resample_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    resampler& rs = priv<resamplepriv>(effp).rs;
    const int32_t ch = rs.channels;
    const int32_t room = osamp > 0 ? osamp / ch : 0;
    int32_t made = 0;
    if (!rs.pass)
        for (;;) {
            made += produce(rs, obuf + static_cast<size_t>(made) * ch, room - made, rs.frames_in);
            if (made == room || rs.next_n >= rs.frames_in) break;
            take(rs, nullptr, rs.cap);
        }
    osamp = made * ch;
}

} // namespace

const effectdef resample_effect = {
    .name = "resample",
    .usage = "[-q|-f]",
    .description = "band-limited rate change (-q: higher quality, -f: faster)",
    .flags = CHGRATE,
    .options = resample_options,
    .start = resample_start,
    .flow = resample_flow,
    .drain = resample_drain,
    .stop = no_op,
};
