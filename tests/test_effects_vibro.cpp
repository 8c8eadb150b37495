// The tremolo effect: arguments and messages, the gain table of the worked
// examples, exact outputs for a fixed signal (from the independent model in
// tests/data/effects/make_golden.py), the allocation failure, and the
// period counted in frames, each channel a signal of its own.
#include <map>

#include "effect_harness.h"

namespace {

using fx::golden;
using fx::run;
using fx::setup_error;

const std::string USAGE = "Usage: vibro speed [ depth ]";
const std::string RANGE = "Vibro: speed must be < 30.0, 0.0 < depth < 1.0";

TEST(Vibro, ArgumentsAndMessages) {
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, USAGE},
        {{"fast"}, USAGE},
        {{"5", "deep"}, USAGE},
        {{"nan"}, USAGE},
        {{"5", "nan"}, USAGE},
        {{"inf"}, USAGE},
        {{"5"}, ""},
        {{"30"}, ""},
        {{"30.01"}, RANGE},
        // 0.001 as a 32-bit float is a little above 0.001, and still refused.
        {{"0.001"}, RANGE},
        {{"0.0011"}, ""},
        {{"0"}, RANGE},
        {{"-5"}, RANGE},
        {{"5", "0"}, ""},
        {{"5", "1"}, ""},
        {{"5", "-0.01"}, RANGE},
        {{"5", "1.01"}, RANGE},
        // Numbers are whole words, and two are the most.
        {{"5", "0.2", "deep"}, USAGE},
        {{"5", "0.2", "0.3"}, USAGE},
        {{"5Hz"}, USAGE},
        {{"5", "0.5 "}, USAGE},
        {{" 5", "0x1p-1"}, ""},
        {{"5e0", ".25"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setup_error(vibro_effect, c.args), c.message) << fx::joined(c.args);

    fx::expect_program_refuses({"vibro", "0.001"}, RANGE);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"vibro"}, {"vibro", "5", "0.5", "lowp", "100"}})
        fx::expect_program_refuses(words, USAGE);
}

// The gains, read back from the output for an input of 65536 (x / 256 = 256).
std::vector<int> gains(const std::vector<std::string>& args, size_t n, int32_t rate = 8000) {
    std::vector<sample> y =
        run(vibro_effect, args, std::vector<sample>(n, 65536), {512}, {512}, rate);
    std::vector<int> g;
    for (sample s : y) {
        EXPECT_EQ(s % 256, 0);
        g.push_back(s / 256);
    }
    return g;
}

TEST(Vibro, GainTableOfSpeedFive) {
    std::vector<int> g = gains({"5"}, 3300);
    ASSERT_EQ(g.size(), 3300u);
    EXPECT_EQ(std::vector<int>(g.begin(), g.begin() + 5),
              (std::vector<int>{192, 192, 192, 192, 193}));
    EXPECT_EQ(g[400], 256);
    EXPECT_EQ(g[1200], 128);
    EXPECT_EQ(*std::max_element(g.begin(), g.end()), 256);
    EXPECT_EQ(*std::min_element(g.begin(), g.end()), 128);
    // 1600 entries, repeated without a jump in phase.
    for (size_t i = 1600; i < g.size(); i++) ASSERT_EQ(g[i], g[i - 1600]) << i;
    // Rising from the middle value to the crest, then falling to the trough.
    for (size_t i = 1; i <= 400; i++) ASSERT_GE(g[i], g[i - 1]) << i;
    for (size_t i = 401; i <= 1200; i++) ASSERT_LE(g[i], g[i - 1]) << i;
}

TEST(Vibro, Depths) {
    // depth 0.3: high 38, low 89, so the gains run from 178 to 254.
    std::vector<int> g = gains({"5", "0.3"}, 1600);
    EXPECT_EQ(*std::min_element(g.begin(), g.end()), 178);
    EXPECT_EQ(*std::max_element(g.begin(), g.end()), 254);
    // depth 1: silence at the trough.
    g = gains({"5", "1"}, 1600);
    EXPECT_EQ(g[1200], 0);
    EXPECT_EQ(g[400], 256);

    // depth 0: every gain is 256 and the output is the input with its lowest
    // 8 bits cleared, toward zero.
    std::vector<sample> x = {0, 255, 256, 511, -1, -255, -256, -257, 2147483647, -2147483647 - 1};
    std::vector<sample> y = run(vibro_effect, {"5", "0"}, x);
    EXPECT_EQ(y,
              (std::vector<sample>{0, 0, 256, 256, 0, 0, -256, -256, 2147483392, -2147483647 - 1}));
}

TEST(Vibro, FastestSpeedAtTheLowestRate) {
    // 100 Hz / 30 Hz: a period of 3 samples.
    std::vector<int> g = gains({"30"}, 9, 100);
    EXPECT_EQ(g, (std::vector<int>{192, 247, 136, 192, 247, 136, 192, 247, 136}));
}

TEST(Vibro, GoldenOutputsInAnySplit) {
    std::vector<sample> x = golden("signal.s32");
    struct {
        std::vector<std::string> args;
        const char* file;
    } cases[] = {{{"30", "0.3"}, "vibro_30_0.3.s32"},
                 {{"7"}, "vibro_7.s32"},
                 // 8000 / 3.2 as stored in a float is just under 2500.
                 {{"3.2", "0.37"}, "vibro_3.2_0.37.s32"}};
    for (const auto& c : cases) {
        std::vector<sample> want = golden(c.file);
        ASSERT_EQ(want.size(), x.size());
        EXPECT_EQ(run(vibro_effect, c.args, x), want) << c.file;
        EXPECT_EQ(run(vibro_effect, c.args, x, {1}), want) << c.file;
        EXPECT_EQ(run(vibro_effect, c.args, x, {13, 266, 512, 1}, {512, 5}), want) << c.file;
    }
}

TEST(Vibro, ThroughTheProgram) {
    // A long input keeps cycling: 5000 samples at 7 Hz (1142 per period),
    // through the driver's blocks.
    fx::program_run r = fx::expect_program_matches_library(vibro_effect, {"7"}, 5000, 20000);
    // The constant tail shows the period: 20000 * gain / 256.
    for (size_t i = 2000; i + 1142 < 5000; i++) ASSERT_EQ(r.output[i], r.output[i + 1142]) << i;
}

TEST(Vibro, TableThatCannotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
    // The longest period the speed limit allows: 50000 Hz / 0.0011 Hz gives
    // 45454545 entries of 2 bytes, more than a 64 MB address-space limit.
    tst::tempdir dir;
    tst::write_file(dir / "in.sw", tst::s16le({1, 2, 3}));
    tst::run_result r = tst::run({"/bin/sh", "-c", "ulimit -v 65536 && exec \"$0\" \"$@\"",
                                  TEP_BINARY, "-r", "50000", "-t", "sw", dir / "in.sw", "-t", "sw",
                                  dir / "out.sw", "vibro", "0.0011"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Vibro: Cannot malloc 90909090 bytes\n");
    EXPECT_FALSE(tst::file_exists(dir / "out.sw"));
#endif
}

// The tremolo counts its period in frames and gives both channels of a
// frame the same gain: 5 Hz at 8000 Hz is 1600 frames, whatever the
// channel count.
TEST(Vibro, PeriodInFramesSameGainAcrossAFrame) {
    const size_t frames = 3300;
    std::vector<sample> in(2 * frames, 65536);
    const signalspec stereo = fx::spec(8000, 2);
    std::vector<sample> out =
        fx::run_blocks(vibro_effect, {"5"}, in, {BLOCKLEN}, {BLOCKLEN}, stereo, stereo);
    ASSERT_EQ(out.size(), in.size());
    for (size_t f = 0; f < frames; f++) {
        ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
        if (f >= 1600) {
            ASSERT_EQ(out[2 * f], out[2 * (f - 1600)]) << f;
        }
    }
    EXPECT_EQ(out[2 * 400] / 256, 256);  // the crest a quarter period in
    EXPECT_EQ(out[2 * 1200] / 256, 128); // the trough at three quarters
}

// Above 50000 Hz a slow tremolo's period can pass the 50 million gains the
// table keeps; each gain then lasts several frames and the period is still
// as long as asked.  768000 Hz / (3/256 Hz) is 65536000 frames: the crest a
// quarter in, the middle value again at half, the trough at three
// quarters, the start again after a whole period.  Stereo to the crest.
TEST(Vibro, LongPeriodAtTheHighestRate) {
    constexpr int64_t P = 65536000;
    const std::map<int64_t, int> want = {{0, 192},     {1, 192},         {P / 4, 256},
                                         {P / 2, 192}, {3 * P / 4, 128}, {P, 192},
                                         {P + 1, 192}, {P + P / 4, 256}};
    for (int16_t channels : {1, 2}) {
        const signalspec sig = fx::spec(768000, channels);
        fx::effect fx(vibro_effect, {"0.01171875"}, sig, sig);
        const int64_t frames = channels == 1 ? P + P / 4 + 1 : P / 4 + 1;
        std::vector<sample> in(BLOCKLEN, 65536);
        sample out[BLOCKLEN];
        int64_t frame = 0;
        for (int64_t done = 0; done < frames * channels; done += BLOCKLEN) {
            int32_t isamp = BLOCKLEN, osamp = BLOCKLEN;
            vibro_effect.flow(fx.e, in.data(), out, isamp, osamp);
            ASSERT_EQ(osamp, BLOCKLEN);
            for (int32_t i = 0; i < BLOCKLEN; i += channels, frame++) {
                auto it = want.find(frame);
                if (it == want.end()) continue;
                for (int c = 0; c < channels; c++)
                    EXPECT_EQ(out[i + c] / 256, it->second) << frame << " " << channels;
            }
        }
    }
}

TEST(Vibro, EachChannelAsItsOwnMonoSignal) {
    fx::expect_channels_apart({"vibro", "5"});
    fx::expect_channels_apart({"vibro", "30", "0.3"});
    fx::expect_channels_apart({"vibro", "3.2", "1"});
}

} // namespace
