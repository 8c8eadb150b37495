// The band-pass filter: arguments and messages, the documented coefficients
// and worked examples, exact outputs for a fixed signal (computed by an
// independent model, tests/data/effects/make_golden.py), properties on real
// signals, and each channel as a signal of its own.
#include <cmath>

#include "effect_harness.h"

namespace {

using fx::expect_golden;
using fx::run;
using fx::setup_error;

const std::string BAND_USAGE = "Usage: band [ -n ] center [ width ]";
const std::string BAND_CENTER = "Band: center must be < minimum data rate/2\n";
const std::string BAND_WIDTH = "Band: width must not be negative";

struct option_case {
    std::vector<std::string> args;
    std::string message; // "" = accepted
};

TEST(Band, ArgumentsAndMessages) {
    const option_case cases[] = {
        {{}, BAND_USAGE},
        {{"-n"}, BAND_USAGE}, // no centre remains after -n
        {{"abc"}, BAND_USAGE},
        {{"1000", "wide"}, BAND_USAGE},
        {{"nan"}, BAND_USAGE}, // not a usable number
        {{"inf"}, BAND_USAGE},
        {{"1e50"}, BAND_USAGE}, // too large for a float
        {{"1000", "nan"}, BAND_USAGE},
        {{"1000"}, ""},
        {{"1000", "500", "ignored"}, ""}, // further words are not looked at
        // A number must be the whole word.
        {{"3k"}, BAND_USAGE},
        {{"1000", "500Hz"}, BAND_USAGE},
        {{"1000 "}, BAND_USAGE},
        {{"1e"}, BAND_USAGE},
        {{" 1000", "0x1F4"}, ""}, // blanks before it, and hexadecimal, as before
        {{"1e3", "+5e2"}, ""},
        {{"-n", "1000", "500"}, ""},
        {{"-N", "1000"}, BAND_USAGE}, // only "-n" exactly is the flag
        {{"4000"}, ""},               // exactly half the rate
        {{"4000.5"}, BAND_CENTER},
        {{"1000", "0"}, ""},
        {{"1000", "-1"}, BAND_WIDTH},
        {{"-n", "1000", "-1"}, BAND_WIDTH}, // the noise scale would be a root of < 0
        {{"-100"}, BAND_WIDTH},             // the default width is half the centre
    };
    for (const option_case& c : cases)
        EXPECT_EQ(setup_error(band_effect, c.args), c.message) << fx::joined(c.args);
    // Half of an odd rate is rounded down: 4000 at 8001 Hz is still allowed,
    // 4000.5 is not.
    EXPECT_EQ(setup_error(band_effect, {"4000"}, 8001), "");
    EXPECT_EQ(setup_error(band_effect, {"4000.5"}, 8001), BAND_CENTER);
}

TEST(Band, FailureThroughTheProgram) {
    fx::expect_program_refuses({"band", "4000.5"}, BAND_CENTER);
    fx::expect_program_refuses({"band", "-n"}, BAND_USAGE);
}

// The impulse response reveals the coefficients: y0 = in_coef X,
// y1 = -fb1 y0, y2 = -fb1 y1 - fb2 y0.
void expect_coefficients(const std::vector<std::string>& args, double in_coef, double fb1,
                         double fb2) {
    const double X = 1 << 30;
    std::vector<sample> impulse(3, 0);
    impulse[0] = 1 << 30;
    std::vector<sample> y = run(band_effect, args, impulse);
    ASSERT_EQ(y.size(), 3u);
    double got_in = y[0] / X;
    double got_fb1 = -static_cast<double>(y[1]) / y[0];
    double got_fb2 = (-got_fb1 * y[1] - y[2]) / y[0];
    EXPECT_NEAR(got_in, in_coef, 5e-8);
    EXPECT_NEAR(got_fb1, fb1, 5e-8);
    EXPECT_NEAR(got_fb2, fb2, 5e-8);
}

TEST(Band, DocumentedCoefficients) {
    expect_coefficients({"1000", "500"}, 0.2339214, -1.1400477, 0.6752319);
    expect_coefficients({"-n", "1000", "500"}, 0.5404576, -1.1400477, 0.6752319);
    // Only a centre: the width is half of it.
    expect_coefficients({"1000"}, 0.2339214, -1.1400477, 0.6752319);
}

TEST(Band, ConstantInputSettles) {
    std::vector<sample> in(400, 1000000000);
    std::vector<sample> y = run(band_effect, {"1000", "500"}, in);
    // in_coef / (1 + fb1 + fb2) = 0.437085671935...
    EXPECT_NEAR(y.back() / 1e9, 0.4370856719, 1e-8);
}

std::vector<sample> sine(size_t n, double freq, double amp, int32_t rate = 8000) {
    std::vector<sample> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<sample>(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate));
    return v;
}

// The gain of a sine: the ratio of output to input power over whole periods
// once the start-up has died away.
double sine_gain(const std::vector<std::string>& args, double freq) {
    std::vector<sample> x = sine(4000, freq, 1e9);
    std::vector<sample> y = run(band_effect, args, x);
    double px = 0, py = 0;
    for (size_t i = 2000; i < 4000; i++) {
        px += static_cast<double>(x[i]) * x[i];
        py += static_cast<double>(y[i]) * y[i];
    }
    return std::sqrt(py / px);
}

TEST(Band, SineAtTheCentrePassesAtGainOne) {
    // 1000 Hz repeats every 8 samples, 440 Hz every 200, 3000 Hz every 8.
    EXPECT_NEAR(sine_gain({"1000", "500"}, 1000), 1.0, 1e-6);
    EXPECT_NEAR(sine_gain({"1000"}, 1000), 1.0, 1e-6);
    EXPECT_NEAR(sine_gain({"440", "100"}, 440), 1.0, 1e-6);
    EXPECT_NEAR(sine_gain({"3000", "200"}, 3000), 1.0, 1e-6);
    // Off the centre the sine is attenuated as |in_coef / (1 + fb1/z + fb2/z^2)|
    // at z = e^(i 2 pi f / rate) says.
    EXPECT_NEAR(sine_gain({"1000", "500"}, 2000), 0.197334688, 1e-6);
    EXPECT_NEAR(sine_gain({"440", "100"}, 2000), 0.014224024, 1e-6);
    // With -n the peak gain is above 1.
    EXPECT_GT(sine_gain({"-n", "1000", "500"}, 1000), 2.0);
}

// Splits of the same input into flow calls of different sizes, and output
// room smaller than the input offered.
TEST(Band, GoldenOutputsInAnySplit) {
    expect_golden(band_effect, {"1000", "500"}, "band_1000_500.s32");
    expect_golden(band_effect, {"300"}, "band_300.s32");
    // With -n the peak gain is above 1 and the loud signal goes beyond the
    // sample range: such results are held at the limits.
    expect_golden(band_effect, {"-n", "1000", "500"}, "band_n_1000_500.s32");
    // Arguments a 32-bit float cannot hold: the stored values are used.
    expect_golden(band_effect, {"1234.567", "321.1"}, "band_1234.567_321.1.s32");
    expect_golden(band_effect, {"-n", "1234.567", "321.1"}, "band_n_1234.567_321.1.s32");
}

TEST(Band, ResultsBeyondTheSampleRangeAreHeldAtTheLimits) {
    std::vector<sample> x = sine(2000, 1000, 2147483647.0);
    std::vector<sample> y = run(band_effect, {"-n", "1000", "500"}, x);
    sample lo = 0, hi = 0;
    for (size_t i = 0; i < y.size(); i++) {
        lo = std::min(lo, y[i]);
        hi = std::max(hi, y[i]);
        // No wrap-around: the sign follows the input's at the centre.
        if (i > 300 && std::abs(x[i]) > 1e9) {
            ASSERT_EQ(y[i] > 0, x[i] > 0) << i;
        }
    }
    EXPECT_EQ(hi, 2147483647);
    EXPECT_EQ(lo, -2147483647 - 1);
}

TEST(Band, ExtremeWidths) {
    std::vector<sample> x = sine(500, 1000, 1e9);
    // A vanishing width passes (next to) nothing; at centre 0 rounding takes
    // the roots' arguments a hair below zero, which must not give NaN.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"0", "1e-11"}, {"-n", "0", "1e-11"}, {"4000", "0"}}) {
        std::vector<sample> y = run(band_effect, args, x);
        EXPECT_EQ(y, std::vector<sample>(x.size(), 0)) << args[0] << " " << args[1];
    }
    // A width so large that the feedback underflows: the filter passes the
    // input through (in_coef 1, no feedback).
    std::vector<sample> y = run(band_effect, {"1000", "1e7"}, x);
    EXPECT_EQ(y, x);
}

TEST(Band, ThroughTheProgram) {
    // A 16-bit file goes through the driver's block loop: the output is the
    // filter's output on the 16-bit samples, cut to 16 bits.
    fx::expect_program_matches_library(band_effect, {"-n", "1000", "500"}, 3000, 1234);
}

TEST(Band, EachChannelAsItsOwnMonoSignal) {
    for (const std::vector<std::string>& effect : {std::vector<std::string>{"band", "1000"},
                                                   {"band", "-n", "1000", "300"},
                                                   {"band", "3000", "50"}})
        fx::expect_channels_apart(effect);
}

} // namespace
