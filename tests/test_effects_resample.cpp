// The band-limited resampler: tones keep their amplitude, frequency and
// timing; what lies above the lower Nyquist frequency neither aliases nor
// images into the band kept; channels stay apart; the block sizes do not
// matter; the length follows the ratio; equal rates change nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "effect_harness.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr double FULL = 2147483648.0; // full scale of a 32-bit sample

// A tone of `frames` frames at `rate` on every one of `channels` channels.
std::vector<sample> tone(size_t frames, double freq, int32_t rate, double amplitude,
                         int channels = 1) {
    std::vector<sample> v;
    for (size_t i = 0; i < frames; i++) {
        double s = amplitude * std::sin(2 * PI * freq * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; c++) v.push_back(static_cast<sample>(std::lrint(s)));
    }
    return v;
}

// Least-squares fit of a sin + b cos + dc at `freq` to frames [from, to) of
// mono `y`: the amplitude, the phase (of the sine, radians) and the RMS of
// what is left.
struct fit_result {
    double amplitude, phase, residual;
};
fit_result fit(const std::vector<sample>& y, double freq, int32_t rate, size_t from, size_t to) {
    // Over whole periods the three basis signals are nearly orthogonal; the
    // 3x3 normal equations make it exact anyway.
    double m[3][4] = {};
    for (size_t i = from; i < to; i++) {
        double w = 2 * PI * freq * static_cast<double>(i) / rate;
        double b[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * y[i];
        }
    }
    for (int p = 0; p < 3; p++)
        for (int r = 0; r < 3; r++)
            if (r != p) {
                double f = m[r][p] / m[p][p];
                for (int c = 0; c < 4; c++) m[r][c] -= f * m[p][c];
            }
    double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
    double sum = 0;
    for (size_t i = from; i < to; i++) {
        double w = 2 * PI * freq * static_cast<double>(i) / rate;
        double e = y[i] - (a * std::sin(w) + b * std::cos(w) + dc);
        sum += e * e;
    }
    return {std::hypot(a, b), std::atan2(b, a), std::sqrt(sum / static_cast<double>(to - from))};
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

// The resampler from `in_rate` to `out_rate` on `input` in the program's
// block loop.
std::vector<sample> resample(const std::vector<sample>& input, int32_t in_rate, int32_t out_rate,
                             int channels = 1, std::vector<std::string> args = {},
                             const std::vector<int>& reads = {BLOCKLEN},
                             const std::vector<int>& rooms = {BLOCKLEN}) {
    int16_t ch = static_cast<int16_t>(channels);
    return fx::run_blocks(resample_effect, args, input, reads, rooms, fx::spec(in_rate, ch),
                          fx::spec(out_rate, ch));
}

std::vector<sample> channel(const std::vector<sample>& v, int c, int channels) {
    std::vector<sample> out;
    for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels))
        out.push_back(v[i]);
    return out;
}

struct passband_case {
    int32_t in_rate, out_rate;
    std::vector<std::string> args;
};

// Tones across 0 ... 0.9 of the lower Nyquist frequency come out with their
// amplitude (within 0.05 dB), at their frequency and in phase with the
// input (no delay), with nothing else beside them; the measures skip the
// ends, where the tone starts and stops abruptly.
TEST(Resample, PassbandTonesKeepAmplitudeFrequencyAndTiming) {
    const passband_case cases[] = {
        {44100, 48000, {}},     {48000, 44100, {}},     {48000, 8000, {}},
        {8000, 48000, {}},      {44100, 48000, {"-q"}}, {48000, 8000, {"-q"}},
        {22050, 44100, {"-f"}}, {48000, 47999, {}}, // a table interpolated between phases
    };
    std::map<std::string, double> worst; // largest deviation (dB) per setting
    for (const passband_case& c : cases) {
        double nyquist = std::min(c.in_rate, c.out_rate) / 2.0;
        for (double part : {0.01, 0.1, 0.35, 0.6, 0.9}) {
            double freq = part * nyquist;
            const double amplitude = 0.5 * FULL;
            std::vector<sample> out =
                resample(tone(static_cast<size_t>(c.in_rate) / 2, freq, c.in_rate, amplitude),
                         c.in_rate, c.out_rate, 1, c.args);
            size_t n = out.size();
            fit_result f = fit(out, freq, c.out_rate, n / 8, n - n / 8);
            std::string label = std::to_string(c.in_rate) + "->" + std::to_string(c.out_rate) +
                                (c.args.empty() ? "" : " " + c.args[0]) + " at " +
                                std::to_string(freq) + " Hz";
            EXPECT_NEAR(db(f.amplitude / amplitude), 0.0, 0.05) << label;
            worst[c.args.empty() ? "" : c.args[0]] = std::max(
                worst[c.args.empty() ? "" : c.args[0]], std::fabs(db(f.amplitude / amplitude)));
            EXPECT_NEAR(f.phase, 0.0, 1e-4) << label;
            double floor = c.args.empty() ? -100 : c.args[0] == "-q" ? -110 : -75;
            EXPECT_LT(db(f.residual / amplitude), floor) << label;
        }
    }
    for (const auto& [setting, dev] : worst)
        std::printf("figure: passband deviation%s%s %.5f dB\n", setting.empty() ? "" : " ",
                    setting.c_str(), dev);
}

// A full-scale 6 kHz tone lowered from 48000 to 8000 Hz lies above the new
// Nyquist frequency: what folds back into the band stays below -100 dBFS.
TEST(Resample, NoAliasingWhenLowering) {
    for (double freq : {6000.0, 4500.0, 20000.0}) {
        std::vector<sample> out = resample(tone(48000, freq, 48000, FULL - 1), 48000, 8000);
        ASSERT_EQ(out.size(), 8000u);
        double peak = 0;
        for (size_t i = 500; i < out.size() - 500; i++)
            peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
        EXPECT_LT(db(peak / FULL), -100) << freq << " Hz";
        std::printf("figure: %g Hz at 48000->8000 leaves %.1f dBFS\n", freq, db(peak / FULL));
    }
}

// Raising 8000 to 48000 Hz: the images of a 3 kHz tone (5, 11, 13 kHz ...)
// stay below -100 dB of the tone.
TEST(Resample, NoImagesWhenRaising) {
    const double amplitude = FULL - 1;
    std::vector<sample> out = resample(tone(8000, 3000, 8000, amplitude), 8000, 48000);
    ASSERT_EQ(out.size(), 48000u);
    fit_result f = fit(out, 3000, 48000, 3000, 45000);
    EXPECT_LT(db(f.residual / amplitude), -100);
    std::printf("figure: images of 3 kHz at 8000->48000 %.1f dB\n", db(f.residual / amplitude));
}

// Raising the rate, the filter rolls off between 0.9 and 1.1 of the input's
// Nyquist frequency, and the manual page and the README give what that
// leaves: a 21 kHz tone raised from 44100 to 48000 Hz leaves an image at
// 23.1 kHz 25 dB down (103 dB with -q).  Each level within a dB of what
// they say.  (Lowering leaves no such tone: LoweringLeavesNoAliasPython.)
TEST(Resample, TransitionBandLeavesWhatTheDocumentationSays) {
    const struct {
        int32_t in_rate, out_rate;
        double freq, left;
        std::vector<std::string> args;
        double level; // dB of the tone's amplitude going in
    } cases[] = {
        {44100, 48000, 21000, 23100, {}, -25},
        {44100, 48000, 21000, 23100, {"-q"}, -103},
    };
    for (const auto& c : cases) {
        const double amplitude = 0.5 * FULL;
        std::vector<sample> out =
            resample(tone(static_cast<size_t>(c.in_rate), c.freq, c.in_rate, amplitude), c.in_rate,
                     c.out_rate, 1, c.args);
        size_t n = out.size();
        fit_result f = fit(out, c.left, c.out_rate, n / 8, n - n / 8);
        EXPECT_NEAR(db(f.amplitude / amplitude), c.level, 1.0)
            << c.freq << " Hz " << c.in_rate << "->" << c.out_rate
            << (c.args.empty() ? "" : " " + c.args[0]);
    }
}

// Lowering the rate, whatever lies above the output's Nyquist frequency is
// removed before it can fold back below it: full-scale tones between the
// two Nyquist frequencies (and far above the output's) leave nothing
// above -100 dBFS anywhere in the output's spectrum (-140 dBFS with -q).
// numpy measures the spectrum of the middle of each output through a
// Kaiser window (beta 20, whose side lobes lie near -190 dB).
TEST(Resample, LoweringLeavesNoAliasPython) {
    const struct {
        int32_t in_rate, out_rate;
        std::vector<double> freqs;
    } cases[] = {
        {48000, 44100, {22200, 23000, 23900}},
        {96000, 44100, {22200, 30000, 47000}},
        {44100, 8000, {4100, 6000, 21000}},
    };
    struct run {
        std::string label;
        double limit;
    };
    std::vector<run> runs;
    tst::tempdir d;
    std::string script = "import numpy as np\n"
                         "for name in open('" +
                         d / "names" +
                         "').read().split():\n"
                         "    y = np.fromfile(name, dtype='<i4').astype(np.float64)\n"
                         "    m = y[len(y) // 8 : len(y) - len(y) // 8]\n"
                         "    w = np.kaiser(len(m), 20)\n"
                         "    x = np.abs(np.fft.rfft(m * w)) * 2 / np.sum(w)\n"
                         "    print('%.1f' % (20 * np.log10(max(x.max(), 1e-3) / 2.0**31)))\n";
    std::string names;
    for (const auto& c : cases)
        for (double freq : c.freqs)
            for (const char* q : {"", "-q"}) {
                std::vector<std::string> args;
                if (*q) args.push_back(q);
                std::vector<sample> out =
                    resample(tone(static_cast<size_t>(c.in_rate) / 2, freq, c.in_rate, FULL - 1),
                             c.in_rate, c.out_rate, 1, args);
                ASSERT_EQ(out.size(), static_cast<size_t>(c.out_rate) / 2);
                std::string bytes;
                for (sample v : out)
                    for (int b = 0; b < 4; b++)
                        bytes.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * b)));
                const std::string name = d / ("out" + std::to_string(runs.size()));
                tst::write_file(name, bytes);
                names += name + "\n";
                runs.push_back({std::to_string(c.in_rate) + "->" + std::to_string(c.out_rate) +
                                    " " + std::to_string(static_cast<int>(freq)) + " Hz " + q,
                                *q ? -140.0 : -100.0});
            }
    tst::write_file(d / "names", names);
    tst::run_result r = tst::python(script);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> levels;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        levels.push_back(std::stod(r.out.substr(at, nl - at)));
    ASSERT_EQ(levels.size(), runs.size()) << r.out;
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_LT(levels[i], runs[i].limit) << runs[i].label;
        std::printf("figure: %s leaves %.1f dBFS\n", runs[i].label.c_str(), levels[i]);
    }
}

// Lowering the rate keeps the band up to 0.9 of the output's Nyquist
// frequency flat: a tone there comes out within 0.01 dB of its level (the
// transition to the stop band lies between 0.9 and 1.0 of it).
TEST(Resample, LoweringKeepsTheBandToNineTenths) {
    const struct {
        int32_t in_rate, out_rate;
    } cases[] = {{48000, 44100}, {96000, 44100}, {44100, 8000}, {48000, 47999}};
    for (const auto& c : cases)
        for (const char* q : {"", "-q"}) {
            std::vector<std::string> args;
            if (*q) args.push_back(q);
            const double freq = 0.9 * c.out_rate / 2, amplitude = 0.5 * FULL;
            std::vector<sample> out =
                resample(tone(static_cast<size_t>(c.in_rate) / 4, freq, c.in_rate, amplitude),
                         c.in_rate, c.out_rate, 1, args);
            const size_t n = out.size();
            fit_result f = fit(out, freq, c.out_rate, n / 8, n - n / 8);
            EXPECT_NEAR(db(f.amplitude / amplitude), 0.0, 0.01)
                << c.in_rate << "->" << c.out_rate << " " << q;
        }
}

// THD+N of a 1 kHz tone through 44100 -> 48000 -> 44100, in 32 bits.
TEST(Resample, RoundTripDistortionAndNoise) {
    const double amplitude = 0.9 * FULL;
    std::vector<sample> there = resample(tone(44100, 1000, 44100, amplitude), 44100, 48000);
    std::vector<sample> back = resample(there, 48000, 44100);
    ASSERT_EQ(back.size(), 44100u);
    fit_result f = fit(back, 1000, 44100, 2000, 42100);
    EXPECT_NEAR(db(f.amplitude / amplitude), 0.0, 0.01);
    EXPECT_LT(db(f.residual / f.amplitude), -110);
    std::printf("figure: THD+N 1 kHz 44100->48000->44100 %.1f dB\n", db(f.residual / f.amplitude));
}

// Equal rates pass every sample unchanged, with no delay, also in the
// program on a file.
TEST(Resample, EqualRatesChangeNothing) {
    std::vector<sample> in;
    for (int i = 0; i < 3001; i++) in.push_back(static_cast<sample>(i * 2654435761u));
    EXPECT_EQ(resample(in, 44100, 44100), in);
    EXPECT_EQ(resample(in, 8000, 8000, 1, {"-q"}, {1, 77, 512}, {5, 512}), in);

    std::vector<int16_t> samples;
    for (int i = 0; i < 2000; i++) samples.push_back(static_cast<int16_t>(i * 37));
    fx::program_run r = fx::run_program(samples, {"resample"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.output, samples);
}

// Every channel is its own signal: channel c of a stereo or four-channel
// run is exactly the mono run of channel c.
TEST(Resample, ChannelsStayApart) {
    for (int channels : {2, 4}) {
        std::vector<sample> in;
        for (int i = 0; i < 5000; i++)
            for (int c = 0; c < channels; c++) {
                double s = c == 0   ? std::sin(i * 0.05)
                           : c == 1 ? ((i / 40) % 2 ? 0.5 : -0.5)
                                    : std::sin(i * 0.3 * c) * (c % 2 ? 0.1 : 0.9);
                in.push_back(static_cast<sample>(s * 1e9));
            }
        for (auto [from, to] : {std::pair{44100, 48000}, {48000, 11025}, {8000, 22050}}) {
            std::vector<sample> out = resample(in, from, to, channels);
            for (int c = 0; c < channels; c++)
                EXPECT_EQ(channel(out, c, channels), resample(channel(in, c, channels), from, to))
                    << channels << " channels, channel " << c << ", " << from << "->" << to;
        }
    }
}

// The sizes of the reads and of the rooms do not change a sample.
TEST(Resample, BlockSizesDoNotMatter) {
    std::vector<sample> in = tone(9000, 1234.5, 44100, 0.7 * FULL, 2);
    for (size_t i = 0; i < in.size(); i += 7) in[i] /= 3; // something less regular
    for (auto [from, to] : {std::pair{44100, 48000}, {48000, 8000}, {11025, 44100}}) {
        std::vector<sample> whole = resample(in, from, to, 2);
        EXPECT_EQ(resample(in, from, to, 2, {}, {1, 3, 511, 64}, {8, 512, 100}), whole)
            << from << "->" << to;
        EXPECT_EQ(resample(in, from, to, 2, {}, {BLOCKLEN}, {10}), whole) << from << "->" << to;
    }
}

// The output holds ceil(frames * out / in) frames, within one of
// round(frames * out / in), for pairs across the accepted range.
TEST(Resample, LengthFollowsTheRatio) {
    const struct {
        int32_t from, to;
        size_t frames;
    } cases[] = {
        {44100, 48000, 10000}, {48000, 44100, 10001}, {8000, 48000, 1},      {48000, 8000, 5},
        {100, 50000, 37},      {50000, 100, 100001},  {49999, 50000, 20000}, {50000, 49999, 3},
        {11025, 8000, 0},      {22050, 44100, 777},   {44100, 100, 44099},
    };
    for (const auto& c : cases)
        for (const char* q : {"", "-q", "-f"}) {
            std::vector<std::string> args;
            if (*q) args.push_back(q);
            std::vector<sample> in(c.frames, 1 << 20);
            size_t got = resample(in, c.from, c.to, 1, args).size();
            double exact = static_cast<double>(c.frames) * c.to / c.from;
            EXPECT_EQ(got, static_cast<size_t>(std::ceil(exact)))
                << c.from << "->" << c.to << " " << c.frames << " " << q;
            EXPECT_LE(std::fabs(static_cast<double>(got) - std::round(exact)), 1.0);
        }
}

// A constant stays that constant (the kernel's gain at zero frequency is
// one), also far from zero and clipped at full scale.
TEST(Resample, ConstantsAndFullScale) {
    std::vector<sample> in(20000, 1000000000);
    std::vector<sample> out = resample(in, 44100, 32000);
    for (size_t i = 200; i < out.size() - 200; i++)
        ASSERT_NEAR(out[i], 1000000000, 3000) << i; // -110 dB
    std::vector<sample> square;
    for (int i = 0; i < 4000; i++) square.push_back((i / 50) % 2 ? 2147483647 : -2147483647 - 1);
    // The overshoot past full scale is held at the ends, never wrapped.
    std::vector<sample> up = resample(square, 8000, 44100);
    int64_t highest = *std::max_element(up.begin(), up.end());
    int64_t lowest = *std::min_element(up.begin(), up.end());
    EXPECT_EQ(highest, 2147483647);
    EXPECT_EQ(lowest, -2147483647 - 1);
}

TEST(Resample, Arguments) {
    EXPECT_EQ(fx::setup_error(resample_effect, {}), "");
    EXPECT_EQ(fx::setup_error(resample_effect, {"-q"}), "");
    EXPECT_EQ(fx::setup_error(resample_effect, {"-f"}), "");
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"-x"}, {"q"}, {"-q", "-f"}, {"1000"}, {""}})
        EXPECT_EQ(fx::setup_error(resample_effect, bad), "Usage: resample [ -q | -f ]");

    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(std::vector<int16_t>(100, 5)));
    fx::expect_failure({"-r", "8000", d / "in.sw", "-r", "16000", d / "out.sw", "resample", "-x"},
                       "Usage: resample [ -q | -f ]", d);
}

// The extremes of the accepted rates on several channels: a rise that
// gives 500 output frames per input frame (more than a call's room holds on
// stereo or three channels, so the outputs come in calls that consume
// nothing) and the matching fall.  Every channel is its mono run, the
// length is ceil(frames * out / in), and call sizes change nothing.
TEST(Resample, ExtremeRatiosOnSeveralChannels) {
    for (int channels : {2, 3})
        for (auto [from, to, frames] : {std::tuple{100, 50000, 37}, {50000, 100, 100001}}) {
            std::vector<sample> in;
            for (int i = 0; i < frames; i++)
                for (int c = 0; c < channels; c++)
                    in.push_back(static_cast<sample>(
                        1e9 * std::sin(i * (c + 1) * (from < to ? 1.3 : 0.004)) + c * 1e8));
            for (const char* q : {"", "-q"}) {
                std::vector<std::string> args;
                if (*q) args.push_back(q);
                const std::string label = std::to_string(channels) + " channels, " +
                                          std::to_string(from) + "->" + std::to_string(to) + " " +
                                          q;
                std::vector<sample> out = resample(in, from, to, channels, args);
                EXPECT_EQ(out.size(), static_cast<size_t>(channels) *
                                          static_cast<size_t>(
                                              std::ceil(static_cast<double>(frames) * to / from)))
                    << label;
                for (int c = 0; c < channels; c++)
                    EXPECT_EQ(channel(out, c, channels),
                              resample(channel(in, c, channels), from, to, 1, args))
                        << label << ", channel " << c;
                EXPECT_EQ(resample(in, from, to, channels, args, {1, 77, 512},
                                   {channels, 510, 100 - 100 % channels}),
                          out)
                    << label;
            }
        }
    // In the program: a stereo file raised from 100 to 50000 Hz gives each
    // channel as the mono file of that channel does.
    std::vector<int16_t> st, left, right;
    for (int i = 0; i < 50; i++) {
        left.push_back(static_cast<int16_t>(i * 300));
        right.push_back(static_cast<int16_t>(i % 2 ? -7000 : 9000));
        st.insert(st.end(), {left.back(), right.back()});
    }
    auto raise = [](const std::vector<int16_t>& samples, int channels) {
        tst::tempdir d;
        tst::write_file(d / "in.sw", tst::s16le(samples));
        tst::run_result r = tst::tep({"-r", "100", "-c", std::to_string(channels), d / "in.sw",
                                      "-r", "50000", d / "out.sw", "resample"});
        EXPECT_EQ(r.status, 0) << r.err;
        return tst::from_s16le(tst::read_file(d / "out.sw"));
    };
    std::vector<int16_t> both = raise(st, 2), l = raise(left, 1), r = raise(right, 1);
    ASSERT_EQ(l.size(), 25000u);
    ASSERT_EQ(r.size(), 25000u);
    std::vector<int16_t> want;
    for (size_t f = 0; f < 25000; f++) want.insert(want.end(), {l[f], r[f]});
    EXPECT_EQ(both, want);
}

// In the program: a 16-bit file lowered from 48000 to 8000 Hz keeps a
// passband tone and loses a tone above the new Nyquist frequency.
TEST(Resample, ProgramLowersAFile) {
    std::vector<int16_t> in;
    for (int i = 0; i < 48000; i++)
        in.push_back(
            static_cast<int16_t>(std::lrint(12000 * std::sin(2 * PI * 1000 * i / 48000.0) +
                                            12000 * std::sin(2 * PI * 6000 * i / 48000.0))));
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(in));
    tst::run_result r =
        tst::tep({"-r", "48000", d / "in.sw", "-r", "8000", d / "out.sw", "resample"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<int16_t> out16 = tst::from_s16le(tst::read_file(d / "out.sw"));
    ASSERT_EQ(out16.size(), 8000u);
    std::vector<sample> out(out16.begin(), out16.end());
    fit_result f = fit(out, 1000, 8000, 500, 7500);
    EXPECT_NEAR(f.amplitude, 12000, 2);
    EXPECT_LT(f.residual, 1.0); // the 16-bit rounding alone
}

} // namespace
