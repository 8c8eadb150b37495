// The channel-averaging effect: through its table row (exact 32-bit
// samples, chosen call sizes) and through the built program on headerless
// files (the real block loop), named and inserted by the driver.
#include "effect_harness.h"

namespace {

using fx::effect;
using fx::expect_failure;
using fx::fatal_message;
using fx::spec;

TEST(Avg, StereoToMonoParts) {
    effect c(avg_effect, {}, spec(8000, 2), spec(8000, 1));
    int32_t used;
    // Each half is truncated before the sum: -3 and 5 give -1 + 2; 3 and 3
    // give 1 + 1; extreme values cannot overflow.
    auto out = c.flow({-3, 5, 3, 3, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, -7}, used);
    EXPECT_EQ(out, (std::vector<sample>{1, 2, INT32_MIN, INT32_MAX - 1}));
    EXPECT_EQ(used, 8); // the odd last sample stays for the next call
    out = c.flow({-7}, used);
    EXPECT_EQ(used, 0);
    EXPECT_TRUE(out.empty());
}

TEST(Avg, PickOneChannelKeepsAll32Bits) {
    std::vector<sample> in{-65537, 123456789, INT32_MIN, INT32_MAX, 3, -3};
    for (auto [args, first] : {std::pair{std::vector<std::string>{"-l"}, 0},
                               std::pair{std::vector<std::string>{"-r"}, 1},
                               std::pair{std::vector<std::string>{"-l", "-r", "junk"}, 0}}) {
        effect c(avg_effect, args, spec(8000, 2), spec(8000, 1));
        int32_t used;
        auto out = c.flow(in, used);
        EXPECT_EQ(used, 6);
        EXPECT_EQ(out, (std::vector<sample>{in[first], in[first + 2], in[first + 4]}));
    }
}

TEST(Avg, FourChannels) {
    int32_t used;
    effect to2(avg_effect, {"-l"}, spec(8000, 4), spec(8000, 2)); // -l is ignored
    // 7 offered: 7 / 2 = 3 samples, rounded down to one whole frame.
    auto out = to2.flow({-3, 5, 7, 9, 1, 2, 3}, used);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(out, (std::vector<sample>{-1 + 3, 2 + 4}));
    effect to1(avg_effect, {"-r"}, spec(8000, 4), spec(8000, 1));
    out = to1.flow({-7, 7, 11, INT32_MIN, 4, 4, 4, 4, 1}, used);
    EXPECT_EQ(used, 8);
    EXPECT_EQ(out, (std::vector<sample>{-1 + 1 + 2 + INT32_MIN / 4, 4}));
    // The room limits the frames converted.
    out = to1.flow({4, 4, 4, 4, 8, 8, 8, 8}, used, 1);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(out, (std::vector<sample>{4}));
}

TEST(Avg, RefusedChannelCombinations) {
    for (auto [in, out] :
         {std::pair{2, 2}, {4, 4}, {3, 1}, {4, 3}, {1, 1}, {6, 1}, {5, 2}, {6, 3}, {2, -1}}) {
        const signalspec in_sig = spec(8000, static_cast<int16_t>(in));
        const signalspec out_sig = spec(8000, static_cast<int16_t>(out));
        std::string msg = fatal_message([&] { effect c(avg_effect, {}, in_sig, out_sig); });
        EXPECT_EQ(msg, "Can't average " + std::to_string(in) + " channels into " +
                           std::to_string(out) + " channels");
    }
    for (auto bad : {"-x", "-L", "l", ""})
        EXPECT_EQ(fatal_message([&] { effect c(avg_effect, {bad}, spec(8000, 2), spec(8000, 1)); }),
                  "Averaging effect takes options '-l' or '-r'.");
}

TEST(Avg, CallSizesDoNotChangeTheOutput) {
    auto in = tst::widen16(tst::test_signal(3000, 4, 7));
    for (int16_t outch : {1, 2}) {
        auto whole = effect(avg_effect, {}, spec(8000, 4), spec(8000, outch)).run(in);
        ASSERT_EQ(whole.size(), in.size() / 4 * outch);
        for (auto reads : {std::vector<int>{1}, {3, 5}, {511}, {7, 512, 2}})
            EXPECT_EQ(effect(avg_effect, {}, spec(8000, 4), spec(8000, outch)).run(in, reads),
                      whole);
    }
}

// More channels out than in: output channel c is input channel c mod n,
// every sample whole; whole frames only, as many as the room holds.
TEST(Avg, RepeatsChannels) {
    int32_t used;
    effect up(avg_effect, {"-l"}, spec(8000, 1), spec(8000, 2)); // -l is ignored
    auto out = up.flow({INT32_MIN, -1, INT32_MAX}, used);
    EXPECT_EQ(used, 3);
    EXPECT_EQ(out, (std::vector<sample>{INT32_MIN, INT32_MIN, -1, -1, INT32_MAX, INT32_MAX}));
    out = up.flow({7, 8, 9}, used, 5); // room for two frames
    EXPECT_EQ(used, 2);
    EXPECT_EQ(out, (std::vector<sample>{7, 7, 8, 8}));
    effect pair(avg_effect, {}, spec(8000, 2), spec(8000, 4));
    out = pair.flow({1, 2, 3, 4, 5}, used);
    EXPECT_EQ(used, 4); // the last, incomplete frame stays
    EXPECT_EQ(out, (std::vector<sample>{1, 2, 1, 2, 3, 4, 3, 4}));
    effect three(avg_effect, {}, spec(8000, 2), spec(8000, 3));
    EXPECT_EQ(three.flow({1, 2}, used), (std::vector<sample>{1, 2, 1}));
}

// 5.1 (L R C LFE Ls Rs) to stereo: (1000 front + 707 centre + 707 surround)
// / 2414, truncated toward zero; LFE dropped; full scale stays in range.
TEST(Avg, FiveOneToStereo) {
    effect down(avg_effect, {"-r"}, spec(48000, 6), spec(48000, 2)); // -r is ignored
    int32_t used;
    const sample M = INT32_MAX, m = INT32_MIN;
    auto out = down.flow({1000, -2000, 3000, 123456, 5000, -7000, //
                          M,    M,     M,    M,      M,    M,     //
                          m,    m,     m,    m,      m,    m,     //
                          0,    0,     0,    m,      0,    0,     //
                          -1,   1,     -1,   0,      -1,   1,     //
                          9},
                         used);
    EXPECT_EQ(used, 30);
    // 6656000 / 2414 = 2757.2; -4828000 / 2414 = -2000; the LFE alone gives
    // silence; -2414 / 2414 = -1 and 1000 / 2414 truncates to 0.
    EXPECT_EQ(out, (std::vector<sample>{2757, -2000, M, M, m, m, 0, 0, -1, 0}));
    out = down.flow({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, used, 3); // room for one frame
    EXPECT_EQ(used, 6);
    EXPECT_EQ(out.size(), 2u);
}

TEST(AvgProgram, IdenticalChannelsGiveTheChannel) {
    tst::tempdir d;
    auto mono = tst::test_signal(2000);
    std::vector<int16_t> stereo, quad;
    for (int16_t v : mono) {
        stereo.insert(stereo.end(), {v, v});
        quad.insert(quad.end(), {v, v, v, v});
    }
    tst::write_file(d / "st.sw", tst::s16le(stereo));
    tst::write_file(d / "quad.sw", tst::s16le(quad));
    // Inserted by the driver for 2 -> 1, named for 4 -> 1.
    auto r = tst::tep({"-t", "sw", "-c", "2", d / "st.sw", "-t", "sw", "-c", "1", d / "m1.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "m1.sw"), tst::s16le(mono));
    r = tst::tep({"-t", "sw", "-c", "4", d / "quad.sw", "-t", "sw", "-c", "1", d / "m2.sw", "avg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "m2.sw"), tst::s16le(mono));
    r = tst::tep({"-t", "sw", "-c", "4", d / "quad.sw", "-t", "sw", "-c", "2", d / "s2.sw", "avg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "s2.sw"), tst::s16le(stereo));
}

TEST(AvgProgram, MixesAndPicks) {
    tst::tempdir d;
    auto st = tst::test_signal(1500, 2, 3);
    st.push_back(1234); // a last, incomplete frame is dropped
    tst::write_file(d / "st.sw", tst::s16le(st));
    std::vector<int16_t> mix, left, right;
    for (size_t i = 0; i + 1 < st.size(); i += 2) {
        // Halves of v * 65536 are exact, so the 16-bit result is the floor
        // of the mean.
        mix.push_back(static_cast<int16_t>((st[i] + st[i + 1]) >> 1));
        left.push_back(st[i]);
        right.push_back(st[i + 1]);
    }
    for (auto [opt, want] : {std::pair{"", mix}, {"-l", left}, {"-r", right}}) {
        std::vector<std::string> args{"-t", "sw", "-c", "2",        d / "st.sw", "-t",
                                      "sw", "-c", "1",  d / "o.sw", "avg"};
        if (*opt) args.push_back(opt);
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::from_s16le(tst::read_file(d / "o.sw")), want) << opt;
    }
}

TEST(AvgProgram, Messages) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3, 4}));
    std::string in = d / "in.sw", out = d / "out.sw";
    expect_failure({"-t", "sw", "-c", "2", in, "-t", "sw", "-c", "1", out, "avg", "-x"},
                   "Averaging effect takes options '-l' or '-r'.", d);
    // Inserted by the driver for a reduction it does not make.
    expect_failure({"-t", "sw", "-c", "3", in, "-t", "sw", "-c", "1", out},
                   "Can't average 3 channels into 1 channels", d);
    expect_failure({"-t", "sw", "-c", "2", in, "-t", "sw", out, "avg", "-l", "more"},
                   "Can't average 2 channels into 2 channels", d);
}

} // namespace
