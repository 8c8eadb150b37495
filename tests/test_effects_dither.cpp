// The last step to 8 or 16 bits: the dither effect through its row
// (samples on the output's grid, call sizes, seeds), the stage the chain
// inserts by itself for a wider input and the rounding of --no-dither
// through the built program (exact bytes, messages), and the sound of it
// measured with numpy (the noise floor, a quiet tone kept or distorted).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "effect_harness.h"

namespace {

using fx::effect;

// Headerless files: signed samples of the size `size` ("-3", "-l", "-w"
// ...), 48 kHz mono unless told otherwise.
std::vector<std::string> raw(const std::string& size, int channels = 1,
                             const std::string& style = "-s") {
    return {"-t", "raw", "-r", "48000", "-c", std::to_string(channels), size, style};
}

std::string s24le(const std::vector<int32_t>& v) {
    tst::Bytes b;
    for (int32_t s : v) {
        const uint32_t u = static_cast<uint32_t>(s);
        b.u8(u & 0xFF).u8((u >> 8) & 0xFF).u8((u >> 16) & 0xFF);
    }
    return b;
}

std::string s32le(const std::vector<int32_t>& v) {
    tst::Bytes b;
    for (int32_t s : v) b.le32(static_cast<uint32_t>(s));
    return b;
}

std::vector<int> values(const std::string& bytes, int width, bool unsig = false) {
    std::vector<int> v;
    for (size_t i = 0; i + width <= bytes.size(); i += static_cast<size_t>(width)) {
        uint32_t u = 0;
        for (int b = width - 1; b >= 0; b--) u = u << 8 | static_cast<unsigned char>(bytes[i + b]);
        const uint32_t top = uint32_t{1} << (8 * width - 1);
        v.push_back(unsig ? static_cast<int>(u)
                          : static_cast<int>(u & (top - 1)) - static_cast<int>(u & top));
    }
    return v;
}

// tep IN-WORDS in OUT-WORDS out [EFFECT...]: the status, stderr, and the
// output's bytes.
struct conversion {
    tst::run_result r;
    std::string out;
};
conversion convert(const std::vector<std::string>& front, const std::string& input_bytes,
                   const std::vector<std::string>& in_words,
                   const std::vector<std::string>& out_words, const std::string& out_name,
                   const std::vector<std::string>& effects = {}) {
    tst::tempdir d;
    tst::write_file(d / "in.raw", input_bytes);
    std::vector<std::string> args = front;
    args.insert(args.end(), in_words.begin(), in_words.end());
    args.push_back(d / "in.raw");
    args.insert(args.end(), out_words.begin(), out_words.end());
    args.push_back(d / out_name);
    args.insert(args.end(), effects.begin(), effects.end());
    conversion c;
    c.r = tst::tep(args);
    c.out = tst::read_file(d / out_name);
    return c;
}

} // namespace

// --no-dither: a wider sample becomes the nearest output value, halves
// away from zero, held at the limits.  The values stand around the halves
// of an output step (0x80 of a 24-bit value for 16 bits, 0x8000 for 8).
TEST(Rounding, KnownAnswers) {
    const struct {
        std::string name;
        std::vector<std::string> in_words;
        std::string bytes;
        std::vector<std::string> out_words;
        int width;
        bool unsig;
        std::vector<int> want;
    } cases[] = {
        {"24 to 16",
         raw("-3"),
         s24le({0x7F, 0x80, 0x81, -0x7F, -0x80, -0x81, 0x17F, 0x180, -0x180, 0x7FFF7F, 0x7FFF80,
                0x7FFFFF, -0x800000, -0x7FFF80, -0x7FFF81}),
         raw("-w"),
         2,
         false,
         {0, 1, 1, 0, -1, -1, 1, 2, -2, 32767, 32767, 32767, -32768, -32768, -32768}},
        {"24 to unsigned 16",
         raw("-3"),
         s24le({0x7F, 0x80, -0x80, -0x81, 0x7FFFFF, -0x800000}),
         raw("-w", 1, "-u"),
         2,
         true,
         {0x8000, 0x8001, 0x7FFF, 0x7FFF, 0xFFFF, 0}},
        {"24 to 8",
         raw("-3"),
         s24le({0x7FFF, 0x8000, -0x7FFF, -0x8000, -0x8001, 0x7F7FFF, 0x7F8000, -0x800000}),
         raw("-b"),
         1,
         false,
         {0, 1, 0, -1, -1, 127, 127, -128}},
        {"32 to 16",
         raw("-l"),
         s32le({0x7FFF, 0x8000, -0x8000, -0x8001, INT32_MAX, INT32_MIN, 0x18000}),
         raw("-w"),
         2,
         false,
         {0, 1, -1, -1, 32767, -32768, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conversion r = convert({"--no-dither", "-V"}, c.bytes, c.in_words, c.out_words, "out.raw");
        EXPECT_EQ(r.r.status, 0);
        EXPECT_NE(
            r.r.err.find(std::string("\nRounding to ") + (c.width == 1 ? "8" : "16") + " bits\n"),
            std::string::npos)
            << r.r.err;
        EXPECT_EQ(r.r.err.find("Dithering"), std::string::npos);
        EXPECT_EQ(values(r.out, c.width, c.unsig), c.want);
    }
}

// An 8 or 16-bit input is written as it always was: no stage is inserted,
// and what an effect or -v makes wider is truncated by the writer (the
// floor of the value), not rounded.
TEST(Rounding, NarrowInputsKeepTheirRule) {
    tst::Bytes in;
    for (int v : {0x01FF, -1, 0x0180, -0x0180, 0x7FFF, -0x8000}) in.le16(static_cast<unsigned>(v));
    for (const std::vector<std::string>& front :
         {std::vector<std::string>{"-V"}, {"-V", "--no-dither"}}) {
        conversion r = convert(front, in, raw("-w"), raw("-b"), "out.raw");
        EXPECT_EQ(r.r.status, 0);
        EXPECT_EQ(r.r.err.find("Dithering"), std::string::npos);
        EXPECT_EQ(r.r.err.find("Rounding"), std::string::npos);
        EXPECT_EQ(values(r.out, 1), (std::vector<int>{1, -1, 1, -2, 127, -128}));
        // -v 0.5 makes halves of 16-bit steps: 0x01FF / 2 is 0xFF.8, 0x7F after the writer.
        std::vector<std::string> v = front;
        v.insert(v.end(), {"-v", "0.5"});
        r = convert(v, in, raw("-w"), raw("-w"), "out.raw");
        EXPECT_EQ(r.r.status, 0);
        EXPECT_EQ(values(r.out, 2), (std::vector<int>{0xFF, -1, 0xC0, -0xC0, 0x3FFF, -0x4000}));
    }
}

// Where the chain puts the last step, and what -V says of it: a wider input
// (24, 32 bits, floats, a decoder's samples) to an 8 or 16-bit linear
// output; never from 8 or 16 bits, never to u-law, A-law, 24 bits or
// floats, never to an encoder that takes every bit, never a second one
// after a dither named in the chain, never without an output.
TEST(Dither, WhereTheChainInsertsIt) {
    tst::tempdir d;
    const std::string dith16 = "Dithering to 16 bits with 'dither' effect\n";
    const std::string dith8 = "Dithering to 8 bits with 'dither' effect\n";
    const std::string round16 = "Rounding to 16 bits\n";
    tst::write_file(d / "in24.raw", s24le(std::vector<int32_t>(4800, 1000)));
    std::vector<std::string> r24 = raw("-3");
    r24.push_back(d / "in24.raw");
    // A 16-bit mp3 made by tep (no stage: an encoder takes every bit).
    tst::Bytes in16;
    for (int i = 0; i < 48000; i++)
        in16.le16(static_cast<unsigned>(static_cast<int>(8000 * std::sin(i * 0.05))));
    tst::write_file(d / "in16.raw", in16);
    std::vector<std::string> r16 = raw("-w");
    r16.push_back(d / "in16.raw");
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string says; // "" for no stage
    } cases[] = {
        {"16-bit to mp3", with(with({"-V"}, r16), {d / "in.mp3"}), ""},
        {"24 to 16", with(with({"-V"}, r24), {"-w", d / "a.wav"}), dith16},
        {"24 to 8", with(with({"-V"}, r24), {"-b", "-u", d / "a.wav"}), dith8},
        {"24 to 16, no dither", with(with({"-V", "--no-dither"}, r24), {"-w", d / "a.wav"}),
         round16},
        {"24 to 16 after effects",
         with(with({"-V"}, r24),
              {"-w", "-r", "8000", "-c", "2", d / "a.wav", "gain", "-1", ":", "reverse"}),
         dith16},
        {"24 to 16 flac", with(with({"-V"}, r24), {"-w", d / "a.flac"}), dith16},
        {"16 to float", with({"-V", d / "a.wav"}, {"-f", d / "f.wav"}), ""},
        {"mp3 to 16", with({"-V", d / "in.mp3"}, {d / "b.wav"}), dith16},
        {"16 to 8", with(with({"-V"}, r16), {"-b", d / "a.wav"}), ""},
        {"24 to 24", with(with({"-V"}, r24), {d / "a24.wav"}), ""},
        {"24 to u-law", with(with({"-V"}, r24), {"-U", d / "u.wav"}), ""},
        {"24 to mp3", with(with({"-V"}, r24), {d / "a.mp3"}), ""},
        {"24 to ogg", with(with({"-V"}, r24), {d / "a.ogg"}), ""},
        {"24 to opus", with(with({"-V"}, r24), {d / "a.opus"}), ""},
        {"24 with dither named", with(with({"-V"}, r24), {"-w", d / "a.wav", "dither", "-s"}), ""},
        {"24, no output", with(with({"-V"}, r24), {"-e", "stat"}), ""},
        {"floats to 16", with({"-V", d / "f.wav"}, {"-w", d / "c.wav"}), dith16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tst::run_result r = tst::tep(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const bool dithering = r.err.find("Dithering") != std::string::npos;
        const bool rounding = r.err.find("Rounding") != std::string::npos;
        if (c.says.empty()) {
            EXPECT_FALSE(dithering || rounding) << r.err;
        } else {
            EXPECT_NE(r.err.find("\n" + c.says), std::string::npos) << r.err;
            // In the chain, last.
            if (r.err.find("Effect chain:") != std::string::npos) {
                EXPECT_NE(r.err.find(" : dither\n"), std::string::npos) << r.err;
            }
        }
    }
}

// The effect's samples lie on the output's grid (the bits the writer drops
// are zero), within the rounding and the dither of the input (under 1.5
// steps; under 3 with shaping, which adds the last error), and are the
// same whatever the sizes of the flow calls.  Other outputs pass unchanged.
TEST(Dither, OnTheGridAtAnyCallSize) {
    std::vector<sample> in;
    uint32_t x = 7;
    for (int i = 0; i < 3000; i++) {
        x = x * 1664525u + 1013904223u;
        in.push_back(static_cast<sample>(x));
    }
    in.insert(in.end(), {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 0, 0});
    for (int bits : {8, 16}) {
        signalspec out = fx::spec(48000, 2);
        out.size = bits == 8 ? SIZE_8BIT : SIZE_16BIT;
        signalspec src = fx::spec(48000, 2);
        src.size = SIZE_24BIT;
        const double step = std::ldexp(1.0, 32 - bits);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, {"-s"}, {"-S", "99"}}) {
            SCOPED_TRACE(std::to_string(bits) + " " + fx::joined(args));
            std::vector<sample> whole, pieces;
            {
                effect fx(dither_effect, args, src, out);
                whole = fx.run(in, {512}, {512});
            }
            {
                effect fx(dither_effect, args, src, out);
                pieces = fx.run(in, {1, 7, 301}, {3, 512, 100});
            }
            ASSERT_EQ(whole.size(), in.size());
            EXPECT_EQ(whole, pieces);
            const double limit = args.empty() || args[0] != "-s" ? 1.5 : 3;
            for (size_t i = 0; i < in.size(); i++) {
                EXPECT_EQ(static_cast<uint32_t>(whole[i]) & static_cast<uint32_t>(step - 1), 0u);
                // Held at the limits: the highest output value is a step below 2^31.
                EXPECT_LT(std::fabs((static_cast<double>(whole[i]) - in[i]) / step), limit) << i;
            }
        }
    }
    // 24 bits out, u-law out: unchanged.
    for (int16_t size_style : {0, 1}) {
        signalspec out = fx::spec(48000);
        if (size_style == 0)
            out.size = SIZE_24BIT;
        else
            out.style = STYLE_ULAW;
        effect fx(dither_effect, {}, fx::spec(48000), out);
        EXPECT_EQ(fx.run(in, {512}, {512}), in);
    }
}

// 16-bit values in 24-bit words (and the 24-bit silence before them) come
// back exactly; a channel is dithered from its first sample with lower bits.
TEST(Dither, ExactSamplesPassUntilTheFirstInexact) {
    conversion c = convert({},
                           s24le({0, 0, 0x100, -0x100, 0x7FFF00, -0x800000, 0x80, 0, 0, 0, 0x7FFFFF,
                                  -0x800000, 0x7FFF00, 0x7FFF80}),
                           raw("-3"), raw("-w"), "out.raw");
    EXPECT_EQ(c.r.status, 0);
    std::vector<int> v = values(c.out, 2);
    ASSERT_EQ(v.size(), 14u);
    // The limits stay at the limits, dithering or not.
    EXPECT_EQ(std::vector<int>(v.begin() + 10, v.end()),
              (std::vector<int>{32767, -32768, 32767, 32767}));
    v.resize(10);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 6),
              (std::vector<int>{0, 0, 1, -1, 32767, -32768}));
    // 0x80 is half a step: 0 or 1 (then -1, 0 or 1), never further.
    for (size_t i = 6; i < v.size(); i++) EXPECT_LE(std::abs(v[i]), 1);
}

// The same run gives the same bytes; another seed other bytes; the
// channels get noise of their own.
TEST(Dither, SeedsAndChannels) {
    const std::string silence = s24le(std::vector<int32_t>(2 * 4800, 1));
    auto run = [&](const std::vector<std::string>& effects) {
        conversion c = convert({}, silence, raw("-3", 2), raw("-w", 2), "out.raw", effects);
        EXPECT_EQ(c.r.status, 0);
        EXPECT_EQ(c.r.err, "");
        EXPECT_EQ(c.out.size(), 2u * 2 * 4800);
        return c.out;
    };
    const std::string auto1 = run({}), auto2 = run({});
    EXPECT_EQ(auto1, auto2);
    EXPECT_EQ(run({"dither"}), auto1); // the inserted stage is the plain effect
    const std::string seven = run({"dither", "-S", "7"});
    EXPECT_EQ(seven, run({"dither", "-S", "7"}));
    EXPECT_NE(seven, auto1);
    EXPECT_NE(run({"dither", "-S", "8"}), seven);
    EXPECT_NE(run({"dither", "-s", "-S", "7"}), seven);
    const std::vector<int> v = values(auto1, 2);
    std::vector<int> left, right;
    for (size_t i = 0; i < v.size(); i++) (i % 2 ? right : left).push_back(v[i]);
    EXPECT_NE(left, right);
    EXPECT_NE(left, std::vector<int>(left.size(), 0));
}

TEST(Dither, Refusals) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"dither", "-x"}, "Usage: dither [-s] [-S SEED]"},
        {{"dither", "3"}, "Usage: dither [-s] [-S SEED]"},
        {{"dither", "-S"}, "Usage: dither [-s] [-S SEED]"},
        {{"dither", "-S", "abc"},
         "dither: the seed 'abc' is not a whole number from 0 to 18446744073709551615"},
        {{"dither", "-S", "-1"},
         "dither: the seed '-1' is not a whole number from 0 to 18446744073709551615"},
        {{"dither", "-S", "18446744073709551616"},
         "dither: the seed '18446744073709551616' is not a whole number from 0 to "
         "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fx::joined(c.words));
        conversion r = convert({}, s24le({1, 2}), raw("-3"), raw("-w"), "out.raw", c.words);
        EXPECT_EQ(r.r.status, 2);
        EXPECT_EQ(r.r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    // The largest seed is taken.
    conversion r = convert({}, s24le({1, 2}), raw("-3"), raw("-w"), "out.raw",
                           {"dither", "-S", "18446744073709551615"});
    EXPECT_EQ(r.r.status, 0);
}

namespace {

// The 16-bit output of `tep` on a 24-bit input of 48000 frames at 48 kHz,
// analysed by numpy: the script reads the samples (signed 16-bit, little
// endian) on standard input and prints its measures.
tst::run_result measured(const std::vector<int32_t>& in24, const std::vector<std::string>& front,
                         const std::vector<std::string>& effects, const std::string& script) {
    conversion c = convert(front, s24le(in24), raw("-3"), raw("-w"), "out.raw", effects);
    EXPECT_EQ(c.r.status, 0) << c.r.err;
    EXPECT_EQ(c.out.size(), 2 * in24.size());
    return tst::python("import sys, numpy as np\n"
                       "x = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').astype(float)\n" +
                           script,
                       c.out);
}

// A 1 kHz sine at `dbfs` (peak, relative to full scale) in 24-bit values.
std::vector<int32_t> tone24(double dbfs) {
    std::vector<int32_t> v(48000);
    const double a = 8388608.0 * std::pow(10.0, dbfs / 20);
    for (size_t n = 0; n < v.size(); n++)
        v[n] = static_cast<int32_t>(std::lround(a * std::sin(2 * M_PI * 1000.0 * n / 48000)));
    return v;
}

} // namespace

// Dithered near-silence (24-bit 1s, 1/256 of a 16-bit step: every sample
// has bits below the output's): the output's error is the TPDF value rounded, which is
// -1, 0 or +1 step with a variance of 1/4 step^2 (P(|d| >= 1/2) = 1/4 for
// the triangle on -1..1), the same 1/4 = 1/12 + 1/6 as the rounding of any
// value plus the dither: RMS 1/2 step, 20 log10(0.5 / 32768) = -96.33 dBFS
// (relative to full scale, 32768).  Its mean is 0, its spectrum flat.
// Shaped (-s), the error passes through 1 - z^-1: twice the power
// (-93.32 dBFS) but, below 6 kHz (an eighth of the rate), the mean of
// 2 - 2 cos w over 0..pi/4, 0.1994 of the flat noise's (7.0 dB less),
// against 2 over the whole band: 10.0 dB below its own mean per bin.
TEST(DitherPython, NoiseFloor) {
    const std::string script =
        "rms = 20 * np.log10(np.sqrt(np.mean(x * x)) / 32768)\n"
        "p = np.abs(np.fft.rfft(x)) ** 2\n"
        "low = 10 * np.log10(np.mean(p[1:6000]) / np.mean(p[1:]))\n"
        "print('%.2f %.3f %.2f %d' % (rms, np.mean(x), low, np.max(np.abs(x))))\n";
    const std::vector<int32_t> faint(48000, 1);
    for (const auto& [args, rms, low, peak] :
         {std::tuple{std::vector<std::string>{}, -96.33, 0.0, 1},
          std::tuple{std::vector<std::string>{"dither", "-s"}, -93.32, -10.0, 2}}) {
        SCOPED_TRACE(fx::joined(args));
        tst::run_result r = measured(faint, {}, args, script);
        ASSERT_EQ(r.status, 0) << r.err;
        double m_rms = 0, m_mean = 0, m_low = 0;
        int m_peak = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf %d", &m_rms, &m_mean, &m_low, &m_peak), 4)
            << r.out;
        EXPECT_NEAR(m_rms, rms, 0.2);
        EXPECT_NEAR(m_mean, 0, 0.02);
        // Flat: the band below 6 kHz as loud as the whole, per bin.
        EXPECT_NEAR(m_low, low, 0.3);
        // Flat: -1, 0 or 1 only, and each of them; shaped, within 2 steps.
        if (peak == 1)
            EXPECT_EQ(m_peak, 1);
        else
            EXPECT_LE(m_peak, peak);
    }
    // Rounded, it is silence; true digital silence (and any sound on the
    // output's grid) is exact and stays as it is, dithered or not.
    for (const auto& [in, front] :
         {std::pair{faint, std::vector<std::string>{"--no-dither"}},
          std::pair{std::vector<int32_t>(48000, 0), std::vector<std::string>{}}}) {
        tst::run_result r = measured(in, front, {}, script);
        EXPECT_EQ(r.out.substr(0, 4), "-inf") << r.out;
    }
}

// A 1 kHz tone far below a 16-bit step.  Dithered, it stays a clean line:
// its level read from its bin (48000 samples, 1000 whole periods: bin 1000
// holds the sine alone, amplitude 2 |X| / N) within 0.5 dB of what it was,
// and its harmonics (2, 3, 5 kHz) at the noise's level: a bin of the flat
// noise (variance 1/4 step^2) reads 2 sqrt(N / 4) / N = 0.0046 step, about
// -137 dBFS, and must stay under -125.  Rounded instead (--no-dither), the
// tone at -100 dBFS (0.33 of a step) is gone, every sample 0; at -95 dBFS
// (0.58 of a step) it becomes pulses of +-1 at its peaks, with a third
// harmonic above -115 dBFS.
TEST(DitherPython, QuietToneSurvivesOnlyWithDither) {
    const std::string script =
        "X = np.abs(np.fft.rfft(x)) * 2 / len(x) / 32768\n"
        "db = lambda k: 20 * np.log10(max(X[k], 1e-12))\n"
        "print('%.2f %.2f %.2f %.2f %d' % (db(1000), db(2000), db(3000), db(5000), "
        "np.count_nonzero(x)))\n";
    const struct {
        double level;
        std::vector<std::string> front;
        bool dithered;
    } cases[] = {
        {-100, {}, true},
        {-95, {}, true},
        {-100, {"--no-dither"}, false},
        {-95, {"--no-dither"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + fx::joined(c.front));
        tst::run_result r = measured(tone24(c.level), c.front, {}, script);
        ASSERT_EQ(r.status, 0) << r.err;
        double f1 = 0, f2 = 0, f3 = 0, f5 = 0;
        int nonzero = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %d", &f1, &f2, &f3, &f5, &nonzero), 5)
            << r.out;
        if (c.dithered) {
            EXPECT_NEAR(f1, c.level, 0.5);
            EXPECT_LT(f2, -125);
            EXPECT_LT(f3, -125);
            EXPECT_LT(f5, -125);
        } else if (c.level == -100) {
            EXPECT_EQ(nonzero, 0);
        } else {
            EXPECT_GT(f3, -115);
        }
    }
}
