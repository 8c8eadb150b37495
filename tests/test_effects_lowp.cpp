// The low-pass filter: arguments and messages, the response against the
// analytic one of a pre-warped bilinear Butterworth section, the whole band
// passed or removed beyond the frequencies a section can have, exact
// outputs for a fixed signal (computed by an independent model,
// tests/data/effects/make_golden.py), and each channel as a signal of its
// own.
#include "effect_harness.h"

namespace {

using fx::expect_golden;
using fx::run;

const std::string USAGE = "Usage: lowp center";
const std::string CENTER = "Lowpass: center must be < minimum data rate*2\n";
const std::string ORDER = "Lowpass: order must be 1 or 2";

TEST(Lowp, ArgumentsAndMessages) {
    fx::expect_frequency_and_order_arguments(lowp_effect, USAGE, CENTER, ORDER);
}

TEST(Lowp, ResponseIsTheBilinearButterworth) {
    fx::expect_bilinear_response(lowp_effect, true);
}

TEST(Lowp, WholeBandPassedOrRemoved) {
    fx::expect_whole_band_passed_or_removed(lowp_effect, true);
}

TEST(Lowp, LoudStepSettlesAtItsOwnLevel) {
    // Unity gain at 0 Hz, whatever the frequency and the order: a loud
    // constant comes out at its own value once the start has died away.
    // The first order rises to it and never passes it; the second order
    // overshoots (by 4 %, as a Butterworth step does), and what goes beyond
    // full scale is held there rather than wrapping round.
    struct {
        std::vector<std::string> args;
        sample peak;
    } cases[] = {{{"1000"}, 2147418112},
                 {{"2000"}, 2147418112},
                 {{"1000", "2"}, 2147483647},
                 {{"10", "2"}, 2147483647},
                 {{"2000", "2"}, 2147483647}};
    for (const auto& c : cases) {
        std::vector<sample> y = run(lowp_effect, c.args, std::vector<sample>(20000, 2147418112));
        EXPECT_EQ(y.back(), 2147418112) << fx::joined(c.args);
        EXPECT_EQ(*std::max_element(y.begin(), y.end()), c.peak) << fx::joined(c.args);
        EXPECT_GT(*std::min_element(y.begin(), y.end()), 0) << fx::joined(c.args);
    }
}

TEST(Lowp, GoldenOutputsInAnySplit) {
    expect_golden(lowp_effect, {"1000"}, "lowp_1000.s32");
    expect_golden(lowp_effect, {"1234.567"}, "lowp_1234.567.s32");
    expect_golden(lowp_effect, {"1000", "2"}, "lowp_1000_2.s32");
}

TEST(Lowp, ThroughTheProgram) {
    fx::expect_program_matches_library(lowp_effect, {"1000"}, 2500, -4321);
    fx::expect_program_matches_library(lowp_effect, {"1000", "2"}, 2500, -4321);
}

TEST(Lowp, EachChannelAsItsOwnMonoSignal) {
    fx::expect_channels_apart({"lowp", "1000"});
    fx::expect_channels_apart({"lowp", "3000", "2"});
    fx::expect_channels_apart({"lowp", "15000"});
}

} // namespace
