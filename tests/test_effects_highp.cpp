// The high-pass filter: arguments and messages, the response against the
// analytic one of a pre-warped bilinear Butterworth section, the whole band
// passed or removed beyond the frequencies a section can have, exact
// outputs for a fixed signal (computed by an independent model,
// tests/data/effects/make_golden.py), and each channel as a signal of its
// own.
#include "effect_harness.h"

namespace {

using fx::expect_golden;
using fx::run;

const std::string USAGE = "Usage: highp center";
const std::string CENTER = "Highpass: center must be < minimum data rate*2\n";
const std::string ORDER = "Highpass: order must be 1 or 2";

TEST(Highp, ArgumentsAndMessages) {
    fx::expect_frequency_and_order_arguments(highp_effect, USAGE, CENTER, ORDER);
}

TEST(Highp, ResponseIsTheBilinearButterworth) {
    fx::expect_bilinear_response(highp_effect, false);
}

TEST(Highp, WholeBandPassedOrRemoved) {
    fx::expect_whole_band_passed_or_removed(highp_effect, false);
}

TEST(Highp, ConstantInputDiesAway) {
    // Nothing passes at 0 Hz: a loud constant starts at its own value (the
    // gain at half the rate is 1) and dies away to exactly 0.
    for (const auto& args :
         {std::vector<std::string>{"1000"}, {"1000", "2"}, {"80"}, {"80", "2"}}) {
        std::vector<sample> y = run(highp_effect, args, std::vector<sample>(20000, 2147418112));
        EXPECT_LE(y.front(), 2147418112) << fx::joined(args);
        EXPECT_GT(y.front(), 2147418112 / 2) << fx::joined(args);
        EXPECT_EQ(y.back(), 0) << fx::joined(args);
    }
}

TEST(Highp, GoldenOutputsInAnySplit) {
    expect_golden(highp_effect, {"1000"}, "highp_1000.s32");
    expect_golden(highp_effect, {"777.7"}, "highp_777.7.s32");
    expect_golden(highp_effect, {"777.7", "2"}, "highp_777.7_2.s32");
}

TEST(Highp, ThroughTheProgram) {
    fx::expect_program_matches_library(highp_effect, {"1000"}, 2500, -4321);
    fx::expect_program_matches_library(highp_effect, {"80", "2"}, 2500, -4321);
}

TEST(Highp, EachChannelAsItsOwnMonoSignal) {
    fx::expect_channels_apart({"highp", "1000"});
    fx::expect_channels_apart({"highp", "100"});
    fx::expect_channels_apart({"highp", "300", "2"});
}

} // namespace
