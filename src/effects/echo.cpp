// echo.cpp - echoes with feedback.
//
// Each echo is a delay (seconds) and an attenuation.  Every output sample
// goes into a delay line, and each echo adds its attenuation times the
// output lying its delay in the past, so echoes are echoed again.  After
// the input ends the effect keeps producing output from the delay line
// until the echoes have died away.
//
// The work is done on 24-bit values (input / 256, output * 256).
//
// Interleaved channels are separate signals: delays count frames, the delay
// line keeps one slot per channel per frame, and each channel has its own
// tail rule, so each channel comes out exactly as from a mono file of that
// channel alone.  Only whole frames are taken from the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "effects/effects.h"
#include "effects/shared.h"

namespace {

constexpr int MAXECHOES = 30;
constexpr int32_t MAXDELAY = 2560000; // frames; bounds a channel's delay line (10 MB)
// Slots of all channels' lines together (80 MB): with more than eight
// channels the longest delay shrinks accordingly.
constexpr int64_t MAXLINE = int64_t{8} * MAXDELAY;
constexpr int32_t LIMIT24 = 8388607; // largest 24-bit value

// A tail that does not decay (attenuations summing to 1 or more keep a
// non-silent line alive for ever) is cut after this many passes through
// the longest delay, and in any case after TAIL_MAX samples.  A decaying
// echo with attenuation up to about 0.94 fades below the silence threshold
// from full scale within TAIL_ROUNDS passes.
constexpr int64_t TAIL_ROUNDS = 256;
constexpr int64_t TAIL_MAX = int64_t{1} << 26; // 25 minutes at 44100 Hz

// The tail has died away when its last three outputs add up to at most
// QUIET in magnitude and no slot of the delay line holds more than QUIET:
// looking at the last outputs alone would cut off echoes still waiting in
// the line (an input shorter than the delay, or one ending in a pause).
constexpr int32_t QUIET = 10;

// The tail rule's state of one channel.
struct chantail {
    int32_t recent[3] = {LIMIT24, LIMIT24, LIMIT24}; // the last three tail outputs, newest first
    int32_t loud = 0;  // delay-line slots above QUIET (counted from the first drain)
    bool done = false; // the tail rule was met: zeros from here on
};

struct echopriv {
    int16_t echoes = 0;
    float delay_secs[MAXECHOES] = {};
    float attenuation[MAXECHOES] = {};
    int32_t delay_len[MAXECHOES] = {};
    int32_t line_len = 0;
    int32_t channels = 1;
    int32_t position = 0; // current frame of the delay line
    // The last line_len output frames, in 24-bit units, as a ring.
    std::unique_ptr<int32_t[]> line;
    std::vector<chantail> tails; // one per channel
    int64_t tail_frames = 0;     // frames the tail has produced
    int64_t tail_left = 0;       // tail frames drain may still produce
    bool draining = false;       // drain has counted the loud slots
    // The attenuations add up to more than 255: every sum is range-checked.
    bool check_sums = false;
};

// A number from the command line, as a 32-bit float; junk, infinities and
// values outside the float range are refused rather than read as 0.
float parse_number(const char* text) {
    float v;
    // kept: echo's numbers go through a double (see float_reading).
    if (!read_number(text, v, float_reading::through_double))
        fail("Echo: '%s' is not a number", text);
    return v;
}

void echo_options(effectinst& effp, int argc, const char* const* argv) {
    echopriv& e = init_priv<echopriv>(effp);
    if (argc == 0 || argc % 2 != 0) fail("Usage: echo delay attenuation [ delay attenuation ... ]");
    if (argc / 2 > MAXECHOES) fail("Echo: at most %d delay/attenuation pairs", MAXECHOES);
    for (int i = 0; i < argc / 2; i++) {
        e.delay_secs[i] = parse_number(argv[2 * i]);
        e.attenuation[i] = parse_number(argv[2 * i + 1]);
    }
    e.echoes = static_cast<int16_t>(argc / 2);
}

void echo_start(effectinst& effp) {
    echopriv& e = priv<echopriv>(effp);
    const int32_t rate = effp.insig.rate;
    e.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    const int32_t maxdelay =
        static_cast<int32_t>(std::min<int64_t>(MAXDELAY, MAXLINE / e.channels));
    for (int i = 0; i < e.echoes; i++) {
        // Compared before the conversion, so that no value can overflow it;
        // the tests are those on the truncated sample count.
        double len = static_cast<double>(e.delay_secs[i]) * rate;
        if (len < 1.0) fail(" delay must positive, aye!");
        if (len >= maxdelay + 1.0)
            fail("Echo: delay must be less than %g seconds", static_cast<double>(maxdelay) / rate);
        e.delay_len[i] = static_cast<int32_t>(len);
        if (e.attenuation[i] < 0) fail("attenuation must positive, aye!\n");
        if (e.delay_len[i] > e.line_len) e.line_len = e.delay_len[i];
    }
    const size_t slots = static_cast<size_t>(e.line_len) * static_cast<size_t>(e.channels);
    e.line.reset(new (std::nothrow) int32_t[slots]());
    if (!e.line) fail("Echo: Cannot malloc %d bytes\n", static_cast<int>(sizeof(int32_t) * slots));
    e.tails.assign(static_cast<size_t>(e.channels), chantail{});
    double total = 0;
    for (int j = 0; j < e.echoes; j++) total += static_cast<double>(e.attenuation[j]);
    e.check_sums = total > 255.0;
    e.tail_left = TAIL_ROUNDS * e.line_len;
    if (e.tail_left > TAIL_MAX) e.tail_left = TAIL_MAX;
}

// One sample of channel c through the echoes at the current frame: x and
// the result in 24-bit units.  The caller moves on to the next frame.
inline int32_t channel_step(echopriv& e, int32_t c, int32_t x) {
    const size_t nch = static_cast<size_t>(e.channels);
    int32_t y = x;
    for (int j = 0; j < e.echoes; j++) {
        // The slot at position still holds the output of line_len frames
        // ago, so the longest echo sees exactly its delay.
        int32_t k = e.position + e.line_len - e.delay_len[j];
        if (k >= e.line_len) k -= e.line_len;
        double v =
            static_cast<double>(e.line[k * nch + c]) * static_cast<double>(e.attenuation[j]) + y;
        // A large attenuation must not overflow the conversion.
        if (v >= 2147483647.0)
            y = INT32_MAX;
        else if (v <= -2147483648.0)
            y = INT32_MIN;
        else
            y = static_cast<int32_t>(v);
    }
    if (y > LIMIT24) y = LIMIT24;
    if (y < -LIMIT24) y = -LIMIT24;
    e.line[e.position * nch + c] = y;
    return y;
}

inline void next_frame(echopriv& e) {
    if (++e.position == e.line_len) e.position = 0;
}

// The flow loop with the record's fields in locals: the stores into the
// line could otherwise alias them and force a reload of every field for
// every sample.  While the attenuations add up to at most 255, no sum can
// leave the 32-bit range (every line value and every input is within 24
// bits), so the range checks of channel_step can go.  CH is the channel
// count when known at compile time, 0 otherwise.
template <int CH> void flow_frames(echopriv& e, const sample* ibuf, sample* obuf, int32_t frames) {
    const int echoes = e.echoes;
    const int32_t len = e.line_len;
    const size_t nch = CH ? CH : static_cast<size_t>(e.channels);
    int32_t* const line = e.line.get();
    int32_t pos = e.position;
    int32_t delay[MAXECHOES];
    double atten[MAXECHOES];
    for (int j = 0; j < echoes; j++) {
        delay[j] = e.delay_len[j];
        atten[j] = e.attenuation[j];
    }
    for (int32_t i = 0; i < frames; i++) {
        for (size_t c = 0; c < nch; c++) {
            int32_t y = ibuf[c] / 256;
            for (int j = 0; j < echoes; j++) {
                int32_t k = pos - delay[j];
                if (k < 0) k += len;
                y = static_cast<int32_t>(static_cast<double>(line[k * nch + c]) * atten[j] + y);
            }
            if (y > LIMIT24) y = LIMIT24;
            if (y < -LIMIT24) y = -LIMIT24;
            line[pos * nch + c] = y;
            obuf[c] = y * 256;
        }
        if (++pos == len) pos = 0;
        ibuf += nch;
        obuf += nch;
    }
    e.position = pos;
}

void echo_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    echopriv& e = priv<echopriv>(effp);
    const int32_t nch = e.channels;
    int32_t n = isamp < osamp ? isamp : osamp;
    if (n < 0) n = 0;
    const int32_t frames = n / nch;
    if (e.check_sums) {
        for (int32_t i = 0; i < frames; i++) {
            for (int32_t c = 0; c < nch; c++, ibuf++, obuf++)
                *obuf = channel_step(e, c, *ibuf / 256) * 256;
            next_frame(e);
        }
    } else if (nch == 1) {
        flow_frames<1>(e, ibuf, obuf, frames);
    } else if (nch == 2) {
        flow_frames<2>(e, ibuf, obuf, frames);
    } else {
        flow_frames<0>(e, ibuf, obuf, frames);
    }
    isamp = osamp = frames * nch;
}

// The tail: silence through the echoes until every channel's echoes have
// died away.  Each channel has its own tail rule, so it ends where its own
// mono input would, and a channel whose tail has ended gives zeros until
// every channel's has.
// kept: the rule is not applied to a tail frame at a multiple of BLOCKLEN,
// so a tail that dies exactly there runs one frame longer; the lengths of
// the outputs made so far stay as they are.
void echo_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    echopriv& e = priv<echopriv>(effp);
    const int32_t nch = e.channels;
    const size_t n = static_cast<size_t>(nch);
    const int32_t room = osamp > 0 ? osamp / nch : 0;
    int32_t done = 0;
    if (!e.draining) {
        for (int32_t c = 0; c < nch; c++) {
            e.tails[c].loud = 0;
            for (int32_t i = 0; i < e.line_len; i++)
                e.tails[c].loud += std::abs(e.line[i * n + c]) > QUIET;
        }
        e.draining = true;
    }
    int32_t open = 0;
    for (int32_t c = 0; c < nch; c++) open += !e.tails[c].done;
    while (done < room && open > 0 && e.tail_left > 0) {
        e.tail_frames++;
        e.tail_left--;
        const bool may_end = e.tail_frames % BLOCKLEN != 0;
        for (int32_t c = 0; c < nch; c++, obuf++) {
            chantail& t = e.tails[c];
            if (t.done) {
                *obuf = 0;
                continue;
            }
            int32_t old = e.line[static_cast<size_t>(e.position) * n + c];
            int32_t y = channel_step(e, c, 0);
            t.loud += (std::abs(y) > QUIET) - (std::abs(old) > QUIET);
            *obuf = y * 256;
            t.recent[2] = t.recent[1];
            t.recent[1] = t.recent[0];
            t.recent[0] = y;
            if (may_end && t.loud == 0 &&
                std::abs(t.recent[0]) + std::abs(t.recent[1]) + std::abs(t.recent[2]) <= QUIET) {
                t.done = true;
                open--;
            }
        }
        next_frame(e);
        done++;
    }
    osamp = done * nch;
}

} // namespace

const effectdef echo_effect = {
    .name = "echo",
    .usage = "delay gain [delay gain ...]",
    .description = "echoes, delays in seconds",
    .flags = 0,
    .options = echo_options,
    .start = echo_start,
    .flow = echo_flow,
    .drain = echo_drain,
    .stop = no_op,
};
