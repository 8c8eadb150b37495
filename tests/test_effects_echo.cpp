// The echo effect: through its table row (exact 32-bit samples, chosen
// call sizes), through the built program against an independent model, and
// on several channels, each a signal of its own with its own tail.
#include <cstdint>
#include <fstream>
#include <sstream>

#include "effect_harness.h"

namespace {

using fx::channel16;
using fx::data_path;
using fx::effect;
using fx::expect_failure;
using fx::fatal_message;
using fx::run_blocks;
using fx::spec;

TEST(Echo, ImpulseHalvesEveryDelayIntoTheTail) {
    // 0.5 s and 0.5 at 8000 Hz: 4000 samples of delay.  The impulse's
    // 24-bit value halves (truncated) every 4000 samples, in the input and
    // then in the tail, which ends once nothing above 10 units is left.
    std::vector<sample> in(9000, 0);
    in[0] = 8388352 * 256;
    effect fx(echo_effect, {"0.5", "0.5"});
    auto out = fx.run(in);
    std::vector<sample> want(80001, 0);
    int32_t v = 8388352;
    for (size_t i = 0; i < want.size(); i += 4000, v /= 2) want[i] = v * 256;
    EXPECT_EQ(out, want); // ..., 15 at 76000, 7 at 80000: silent from there on
}

TEST(Echo, LimitsTo24BitsAndReadsTheOldestSlot) {
    // Delay of one sample at 100 Hz: every output adds 1.5 times the one
    // before, limited to +-8388607 (not -8388608).
    {
        effect fx(echo_effect, {"0.015", "1.5"}, spec(100), spec(100));
        int32_t used;
        auto out = fx.flow({8000000 * 256, 0, -2000000000, INT32_MIN, INT32_MIN, 255}, used);
        EXPECT_EQ(used, 6);
        // -7812500 + 1.5 * 8388607 = 4770410.5; -8388608 + 1.5 * 4770410;
        // -8388608 + 1.5 * -1232993 is below the limit.
        EXPECT_EQ(out, (std::vector<sample>{8000000 * 256, 8388607 * 256, 4770410 * 256,
                                            -1232993 * 256, -8388607 * 256, -8388607 * 256}));
    }
    // 0.1 s and 0.2 s at 8000 Hz: line of 1600; the second echo reads the
    // slot about to be overwritten.
    effect fx(echo_effect, {"0.1", "0.5", "0.2", "0.25"});
    std::vector<sample> in(1700, 0);
    in[0] = 1000000 * 256;
    int32_t used;
    std::vector<sample> out;
    for (size_t i = 0; i < in.size(); i += 512) {
        std::vector<sample> part(in.begin() + i, in.begin() + std::min(i + 512, in.size()));
        auto got = fx.flow(part, used);
        out.insert(out.end(), got.begin(), got.end());
    }
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[800], 500000 * 256);
    EXPECT_EQ(out[1600], (250000 + 250000) * 256);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(in.size()) - 3);
}

TEST(Echo, InputValuesAreTruncatedTo24Bits) {
    effect fx(echo_effect, {"1", "0"});
    int32_t used;
    auto out = fx.flow({255, -255, 256 + 255, -512 - 1, INT32_MIN}, used);
    EXPECT_EQ(out, (std::vector<sample>{0, 0, 256, -512, -8388607 * 256}));
}

TEST(Echo, LargeAttenuationsSaturateWithoutOverflow) {
    // Attenuations adding up to more than 255 can take a sum beyond the
    // 32-bit range before the 24-bit limit applies; it must still saturate
    // with the sign of the sum.  Delay of one sample at 100 Hz.
    int32_t used;
    for (int sign : {1, -1}) {
        effect fx(echo_effect, {"0.015", "300"}, spec(100), spec(100));
        auto out = fx.flow({sign * 256, 0, 0, 0, 0, sign < 0 ? INT32_MAX : INT32_MIN}, used);
        EXPECT_EQ(out, (std::vector<sample>{sign * 256, sign * 300 * 256, sign * 90000 * 256,
                                            sign * 8388607 * 256, sign * 8388607 * 256,
                                            sign * 8388607 * 256}))
            << sign;
    }
    // Exactly 255 in total is the most the sums can take without a range
    // check: 8388607 + 255 * 8388607 still fits 32 bits.
    for (sample s : {INT32_MAX, INT32_MIN}) {
        effect fx(echo_effect, {"0.015", "200", "0.015", "55"}, spec(100), spec(100));
        sample limit = s < 0 ? -8388607 * 256 : 8388607 * 256;
        EXPECT_EQ(fx.flow({s, s, s}, used), (std::vector<sample>{limit, limit, limit}));
    }
}

TEST(Echo, FlowAndTailTakeTheSameStep) {
    // flow runs the echo step with the record's fields in locals; drain runs
    // the shared step.  Silence offered to flow must come out exactly as the
    // tail drain makes from the same state: with truncation of negative
    // sums, the 24-bit limit, echoes read across the ring's end, and sums
    // of attenuations on both sides of 255.
    auto in = tst::widen16(tst::test_signal(700, 1, 3));
    in[5] = INT32_MIN;
    in[6] = INT32_MAX;
    const std::vector<std::vector<std::string>> cases = {
        {"0.001", "0.45", "0.0025", "0.3", "0.004", "0.2"},
        {"0.004", "0.7", "0.001", "-0"},
        {"0.001", "1.5", "0.003", "100", "0.0005", "0.25"},
        {"0.002", "200", "0.003", "54.9"},
        {"0.002", "200", "0.003", "55.1"},
    };
    for (const auto& args : cases) {
        const std::string name = fx::joined(args);
        const int32_t tail = 300;
        std::vector<sample> longer = in;
        longer.resize(in.size() + tail, 0);
        auto whole = run_blocks(echo_effect, args, longer, {97});
        ASSERT_GE(whole.size(), longer.size()) << name;

        effect fx(echo_effect, args);
        std::vector<sample> got;
        int32_t used;
        for (size_t i = 0; i < in.size(); i += 97) {
            std::vector<sample> part(in.begin() + i, in.begin() + std::min(i + 97, in.size()));
            auto out = fx.flow(part, used);
            ASSERT_EQ(used, static_cast<int32_t>(part.size()));
            got.insert(got.end(), out.begin(), out.end());
        }
        auto drained = fx.drain(tail);
        ASSERT_EQ(drained.size(), static_cast<size_t>(tail)) << name;
        got.insert(got.end(), drained.begin(), drained.end());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << name;
    }
}

TEST(Echo, SilentTailIsThreeSamples) {
    // An input ending in silence longer than the delay, and an empty one.
    effect fx(echo_effect, {"0.1", "0.001"});
    std::vector<sample> in(2000, 0); // echoes of 4194, 4, 0
    in[3] = 1 << 30;
    auto out = fx.run(in);
    ASSERT_EQ(out.size(), 2003u);
    EXPECT_TRUE(std::all_of(out.begin() + 2000, out.end(), [](sample s) { return s == 0; }));
    effect empty(echo_effect, {"0.1", "0.7"});
    EXPECT_EQ(empty.drain(), (std::vector<sample>{0, 0, 0}));
}

TEST(Echo, ShortInputEchoesInTheTail) {
    // The input is shorter than the delay: every echo comes in the tail.
    effect fx(echo_effect, {"0.3", "0.5"});
    std::vector<sample> in(100, 0);
    in[10] = 4000000 * 256;
    std::vector<int> drains;
    auto out = fx.run(in, {512}, {512}, &drains);
    ASSERT_GT(out.size(), 2410u);
    EXPECT_EQ(out[2410], 2000000 * 256);
    EXPECT_EQ(out[4810], 1000000 * 256);
    EXPECT_GT(drains.size(), 4u);
}

TEST(Echo, FeedbackThatNeverDecaysEndsAfter256Passes) {
    // Attenuation 1 on a 1/64 s line (125 samples) repeats for ever; the
    // tail is cut after 256 passes through the line.
    effect fx(echo_effect, {"0.015625", "1"});
    std::vector<sample> in(50, 1000 << 8);
    auto out = fx.run(in);
    ASSERT_EQ(out.size(), 50u + 256 * 125);
    EXPECT_EQ(out.back(), out[out.size() - 126]);
    EXPECT_NE(out.back(), 0);
}

TEST(Echo, CallSizesDoNotChangeTheOutput) {
    auto in = tst::widen16(tst::test_signal(3000));
    std::vector<std::string> args{"0.01", "0.6", "0.037", "0.3"};
    auto whole = run_blocks(echo_effect, args, in);
    for (auto [reads, rooms] : {std::pair{std::vector<int>{1}, std::vector<int>{512}},
                                {{511}, {7}},
                                {{100, 3}, {1, 512}}})
        EXPECT_EQ(run_blocks(echo_effect, args, in, reads, rooms), whole);
}

TEST(Echo, Refusals) {
    struct bad {
        std::vector<std::string> args;
        int32_t rate;
        std::string message;
    } cases[] = {
        {{}, 8000, "Usage: echo delay attenuation [ delay attenuation ... ]"},
        {{"0.5"}, 8000, "Usage: echo delay attenuation [ delay attenuation ... ]"},
        {{"0.5", "0.5", "0.1"}, 8000, "Usage: echo delay attenuation [ delay attenuation ... ]"},
        {{"0.0001", "0.5"}, 8000, " delay must positive, aye!"},
        {{"0", "0.5"}, 8000, " delay must positive, aye!"},
        {{"-2", "0.5"}, 8000, " delay must positive, aye!"},
        {{"58.05", "0.5"}, 44100, "Echo: delay must be less than 58.0499 seconds"},
        {{"320.0002", "0.5"}, 8000, "Echo: delay must be less than 320 seconds"},
        {{"0.5", "-0.1"}, 8000, "attenuation must positive, aye!\n"},
        // The first faulty pair decides.
        {{"0.5", "-1", "0.0001", "0.5"}, 8000, "attenuation must positive, aye!\n"},
        {{"0.0001", "-1", "0.5", "-1"}, 8000, " delay must positive, aye!"},
        {{"abc", "0.5"}, 8000, "Echo: 'abc' is not a number"},
        {{"0.5", "0.5x"}, 8000, "Echo: '0.5x' is not a number"},
        {{"0.5", ""}, 8000, "Echo: '' is not a number"},
        {{"nan", "0.5"}, 8000, "Echo: 'nan' is not a number"},
        {{"0.5", "inf"}, 8000, "Echo: 'inf' is not a number"},
        {{"0.5", "1e39"}, 8000, "Echo: '1e39' is not a number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fatal_message([&] { effect fx(echo_effect, c.args, spec(c.rate)); }), c.message)
            << fx::joined(c.args);
    // Exactly 320 seconds and attenuation 0 are accepted; 30 pairs are the
    // most.
    EXPECT_EQ(fatal_message([&] { effect fx(echo_effect, {"320", "0"}); }), "(no failure)");
    std::vector<std::string> pairs;
    for (int i = 0; i < 30; i++) pairs.insert(pairs.end(), {"0.001", "0.01"});
    EXPECT_EQ(fatal_message([&] { effect fx(echo_effect, pairs); }), "(no failure)");
    pairs.insert(pairs.end(), {"0.001", "0.01"});
    EXPECT_EQ(fatal_message([&] { effect fx(echo_effect, pairs); }),
              "Echo: at most 30 delay/attenuation pairs");
}

TEST(EchoProgram, MatchesTheModel) {
    std::ifstream list(data_path("echo.golden"));
    ASSERT_TRUE(list);
    std::string signal = tst::read_file(data_path("signal.sw"));
    tst::tempdir d;
    int cases = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        size_t length, count;
        std::string vol, hash;
        ASSERT_TRUE(words >> length >> vol >> count >> hash);
        tst::write_file(d / "in.sw", signal.substr(0, 2 * length));
        std::vector<std::string> args{"-t", "sw", d / "in.sw", "-t", "sw", d / "o.sw", "echo"};
        for (std::string a; words >> a;) args.push_back(a);
        ASSERT_NO_FATAL_FAILURE(fx::expect_golden_run(vol, args, d / "o.sw", count, hash, line));
        cases++;
    }
    EXPECT_GT(cases, 0);
}

TEST(EchoProgram, MessagesAndNoOutputFile) {
    tst::tempdir d;
    std::string in = d / "in.sw", out = d / "out.sw";
    tst::write_file(in, tst::s16le(tst::test_signal(500)));
    expect_failure({"-t", "sw", in, "-t", "sw", out, "echo"},
                   "Usage: echo delay attenuation [ delay attenuation ... ]", d);
    expect_failure({"-t", "sw", in, "-t", "sw", out, "echo", "0.0001", "0.5"},
                   " delay must positive, aye!", d);
    expect_failure({"-t", "sw", "-r", "44100", in, "-t", "sw", out, "echo", "60", "0.5"},
                   "Echo: delay must be less than 58.0499 seconds", d);
    expect_failure({"-t", "sw", in, "-t", "sw", out, "echo", "0.1", "-0.5"},
                   "attenuation must positive, aye!\n", d);
    expect_failure({"-t", "sw", in, "-t", "sw", out, "echo", "0.1", "half"},
                   "Echo: 'half' is not a number", d);
    // Without an output file the tail is never asked for.
    auto r = tst::tep({"-t", "sw", in, "-e", "echo", "0.1", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Channel c of the output is the mono output of channel c, padded with
// zeros where its tail ended before the longest one.
void expect_channels_apart(const std::vector<channel16>& channels,
                           const std::vector<std::string>& words, const std::string& name) {
    fx::apart_runs r = fx::run_together_and_apart(channels, words);
    size_t longest = 0;
    for (const channel16& m : r.alone) longest = std::max(longest, m.size());
    for (channel16& m : r.alone) m.resize(longest, 0);
    const channel16 want = fx::interleave(r.alone);
    EXPECT_EQ(r.together.size(), want.size()) << name;
    EXPECT_TRUE(r.together == want)
        << name << ": first difference at " << fx::first_difference(r.together, want);
}

TEST(EchoProgram, EachChannelAsItsOwnMonoFile) {
    const std::vector<std::string> cases[] = {
        {"echo", "0.01", "0.6", "0.037", "0.3"},
        {"echo", "0.00025", "0.9"}, // two frames
        {"echo", "0.0005", "300"},  // the path with range checks
    };
    for (int channels : {2, 4})
        for (size_t frames : {size_t{0}, size_t{1}, size_t{300}, size_t{3001}})
            for (const std::vector<std::string>& words : cases)
                expect_channels_apart(fx::channel_signals(channels, frames), words,
                                      fx::joined(words) + ", " + std::to_string(channels) +
                                          " channels, " + std::to_string(frames) + " frames");
}

// A mono tail is drained in calls of 512 samples, and a call that fills its
// room gives no verdict on its last sample: a tail whose echoes die away
// exactly at tail sample 512 (or 1024) runs one sample longer.  Each
// channel of a multi-channel tail must end where its mono tail ends.
TEST(EchoProgram, TailDyingAtABlockBoundaryEndsAsItsMonoTail) {
    // 1500 frames of delay and no feedback: the tail is silence, and it has
    // died away once the last loud sample has left the delay line, 1500 - m
    // tail frames after the end for a loud sample m frames before it.
    const size_t frames = 2000;
    auto channel = [&](size_t dies_at) {
        channel16 v = fx::channel_signal(0, 400);
        v.resize(frames, 0);
        if (dies_at) v[frames - 1 - (1500 - dies_at)] = 20000;
        return v;
    };
    const std::vector<std::string> words = {"echo", "0.1875", "0"};
    // Mono: 512 and 1024 tail samples run one longer, others do not.
    for (size_t dies_at : {size_t{511}, size_t{512}, size_t{513}, size_t{1024}}) {
        channel16 mono = fx::program_samples(channel(dies_at), 1, words);
        EXPECT_EQ(mono.size(), frames + dies_at + (dies_at % BLOCKLEN == 0)) << dies_at;
    }
    // The channel that ends last decides the length.
    expect_channels_apart({channel(512), channel(0)}, words, "512 | silence");
    expect_channels_apart({channel(0), channel(1024), channel(700)}, words, "silence | 1024 | 700");
    expect_channels_apart({channel(512), channel(511), channel(0), channel(3)}, words,
                          "512 | 511 | silence | 3");
}

TEST(EchoProgram, OneFrameDelayStaysInItsChannel) {
    // One frame of delay at 8000 Hz; only the left channel has sound.
    auto out =
        fx::program_samples(fx::interleave(std::vector<channel16>{{1000, 0, 0, 0}, {0, 0, 0, 0}}),
                            2, {"echo", "0.000125", "0.5"});
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
              (std::vector<int16_t>{1000, 0, 500, 0, 250, 0, 125, 0}));
    for (size_t i = 1; i < out.size(); i += 2) EXPECT_EQ(out[i], 0) << i;
}

TEST(Echo, FrameSplitsDoNotChangeTheOutput) {
    fx::expect_frame_splits_do_not_matter(echo_effect, {"0.01", "0.6", "0.0031", "0.3"});
}

// The delay lines of all channels together hold at most 8 * 2560000 frames:
// with more than eight channels the longest delay shrinks.
TEST(Echo, DelayLimitForManyChannels) {
    struct {
        int16_t channels;
        int32_t rate;
        std::string delay, message;
    } cases[] = {
        {8, 8000, "320.0002", "Echo: delay must be less than 320 seconds"},
        {9, 8000, "284.445", "Echo: delay must be less than 284.444 seconds"},
        {10, 8000, "256.0002", "Echo: delay must be less than 256 seconds"},
        {16, 44100, "29.025", "Echo: delay must be less than 29.0249 seconds"},
        {32767, 8000, "0.079", "Echo: delay must be less than 0.078125 seconds"},
        {10, 8000, "256", "(no failure)"}, // 2048000 frames of 10 channels
    };
    for (const auto& c : cases)
        EXPECT_EQ(fatal_message([&] {
                      effect fx(echo_effect, {c.delay, "0.5"}, spec(c.rate, c.channels),
                                spec(c.rate, c.channels));
                  }),
                  c.message)
            << c.channels << " channels, " << c.delay;
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(std::vector<int16_t>(40, 7)));
    expect_failure({"-t", "sw", "-c", "10", d / "in.sw", "-t", "sw", d / "out.sw", "echo", "0.1",
                    "0.5", "257", "0.5"},
                   "Echo: delay must be less than 256 seconds", d);
}

// Numbers at the edge of the float range: the largest float is taken,
// written in decimal or in hexadecimal; a text beyond it is refused even
// where the float nearest to it would be the largest float (the number is
// read as a double first).  A number too small for a float is 0.  The
// largest attenuation saturates without overflowing the conversion.
TEST(Echo, NumbersAtTheEdgeOfTheFloatRange) {
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"0.5", "3.4028234663852886e38"}, "(no failure)"},
        {{"0.5", "0x1.fffffep127"}, "(no failure)"},
        {{"0.5", "3.4028235e38"}, "Echo: '3.4028235e38' is not a number"},
        {{"0.5", "0x1.fffffe1p127"}, "Echo: '0x1.fffffe1p127' is not a number"},
        {{"0.5", "-3.4028234663852886e38"}, "attenuation must positive, aye!\n"},
        {{"-3.4028234663852886e38", "0.5"}, " delay must positive, aye!"},
        {{"-3.4028235e38", "0.5"}, "Echo: '-3.4028235e38' is not a number"},
        {{"3.4028234663852886e38", "0.5"}, "Echo: delay must be less than 320 seconds"},
        {{"0.5", "1e-400"}, "(no failure)"},
        {{"1e-400", "0.5"}, " delay must positive, aye!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fatal_message([&] { effect fx(echo_effect, c.args, spec(8000)); }), c.message)
            << fx::joined(c.args);
    int32_t used;
    for (int sign : {1, -1}) {
        effect fx(echo_effect, {"0.015", "3.4028234663852886e38"}, spec(100), spec(100));
        const sample limit = sign * 8388607 * 256;
        EXPECT_EQ(fx.flow({sign * 256, 0, -sign * 256}, used),
                  (std::vector<sample>{sign * 256, limit, limit}));
    }
}

} // namespace
