// The level report: the figures against their definitions on small integer
// fixtures worked out by hand, the loudness against the EBU test signals
// (made here, with the answers the EBU gives for them) and against ffmpeg's
// ebur128 filter, the true peak against sines whose peak falls between the
// samples, the channel weights, the JSON form, and the sound passing
// through unchanged.
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "effect_harness.h"

namespace {

constexpr double FULL = 32768.0; // full scale of a 16-bit value

// A 16-bit magnitude in dBFS.
double dbfs(double v) {
    return 20 * std::log10(v / FULL);
}

// tep -r RATE -c CHANNELS -t sw in -e levels [-j] on `values`.
tst::run_result levels(const std::vector<int16_t>& values, int channels = 1, int32_t rate = 48000,
                       bool json = false) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(values));
    std::vector<std::string> args = {"-r",        std::to_string(rate),
                                     "-c",        std::to_string(channels),
                                     "-t",        "sw",
                                     d / "in.sw", "-e",
                                     "levels"};
    if (json) args.push_back("-j");
    return tst::tep(args);
}

// The number after "KEY": in the JSON text, the first one (the top-level
// loudness keys appear once); NaN for null or a missing key.
double json_number(const std::string& text, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    const size_t at = text.find(k);
    if (at == std::string::npos) return std::nan("");
    const char* p = text.c_str() + at + k.size();
    if (std::strncmp(p, "null", 4) == 0) return -HUGE_VAL;
    return std::strtod(p, nullptr);
}

// A section of a test signal: a sine of `hz` at `dbfs` (peak) for `seconds`.
struct segment {
    double dbfs;
    double seconds;
};

// The sine of `hz` on every channel, in the segments given, as 16-bit
// values (full scale 32768), the phase running on across the segments.
std::vector<int16_t> sines(const std::vector<segment>& parts, int channels, int32_t rate = 48000,
                           double hz = 1000, double phase = 0) {
    std::vector<int16_t> v;
    size_t i = 0;
    for (const segment& s : parts) {
        const double a = std::pow(10.0, s.dbfs / 20) * FULL;
        const size_t n = static_cast<size_t>(std::lround(s.seconds * rate));
        for (size_t k = 0; k < n; k++, i++) {
            double x =
                a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase);
            const int16_t q = static_cast<int16_t>(std::clamp(std::lround(x), -32768l, 32767l));
            for (int c = 0; c < channels; c++) v.push_back(q);
        }
    }
    return v;
}

// EBU Tech 3341 (loudness) and Tech 3342 (loudness range) test signals:
// 1 kHz sines, the same on both channels of a stereo file at 48 kHz, with
// the figures the documents give for them.
TEST(Levels, EbuTestSignals) {
    struct {
        const char* what;
        std::vector<segment> parts;
        double integrated; // LUFS, within 0.1
        double range;      // LU, within 0.1 (NaN: not checked)
    } cases[] = {
        {"3341 case 1: -23 dBFS, 20 s", {{-23, 20}}, -23.0, 0.0},
        {"3341 case 2: -33 dBFS, 20 s", {{-33, 20}}, -33.0, 0.0},
        // The relative gate (-10 LU) leaves the quieter parts out.
        {"3341 case 3: -36/-23/-36 dBFS, 10/60/10 s",
         {{-36, 10}, {-23, 60}, {-36, 10}},
         -23.0,
         std::nan("")},
        // And the absolute gate (-70 LUFS) the quietest.
        {"3341 case 4: -72/-36/-23/-36/-72 dBFS, 10/10/60/10/10 s",
         {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}},
         -23.0,
         std::nan("")},
        // Loudness range: 10 LU and 5 LU between two levels of 20 s each.
        {"3342 case 1: -20/-30 dBFS, 20/20 s", {{-20, 20}, {-30, 20}}, std::nan(""), 10.0},
        {"3342 case 2: -20/-15 dBFS, 20/20 s", {{-20, 20}, {-15, 20}}, std::nan(""), 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tst::run_result r = levels(sines(c.parts, 2), 2, 48000, true);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        if (!std::isnan(c.integrated)) {
            EXPECT_NEAR(json_number(r.err, "integrated_lufs"), c.integrated, 0.1) << r.err;
        }
        if (!std::isnan(c.range)) {
            EXPECT_NEAR(json_number(r.err, "loudness_range_lu"), c.range, 0.1) << r.err;
        }
    }
    // A steady tone: its momentary and short-term maxima are its loudness.
    tst::run_result r = levels(sines({{-23, 5}}, 2), 2, 48000, true);
    EXPECT_NEAR(json_number(r.err, "max_momentary_lufs"), -23.0, 0.1) << r.err;
    EXPECT_NEAR(json_number(r.err, "max_short_term_lufs"), -23.0, 0.1) << r.err;
    // One loud second in quiet ones: momentary (400 ms) sees it whole,
    // short-term (3 s) a third of it (-10 + 10 log10(1/3 + 2/3 / 100) = -14.69).
    r = levels(sines({{-30, 4}, {-10, 1}, {-30, 4}}, 2), 2, 48000, true);
    EXPECT_NEAR(json_number(r.err, "max_momentary_lufs"), -10.0, 0.1) << r.err;
    EXPECT_NEAR(json_number(r.err, "max_short_term_lufs"), -14.69, 0.1) << r.err;
}

// True peaks between the samples.  A sine of a quarter of the rate at
// phase 45 degrees has every sample at 0.707 of its peak: the sample peak
// lies 3.01 dB under the true peak, which the 4x oversampling meets
// exactly (45 + 2 x 22.5 = 90 degrees).  At a sixth of the rate, phase 0,
// the samples reach 0.866 of the peak (-1.25 dB); at an eighth, phase
// 22.5 degrees, 0.924 (-0.69 dB); at a sixteenth, phase 11.25 degrees,
// 0.981 (-0.17 dB).  A slow sine has its true peak at its sample peak.
// The meter never reads under the peak; BS.1770's interpolator reads over
// it high in the band (libebur128 by 0.36 dB at a sixth of the rate, 0.1
// at a quarter and an eighth; ffmpeg's by up to 0.8 dB), which bounds the
// reading from above.
TEST(Levels, TruePeakBetweenSamples) {
    const double pi = std::numbers::pi;
    struct {
        double hz, phase, dbtp, sample_dbfs, over;
    } cases[] = {
        {12000, pi / 4, -6.0, -6.0 - 3.01, 0.15},
        {8000, 0, -6.0, -6.0 - 1.249, 0.4},
        {6000, pi / 8, -6.0, -6.0 - 0.688, 0.1},
        {3000, pi / 16, -6.0, -6.0 - 0.168, 0.02},
        {100, 0, -6.0, -6.0, 0.02},
        {12000, pi / 4, -1.0, -1.0 - 3.01, 0.15},
        {8000, 0, -0.5, -0.5 - 1.249, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.dbtp) + " dB");
        tst::run_result r = levels(sines({{c.dbtp, 1}}, 1, 48000, c.hz, c.phase), 1, 48000, true);
        ASSERT_EQ(r.status, 0) << r.err;
        const double tp = json_number(r.err, "true_peak_dbtp");
        EXPECT_GE(tp, c.dbtp - 0.02) << r.err;
        EXPECT_LE(tp, c.dbtp + c.over) << r.err;
        EXPECT_NEAR(json_number(r.err, "peak_dbfs"), c.sample_dbfs, 0.01) << r.err;
    }
}

// The whole text report of small fixtures, every figure worked out by hand
// from its definition (full scale 32768 at 16 bits):
//   peak  20 log10(max |v| / 32768), and the first value of that magnitude;
//   RMS   20 log10(sqrt(mean v^2) / 32768);
//   DC    mean v / 32768;  crest  peak - RMS;
//   full scale  the values 32767 and -32768.
// Under 400 ms there is no loudness: -inf, and a range of 0.  The true
// peak is libebur128's own (its interpolator's start); only the sample
// figures are checked here line by line.
TEST(Levels, TextReport) {
    // Mono {32767, -32768, 0, 16384}: peak -32768 (0.00 dBFS); mean square
    // (32767^2 + 32768^2 + 16384^2) / 4 / 32768^2 = 0.562470, RMS -2.50;
    // DC 16383 / 4 / 32768 = +0.124992; crest 2.50; two at full scale.
    tst::run_result r = levels({32767, -32768, 0, 16384}, 1, 8000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::string err = r.err;
    const size_t tp = err.find("True peak dBTP");
    ASSERT_NE(tp, std::string::npos) << err;
    err.erase(tp, err.find('\n', tp) + 1 - tp);
    EXPECT_EQ(err, "                            ch 1     overall\n"
                   "Peak dBFS                   0.00        0.00\n"
                   "Peak 16-bit               -32768      -32768\n"
                   "RMS dBFS                   -2.50       -2.50\n"
                   "DC offset              +0.124992   +0.124992\n"
                   "Crest factor dB             2.50        2.50\n"
                   "Full-scale samples             2           2\n"
                   "Length frames                  4\n"
                   "Length seconds             0.001\n"
                   "Integrated LUFS             -inf\n"
                   "Loudness range LU           0.00\n"
                   "Max short-term LUFS         -inf\n"
                   "Max momentary LUFS          -inf\n");

    // Silence: every level -inf, no crest factor, no offset.
    r = levels(std::vector<int16_t>(8000, 0), 2, 8000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "                            ch 1        ch 2     overall\n"
                     "Peak dBFS                   -inf        -inf        -inf\n"
                     "Peak 16-bit                    0           0           0\n"
                     "True peak dBTP              -inf        -inf        -inf\n"
                     "RMS dBFS                    -inf        -inf        -inf\n"
                     "DC offset              +0.000000   +0.000000   +0.000000\n"
                     "Crest factor dB                -           -           -\n"
                     "Full-scale samples             0           0           0\n"
                     "Length frames               4000\n"
                     "Length seconds             0.500\n"
                     "Integrated LUFS             -inf\n"
                     "Loudness range LU           0.00\n"
                     "Max short-term LUFS         -inf\n"
                     "Max momentary LUFS          -inf\n");
}

// The per-channel figures at 1, 2 and 6 channels, through the JSON keys
// (three decimals),
// on fixtures longer than a block of the driver (512 samples is no whole
// number of 6-channel frames, so frames are split between flow calls).
TEST(Levels, ChannelFiguresKnownAnswers) {
    struct expected {
        double peak_dbfs;
        int peak_value;
        double rms_dbfs;
        double dc;
        int full_scale;
    };
    struct {
        const char* what;
        std::vector<std::vector<int16_t>> patterns; // one repeated pattern per channel
        std::vector<expected> want;                 // per channel, then overall
        // (full_scale: the count over the whole fixture of 1200 frames)
    } cases[] = {
        // Mono: a square of +-16384 (-6.02 dBFS peak and RMS), DC 0.
        {"mono square",
         {{16384, -16384}},
         {{dbfs(16384), 16384, dbfs(16384), 0, 0}, {dbfs(16384), 16384, dbfs(16384), 0, 0}}},
        // Stereo: left {32767, -32768} (two at full scale each period),
        // right {8192, 8192, -8192, 0}: peak -12.04, mean square
        // 3 x 8192^2 / 4 -> RMS -13.29, DC 8192 / 4 / 32768 = 0.0625.
        // Overall, per 4 frames: mean square (2 (32767^2 + 32768^2) +
        // 3 x 8192^2) / 8 / 32768^2 = 0.523422 -> -2.81 dBFS; DC (-2 + 8192)
        // / 8 / 32768.
        {"stereo",
         {{32767, -32768}, {8192, 8192, -8192, 0}},
         {{0.0, -32768, 10 * std::log10((32767.0 * 32767 + FULL * FULL) / 2 / FULL / FULL),
           -1.0 / 65536, 1200},
          {dbfs(8192), 8192, 10 * std::log10(0.75 / 16), 0.0625, 0},
          {0.0, -32768,
           10 * std::log10((2 * (32767.0 * 32767 + FULL * FULL) + 3 * 8192.0 * 8192) / 8 / FULL /
                           FULL),
           8190.0 / 8 / FULL, 1200}}},
        // 5.1: each channel a constant of its own, negative on the LFE.
        {"six channels",
         {{1000}, {2000}, {4000}, {-8000}, {16000}, {32767}},
         {{dbfs(1000), 1000, dbfs(1000), 1000 / FULL, 0},
          {dbfs(2000), 2000, dbfs(2000), 2000 / FULL, 0},
          {dbfs(4000), 4000, dbfs(4000), 4000 / FULL, 0},
          {dbfs(8000), -8000, dbfs(8000), -8000 / FULL, 0},
          {dbfs(16000), 16000, dbfs(16000), 16000 / FULL, 0},
          {dbfs(32767), 32767, dbfs(32767), 32767 / FULL, 1200},
          // The mean square of the six: ((1 + 4 + 16 + 64 + 256) 1000^2 +
          // 32767^2) / 6.
          {dbfs(32767), 32767, 10 * std::log10((341e6 + 32767.0 * 32767) / 6 / FULL / FULL),
           (1000 + 2000 + 4000 - 8000 + 16000 + 32767) / 6.0 / FULL, 1200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int channels = static_cast<int>(c.patterns.size());
        std::vector<int16_t> v;
        const size_t frames = 1200;
        for (size_t f = 0; f < frames; f++)
            for (const auto& p : c.patterns) v.push_back(p[f % p.size()]);
        tst::run_result r = levels(v, channels, 8000, true);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_number(r.err, "frames"), 1200.0);
        // Each object in turn: the channels', then "overall".
        size_t at = r.err.find('{', r.err.find("\"channels\":["));
        ASSERT_NE(at, std::string::npos);
        for (size_t k = 0; k < c.want.size(); k++) {
            const expected& e = c.want[k];
            const std::string obj = r.err.substr(at, r.err.find('}', at) + 1 - at);
            SCOPED_TRACE(obj);
            EXPECT_NEAR(json_number(obj, "peak_dbfs"), e.peak_dbfs, 0.0006);
            EXPECT_EQ(json_number(obj, "peak_value"), e.peak_value);
            EXPECT_NEAR(json_number(obj, "rms_dbfs"), e.rms_dbfs, 0.0006);
            EXPECT_NEAR(json_number(obj, "dc_offset"), e.dc, 1e-9);
            EXPECT_NEAR(json_number(obj, "crest_db"), e.peak_dbfs - e.rms_dbfs, 0.0006);
            EXPECT_EQ(json_number(obj, "full_scale_samples"), e.full_scale);
            at = r.err.find('{', at + 1);
        }
    }
}

// The peak value at the input's size, and the samples at its two extremes.
TEST(Levels, PeakValueAtTheInputSize) {
    struct {
        const char* what;
        std::vector<std::string> type; // the input's options
        std::string bytes;
        std::string value_line, full_scale_line;
    } cases[] = {
        {"unsigned bytes",
         {"-t", "ub"},
         std::string("\x00\xff\x80\x81", 4),
         "Peak 8-bit                  -128        -128",
         "Full-scale samples             2           2"},
        {"signed bytes",
         {"-t", "sb"},
         std::string("\x7f\x01\x81", 3),
         "Peak 8-bit                   127         127",
         "Full-scale samples             1           1"},
        // 24-bit little-endian: -0x7FFFFF, 0x7FFFFF and -0x800000.
        {"24-bit",
         {"-t", "raw", "-3", "-s"},
         std::string("\x01\x00\x80\xff\xff\x7f\x00\x00\x80", 9),
         "Peak 24-bit             -8388608    -8388608",
         "Full-scale samples             2           2"},
        // u-law 0x80 decodes to 32124, 0x00 to -32124: no full-scale value at 16 bits.
        {"u-law",
         {"-t", "ul"},
         std::string("\x80\x00\xff", 3),
         "Peak 16-bit                32124       32124",
         "Full-scale samples             0           0"},
        // Floats: the value as a fraction; -1.0 reaches full scale.
        {"float",
         {"-t", "raw", "-f", "-s"},
         std::string("\x00\x00\x00\xbf\x00\x00\x80\xbf\x00\x00\x40\x3f", 12),
         "Peak value             -1.000000   -1.000000",
         "Full-scale samples             1           1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tst::tempdir d;
        tst::write_file(d / "in", c.bytes);
        std::vector<std::string> args = {"-r", "8000", "-c", "1"};
        args.insert(args.end(), c.type.begin(), c.type.end());
        args.insert(args.end(), {d / "in", "-e", "levels"});
        tst::run_result r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\n" + c.value_line + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n" + c.full_scale_line + "\n"), std::string::npos) << r.err;
    }
}

// The channel weights of the loudness: a -23 dBFS tone on one channel of
// N, silence on the others, against the same tone alone in a mono file.
// Front channels weigh 1 (0 dB), surrounds 1.41 (+1.50 dB), the LFE of
// 5.1 (the fourth of six) nothing.  Four channels are quad (the last two
// surrounds), five are L R C Ls Rs.
TEST(Levels, ChannelWeights) {
    const std::vector<int16_t> mono = sines({{-23, 3}}, 1);
    tst::run_result r = levels(mono, 1, 48000, true);
    const double alone = json_number(r.err, "integrated_lufs");
    ASSERT_NEAR(alone, -26.0, 0.1) << r.err;
    const double surround = 10 * std::log10(1.41);
    struct {
        int channels, active;
        double offset; // dB against mono; -inf: not counted
    } cases[] = {
        {2, 1, 0},        {3, 2, 0},        {4, 2, surround}, {4, 3, surround},  {5, 2, 0},
        {5, 3, surround}, {5, 4, surround}, {6, 2, 0},        {6, 3, -HUGE_VAL}, {6, 4, surround},
        {6, 5, surround}, {8, 6, surround}, {8, 7, surround}, {10, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, channel " +
                     std::to_string(c.active + 1));
        std::vector<int16_t> v(mono.size() * static_cast<size_t>(c.channels), 0);
        for (size_t f = 0; f < mono.size(); f++)
            v[f * static_cast<size_t>(c.channels) + static_cast<size_t>(c.active)] = mono[f];
        r = levels(v, c.channels, 48000, true);
        ASSERT_EQ(r.status, 0) << r.err;
        const double got = json_number(r.err, "integrated_lufs");
        if (std::isinf(c.offset)) {
            EXPECT_EQ(got, -HUGE_VAL) << r.err;
        } else {
            EXPECT_NEAR(got, alone + c.offset, 0.02) << r.err;
        }
    }
}

// The sound passes unchanged, whatever the report; the report goes to
// standard error only.
TEST(Levels, PassesTheSoundUnchanged) {
    const std::vector<int16_t> in = tst::test_signal(5000, 2, 7);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"levels"}, {"levels", "-j"}}) {
        fx::program_run p = fx::run_program(in, words, 44100);
        EXPECT_EQ(p.result.status, 0);
        EXPECT_EQ(p.result.out, "");
        EXPECT_EQ(p.output, in);
        EXPECT_NE(p.result.err.find("ntegrated"), std::string::npos);
    }
    // 24-bit samples keep their low bytes.
    tst::tempdir d;
    std::string bytes;
    for (int i = 0; i < 3000; i++) {
        const uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
        bytes += static_cast<char>(v >> 8);
        bytes += static_cast<char>(v >> 16);
        bytes += static_cast<char>(v >> 24);
    }
    tst::write_file(d / "in.raw", bytes);
    tst::run_result r = tst::tep({"-r", "48000", "-c", "3", "-t", "raw", "-3", "-s", d / "in.raw",
                                  "-t", "raw", "-3", "-s", d / "out.raw", "levels"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.raw"), bytes);
}

TEST(Levels, RefusesOtherWords) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"levels", "-x"},
                                                  {"levels", "j"},
                                                  {"levels", "-j", "-j"},
                                                  {"levels", "-J"}})
        fx::expect_program_refuses(words, "Usage: levels [-j]");
}

// The JSON object parses with Python's json module, with the keys the man
// page lists, numbers as numbers and -inf as null.
TEST(Levels, JsonParsesPython) {
    tst::run_result r = levels(sines({{-20, 1}, {-90, 1}}, 2), 2, 48000, true);
    ASSERT_EQ(r.status, 0) << r.err;
    tst::run_result py =
        tst::python("import json, sys\n"
                    "o = json.loads(sys.stdin.read())\n"
                    "print(sorted(o))\n"
                    "print(sorted(o['overall']))\n"
                    "print(len(o['channels']), o['frames'], o['seconds'], o['rate'], o['bits'])\n"
                    "print(o['max_short_term_lufs'], type(o['integrated_lufs']).__name__)\n"
                    "s = json.loads(json.dumps(o['overall']))\n"
                    "print(s['full_scale_samples'], round(s['peak_dbfs'], 2))\n",
                    r.err);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "['bits', 'channels', 'frames', 'integrated_lufs', 'loudness_range_lu', "
                      "'max_momentary_lufs', 'max_short_term_lufs', 'overall', 'rate', 'seconds']\n"
                      "['crest_db', 'dc_offset', 'full_scale_samples', 'peak_dbfs', 'peak_value', "
                      "'rms_dbfs', 'true_peak_dbtp']\n"
                      "2 96000 2.0 48000 16\n"
                      "None float\n"
                      "0 -20.0\n");
}

// Music-like sound (two tones and noise, with a slow swell within each
// part) in four parts of 8 s at different levels, against ffmpeg's ebur128
// filter: integrated loudness within 0.1 LU, loudness range within 0.2 LU,
// true peak within 0.3 dB (the two interpolators differ).  The parts keep
// the range's percentiles on plateaus: libebur128 takes a short-term value
// each second and ffmpeg ten, and ffmpeg counts the windows still filling
// at the start, so on a level that keeps changing the two ranges differ by
// up to 1 LU.
TEST(Levels, AgainstFfmpegEbur128) {
    if (!tst::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const int32_t rate = 44100;
    const double part_db[] = {-6, -12, -16, -9};
    const size_t part = static_cast<size_t>(rate) * 8;
    std::vector<int16_t> v;
    uint32_t seed = 12345;
    for (size_t i = 0; i < 4 * part; i++) {
        const double t = static_cast<double>(i) / rate;
        const double swell = std::pow(10.0, part_db[i / part] / 20) *
                             (0.8 + 0.2 * std::sin(2 * std::numbers::pi * t / 1.7));
        for (int c = 0; c < 2; c++) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2;
            const double x = swell * (0.5 * std::sin(2 * std::numbers::pi * (220 + 110 * c) * t) +
                                      0.25 * std::sin(2 * std::numbers::pi * 3520 * t + c) + noise);
            v.push_back(static_cast<int16_t>(std::lround(x * 32767)));
        }
    }
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(v));
    tst::run_result ours = tst::tep(
        {"-r", std::to_string(rate), "-c", "2", "-t", "sw", d / "in.sw", "-e", "levels", "-j"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    tst::run_result ff =
        tst::run({"ffmpeg", "-nostats", "-hide_banner", "-f", "s16le", "-ar", std::to_string(rate),
                  "-ac", "2", "-i", d / "in.sw", "-af", "ebur128=peak=true", "-f", "null", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    const std::string summary = ff.err.substr(ff.err.rfind("Summary:"));
    auto after = [&](const std::string& label) {
        const size_t at = summary.find(label);
        EXPECT_NE(at, std::string::npos) << label << "\n" << summary;
        return std::strtod(summary.c_str() + at + label.size(), nullptr);
    };
    EXPECT_NEAR(json_number(ours.err, "integrated_lufs"), after("I:"), 0.1) << summary;
    EXPECT_NEAR(json_number(ours.err, "loudness_range_lu"), after("LRA:"), 0.2) << summary;
    const std::string overall = ours.err.substr(ours.err.find("\"overall\":"));
    EXPECT_NEAR(json_number(overall, "true_peak_dbtp"), after("Peak:"), 0.3) << summary;
}

} // namespace
