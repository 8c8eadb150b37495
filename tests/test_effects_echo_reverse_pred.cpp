// The echo, reverse and prediction effects: through their table rows
// (exact 32-bit samples, chosen call sizes) and through the built program
// on headerless files.
#include <cstdint>
#include <fstream>
#include <sstream>

#include "effect_harness.h"

namespace {

using fx::data_path;
using fx::effect;
using fx::expect_failure;
using fx::fatal_message;
using fx::run_blocks;
using fx::spec;

// ---------------------------------------------------------------- echo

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
        std::string name;
        for (const std::string& a : args) name += a + " ";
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
            << c.args.size();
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

// ---------------------------------------------------------------- reverse

TEST(Reverse, ReadsBackInBlocksFromTheEnd) {
    for (int length : {1000, 1024, 0, 1, 511, 512, 513}) {
        std::vector<sample> in;
        for (int i = 1; i <= length; i++) in.push_back(i * 65537 - (1 << 30));
        effect fx(reverse_effect, {});
        std::vector<int> drains;
        auto out = fx.run(in, {512}, {512}, &drains);
        EXPECT_EQ(out, std::vector<sample>(in.rbegin(), in.rend())) << length;
        std::vector<int> want(static_cast<size_t>(length / 512), 512);
        want.push_back(length % 512);
        EXPECT_EQ(drains, want) << length;
    }
}

// The frames of `in` (of `channels` samples each) last first, the channels
// of each frame in place.
std::vector<sample> frames_backwards(const std::vector<sample>& in, int channels) {
    std::vector<sample> out;
    for (size_t f = in.size() / channels; f-- > 0;)
        out.insert(out.end(), in.begin() + f * channels, in.begin() + (f + 1) * channels);
    return out;
}

// Samples are kept in 2 bytes while their lower 16 bits are zero, in a
// store of 1 MiB (524288 such samples, 262144 of 4 bytes) that goes to the
// temporary file when full.  The first sample with nonzero lower bits
// turns the rest to 4 bytes, wherever it comes: at the start, in a store
// that can be widened in place, in one too full for that, after the file
// has been written, at the end.  Every sample comes back exactly.
TEST(Reverse, CompactStorageComesBackExactly) {
    constexpr size_t NARROW_STORE = 524288;
    const struct {
        size_t frames;
        int channels;
        size_t wide_at; // the first sample with nonzero lower bits (none if past the end)
    } cases[] = {
        {1000, 1, SIZE_MAX},
        {NARROW_STORE, 1, SIZE_MAX},     // exactly one full store
        {NARROW_STORE + 1, 1, SIZE_MAX}, // one sample into the file
        {700000, 2, SIZE_MAX},           // stereo, stores in the file and in memory
        {1000, 1, 0},
        {600000, 2, 0},            // 4 bytes from the start, through the file
        {200000, 1, 100000},       // the store widened in place
        {300000, 1, 262144},       // in blocks of 512: fills the store exactly when widened
        {300000, 1, 262144 + 512}, // one block more: its 2 bytes go to the file
        {300000, 3, 3 * 250000},   // after the first store went to the file
        {NARROW_STORE + 1000, 1, NARROW_STORE + 999}, // the very last sample
    };
    for (const auto& c : cases) {
        std::vector<sample> in;
        for (size_t i = 0; i < c.frames * c.channels; i++) {
            sample v = static_cast<sample>(static_cast<uint32_t>(i * 2654435761u) & 0xFFFF0000u);
            if (i >= c.wide_at) v |= static_cast<sample>(i * 40503u % 65536);
            in.push_back(v);
        }
        if (c.wide_at < in.size()) in[c.wide_at] |= 1;
        const int32_t block = BLOCKLEN - BLOCKLEN % c.channels;
        const std::vector<sample> want = frames_backwards(in, c.channels);
        for (const std::vector<int>& reads : {std::vector<int>{block}, {block, 7, block - 1}}) {
            effect fx(reverse_effect, {}, fx::spec(8000, static_cast<int16_t>(c.channels)),
                      fx::spec(8000, static_cast<int16_t>(c.channels)));
            auto out = fx.run(in, reads, {block, 3 * c.channels});
            ASSERT_EQ(out.size(), in.size()) << c.frames << " " << c.channels << " " << c.wide_at;
            EXPECT_TRUE(out == want)
                << c.frames << " frames, " << c.channels << " channels, wide at " << c.wide_at
                << ", reads " << reads.size();
        }
    }
}

TEST(Reverse, FlowAfterReadingBackBegan) {
    effect fx(reverse_effect, {});
    int32_t used;
    auto out = fx.flow({1, 2, 3}, used);
    EXPECT_EQ(used, 3);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fx.drain(2), (std::vector<sample>{3, 2}));
    EXPECT_EQ(fatal_message([&] { fx.flow({4}, used); }),
              "Internal error: reverse_flow called in wrong phase");
    EXPECT_EQ(fatal_message([&] { effect bad(reverse_effect, {"-x"}); }),
              "Reverse effect takes no options.");
}

TEST(ReverseProgram, TwiceGivesTheInputBack) {
    tst::tempdir d;
    auto st = tst::test_signal(20000, 2, 5);
    tst::write_file(d / "in.sw", tst::s16le(st));
    auto r = tst::tep({"-t", "sw", "-c", "2", d / "in.sw", "-t", "sw", d / "rev.sw", "reverse"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Frames reverse; left and right stay in their places.
    std::vector<int16_t> want;
    for (size_t f = st.size() / 2; f-- > 0;) want.insert(want.end(), {st[2 * f], st[2 * f + 1]});
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "rev.sw")), want);
    r = tst::tep({"-t", "sw", "-c", "2", d / "rev.sw", "-t", "sw", d / "back.sw", "reverse"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.sw"), tst::read_file(d / "in.sw"));
    // From a pipe to a pipe, and an empty input.
    r = tst::tep({"-t", "sw", "-", "-t", "sw", "-", "reverse"}, tst::s16le({1, 2, 3, -4}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tst::s16le({-4, 3, 2, 1}));
    tst::write_file(d / "empty.sw", "");
    r = tst::tep({"-t", "sw", d / "empty.sw", "-t", "sw", d / "e.sw", "reverse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tst::read_file(d / "e.sw"), "");
}

// In the program, where a volume change gives samples nonzero lower bits:
// silence first (kept in 2 bytes), then the sound (4 bytes from there on),
// the change coming in memory or after the file has been written.  The
// reversed output is the frames of the unreversed one last first, and the
// temporary file leaves nothing behind.
TEST(ReverseProgram, VolumeChangeMidWay) {
    tst::tempdir d, tmp;
    for (size_t silence : {size_t{100}, size_t{300000}}) {
        std::vector<int16_t> st(2 * silence, 0);
        auto sound = tst::test_signal(20000, 2, 9);
        st.insert(st.end(), sound.begin(), sound.end());
        tst::write_file(d / "in.sw", tst::s16le(st));
        auto run = [&](const std::string& out, const std::string& effect) {
            auto r = tst::run({"env", "TMPDIR=" + tmp.path(), TEP_BINARY, "-v", "0.7", "-t", "sw",
                               "-c", "2", d / "in.sw", "-t", "sw", out, effect});
            EXPECT_EQ(r.status, 0) << r.err;
            return tst::widen16(tst::from_s16le(tst::read_file(out)));
        };
        std::vector<sample> forward = run(d / "copy.sw", "copy");
        std::vector<sample> backward = run(d / "rev.sw", "reverse");
        ASSERT_EQ(forward.size(), st.size());
        EXPECT_TRUE(backward == frames_backwards(forward, 2)) << silence;
        EXPECT_TRUE(tmp.list().empty());
    }
}

TEST(ReverseProgram, TemporaryFile) {
    tst::tempdir d, tmp;
    std::string in = d / "in.sw", out = d / "out.sw";
    tst::write_file(in, tst::s16le(tst::test_signal(3000)));
    // The temporary file leaves nothing behind.
    auto r = tst::run({"env", "TMPDIR=" + tmp.path(), TEP_BINARY, "-t", "sw", in, "-t", "sw",
                       d / "o.sw", "reverse"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tmp.list().empty());
    // Without an output file the samples are stored and never read back.
    r = tst::run({"env", "TMPDIR=" + tmp.path(), TEP_BINARY, "-t", "sw", in, "-e", "reverse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(tmp.list().empty());
    r = tst::run({"env", "TMPDIR=" + tmp.path() + "/missing", TEP_BINARY, "-t", "sw", in, "-t",
                  "sw", out, "reverse"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Reverse effect can't create temporary file\n\n");
    EXPECT_FALSE(tst::file_exists(out));
    expect_failure({"-t", "sw", in, "-t", "sw", out, "reverse", "now"},
                   "Reverse effect takes no options.", d);
}

// ---------------------------------------------------------------- pred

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
        EXPECT_EQ(used, 2);
        testing::internal::CaptureStderr();
    }
    testing::internal::GetCapturedStderr();
}

TEST(Pred, RoundTripOverAnySplit) {
    std::vector<sample> in;
    uint32_t x = 99;
    for (int i = 0; i < 5000; i++)
        in.push_back(static_cast<sample>(x = x * 1664525u + 1013904223u));
    testing::internal::CaptureStderr();
    auto coded = run_blocks(pred_effect, {"-c"}, in);
    EXPECT_EQ(run_blocks(pred_effect, {"-c"}, in, {1, 37}, {5, 512}), coded);
    EXPECT_EQ(run_blocks(pred_effect, {"-d"}, coded, {511}, {3}), in);
    testing::internal::GetCapturedStderr();
}

TEST(Pred, Refusals) {
    for (auto args : {std::vector<std::string>{}, {"-c", "-d"}, {"-x"}, {"-C"}, {"c"}, {"-c", "x"}})
        EXPECT_EQ(fatal_message([&] { effect fx(pred_effect, args); }),
                  "Linp compression requires in or out options.");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fatal_message([] {
                  effect fx(pred_effect, {"-c"});
                  int32_t used;
                  fx.flow({1, 2}, used, 0);
              }),
              "Prediction effect: not enough samples?");
    testing::internal::GetCapturedStderr();
}

std::vector<int16_t> ramp(int n, int step) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++) v.push_back(static_cast<int16_t>(-1000 + i * step));
    return v;
}

std::string report(int level) {
    return "Prediction\n\tAverage Error outputs: " + std::to_string(level) +
           "\n\tClipped error outputs: 0\n";
}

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
    for (const auto& k : cases) {
        auto r = tst::tep(k.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.report) << k.args[2];
        EXPECT_EQ(r.out, "");
    }
    // 8-bit data rising by 2: one 8-bit unit.
    std::string bytes;
    for (int i = 0; i < 100; i++) bytes += static_cast<char>(i * 2 - 100);
    tst::write_file(d / "two.sb", bytes);
    auto r = tst::tep({"-t", "sb", d / "two.sb", "-t", "sb", d / "o.sb", "pred", "-c"});
    EXPECT_EQ(r.err, report(1));
}

TEST(PredProgram, ExpandOfCompressGivesTheInputBack) {
    tst::tempdir d;
    auto st = tst::test_signal(7000, 2, 11);
    tst::write_file(d / "in.sw", tst::s16le(st));
    auto r = tst::tep({"-t", "sw", "-c", "2", d / "in.sw", "-t", "sw", d / "c.sw", "pred", "-c"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto coded = tst::from_s16le(tst::read_file(d / "c.sw"));
    ASSERT_EQ(coded.size(), st.size());
    EXPECT_EQ(coded[0], st[0]);
    EXPECT_EQ(coded[1], static_cast<int16_t>(st[1] - st[0])); // from the other channel
    r = tst::tep({"-t", "sw", "-c", "2", d / "c.sw", "-t", "sw", d / "back.sw", "pred", "-d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.sw"), tst::read_file(d / "in.sw"));
}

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
