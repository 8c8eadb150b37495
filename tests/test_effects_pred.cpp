// The prediction (delta) coder: through its table row (exact 32-bit
// samples, any split) and through the built program, with its report of the
// average error.
#include "effect_harness.h"

namespace {

using fx::effect;
using fx::expect_failure;
using fx::fatal_message;
using fx::run_blocks;

// Compressing sends the first sample as it is and then each difference from the one before, and
// the last sample carries into the next call: after 105, INT32_MIN - 105 wraps to INT32_MAX - 104.
TEST(Pred, CompressAndExpand) {
    int32_t used;
    {
        effect c(pred_effect, {"-c"});
        EXPECT_EQ(c.flow({100, 110, 105}, used), (std::vector<sample>{100, 10, -5}));
        // A constant stretch gives zeros.
        EXPECT_EQ(c.flow({105, 105, 105}, used), (std::vector<sample>{0, 0, 0}));
        // Differences wrap at 32 bits; the state carries across calls.
        EXPECT_EQ(c.flow({INT32_MIN, INT32_MAX, 0}, used),
                  (std::vector<sample>{INT32_MAX - 104, -1, INT32_MIN + 1}));
        // Capture starts just before the closing brace, so anything the effect writes as it is
        // destroyed is swallowed by the call after the block.
        testing::internal::CaptureStderr();
    }
    testing::internal::GetCapturedStderr();
    {
        effect d(pred_effect, {"-d"});
        EXPECT_EQ(d.flow({100, 10, -5}, used), (std::vector<sample>{100, 110, 105}));
        EXPECT_EQ(d.flow({INT32_MAX - 104, -1, INT32_MIN + 1}, used),
                  (std::vector<sample>{INT32_MIN, INT32_MAX, 0}));
        // The room bounds a call.
        EXPECT_EQ(d.flow({1, 2, 3}, used, 2), (std::vector<sample>{1, 3}));
        // The decoder last gave 0, so inputs 1 and 2 give 1 and 3, and the room of 2 leaves the
        // third input out.
        EXPECT_EQ(used, 2);
        testing::internal::CaptureStderr();
    }
    testing::internal::GetCapturedStderr();
}

// Coding must not depend on how reads and rooms cut the stream, and decoding with yet another
// split must give the input back exactly.
TEST(Pred, RoundTripOverAnySplit) {
    std::vector<sample> in;
    uint32_t x = 99;
    // A linear congruential sequence fills the whole 32-bit range, so many differences wrap.
    for (int i = 0; i < 5000; i++)
        in.push_back(static_cast<sample>(x = x * 1664525u + 1013904223u));
    testing::internal::CaptureStderr();
    auto coded = run_blocks(pred_effect, {"-c"}, in);
    EXPECT_EQ(run_blocks(pred_effect, {"-c"}, in, {1, 37}, {5, 512}), coded);
    EXPECT_EQ(run_blocks(pred_effect, {"-d"}, coded, {511}, {3}), in);
    testing::internal::GetCapturedStderr();
}

// Every argument list except a lone -c or a lone -d is refused with the same message.
TEST(Pred, Refusals) {
    for (auto args : {std::vector<std::string>{}, {"-c", "-d"}, {"-x"}, {"-C"}, {"c"}, {"-c", "x"}})
        EXPECT_EQ(fatal_message([&] { effect fx(pred_effect, args); }),
                  "Linp compression requires in or out options.");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fatal_message([] {
                  effect fx(pred_effect, {"-c"});
                  int32_t used;
                  // A room of 0 with input waiting is fatal.
                  fx.flow({1, 2}, used, 0);
              }),
              "Prediction effect: not enough samples?");
    testing::internal::GetCapturedStderr();
}

// n values from -1000 rising by step; ramp(200, 2) ends at -602.
std::vector<int16_t> ramp(int n, int step) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++) v.push_back(static_cast<int16_t>(-1000 + i * step));
    return v;
}

// The exact error-stream text: the average error level, and a clipped count of 0.
std::string report(int level) {
    return "Prediction\n\tAverage Error outputs: " + std::to_string(level) +
           "\n\tClipped error outputs: 0\n";
}

// The average is held in 32-bit units and shifted down to the error file's sample size: 131071
// over 2^16 truncates to 1, and over 2^24 to 0.
TEST(PredProgram, ReportsTheAverageErrorInTheErrorStreamsUnits) {
    tst::tempdir d;
    tst::write_file(d / "two.sw", tst::s16le(ramp(200, 2)));
    tst::write_file(d / "one.sw", tst::s16le(ramp(200, 1)));
    tst::write_file(d / "flat.sw", tst::s16le(std::vector<int16_t>(200, 1234)));
    struct c {
        std::vector<std::string> args;
        std::string report;
    } cases[] = {
        // Steps of 2 units: the average climbs to 131071 and stays (1 unit).
        {{"-t", "sw", d / "two.sw", "-t", "sw", d / "o.sw", "pred", "-c"}, report(1)},
        {{"-t", "sw", d / "one.sw", "-t", "sw", d / "o.sw", "pred", "-c"}, report(0)},
        {{"-t", "sw", d / "flat.sw", "-t", "sw", d / "o.sw", "pred", "-c"}, report(0)},
        // Without an output file the size is unknown: no scaling.
        {{"-t", "sw", d / "two.sw", "-e", "pred", "-c"}, report(131071)},
        // The error stream is 8-bit here: scaled by 2^24.
        {{"-t", "sw", d / "two.sw", "-t", "sb", d / "o.sb", "pred", "-c"}, report(0)},
        // Expanding reads the error stream: its 16-bit size counts (errors
        // of 1234 units average 1234 * 65536 - 1).
        {{"-t", "sw", d / "flat.sw", "-t", "sb", d / "o.sb", "pred", "-d"}, report(1233)},
    };
    // Each case must succeed, print exactly its report and write nothing to standard output.
    for (const auto& k : cases) {
        auto r = tst::tep(k.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.report) << k.args[2];
        EXPECT_EQ(r.out, "");
    }
    // 8-bit data rising by 2: one 8-bit unit.
    std::string bytes;
    // Bytes from -100 rising by 2, so each step is 2 units of an 8-bit sample.
    for (int i = 0; i < 100; i++) bytes += static_cast<char>(i * 2 - 100);
    tst::write_file(d / "two.sb", bytes);
    auto r = tst::tep({"-t", "sb", d / "two.sb", "-t", "sb", d / "o.sb", "pred", "-c"});
    EXPECT_EQ(r.err, report(1));
}

// Differences run through the interleaved samples as one stream, so the second sample of the first
// frame is coded against the first channel. Expanding the coded file must restore the input byte
// for byte.
TEST(PredProgram, ExpandOfCompressGivesTheInputBack) {
    tst::tempdir d;
    auto st = tst::test_signal(7000, 2, 11);
    tst::write_file(d / "in.sw", tst::s16le(st));
    auto r = tst::tep({"-t", "sw", "-c", "2", d / "in.sw", "-t", "sw", d / "c.sw", "pred", "-c"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto coded = tst::from_s16le(tst::read_file(d / "c.sw"));
    ASSERT_EQ(coded.size(), st.size());
    EXPECT_EQ(coded[0], st[0]);
    // The cast wraps the difference to 16 bits, as the 16-bit coded file does.
    EXPECT_EQ(coded[1], static_cast<int16_t>(st[1] - st[0])); // from the other channel
    r = tst::tep({"-t", "sw", "-c", "2", d / "c.sw", "-t", "sw", d / "back.sw", "pred", "-d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.sw"), tst::read_file(d / "in.sw"));
}

// The refusals again through the built program, each naming both an input and an output file.
TEST(PredProgram, Messages) {
    tst::tempdir d;
    std::string in = d / "in.sw", out = d / "out.sw";
    tst::write_file(in, tst::s16le({1, 2, 3}));
    for (auto extra : {std::vector<std::string>{}, {"-x"}, {"-c", "-d"}}) {
        std::vector<std::string> args{"-t", "sw", in, "-t", "sw", out, "pred"};
        args.insert(args.end(), extra.begin(), extra.end());
        expect_failure(args, "Linp compression requires in or out options.", d);
    }
}

} // namespace
