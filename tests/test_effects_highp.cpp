// The high-pass filter: arguments and messages, a worked example, exact
// outputs for a fixed signal (computed by an independent model,
// tests/data/effects/make_golden.py), and each channel as a signal of its
// own.
#include <cmath>
#include <utility>

#include "effect_harness.h"

namespace {

using fx::expect_golden;
using fx::run;

const std::string USAGE = "Usage: highp center";
const std::string CENTER = "Highpass: center must be < minimum data rate*2\n";

TEST(Highp, ArgumentsAndMessages) {
    fx::expect_one_frequency_arguments(highp_effect, USAGE, CENTER);
}

constexpr double POLE = 0.9999018300485604; // 1000 Hz at 8000 Hz

TEST(Highp, ConstantInput) {
    const double C = 1000.0 * 65536;
    std::vector<sample> y = run(highp_effect, {"1000"}, std::vector<sample>(6, 1000 * 65536));
    double y1 = 0.8 * (POLE * ((0.0 - 0.0) + C) / 65536);
    double y2 = 0.8 * (POLE * ((y1 - C) + C) / 65536);
    EXPECT_EQ(y[0], static_cast<sample>(y1 * 65536));
    EXPECT_EQ(y[0], static_cast<sample>(0.8 * POLE * 1000 * 65536));
    EXPECT_EQ(y[1], static_cast<sample>(y2 * 65536)); // a fraction of one 16-bit unit
    EXPECT_GT(y[1], 0);
    EXPECT_LT(y[1], 65536);
    for (int i = 2; i < 6; i++) EXPECT_EQ(y[i], 0) << i;
}

TEST(Highp, GoldenOutputsInAnySplit) {
    expect_golden(highp_effect, {"1000"}, "highp_1000.s32");
    expect_golden(highp_effect, {"777.7"}, "highp_777.7.s32");
}

TEST(Highp, ThroughTheProgram) {
    fx::expect_program_matches_library(highp_effect, {"1000"}, 2500, -4321);
}

TEST(Highp, AbsurdNegativeCutoffGivesSilenceNotGarbage) {
    // The pole becomes infinite; 0 * infinity would be a NaN sample.
    std::vector<sample> x = {0, 65536 * 100, 0, -5};
    std::vector<sample> y = run(highp_effect, {"-3e38"}, x);
    ASSERT_EQ(y.size(), x.size());
    for (sample s : y) EXPECT_TRUE(s == 0 || std::abs(s) == 2147418112) << s;
}

TEST(Highp, EachChannelAsItsOwnMonoSignal) {
    fx::expect_channels_apart({"highp", "1000"});
    fx::expect_channels_apart({"highp", "100"});
}

} // namespace
