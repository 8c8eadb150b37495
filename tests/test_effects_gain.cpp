// The gain effect: a level change in dB and normalisation to a peak (-n),
// through its table row (exact 32-bit samples, chosen call sizes, the
// temporary file) and through the built program (pipes, chains, messages).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect_harness.h"

namespace {

using fx::effect;
using fx::from_s32le;
using fx::s32le;
using fx::spec;

constexpr sample MAX = INT32_MAX;
constexpr sample MIN = INT32_MIN;

// The definition: s times 10^(dB/20), rounded to the nearest integer with
// halves away from zero, held at the 32-bit limits beyond them.
sample model_scale(sample s, double factor, uint64_t& clipped) {
    const double d = std::round(static_cast<double>(s) * factor);
    if (d > 2147483647.0) return clipped++, MAX;
    if (d < -2147483648.0) return clipped++, MIN;
    return static_cast<sample>(d);
}

std::vector<sample> model(const std::vector<sample>& in, double factor, uint64_t& clipped) {
    std::vector<sample> out;
    for (sample s : in) out.push_back(model_scale(s, factor, clipped));
    return out;
}

// The factor of -n: the largest that keeps every sample within the 32-bit
// range, times 10^(dB/20); 1 for silence.
double normalise_factor(const std::vector<sample>& in, double db) {
    sample hi = 0, lo = 0;
    for (sample s : in) hi = std::max(hi, s), lo = std::min(lo, s);
    if (hi == 0 && lo == 0) return 1;
    double f = DBL_MAX;
    if (hi > 0) f = std::min(f, 2147483647.0 / hi);
    if (lo < 0) f = std::min(f, 2147483648.0 / -static_cast<double>(lo));
    return f * std::pow(10.0, db / 20);
}

// A signal of `n` samples with every bit in use, scaled to `peak`.
std::vector<sample> busy(size_t n, double peak, uint32_t seed = 1) {
    std::vector<sample> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<sample>(peak * std::sin(0.003 * static_cast<double>(i)) +
                                   static_cast<double>(seed >> 20) - 2048);
    }
    return v;
}

// The words that describe a headerless signed 32-bit file of `channels`.
std::vector<std::string> raw32(int channels = 1) {
    return {"-t", "raw", "-r", "8000", "-c", std::to_string(channels), "-l", "-s"};
}

// -6.020599913279624 and 6.020599913279624 dB are exactly 1/2 and 2 in
// double, so the expected values are known without arithmetic: halves go
// away from zero, -1073741824 doubled is the lowest sample (no clipping),
// one step further is clipped, as is 1073741824 doubled.
TEST(Gain, KnownAnswers) {
    const struct {
        std::string db;
        std::vector<sample> in, want;
        uint64_t clipped;
    } cases[] = {
        {"0", {0, 1, -1, MAX, MIN, 12345}, {0, 1, -1, MAX, MIN, 12345}, 0},
        {"-6.020599913279624",
         {5, -5, 3, -3, 1, -1, 2, MAX, MIN, 0},
         {3, -3, 2, -2, 1, -1, 1, 1073741824, -1073741824, 0},
         0},
        {"6.020599913279624",
         {1073741823, 1073741824, -1073741824, -1073741825, 7, -7, MAX, MIN},
         {2147483646, MAX, MIN, MIN, 14, -14, MAX, MIN},
         4},
        {"1e300", {0, 1, -1, 0}, {0, MAX, MIN, 0}, 2},
        {"-1e300", {MAX, MIN, 1}, {0, 0, 0}, 0},
        {"-0", {9, -9}, {9, -9}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        uint64_t clipped = 0;
        EXPECT_EQ(model(c.in, std::min(std::pow(10.0, std::stod(c.db) / 20), DBL_MAX), clipped),
                  c.want);
        EXPECT_EQ(clipped, c.clipped);
        effect fx(gain_effect, {c.db});
        EXPECT_EQ(fx.run(c.in), c.want);
        // The program: the same samples, and the warning once at the end.
        tst::tempdir d;
        tst::write_file(d / "in.raw", s32le(c.in));
        std::vector<std::string> args = raw32();
        args.push_back(d / "in.raw");
        for (const std::string& w : raw32()) args.push_back(w);
        args.insert(args.end(), {d / "out.raw", "gain", c.db});
        tst::run_result r = tst::tep(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.clipped ? "Warning: gain: " + std::to_string(c.clipped) +
                                         " samples beyond full scale were held at the limits\n"
                                   : "");
        EXPECT_EQ(from_s32le(tst::read_file(d / "out.raw")), c.want);
    }
}

// Any level, at any call sizes and around the block length, against the
// definition; each sample alone, so the channels do not matter.
TEST(Gain, AgainstTheDefinition) {
    for (const char* db : {"-3.5", "2.25", "-60", "11", "0.001"}) {
        for (size_t n :
             {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{3073}}) {
            const std::vector<sample> in = busy(n, 1.5e9);
            uint64_t clipped = 0;
            const std::vector<sample> want = model(in, std::pow(10.0, std::stod(db) / 20), clipped);
            for (auto [reads, rooms] : {std::pair{std::vector<int>{512}, std::vector<int>{512}},
                                        {{1}, {512}},
                                        {{7, 300, 511}, {3, 512, 100}}}) {
                effect fx(gain_effect, {db});
                EXPECT_EQ(fx.run(in, reads, rooms), want) << db << " " << n << " " << reads[0];
            }
        }
    }
}

TEST(Gain, EachChannelAsItsOwnMonoFile) {
    fx::expect_channels_apart({"gain", "-4.5"});
}

// -n: the peak reaches full scale exactly (the highest sample 2147483647,
// or the lowest -2147483648, whichever the factor meets first), or dB
// below it; silence stays silent; the whole input waits for the drain.
TEST(Gain, NormaliseKnownAnswers) {
    const struct {
        std::vector<std::string> args;
        std::vector<sample> in, want;
    } cases[] = {
        {{"-n"}, {100, -50, 0, 1}, {MAX, -1073741824, 0, 21474836}},
        {{"-n"}, {-1000, 999, 0}, {MIN, 2145336164, 0}},
        {{"-n"}, {-1000, 1000}, {-MAX, MAX}},
        {{"-n"}, {-1, 0}, {MIN, 0}},
        {{"-n"}, {MIN, MAX}, {MIN, MAX}},
        {{"-n"}, {0, 0, 0}, {0, 0, 0}},
        {{"-n", "-6.020599913279624"}, {4, -3, 1}, {1073741824, -805306368, 268435456}},
        {{"-n", "-6.020599913279624"}, {-4, 3}, {-1073741824, 805306368}},
        {{"-n", "-1e300"}, {5, -7}, {0, 0}},
        {{"-n"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fx::joined(c.args) + " on " + std::to_string(c.in.size()) + " samples");
        effect fx(gain_effect, c.args);
        int32_t used = 0;
        if (!c.in.empty()) {
            EXPECT_TRUE(fx.flow(c.in, used).empty()) << "nothing before the drain";
            EXPECT_EQ(used, static_cast<int32_t>(c.in.size()));
        }
        EXPECT_EQ(fx.drain(), c.want);
        EXPECT_TRUE(fx.drain().empty());
    }
}

// The store of 262144 samples goes to the temporary file each time it is
// full; every sample comes back scaled, whatever the sizes of the calls.
TEST(Gain, NormaliseThroughTheTemporaryFile) {
    for (size_t n : {size_t{511}, size_t{512}, size_t{262144}, size_t{262145}, size_t{800000}}) {
        std::vector<sample> in = busy(n, 3e8, static_cast<uint32_t>(n));
        in[n / 2] = -400000000; // the negative peak, in the middle
        for (const char* db : {"0", "-1"}) {
            uint64_t clipped = 0;
            const std::vector<sample> want =
                model(in, normalise_factor(in, std::stod(db)), clipped);
            EXPECT_EQ(clipped, 0u);
            if (std::string(db) == "0") {
                EXPECT_EQ(want[n / 2], MIN);
            }
            for (auto [reads, rooms] : {std::pair{std::vector<int>{512}, std::vector<int>{512}},
                                        {{7, 512, 300}, {1, 512, 100}}}) {
                effect fx(gain_effect, {"-n", db});
                std::vector<sample> out = fx.run(in, reads, rooms);
                EXPECT_TRUE(out == want) << n << " " << db << ": first difference at "
                                         << fx::first_difference(out, want);
            }
        }
    }
}

// Samples are stored in 2 bytes while their lower 16 bits are zero, in a
// store of 1 MiB (524288 such samples, 262144 of 4 bytes) that goes to the
// temporary file when full; the first sample with nonzero lower bits turns
// the rest to 4 bytes, wherever it comes: at the start, in a store that can
// be widened in place, in one too full for that, after the file has been
// written, at the very end.  Every sample comes back scaled exactly.
TEST(Gain, NormaliseCompactStorage) {
    constexpr size_t NARROW = 524288;
    const struct {
        size_t n;
        size_t wide_at; // the first sample with nonzero lower bits (none if past the end)
    } cases[] = {
        {1000, SIZE_MAX},
        {NARROW, SIZE_MAX},
        {NARROW + 1, SIZE_MAX},
        {1200000, SIZE_MAX},
        {1000, 0},
        {200000, 100000},
        {300000, 262144},
        {300000, 262144 + 512},
        {1200000, 600000},
        {NARROW + 1000, NARROW + 999},
        {NARROW + 1000, 0},
    };
    for (const auto& c : cases) {
        std::vector<sample> in;
        for (size_t i = 0; i < c.n; i++) {
            sample v = static_cast<sample>(static_cast<uint32_t>(i * 2654435761u) & 0x3FFF0000u);
            if (i % 3 == 0) v = -v;
            if (i >= c.wide_at) v |= static_cast<sample>((i % 255 + 1) << 8);
            in.push_back(v);
        }
        uint64_t clipped = 0;
        const std::vector<sample> want = model(in, normalise_factor(in, -0.5), clipped);
        for (auto [reads, rooms] : {std::pair{std::vector<int>{512}, std::vector<int>{512}},
                                    {{7, 512, 300}, {1, 512, 100}}}) {
            effect fx(gain_effect, {"-n", "-0.5"});
            std::vector<sample> out = fx.run(in, reads, rooms);
            EXPECT_TRUE(out == want) << c.n << " samples, wide at " << c.wide_at
                                     << ": first difference at " << fx::first_difference(out, want);
        }
    }
}

// Through the program: from a pipe, after another effect in a chain (the
// chain's output is the definition applied to that effect's own output), to
// a pipe; the temporary file leaves nothing behind; -V tells the factor.
TEST(GainProgram, NormaliseFromAPipeAndInAChain) {
    tst::tempdir d, tmp;
    const std::vector<sample> in = busy(300000, 2e8, 7);
    tst::write_file(d / "in.raw", s32le(in));
    auto tep = [&](const std::vector<std::string>& effect, const std::string& input = "") {
        std::vector<std::string> args = {"env", "TMPDIR=" + tmp.path(), TEP_BINARY};
        for (const std::string& w : raw32(2)) args.push_back(w);
        args.push_back(input.empty() ? d / "in.raw" : "-");
        for (const std::string& w : raw32(2)) args.push_back(w);
        args.push_back("-");
        args.insert(args.end(), effect.begin(), effect.end());
        tst::run_result r = tst::run(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(tmp.list().empty());
        return from_s32le(r.out);
    };
    uint64_t clipped = 0;
    EXPECT_EQ(tep({"gain", "-n"}, s32le(in)), model(in, normalise_factor(in, 0), clipped));
    const std::vector<sample> highp = tep({"highp", "80"});
    ASSERT_EQ(highp.size(), in.size());
    EXPECT_EQ(tep({"highp", "80", ":", "gain", "-n", "-1"}, s32le(in)),
              model(highp, normalise_factor(highp, -1), clipped));
    EXPECT_EQ(clipped, 0u);

    // -V: the factor in one line each.
    tst::write_file(d / "in.sw", tst::s16le({100, -200, 50}));
    tst::write_file(d / "zero.sw", tst::s16le({0, 0}));
    const struct {
        std::string file;
        std::vector<std::string> effect;
        std::string line;
    } reports[] = {
        {"in.sw", {"gain", "-6"}, "gain: multiplying by 0.501187234 (-6 dB)\n"},
        {"in.sw",
         {"gain", "-n"},
         "gain: the peak, -13107200, becomes -2147483648 (0 dBFS): "
         "multiplying by 163.84\n"},
        {"in.sw",
         {"gain", "-n", "-6.5"},
         "gain: the peak, -13107200, becomes -1016084592 (-6.5 "
         "dBFS): multiplying by 77.5211023\n"},
        {"zero.sw", {"gain", "-n"}, "gain: the sound is silent and stays so\n"},
    };
    for (const auto& c : reports) {
        std::vector<std::string> args = {"-V", "-t", "sw", d / c.file, "-t", "sw", d / "o.sw"};
        args.insert(args.end(), c.effect.begin(), c.effect.end());
        tst::run_result r = tst::tep(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("\n" + c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("gain:"), r.err.rfind("gain:")) << "one line";
    }
}

// Every argument error: exit 2, the message alone, no output file; the
// temporary directory's failure the same way.
TEST(GainProgram, UsageErrors) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"gain"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "1", "2"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "-n", "1", "2"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "3dB"}, "gain: '3dB' is not a number"},
        {{"gain", "-n", "-n"}, "gain: '-n' is not a number"},
        {{"gain", ""}, "gain: '' is not a number"},
        {{"gain", "inf"}, "gain: 'inf' is not a number"},
        {{"gain", "nan"}, "gain: 'nan' is not a number"},
        {{"gain", "1e999"}, "gain: '1e999' is not a number"},
        {{"gain", "-n", "x"}, "gain: 'x' is not a number"},
        {{"gain", "-l"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "-l", "-16", "-t"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "-l", "-16", "-x", "1"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "-l", "-16", "-t", "-1", "2"}, "Usage: gain dB | -n [dB] | -l LUFS [-t dBTP]"},
        {{"gain", "-l", "loud"}, "gain: 'loud' is not a number"},
        {{"gain", "-l", "-16", "-t", "x"}, "gain: 'x' is not a number"},
        {{"gain", "-l", "-16", "-t", "nan"}, "gain: 'nan' is not a number"},
    };
    for (const auto& c : cases) fx::expect_program_refuses(c.words, c.message);

    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    tst::run_result r = tst::run({"env", "TMPDIR=" + (d / "missing"), TEP_BINARY, "-t", "sw",
                                  d / "in.sw", "-t", "sw", d / "out.sw", "gain", "-n"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gain: can't create temporary file in " + (d / "missing") +
                         ": No such file or directory\n");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));
}

// gain -l on what cannot be measured: silence, and sound shorter than the
// meter's first 0.4 s block; the sound passes unchanged, with one warning.
TEST(GainProgram, LoudnessOfTheUnmeasurable) {
    const std::vector<int16_t> loud = tst::test_signal(3000); // 0.375 s at 8000 Hz
    const struct {
        std::string name;
        std::vector<int16_t> in;
    } cases[] = {
        {"silence", std::vector<int16_t>(16000, 0)},
        {"0.375 s", loud},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& limit : {std::vector<std::string>{}, {"-t", "-1"}}) {
            tst::tempdir d;
            tst::write_file(d / "in.sw", tst::s16le(c.in));
            std::vector<std::string> args = {"-t", "sw",         "-r",   "8000", d / "in.sw", "-t",
                                             "sw", d / "out.sw", "gain", "-l",   "-16"};
            args.insert(args.end(), limit.begin(), limit.end());
            tst::run_result r = tst::tep(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "Warning: gain: the loudness cannot be measured (silence, or shorter "
                             "than 0.4 s): the sound passes unchanged\n");
            EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le(c.in));
        }
    }
}

// ffmpeg's ebur128 filter: its summary's integrated loudness and true peak.
struct ebur128_summary {
    double integrated = 0, true_peak = 0;
    bool ok = false;
};
ebur128_summary ffmpeg_loudness(const std::string& path) {
    tst::run_result r = tst::run({"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af",
                                  "ebur128=peak=true", "-f", "null", "-"});
    ebur128_summary s;
    const size_t summary = r.err.rfind("Summary:");
    if (r.status != 0 || summary == std::string::npos) return s;
    const size_t i = r.err.find("I:", summary), p = r.err.find("Peak:", summary);
    if (i == std::string::npos || p == std::string::npos) return s;
    s.ok = std::sscanf(r.err.c_str() + i, "I: %lf", &s.integrated) == 1 &&
           std::sscanf(r.err.c_str() + p, "Peak: %lf", &s.true_peak) == 1;
    return s;
}

// Music-like sound (two tones, a little noise, a slow swell; stereo at
// 48 kHz, 6 s) brought to -16 LUFS: ffmpeg measures -16 within 0.1 LU.  A
// sound of short loud bursts over a hum brought to -16 would peak above
// 0 dBTP; the bursts are 12 kHz at 45 degrees (a quarter of the rate: the
// samples fall 3 dB below the wave's peak, which any true-peak meter
// finds).  With -t -1 the gain is lowered, one warning says by how much,
// and ffmpeg's true peak is at most -1.0 dBTP.
// gain -l aims at the loudness levels reports, whatever the channel count:
// a tone of its own level in each channel, so that every weight counts.
TEST(GainProgram, LoudnessIsWhatLevelsThenReports) {
    tst::tempdir d;
    const int rate = 48000, frames = 2 * rate;
    for (int channels : {2, 4, 6, 7, 8, 10}) {
        SCOPED_TRACE(channels);
        std::vector<int16_t> in(static_cast<size_t>(channels) * frames);
        for (int n = 0; n < frames; n++)
            for (int c = 0; c < channels; c++)
                in[static_cast<size_t>(n) * channels + c] = static_cast<int16_t>(
                    (1000 + 900 * c) * std::sin(2 * M_PI * (300 + 170 * c) * n / rate));
        tst::write_file(d / "in.sw", tst::s16le(in));
        const tst::run_result r =
            tst::tep({"-r", "48000", "-c", std::to_string(channels), d / "in.sw", d / "out.sw",
                      "gain", "-l", "-23", ":", "levels", "-j"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string key = "\"integrated_lufs\":";
        const size_t at = r.err.find(key);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_NEAR(std::strtod(r.err.c_str() + at + key.size(), nullptr), -23, 0.1) << r.err;
    }
}

TEST(GainProgramFfmpeg, LoudnessToTarget) {
    tst::tempdir d;
    const int rate = 48000, frames = 6 * rate;
    std::vector<int16_t> music(2 * frames), clicks(2 * frames);
    uint32_t x = 5;
    for (int n = 0; n < frames; n++) {
        const double t = static_cast<double>(n) / rate;
        x = x * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(x >> 16) / 65536 - 0.5) * 600;
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.3 * t);
        for (int c = 0; c < 2; c++) {
            music[2 * n + c] =
                static_cast<int16_t>(swell * (3000 * std::sin(2 * M_PI * (220 + 110 * c) * t) +
                                              2000 * std::sin(2 * M_PI * 1250 * t)) +
                                     noise);
            clicks[2 * n + c] = static_cast<int16_t>(
                2000 * std::sin(2 * M_PI * 100 * t) +
                (n % 24000 < 240 ? 20000 * std::sin(2 * M_PI * 12000 * t + M_PI / 4) : 0));
        }
    }
    tst::write_file(d / "music.raw", tst::s16le(music));
    tst::write_file(d / "clicks.raw", tst::s16le(clicks));
    auto run = [&](const std::string& in, const std::vector<std::string>& effect) {
        std::vector<std::string> args = {"-t", "sw", "-r",   "48000",
                                         "-c", "2",  d / in, d / "out.wav"};
        args.insert(args.end(), effect.begin(), effect.end());
        return tst::tep(args);
    };
    tst::run_result r = run("music.raw", {"gain", "-l", "-16"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ebur128_summary m = ffmpeg_loudness(d / "out.wav");
    ASSERT_TRUE(m.ok);
    EXPECT_NEAR(m.integrated, -16, 0.1);
    // -t far above: no change, no message.
    r = run("music.raw", {"gain", "-l", "-16", "-t", "0"});
    EXPECT_EQ(r.err, "");
    EXPECT_NEAR(ffmpeg_loudness(d / "out.wav").integrated, -16, 0.1);

    r = run("clicks.raw", {"gain", "-l", "-16", "-t", "-1"});
    EXPECT_EQ(r.status, 0);
    const std::string head = "Warning: gain: limited to -1.0 dBTP: gain lowered by ";
    ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
    double lowered = 0;
    EXPECT_EQ(std::sscanf(r.err.c_str() + head.size(), "%lf", &lowered), 1);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), " dB\n");
    m = ffmpeg_loudness(d / "out.wav");
    ASSERT_TRUE(m.ok);
    EXPECT_LE(m.true_peak, -1.0);
    EXPECT_GT(m.true_peak, -1.3);
    // Lowered by what the loudness then falls short of -16.
    EXPECT_GT(lowered, 0.5);
    EXPECT_NEAR(m.integrated, -16 - lowered, 0.15);
}

} // namespace
