// echo.cpp - echoes with feedback.
//
// Each echo is a delay (seconds) and an attenuation.  Every output sample
// goes into a delay line, and each echo adds its attenuation times the
// output lying its delay in the past, so echoes are echoed again.  After
// the input ends the effect keeps producing output from the delay line
// until the echoes have died away.
//
// The work is done on 24-bit values (input / 256, output * 256).  The
// channel count is not looked at: with interleaved channels a delay counts
// samples of all channels together.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effects/effects.h"

namespace {

constexpr int MAXECHOES = 30;
constexpr int32_t MAXDELAY = 2560000; // samples; bounds the delay line (10 MB)
constexpr int32_t LIMIT24 = 8388607;  // largest 24-bit value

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

struct echopriv {
    int32_t position; // current slot of the delay line
    int16_t echoes;
    int32_t* line; // the last line_len outputs, in 24-bit units, as a ring
    float delay_secs[MAXECHOES];
    float attenuation[MAXECHOES];
    int32_t delay_len[MAXECHOES];
    int32_t line_len;
    int32_t recent[3]; // the last three tail outputs, newest first
    int64_t tail_left; // tail samples drain may still produce
    int32_t loud;      // delay-line slots above QUIET (counted from the first drain)
    int16_t draining;  // drain has counted them
};

// The private area holds only the pointer to the record.
struct echoslot {
    echopriv* rec;
};

echopriv* const released = reinterpret_cast<echopriv*>(~uintptr_t{0});

// A number from the command line, as a 32-bit float; junk, infinities and
// values outside the float range are refused rather than read as 0.
float parse_number(const char* text) {
    char* end = nullptr;
    double d = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(d) || std::fabs(d) > FLT_MAX)
        fail("Echo: '%s' is not a number", text);
    return static_cast<float>(d);
}

void echo_options(effectinst& effp, int argc, const char* const* argv) {
    echoslot& slot = init_priv<echoslot>(effp);
    slot.rec = nullptr;
    if (argc == 0 || argc % 2 != 0) fail("Usage: echo delay attenuation [ delay attenuation ... ]");
    if (argc / 2 > MAXECHOES) fail("Echo: at most %d delay/attenuation pairs", MAXECHOES);
    float delays[MAXECHOES], atts[MAXECHOES];
    for (int i = 0; i < argc / 2; i++) {
        delays[i] = parse_number(argv[2 * i]);
        atts[i] = parse_number(argv[2 * i + 1]);
    }
    auto* e = static_cast<echopriv*>(std::calloc(1, sizeof(echopriv)));
    if (!e) fail("Echo: Cannot malloc %d bytes\n", static_cast<int>(sizeof(echopriv)));
    slot.rec = e;
    e->echoes = static_cast<int16_t>(argc / 2);
    e->line_len = 0;
    std::memcpy(e->delay_secs, delays, sizeof(float) * static_cast<size_t>(e->echoes));
    std::memcpy(e->attenuation, atts, sizeof(float) * static_cast<size_t>(e->echoes));
}

void echo_start(effectinst& effp) {
    echopriv& e = *priv<echoslot>(effp).rec;
    const int32_t rate = effp.insig.rate;
    for (int i = 0; i < e.echoes; i++) {
        // Compared before the conversion, so that no value can overflow it;
        // the tests are those on the truncated sample count.
        double len = static_cast<double>(e.delay_secs[i]) * rate;
        if (len < 1.0) fail(" delay must positive, aye!");
        if (len >= MAXDELAY + 1.0)
            fail("Echo: delay must be less than %g seconds", static_cast<double>(MAXDELAY) / rate);
        e.delay_len[i] = static_cast<int32_t>(len);
        if (e.attenuation[i] < 0) fail("attenuation must positive, aye!\n");
        if (e.delay_len[i] > e.line_len) e.line_len = e.delay_len[i];
    }
    size_t bytes = sizeof(int32_t) * static_cast<size_t>(e.line_len);
    e.line = static_cast<int32_t*>(std::calloc(static_cast<size_t>(e.line_len), sizeof(int32_t)));
    if (!e.line) fail("Echo: Cannot malloc %d bytes\n", static_cast<int>(bytes));
    e.recent[0] = e.recent[1] = e.recent[2] = LIMIT24;
    e.position = 0;
    e.tail_left = TAIL_ROUNDS * e.line_len;
    if (e.tail_left > TAIL_MAX) e.tail_left = TAIL_MAX;
}

// One sample through the echoes: x and the result in 24-bit units.
inline int32_t echo_step(echopriv& e, int32_t x) {
    int32_t y = x;
    for (int j = 0; j < e.echoes; j++) {
        // The slot at position still holds the output of line_len samples
        // ago, so the longest echo sees exactly its delay.
        int32_t k = e.position + e.line_len - e.delay_len[j];
        if (k >= e.line_len) k -= e.line_len;
        double v = static_cast<double>(e.line[k]) * static_cast<double>(e.attenuation[j]) + y;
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
    e.line[e.position] = y;
    if (++e.position == e.line_len) e.position = 0;
    return y;
}

void echo_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    echopriv& e = *priv<echoslot>(effp).rec;
    int32_t n = isamp < osamp ? isamp : osamp;
    if (n < 0) n = 0;
    // The same step as echo_step, with the record's fields in locals: the
    // stores into the line could otherwise alias them and force a reload of
    // every field for every sample.  While the attenuations add up to at
    // most 255, no sum can leave the 32-bit range (every line value and
    // every input is within 24 bits), so the range checks can go.
    const int echoes = e.echoes;
    const int32_t len = e.line_len;
    int32_t* const line = e.line;
    int32_t pos = e.position;
    int32_t delay[MAXECHOES];
    double atten[MAXECHOES];
    double total = 0;
    for (int j = 0; j < echoes; j++) {
        delay[j] = e.delay_len[j];
        atten[j] = e.attenuation[j];
        total += atten[j];
    }
    if (total > 255.0) {
        for (int32_t i = 0; i < n; i++) obuf[i] = echo_step(e, ibuf[i] / 256) * 256;
    } else {
        for (int32_t i = 0; i < n; i++) {
            int32_t y = ibuf[i] / 256;
            for (int j = 0; j < echoes; j++) {
                int32_t k = pos - delay[j];
                if (k < 0) k += len;
                y = static_cast<int32_t>(static_cast<double>(line[k]) * atten[j] + y);
            }
            if (y > LIMIT24) y = LIMIT24;
            if (y < -LIMIT24) y = -LIMIT24;
            line[pos] = y;
            if (++pos == len) pos = 0;
            obuf[i] = y * 256;
        }
        e.position = pos;
    }
    isamp = osamp = n;
}

void echo_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    echopriv& e = *priv<echoslot>(effp).rec;
    int32_t room = osamp, done = 0;
    if (room <= 0 || e.tail_left <= 0) {
        osamp = 0;
        return;
    }
    if (!e.draining) {
        e.loud = 0;
        for (int32_t i = 0; i < e.line_len; i++) e.loud += std::abs(e.line[i]) > QUIET;
        e.draining = 1;
    }
    // Silence through the echoes until the tail has died away (at least one
    // sample per call).
    for (;;) {
        int32_t old = e.line[e.position];
        int32_t y = echo_step(e, 0);
        e.loud += (std::abs(y) > QUIET) - (std::abs(old) > QUIET);
        obuf[done++] = y * 256;
        e.tail_left--;
        e.recent[2] = e.recent[1];
        e.recent[1] = e.recent[0];
        e.recent[0] = y;
        if (done == room || e.tail_left == 0) break;
        if (std::abs(e.recent[0]) + std::abs(e.recent[1]) + std::abs(e.recent[2]) <= QUIET &&
            e.loud == 0)
            break;
    }
    osamp = done;
}

void echo_stop(effectinst& effp) {
    echoslot& slot = priv<echoslot>(effp);
    if (slot.rec && slot.rec != released) {
        std::free(slot.rec->line);
        std::free(slot.rec);
    }
    slot.rec = released;
}

} // namespace

const effectdef echo_effect = {
    .name = "echo",
    .flags = 0,
    .options = echo_options,
    .start = echo_start,
    .flow = echo_flow,
    .drain = echo_drain,
    .stop = echo_stop,
};
