// levels.cpp - the level report.  Samples pass through unchanged; at the
// end the levels of each channel and of all of them together, and the
// loudness of the whole sound, are printed on standard error: as aligned
// text, one line per figure and a column per channel and "overall", or with
// -j as one JSON object.
//
// The figures, full scale being 2^31 (the sample's range):
//   peak        the largest absolute sample, in dBFS, and the sample of that
//               magnitude (the first one met) as a value of the input's
//               size: 8, 16, 24 or 32 bits (u-law and A-law at 16 bits, the
//               linear width they decode to), or a fraction of full scale
//               for floating-point input;
//   true peak   the peak between the samples, in dBTP, measured by
//               libebur128 (4x oversampling below 96 kHz, as BS.1770-4
//               asks);
//   RMS         the root of the mean square in dBFS, relative to a
//               full-scale square wave: a full-scale sine is -3.01 dBFS;
//   DC offset   the mean sample as a signed fraction of full scale;
//   crest       peak - RMS in dB (no figure for silence);
//   full scale  the count of samples at the two extreme values of the
//               input's size (at 32 bits for floating-point input);
//   length      whole frames and seconds.
// The loudness figures come from libebur128 (EBU R 128): integrated
// loudness (LUFS), loudness range (LU), and the largest short-term (3 s)
// and momentary (400 ms) loudness, read every 100 ms of sound once the
// window is full.  A level of silence is -inf (null in JSON).
//
// libebur128 is fed doubles, sample / 2^31, in whole frames, with the
// channel weights gain -l uses too (effects/loudness.h).  The library
// keeps the energy of each 100 ms gating block exactly (a few bytes per
// 100 ms of sound, allocated by the library as each block ends), rather
// than in its histogram, whose 0.1 LU bins put a steady -23 LUFS tone at
// -22.95.
#include <ebur128.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "effects/loudness.h"

namespace {

constexpr double FULL_SCALE = 2147483648.0;

struct ebur128_deleter {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};

// What is known of one channel.
struct channel_levels {
    sample peak = 0; // the first sample of the largest magnitude
    uint64_t peak_abs = 0;
    long double sum = 0;     // of the samples
    long double squares = 0; // of their squares
    uint64_t count = 0;
    uint64_t full_scale = 0;
};

struct levelspriv {
    bool json = false;
    int32_t channels = 1;
    int32_t rate = 0;
    int shift = 0;          // from a sample to a value of the input's size
    bool fraction = false;  // floating-point input: values as fractions
    sample top = INT32_MAX; // the extremes of the input's size, as samples
    sample bottom = INT32_MIN;
    std::vector<channel_levels> levels;
    int32_t next = 0; // channel of the next sample offered
    std::unique_ptr<ebur128_state, ebur128_deleter> meter;
    std::vector<double> frames; // samples for the meter: a partial frame waits here
    size_t waiting = 0;         // samples in `frames`
    int32_t capacity = 0;       // samples a flow call's piece may hold
    uint64_t fed = 0;           // frames given to the meter
    uint64_t next_reading = 0;  // the frame at which short-term and momentary are read next
    uint64_t readings = 0;      // readings taken
    double max_momentary = -HUGE_VAL;
    double max_short_term = -HUGE_VAL;
};

void levels_options(effectinst& effp, int argc, const char* const* argv) {
    levelspriv& st = init_priv<levelspriv>(effp);
    if (argc == 1 && std::strcmp(argv[0], "-j") == 0)
        st.json = true;
    else if (argc != 0)
        fail("Usage: levels [-j]");
}

void levels_start(effectinst& effp) {
    levelspriv& st = priv<levelspriv>(effp);
    st.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    st.rate = effp.insig.rate > 0 ? effp.insig.rate : 8000;
    int bits = 32;
    switch (effp.insig.size) {
    case SIZE_8BIT:
        bits = effp.insig.style == STYLE_ULAW || effp.insig.style == STYLE_ALAW ? 16 : 8;
        break;
    case SIZE_16BIT:
        bits = 16;
        break;
    case SIZE_24BIT:
        bits = 24;
        break;
    case SIZE_32BIT:
        bits = 32;
        break;
    default:
        st.fraction = effp.insig.size > SIZE_32BIT;
        break;
    }
    st.shift = 32 - bits;
    st.top = static_cast<sample>(INT32_MAX >> st.shift);
    st.bottom = static_cast<sample>(INT32_MIN >> st.shift);
    st.levels.assign(static_cast<size_t>(st.channels), channel_levels{});
    st.meter.reset(ebur128_init(static_cast<unsigned>(st.channels),
                                static_cast<unsigned long>(st.rate),
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S |
                                    EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK));
    if (!st.meter)
        fail("levels: cannot set up the loudness meter for %d channels at %d Hz", st.channels,
             st.rate);
    set_loudness_channels(st.meter.get(), st.channels);
    st.capacity = std::max<int32_t>(BLOCKLEN, st.channels);
    st.frames.assign(static_cast<size_t>(st.capacity) + static_cast<size_t>(st.channels), 0.0);
    st.next_reading = static_cast<uint64_t>(st.rate) / 10;
}

// The level figures of the samples of `n` (any count, any channel first).
void measure(levelspriv& st, const sample* in, int32_t n) {
    const int32_t count = st.channels;
    for (int32_t first = 0; first < std::min(count, n); first++) {
        channel_levels& ch = st.levels[static_cast<size_t>((st.next + first) % count)];
        int64_t sum = 0; // at most BLOCKLEN samples of 2^31: no overflow
        double squares = 0;
        uint64_t samples = 0, full = 0;
        for (int32_t i = first; i < n; i += count) {
            const sample s = in[i];
            const uint64_t a = s < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(s))
                                     : static_cast<uint64_t>(s);
            if (a > ch.peak_abs) {
                ch.peak_abs = a;
                ch.peak = s;
            }
            sum += s;
            squares += static_cast<double>(s) * static_cast<double>(s);
            const sample v = s >> st.shift;
            full += v == st.top || v == st.bottom;
            samples++;
        }
        ch.sum += static_cast<long double>(sum);
        ch.squares += static_cast<long double>(squares);
        ch.count += samples;
        ch.full_scale += full;
    }
    st.next = (st.next + n % count) % count;
}

void check(int code) {
    if (code != EBUR128_SUCCESS)
        fail("levels: the loudness meter failed (libebur128 error %d)", code);
}

// Gives the whole frames waiting to the meter, reading short-term and
// momentary loudness at every 100 ms of sound once their windows are full.
void feed(levelspriv& st) {
    const size_t ch = static_cast<size_t>(st.channels);
    size_t done = 0;
    while (st.waiting - done >= ch) {
        uint64_t frames = (st.waiting - done) / ch;
        const uint64_t to_reading = st.next_reading - st.fed;
        const bool reading = frames >= to_reading;
        if (reading) frames = to_reading;
        check(ebur128_add_frames_double(st.meter.get(), st.frames.data() + done,
                                        static_cast<size_t>(frames)));
        st.fed += frames;
        done += static_cast<size_t>(frames) * ch;
        if (reading) {
            st.readings++;
            st.next_reading = (st.readings + 1) * static_cast<uint64_t>(st.rate) / 10;
            double v;
            if (st.readings >= 4) {
                check(ebur128_loudness_momentary(st.meter.get(), &v));
                st.max_momentary = std::max(st.max_momentary, v);
            }
            if (st.readings >= 30) {
                check(ebur128_loudness_shortterm(st.meter.get(), &v));
                st.max_short_term = std::max(st.max_short_term, v);
            }
        }
    }
    std::memmove(st.frames.data(), st.frames.data() + done, (st.waiting - done) * sizeof(double));
    st.waiting -= done;
}

void levels_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                 int32_t& osamp) {
    levelspriv& st = priv<levelspriv>(effp);
    const int32_t n = std::max(0, std::min(isamp, osamp));
    if (n > 0) std::memcpy(obuf, ibuf, static_cast<size_t>(n) * sizeof(sample));
    measure(st, ibuf, n);
    for (int32_t pos = 0; pos < n;) {
        const int32_t piece = std::min(n - pos, st.capacity);
        double* to = st.frames.data() + st.waiting;
        for (int32_t i = 0; i < piece; i++) to[i] = ibuf[pos + i] / FULL_SCALE;
        st.waiting += static_cast<size_t>(piece);
        feed(st);
        pos += piece;
    }
    isamp = osamp = n;
}

// A figure of the report: a value, or none (-inf or no figure at all).
struct figure {
    double value;
    bool known;
};

figure db(double ratio) {
    if (ratio > 0) return {20 * std::log10(ratio), true};
    return {-HUGE_VAL, false};
}

// The figures of one column.
struct column {
    figure peak, true_peak, rms, crest;
    sample peak_value;
    double dc;
    uint64_t full_scale;
};

column figures(const levelspriv& st, const channel_levels& ch, double true_peak) {
    column c{};
    c.peak = db(static_cast<double>(ch.peak_abs) / FULL_SCALE);
    c.peak_value = ch.peak;
    c.true_peak = db(true_peak);
    const double n = static_cast<double>(ch.count);
    c.rms = db(ch.count ? std::sqrt(static_cast<double>(ch.squares) / n) / FULL_SCALE : 0);
    c.dc = ch.count ? static_cast<double>(ch.sum) / n / FULL_SCALE : 0;
    c.crest =
        c.peak.known && c.rms.known ? figure{c.peak.value - c.rms.value, true} : figure{0, false};
    c.full_scale = ch.full_scale;
    (void)st;
    return c;
}

// The peak sample as a value of the input's size (or a fraction).
std::string value_text(const levelspriv& st, sample s, bool json) {
    char buf[64];
    if (st.fraction)
        std::snprintf(buf, sizeof buf, json ? "%.9f" : "%.6f", s / FULL_SCALE);
    else
        std::snprintf(buf, sizeof buf, "%" PRId32, s >> st.shift);
    return buf;
}

// A level in text (two decimals, "-inf") or JSON (three, null); a figure
// that cannot be (the crest of silence) is "-" in text.
std::string level_text(figure f, bool json, bool inf_if_unknown = true) {
    char buf[64];
    if (f.known)
        std::snprintf(buf, sizeof buf, json ? "%.3f" : "%.2f", f.value);
    else
        std::snprintf(buf, sizeof buf, "%s", json ? "null" : inf_if_unknown ? "-inf" : "-");
    return buf;
}

std::string dc_text(double dc, bool json) {
    char buf[64];
    std::snprintf(buf, sizeof buf, json ? "%.9f" : "%+.6f", dc);
    return buf;
}

std::string count_text(uint64_t n) {
    return std::to_string(n);
}

void print_text(const levelspriv& st, const std::vector<column>& cols, uint64_t frames,
                double seconds, const figure loud[4]) {
    std::string out;
    auto line = [&](const char* label, auto text_of) {
        char head[32];
        std::snprintf(head, sizeof head, "%-20s", label);
        out += head;
        for (const column& c : cols) {
            char cell[48];
            std::snprintf(cell, sizeof cell, "%12s", text_of(c).c_str());
            out += cell;
        }
        out += '\n';
    };
    line("", [&](const column& c) {
        size_t k = static_cast<size_t>(&c - cols.data());
        return k + 1 == cols.size() ? std::string("overall") : "ch " + std::to_string(k + 1);
    });
    line("Peak dBFS", [](const column& c) { return level_text(c.peak, false); });
    std::string value_label =
        st.fraction ? std::string("Peak value") : "Peak " + std::to_string(32 - st.shift) + "-bit";
    line(value_label.c_str(), [&](const column& c) { return value_text(st, c.peak_value, false); });
    line("True peak dBTP", [](const column& c) { return level_text(c.true_peak, false); });
    line("RMS dBFS", [](const column& c) { return level_text(c.rms, false); });
    line("DC offset", [](const column& c) { return dc_text(c.dc, false); });
    line("Crest factor dB", [](const column& c) { return level_text(c.crest, false, false); });
    line("Full-scale samples", [](const column& c) { return count_text(c.full_scale); });
    auto single = [&](const char* label, const std::string& text) {
        char row[96];
        std::snprintf(row, sizeof row, "%-20s%12s\n", label, text.c_str());
        out += row;
    };
    single("Length frames", std::to_string(frames));
    char secs[48];
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    single("Length seconds", secs);
    const char* labels[4] = {"Integrated LUFS", "Loudness range LU", "Max short-term LUFS",
                             "Max momentary LUFS"};
    for (int i = 0; i < 4; i++) single(labels[i], level_text(loud[i], false));
    std::fputs(out.c_str(), stderr);
}

void print_json(const levelspriv& st, const std::vector<column>& cols, uint64_t frames,
                double seconds, const figure loud[4]) {
    std::string out = "{\"frames\":" + std::to_string(frames);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    out += std::string(",\"seconds\":") + buf + ",\"rate\":" + std::to_string(st.rate);
    out += ",\"bits\":" + (st.fraction ? std::string("null") : std::to_string(32 - st.shift));
    auto object = [&](const column& c) {
        return "{\"peak_dbfs\":" + level_text(c.peak, true) +
               ",\"peak_value\":" + value_text(st, c.peak_value, true) +
               ",\"true_peak_dbtp\":" + level_text(c.true_peak, true) +
               ",\"rms_dbfs\":" + level_text(c.rms, true) +
               ",\"dc_offset\":" + dc_text(c.dc, true) +
               ",\"crest_db\":" + level_text(c.crest, true) +
               ",\"full_scale_samples\":" + count_text(c.full_scale) + "}";
    };
    out += ",\"channels\":[";
    for (size_t k = 0; k + 1 < cols.size(); k++) {
        if (k) out += ',';
        out += object(cols[k]);
    }
    out += "],\"overall\":" + object(cols.back());
    out += ",\"integrated_lufs\":" + level_text(loud[0], true) +
           ",\"loudness_range_lu\":" + level_text(loud[1], true) +
           ",\"max_short_term_lufs\":" + level_text(loud[2], true) +
           ",\"max_momentary_lufs\":" + level_text(loud[3], true) + "}\n";
    std::fputs(out.c_str(), stderr);
}

void levels_stop(effectinst& effp) {
    levelspriv& st = priv<levelspriv>(effp);
    ebur128_state* meter = st.meter.get();
    std::vector<column> cols;
    channel_levels all;
    double all_true_peak = 0;
    for (size_t k = 0; k < st.levels.size(); k++) {
        const channel_levels& ch = st.levels[k];
        double tp = 0;
        check(ebur128_true_peak(meter, static_cast<unsigned>(k), &tp));
        cols.push_back(figures(st, ch, tp));
        all_true_peak = std::max(all_true_peak, tp);
        if (ch.peak_abs > all.peak_abs) {
            all.peak_abs = ch.peak_abs;
            all.peak = ch.peak;
        }
        all.sum += ch.sum;
        all.squares += ch.squares;
        all.count += ch.count;
        all.full_scale += ch.full_scale;
    }
    cols.push_back(figures(st, all, all_true_peak));

    figure loud[4];
    double v = -HUGE_VAL;
    check(ebur128_loudness_global(meter, &v));
    loud[0] = {v, std::isfinite(v)};
    v = 0;
    // The range of a sound too short for a short-term block is 0 LU.
    check(ebur128_loudness_range(meter, &v));
    loud[1] = {v, std::isfinite(v)};
    loud[2] = {st.max_short_term, std::isfinite(st.max_short_term)};
    loud[3] = {st.max_momentary, std::isfinite(st.max_momentary)};

    const uint64_t frames = st.fed;
    const double seconds = static_cast<double>(frames) / st.rate;
    if (st.json) {
        print_json(st, cols, frames, seconds, loud);
    } else {
        print_text(st, cols, frames, seconds, loud);
    }
}

} // namespace

const effectdef levels_effect = {
    .name = "levels",
    .usage = "[-j]",
    .description = "levels and EBU R 128 loudness on standard error (-j: JSON)",
    .flags = PASSTHRU,
    .options = levels_options,
    .start = levels_start,
    .flow = levels_flow,
    .drain = null_drain,
    .stop = levels_stop,
};
