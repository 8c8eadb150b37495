// The low-pass filter: arguments and messages, worked examples, exact
// outputs for a fixed signal (computed by an independent model,
// tests/data/effects/make_golden.py), and each channel as a signal of its
// own.
#include <cmath>
#include <utility>

#include "effect_harness.h"

namespace {

using fx::expect_golden;
using fx::run;

const std::string USAGE = "Usage: lowp center";
const std::string CENTER = "Lowpass: center must be < minimum data rate*2\n";

TEST(Lowp, ArgumentsAndMessages) {
    fx::expect_one_frequency_arguments(lowp_effect, USAGE, CENTER);
}

constexpr double OMEGA = 0.7853981633974483; // 1000 Hz at 8000 Hz
constexpr double POLE = 0.9999018300485604;

TEST(Lowp, ConstantInput) {
    // c = 1000 in 16-bit units: 0.8 omega c first, then 0.8 (omega + pole) c.
    std::vector<sample> y = run(lowp_effect, {"1000"}, std::vector<sample>(5, 1000 * 65536));
    EXPECT_EQ(y[0], static_cast<sample>(0.8 * (OMEGA * 1000 + POLE * 0.0) * 65536));
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(y[i], static_cast<sample>(0.8 * (OMEGA * 1000 + POLE * 1000.0) * 65536));
    EXPECT_EQ(y[1], 93601136); // about 1.43 times the input

    // Loud: from the second sample on the gain drives y to the limit.
    y = run(lowp_effect, {"1000"}, std::vector<sample>(5, 30000 * 65536));
    EXPECT_EQ(y[0], static_cast<sample>(0.8 * (OMEGA * 30000) * 65536));
    for (int i = 1; i < 5; i++) EXPECT_EQ(y[i], 2147418112);
    y = run(lowp_effect, {"1000"}, std::vector<sample>(3, -30000 * 65536));
    EXPECT_EQ(y[2], -2147418112);
}

TEST(Lowp, TruncatesTheInputToSixteenBitUnits) {
    // t = x / 65536 truncates toward zero: -65535 counts as 0, -65536 as -1;
    // the previous sample enters unrounded.
    std::vector<sample> y = run(lowp_effect, {"1000"}, {-65535, -65536, 0});
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], static_cast<sample>(0.8 * (OMEGA * -1 + POLE * (-65535 / 65536.0)) * 65536));
    EXPECT_EQ(y[2], static_cast<sample>(0.8 * (OMEGA * 0 + POLE * -1.0) * 65536));
}

TEST(Lowp, GoldenOutputsInAnySplit) {
    expect_golden(lowp_effect, {"1000"}, "lowp_1000.s32");
    expect_golden(lowp_effect, {"1234.567"}, "lowp_1234.567.s32");
}

TEST(Lowp, ThroughTheProgram) {
    fx::expect_program_matches_library(lowp_effect, {"1000"}, 2500, -4321);
}

TEST(Lowp, AbsurdNegativeCutoffGivesSilenceNotGarbage) {
    // The pole becomes infinite; 0 * infinity would be a NaN sample.
    std::vector<sample> x = {0, 65536 * 100, 0, -5};
    std::vector<sample> y = run(lowp_effect, {"-3e38"}, x);
    ASSERT_EQ(y.size(), x.size());
    for (sample s : y) EXPECT_TRUE(s == 0 || std::abs(s) == 2147418112) << s;
}

TEST(Lowp, EachChannelAsItsOwnMonoSignal) {
    fx::expect_channels_apart({"lowp", "1000"});
    fx::expect_channels_apart({"lowp", "15000"});
}

} // namespace
