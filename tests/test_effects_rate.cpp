// The rate-change effect: through its table row (exact 32-bit samples,
// chosen call sizes), through the built program on headerless files against
// an independent model, and on several channels, each a signal of its own.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "effect_harness.h"

namespace {

using fx::channel16;
using fx::data_path;
using fx::effect;
using fx::expect_failure;
using fx::spec;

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

// The end of a multi-channel rate output: one output frame for every
// output position up to the last input frame's, whatever the call sizes;
// the mono run of a channel may end earlier, by at most the output frames
// that fall between two input frames (rounded up), and never later.
void expect_rate_end(const std::vector<int16_t>& got, int channels, size_t mono_frames,
                     size_t in_frames, int in_rate, int out_rate, const std::string& name) {
    ASSERT_EQ(got.size() % channels, 0u) << name;
    const size_t frames = got.size() / channels;
    const size_t expected =
        in_frames == 0 ? 0 : (in_frames - 1) * static_cast<size_t>(out_rate) / in_rate + 1;
    EXPECT_EQ(frames, expected) << name;
    const size_t span = (static_cast<size_t>(out_rate) + in_rate - 1) / in_rate;
    EXPECT_LE(mono_frames, frames) << name;
    EXPECT_LE(frames - std::min(frames, mono_frames), span) << name;
}

// The program on `channels` channels of channel_signal, together and each
// alone, from in_rate to out_rate (after "-v volume" unless it is empty).
// Checks the length of the multi-channel output, that the mono runs end
// together, and returns the runs with the multi-channel output cut to
// their length.
fx::apart_runs rate_apart(const std::vector<channel16>& channels, int in_rate, int out_rate,
                          const std::string& volume, const std::string& name) {
    std::vector<std::string> in_opts;
    if (!volume.empty()) in_opts = {"-v", volume};
    fx::apart_runs r = fx::run_together_and_apart(channels, {"rate"}, in_rate,
                                                  {"-r", std::to_string(out_rate)}, in_opts);
    // The mono runs of equally long channels end at the same frame: where
    // they end depends on positions only.
    for (const channel16& m : r.alone) EXPECT_EQ(m.size(), r.alone[0].size()) << name;
    expect_rate_end(r.together, static_cast<int>(channels.size()), r.alone[0].size(),
                    channels[0].size(), in_rate, out_rate, name);
    r.together.resize(std::min(r.together.size(), r.alone[0].size() * channels.size()));
    return r;
}

TEST(RateProgram, EachChannelAsItsOwnMonoFile) {
    struct group {
        std::vector<int> channels;
        std::vector<std::pair<int, int>> rates;
        std::vector<size_t> frames;
    };
    const group groups[] = {
        {{2, 4}, {{8000, 44100}, {8000, 11025}, {8000, 5000}}, {1, 300, 3001}},
        // Up to 500 output frames between two input frames (more than a
        // block holds for two or more channels) and 500 input frames per
        // output.
        {{2, 3}, {{100, 50000}, {50000, 100}, {101, 49999}, {49999, 101}}, {1, 2, 700, 2501}},
    };
    for (const group& g : groups)
        for (int channels : g.channels)
            for (auto [in_rate, out_rate] : g.rates)
                for (size_t frames : g.frames) {
                    std::string name = std::to_string(in_rate) + " -> " + std::to_string(out_rate) +
                                       ", " + std::to_string(channels) + " channels, " +
                                       std::to_string(frames) + " frames";
                    fx::apart_runs r = rate_apart(fx::channel_signals(channels, frames), in_rate,
                                                  out_rate, "", name);
                    EXPECT_EQ(r.together, fx::interleave(r.alone)) << name;
                }
}

// A volume change gives the samples nonzero lower halves, and for negative
// ones the two ways of reducing to 16 bits differ by one.  On several
// channels an output that falls on an input frame is that frame's upper
// half; every other output is its channel's mono output.  A mono output on
// an input frame may instead be the truncated quotient, where a mono call
// starts just before that frame (see rate.cpp).
TEST(RateProgram, ChannelsWithAVolumeChangeAgainstEachChannelAlone) {
    const std::string volume_word = "0.7";
    const float volume = std::strtof(volume_word.c_str(), nullptr); // as the program reads -v
    int on_input_frames = 0;
    for (auto [in_rate, out_rate] :
         {std::pair{8000, 4000}, {8000, 6000}, {11025, 8000}, {8000, 44100}, {6000, 8000}}) {
        const std::string name = std::to_string(in_rate) + " -> " + std::to_string(out_rate);
        const std::vector<channel16> in = fx::channel_signals(2, 3001);
        fx::apart_runs r = rate_apart(in, in_rate, out_rate, volume_word, name);
        for (size_t j = 0; j < r.alone[0].size(); j++)
            for (int c = 0; c < 2; c++) {
                const int16_t got = r.together[2 * j + c], mono = r.alone[c][j];
                if (j == 0 || j * in_rate % out_rate != 0) {
                    ASSERT_EQ(got, mono) << name << ", frame " << j << ", channel " << c;
                    continue;
                }
                // On input frame k, as the program scales it.
                const size_t k = j * in_rate / out_rate;
                const sample s = static_cast<sample>(static_cast<double>(in[c][k] * 65536) *
                                                     static_cast<double>(volume));
                const int16_t upper = static_cast<int16_t>(s >> 16);
                const int16_t quotient = static_cast<int16_t>(s / 65536);
                ASSERT_EQ(got, upper) << name << ", frame " << j;
                ASSERT_TRUE(mono == upper || mono == quotient) << name << ", frame " << j;
                on_input_frames += upper != quotient;
            }
    }
    // The signal has negative samples with nonzero lower halves where it
    // matters.
    EXPECT_GT(on_input_frames, 100);
}

TEST(RateProgram, InsertedRateKeepsASilentChannelSilent) {
    const channel16 left = fx::channel_signal(0, 5000);
    channel16 out =
        fx::program_samples(fx::interleave(std::vector<channel16>{left, channel16(5000, 0)}), 2, {},
                            8000, {"-r", "44100"});
    ASSERT_EQ(out.size() % 2, 0u);
    ASSERT_GT(out.size(), 20000u);
    for (size_t i = 1; i < out.size(); i += 2) ASSERT_EQ(out[i], 0) << i;
}

TEST(Rate, FrameSplitsDoNotChangeTheOutput) {
    for (auto [in_rate, out_rate] :
         {std::pair{8000, 44100}, {8000, 6000}, {8000, 4000}, {100, 50000}, {50000, 100}})
        fx::expect_frame_splits_do_not_matter(rate_effect, {}, in_rate, out_rate);
}

} // namespace
