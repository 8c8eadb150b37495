// gain.cpp - a change of level in decibels, or normalisation to a peak.
//
// `gain DB` multiplies every sample by 10^(DB/20), in double, rounded to
// the nearest integer (halves away from zero).  A result beyond the 32-bit
// range is held at its limit (2147483647 or -2147483648) and counted; one
// warning at the end gives the count.
//
// `gain -n [DB]` brings the peak to DB dBFS (default 0).  The factor is
// the largest at which no sample passes full scale, times 10^(DB/20): at 0
// dBFS the highest sample becomes 2147483647 or the lowest -2147483648,
// whichever comes first (so a negative peak reaches -2147483648, one step
// further than a positive one can go).  All channels get the same factor,
// so their balance stays.  The peak is known only at the end, so the input
// is kept until the drain, which writes it scaled: in a store of
// STORE_BYTES in memory, which goes to an unnamed temporary file each time
// it is full (a short sound never touches the file).  The file serves
// files and pipes alike: the input is never read twice.  A silent input
// stays silent.
//
// As in reverse, samples are stored in 2 bytes (their upper half) while
// every sample so far has zero lower 16 bits (8- and 16-bit input), and in
// 4 (host order) from the first one that has not: the store is widened in
// place while nothing has reached the file and it still fits, else written
// out as it is.  The file is then a 2-byte part followed by a 4-byte part,
// `narrow_end` bytes into it, and the drain reads it forward through
// windows of the store's size, each of one width.
//
// `gain -l LUFS [-t dBTP]` brings the integrated loudness (ITU-R BS.1770,
// gated as EBU R 128 says; measured by libebur128 as the input is stored)
// to LUFS: the factor is 10^((LUFS - measured)/20), for all channels.
// Channels are weighted as levels weighs them (effects/loudness.h: 5.1's
// LFE left out, as BS.1770 says).  With -t the true
// peak (4 times oversampled, BS.1770-4) is measured as well, and where the
// factor would raise it above dBTP the factor is lowered to meet it, which
// one warning says.  A sound that cannot be measured (silent, or shorter
// than one 0.4 s gating block) passes unchanged, with a warning.  Samples
// the factor takes beyond full scale are held and counted as for gain dB.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <ebur128.h>

#include "effects/effects.h"
#include "effects/loudness.h"
#include "effects/scratch_file.h"
#include "effects/shared.h"

namespace {

constexpr int32_t STORE_BYTES = 1024 * 1024;

struct meter_free {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};

struct gainpriv {
    bool normalise = false; // -n or -l: the input is stored first
    bool loudness = false;  // -l
    bool limited = false;   // -t
    double limit = 0;       // dBTP
    double db = 0;          // the peak (-n), the loudness (-l) or the change
    int channels = 1;
    std::unique_ptr<ebur128_state, meter_free> meter;
    double factor = 1;
    uint64_t clipped = 0; // results held at the limits
    // gain -n: the stored input and its peak.
    scratch_file spill;
    std::vector<unsigned char> store; // the store while storing, then the read window
    int32_t used = 0;                 // bytes in the store, or in the window
    int32_t served = 0;               // bytes of the window given out
    int64_t file_end = 0;             // bytes written to the file
    int64_t narrow_end = 0;           // bytes of the file's 2-byte part
    int64_t read_pos = 0;             // bytes of the file read back
    bool wide = false;                // storing 4 bytes a sample (else the upper 2)
    bool win_wide = false;            // the width of the window
    bool reading = false;             // the drain has begun
    sample highest = 0;               // the peak: the highest and the lowest sample
    sample lowest = 0;
};

// s times f, rounded to the nearest integer, halves away from zero; held
// at the 32-bit limits beyond them, which add to `clipped`.  f is finite,
// so the product is a number (infinite at most).  Clamping before the
// rounding changes no result (everything from 2147483647 to 2147483647.5
// rounds to 2147483647 anyway), and keeps the conversion within 32 bits;
// the loops that call this vectorise.
inline sample scale(sample s, double f, int32_t& clipped) {
    const double d = static_cast<double>(s) * f;
    clipped += (d >= 2147483647.5) + (d <= -2147483648.5);
    const double c = std::min(std::max(d, -2147483648.0), 2147483647.0);
    const int32_t t = static_cast<int32_t>(c); // toward zero; c - t is exact
    const double rest = c - static_cast<double>(t);
    return t + (rest >= 0.5) - (rest <= -0.5);
}

// The sample kept in 2 bytes at p, as it came in.
inline sample narrow_at(const unsigned char* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<sample>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
}

// 10^(db/20), at most the largest double (so that 0 times it stays 0).
double db_factor(double db) {
    return std::min(std::pow(10.0, db / 20), DBL_MAX);
}

constexpr const char* USAGE = "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]";

void gain_options(effectinst& effp, int argc, const char* const* argv) {
    gainpriv& g = init_priv<gainpriv>(effp);
    if (argc > 0 && std::strcmp(argv[0], "-l") == 0) {
        g.normalise = g.loudness = true;
        if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "-t") == 0)) fail("%s", USAGE);
        if (!read_number(argv[1], g.db)) fail("gain: '%s' is not a number", argv[1]);
        g.limited = argc == 4;
        if (g.limited && !read_number(argv[3], g.limit))
            fail("gain: '%s' is not a number", argv[3]);
        return;
    }
    int i = 0;
    if (argc > 0 && std::strcmp(argv[0], "-n") == 0) {
        g.normalise = true;
        i = 1;
    }
    if (argc - i > 1 || (argc - i == 0 && !g.normalise)) fail("%s", USAGE);
    if (i < argc && !read_number(argv[i], g.db)) fail("gain: '%s' is not a number", argv[i]);
}

void gain_start(effectinst& effp) {
    gainpriv& g = priv<gainpriv>(effp);
    if (!g.normalise) {
        g.factor = db_factor(g.db);
        report("gain: multiplying by %.9g (%g dB)", g.factor, g.db);
        return;
    }
    g.spill.open("gain");
    g.store.resize(STORE_BYTES);
    if (!g.loudness) return;
    g.channels = std::max<int>(1, effp.insig.channels);
    const int mode =
        EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | (g.limited ? EBUR128_MODE_TRUE_PEAK : 0);
    g.meter.reset(ebur128_init(static_cast<unsigned>(g.channels),
                               static_cast<unsigned long>(effp.insig.rate), mode));
    if (!g.meter)
        fail("gain: cannot measure the loudness of %d channels at %ld Hz", g.channels,
             static_cast<long>(effp.insig.rate));
    set_loudness_channels(g.meter.get(), g.channels);
}

// gain DB: each sample scaled as it passes.
void scale_flow(gainpriv& g, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    const int32_t n = std::max(0, std::min(isamp, osamp));
    const double f = g.factor;
    int32_t clipped = 0;
    for (int32_t i = 0; i < n; i++) obuf[i] = scale(ibuf[i], f, clipped);
    g.clipped += static_cast<uint32_t>(clipped);
    isamp = osamp = n;
}

// Writes the store to the end of the file and empties it.
void spill_store(gainpriv& g) {
    if (g.used == 0) return;
    g.spill.append(g.store.data(), static_cast<size_t>(g.used));
    g.file_end += g.used;
    if (!g.wide) g.narrow_end = g.file_end;
    g.used = 0;
}

// From 2 to 4 bytes a sample, for the rest of the run.
void widen(gainpriv& g) {
    if (g.file_end == 0 && int64_t{g.used} * 2 <= STORE_BYTES) {
        // Back to front, so no value is overwritten before it is moved.
        for (int32_t i = g.used / 2; i-- > 0;) {
            const sample v = narrow_at(g.store.data() + 2 * static_cast<size_t>(i));
            std::memcpy(g.store.data() + 4 * static_cast<size_t>(i), &v, sizeof v);
        }
        g.used *= 2;
    } else {
        spill_store(g);
    }
    g.wide = true;
}

// gain -n: the input stored, its peak noted; nothing comes out before the
// drain.
void store_flow(gainpriv& g, const sample* ibuf, int32_t& isamp, int32_t& osamp) {
    if (g.reading) fail("Internal error: gain_flow called after the drain began");
    int32_t n = std::max(0, isamp);
    if (g.meter) {
        // The meter takes whole frames: the rest waits for the next call.
        n -= n % g.channels;
        if (n > 0 && ebur128_add_frames_int(g.meter.get(), ibuf,
                                            static_cast<size_t>(n / g.channels)) != EBUR128_SUCCESS)
            fail("gain: the loudness meter failed");
    }
    sample hi = g.highest, lo = g.lowest;
    uint32_t low = 0;
    for (int32_t i = 0; i < n; i++) {
        hi = std::max(hi, ibuf[i]);
        lo = std::min(lo, ibuf[i]);
        low |= static_cast<uint32_t>(ibuf[i]) & 0xFFFF;
    }
    g.highest = hi;
    g.lowest = lo;
    if (low && !g.wide) widen(g);
    const int32_t width = g.wide ? 4 : 2;
    for (int32_t done = 0; done < n;) {
        if (g.used + width > STORE_BYTES) spill_store(g);
        const int32_t k = std::min(n - done, (STORE_BYTES - g.used) / width);
        unsigned char* dst = g.store.data() + g.used;
        if (g.wide) {
            std::memcpy(dst, ibuf + done, sizeof(sample) * static_cast<size_t>(k));
        } else {
            for (int32_t i = 0; i < k; i++) {
                const int16_t v = static_cast<int16_t>(ibuf[done + i] >> 16);
                std::memcpy(dst + 2 * static_cast<size_t>(i), &v, sizeof v);
            }
        }
        g.used += k * width;
        done += k;
    }
    isamp = n;
    osamp = 0;
}

void gain_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    gainpriv& g = priv<gainpriv>(effp);
    if (g.normalise)
        store_flow(g, ibuf, isamp, osamp);
    else
        scale_flow(g, ibuf, obuf, isamp, osamp);
}

// The factor that brings the loudness to g.db LUFS, lowered to keep the
// true peak at most g.limit dBTP if asked.  A sound the meter cannot
// measure keeps the factor 1.
void choose_loudness_factor(gainpriv& g) {
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(g.meter.get(), &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs)) {
        g.factor = 1;
        warn("gain: the loudness cannot be measured (silence, or shorter than 0.4 s): the sound "
             "passes unchanged");
        return;
    }
    double db = g.db - lufs;
    if (g.limited) {
        double peak = 0;
        for (int c = 0; c < g.channels; c++) {
            double p = 0;
            if (ebur128_true_peak(g.meter.get(), static_cast<unsigned>(c), &p) == EBUR128_SUCCESS)
                peak = std::max(peak, p);
        }
        const double peak_db = 20 * std::log10(peak); // -inf for none
        if (peak_db + db > g.limit) {
            warn("gain: limited to %.1f dBTP: gain lowered by %.1f dB", g.limit,
                 peak_db + db - g.limit);
            db = g.limit - peak_db;
        }
    }
    g.factor = db_factor(db);
    report("gain: the loudness, %.2f LUFS, becomes %.2f LUFS: multiplying by %.9g (%g dB)", lufs,
           lufs + db, g.factor, db);
}

// The factor that brings the peak to g.db dBFS: the largest that keeps
// the highest sample at most 2147483647 and the lowest at least
// -2147483648, times 10^(db/20).  Silence keeps the factor 1.
void choose_factor(gainpriv& g) {
    if (g.highest == 0 && g.lowest == 0) {
        g.factor = 1;
        report("gain: the sound is silent and stays so");
        return;
    }
    double f = DBL_MAX;
    if (g.highest > 0) f = std::min(f, 2147483647.0 / g.highest);
    if (g.lowest < 0) f = std::min(f, 2147483648.0 / -static_cast<double>(g.lowest));
    g.factor = std::min(f * db_factor(g.db), DBL_MAX);
    const bool low = -static_cast<int64_t>(g.lowest) > g.highest;
    const sample peak = low ? g.lowest : g.highest;
    int32_t none = 0;
    report("gain: the peak, %ld, becomes %ld (%g dBFS): multiplying by %.9g",
           static_cast<long>(peak), static_cast<long>(scale(peak, g.factor, none)), g.db, g.factor);
}

void gain_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    gainpriv& g = priv<gainpriv>(effp);
    if (!g.normalise) {
        osamp = 0;
        return;
    }
    if (!g.reading) {
        g.reading = true;
        if (g.loudness)
            choose_loudness_factor(g);
        else
            choose_factor(g);
        if (g.file_end > 0) {
            // The rest goes to the file too, which is then read back whole.
            spill_store(g);
            g.spill.flush();
        }
        g.win_wide = g.wide;
        g.served = 0;
    }
    const int32_t room = std::max(0, osamp);
    const double f = g.factor;
    int32_t clipped = 0;
    int32_t done = 0;
    while (done < room) {
        if (g.served == g.used) {
            // The next window: the bytes from read_pos, all of one width.
            if (g.read_pos == g.file_end) break;
            g.win_wide = g.read_pos >= g.narrow_end;
            const int64_t end = g.win_wide ? g.file_end : g.narrow_end;
            const int64_t bytes = std::min<int64_t>(end - g.read_pos, STORE_BYTES);
            g.spill.read_at(g.store.data(), static_cast<size_t>(bytes), g.read_pos);
            g.read_pos += bytes;
            g.used = static_cast<int32_t>(bytes);
            g.served = 0;
        }
        const unsigned char* src = g.store.data() + g.served;
        sample* dst = obuf + done;
        int32_t k;
        if (g.win_wide) {
            k = std::min(room - done, (g.used - g.served) / 4);
            for (int32_t i = 0; i < k; i++) {
                sample v;
                std::memcpy(&v, src + 4 * static_cast<size_t>(i), sizeof v);
                dst[i] = scale(v, f, clipped);
            }
            g.served += 4 * k;
        } else {
            k = std::min(room - done, (g.used - g.served) / 2);
            for (int32_t i = 0; i < k; i++)
                dst[i] = scale(narrow_at(src + 2 * static_cast<size_t>(i)), f, clipped);
            g.served += 2 * k;
        }
        done += k;
    }
    g.clipped += static_cast<uint32_t>(clipped);
    osamp = done;
}

void gain_stop(effectinst& effp) {
    gainpriv& g = priv<gainpriv>(effp);
    if (g.clipped > 0)
        warn("gain: %llu samples beyond full scale were held at the limits",
             static_cast<unsigned long long>(g.clipped));
}

} // namespace

const effectdef gain_effect = {
    .name = "gain",
    .usage = "dB | -n [dB] | -l LUFS [-t dBTP]",
    .description = "change the level by dB; -n: the peak to dB dBFS (0); -l: the loudness to LUFS",
    .flags = 0,
    .options = gain_options,
    .start = gain_start,
    .flow = gain_flow,
    .drain = gain_drain,
    .stop = gain_stop,
};
