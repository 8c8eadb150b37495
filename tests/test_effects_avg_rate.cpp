// The channel-averaging and rate-change effects: through their table rows
// (exact 32-bit samples, chosen call sizes) and through the built program
// on headerless files (the real block loop).
#include <fstream>
#include <sstream>

#include "effect_harness.h"

namespace {

using fx::data_path;
using fx::effect;
using fx::expect_failure;
using fx::fatal_message;
using fx::spec;

// ---------------------------------------------------------------- avg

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
    for (auto [in, out] : {std::pair{1, 2}, {2, 2}, {4, 4}, {3, 1}, {2, 4}, {4, 3}, {1, 1}}) {
        std::string msg = fatal_message([&] {
            effect c(avg_effect, {}, spec(8000, static_cast<int16_t>(in)),
                     spec(8000, static_cast<int16_t>(out)));
        });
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
    // Inserted by the driver for an upward change of channels.
    expect_failure({"-t", "sw", in, "-t", "sw", "-c", "2", out},
                   "Can't average 1 channels into 2 channels", d);
    expect_failure({"-t", "sw", "-c", "2", in, "-t", "sw", out, "avg", "-l", "more"},
                   "Can't average 2 channels into 2 channels", d);
}

// ---------------------------------------------------------------- rate

TEST(Rate, EqualRatesGiveUpperHalves) {
    effect c(rate_effect, {}, spec(8000, 1), spec(8000, 1));
    int32_t used;
    std::vector<sample> in{-65537, -65537, 131073, -1, 65535, 7 << 16};
    auto out = c.flow(in, used);
    // The first sample passes whole; the others are reduced to their upper
    // half.  The last sample waits for a successor.
    EXPECT_EQ(out, (std::vector<sample>{-65537, -2 << 16, 2 << 16, -1 << 16, 0}));
    EXPECT_EQ(used, 6);
    out = c.flow({9 << 16}, used);
    EXPECT_EQ(out, (std::vector<sample>{7 << 16}));
}

TEST(Rate, TwoWaysOfReducingTo16Bits) {
    // 16000 -> 8000: outputs fall on input samples 0, 2, 4 ...  In one call
    // sample 2 is reached by the catch-up (upper half: -65537 -> -2); when a
    // call ends just before it, the next call interpolates with factor 1
    // from the truncated quotient (-1).
    std::vector<sample> in{5 << 16, 1 << 16, -65537, 0, 3 << 16, 0, 0};
    effect whole(rate_effect, {}, spec(16000, 1), spec(8000, 1));
    int32_t used;
    auto out = whole.flow(in, used);
    EXPECT_EQ(out, (std::vector<sample>{5 << 16, -2 << 16, 3 << 16}));
    EXPECT_EQ(used, 7);

    effect split(rate_effect, {}, spec(16000, 1), spec(8000, 1));
    out = split.flow({in[0], in[1]}, used);
    EXPECT_EQ(out, (std::vector<sample>{5 << 16}));
    EXPECT_EQ(used, 2);
    out = split.flow({in.begin() + 2, in.end()}, used);
    EXPECT_EQ(out, (std::vector<sample>{-1 << 16, 3 << 16}));
}

TEST(Rate, CallsThatStoreLittleOrNothing) {
    int32_t used;
    // A first call with one sample stores and consumes just that sample.
    effect a(rate_effect, {}, spec(8000, 1), spec(44100, 1));
    EXPECT_EQ(a.flow({-123456}, used), std::vector<sample>{-123456});
    EXPECT_EQ(used, 1);
    // 50000 -> 100: one output per 500 inputs.  After the first call, 11
    // samples span no output: nothing is consumed or stored.
    effect b(rate_effect, {}, spec(50000, 1), spec(100, 1));
    std::vector<sample> block(512, 3 << 16);
    block[500] = 9 << 16;
    auto out = b.flow(block, used);
    EXPECT_EQ(out, std::vector<sample>{3 << 16});
    EXPECT_EQ(used, 501);
    out = b.flow({block.begin() + 501, block.end()}, used);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(used, 0);
    // Once 500 samples are there, the output at sample 500 appears.
    std::vector<sample> more(block.begin() + 501, block.end());
    more.resize(500, 4 << 16);
    out = b.flow(more, used);
    EXPECT_EQ(out, std::vector<sample>{9 << 16});
    EXPECT_EQ(used, 500);
}

TEST(Rate, LargeRatiosFillTheRoom) {
    // 100 -> 50000: 500 outputs per input; a call is limited only by the
    // room it is given.
    effect c(rate_effect, {}, spec(100, 1), spec(50000, 1));
    int32_t used;
    auto out = c.flow({0, 500 << 16, 0}, used);
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(used, 2);
    for (int j = 0; j < 500; j++) ASSERT_EQ(out[j], j << 16) << j;
    EXPECT_EQ(out[500], 500 << 16);
    EXPECT_EQ(out[511], (500 - 11) << 16);
}

TEST(Rate, UpsamplingYieldsFiveOrSixPerInput) {
    // 8000 -> 44100: input k at k * 441, output j at j * 80 on the common
    // time line; a ramp stays a ramp.
    std::vector<sample> ramp;
    for (int k = 0; k < 2000; k++) ramp.push_back((k * 10 - 10000) << 16);
    auto out = effect(rate_effect, {}, spec(8000, 1), spec(44100, 1)).run(ramp);
    ASSERT_EQ(out.size(), 11020u); // positions below 1999 * 441
    for (size_t j = 0; j < out.size(); j++) {
        double exact = -10000 + 10.0 * static_cast<double>(j * 80) / 441;
        ASSERT_EQ(out[j] >> 16, static_cast<int>(exact)) << j;
    }
}

TEST(Rate, CallSizesDoNotChangeTheOutput) {
    auto in = tst::widen16(tst::test_signal(4000));
    for (auto [from, to] : {std::pair{8000, 44100},
                            {44100, 8000},
                            {44100, 48000},
                            {48000, 44100},
                            {100, 50000},
                            {50000, 100},
                            {49999, 50000},
                            {22050, 22050},
                            {11025, 8000}}) {
        auto whole = effect(rate_effect, {}, spec(from, 1), spec(to, 1)).run(in);
        // Input offered in pieces of different sizes, and output room
        // smaller than a call could fill.  A call that stores must also
        // consume, so the room must hold the outputs between two input
        // samples (the program's room of 512 always does).
        for (auto [reads, rooms] : {std::pair{std::vector<int>{1}, std::vector<int>{512}},
                                    {{2, 3}, {512}},
                                    {{511}, {512}},
                                    {{13, 512, 100}, {512}},
                                    {{512}, {1}},
                                    {{512}, {3, 512, 7}},
                                    {{5, 512}, {2}}}) {
            if (*std::min_element(rooms.begin(), rooms.end()) < (to + from - 1) / from) continue;
            auto part = effect(rate_effect, {}, spec(from, 1), spec(to, 1)).run(in, reads, rooms);
            // Only the very end may differ: the outputs between the last
            // input samples depend on how the last samples were offered.
            size_t common = std::min(part.size(), whole.size());
            EXPECT_LE(whole.size() - common + part.size() - common,
                      static_cast<size_t>(to / from + 1))
                << from << "->" << to;
            ASSERT_TRUE(std::equal(part.begin(), part.begin() + common, whole.begin()))
                << from << "->" << to << " reads " << reads[0] << " rooms " << rooms[0];
        }
    }
}

// Expected outputs of the program on the committed signal, from the
// independent model in data/effects/make_golden_rate_echo.py: each line of
// rate.golden gives the input and output rates, the volume (or -), the
// sample count and the FNV-1a hash of the output.
TEST(RateProgram, MatchesTheModelForManyRatePairs) {
    std::ifstream list(data_path("rate.golden"));
    ASSERT_TRUE(list);
    tst::tempdir d;
    int cases = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string in_rate, out_rate, vol, hash;
        size_t count;
        ASSERT_TRUE(words >> in_rate >> out_rate >> vol >> count >> hash);
        ASSERT_NO_FATAL_FAILURE(
            fx::expect_golden_run(vol,
                                  {"-t", "sw", "-r", in_rate, data_path("signal.sw"), "-t", "sw",
                                   "-r", out_rate, d / "o.sw", "rate"},
                                  d / "o.sw", count, hash, line));
        cases++;
    }
    EXPECT_GT(cases, 0);
}

TEST(RateProgram, InsertedByTheDriverAndWithoutOutput) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(3000)));
    auto named = tst::tep(
        {"-t", "sw", "-r", "11025", d / "in.sw", "-t", "sw", "-r", "22050", d / "a.sw", "rate"});
    ASSERT_EQ(named.status, 0) << named.err;
    auto inserted =
        tst::tep({"-t", "sw", "-r", "11025", d / "in.sw", "-t", "sw", "-r", "22050", d / "b.sw"});
    ASSERT_EQ(inserted.status, 0) << inserted.err;
    EXPECT_EQ(tst::read_file(d / "a.sw"), tst::read_file(d / "b.sw"));
    EXPECT_EQ(tst::read_file(d / "a.sw").size(), 2u * 5998);
    // Named without an output file: runs through and writes nothing.
    auto r = tst::tep({"-t", "sw", d / "in.sw", "-e", "rate"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(RateProgram, TakesNoOptions) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    expect_failure({"-t", "sw", d / "in.sw", "-t", "sw", "-r", "16000", d / "out.sw", "rate", "x"},
                   "Rate effect takes no options.", d);
}

} // namespace
