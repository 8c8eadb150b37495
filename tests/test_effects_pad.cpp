// The pad effect: zero frames before and after the sound, exactly as many
// as the lengths say, through the library's block loop (reads and rooms
// that cut frames) and the built program; its refusals.
#include <cstdint>
#include <string>
#include <vector>

#include "effect_harness.h"

namespace {

// The model: `before` frames of zeros, the sound, `after` frames of zeros.
std::vector<sample> padded(const std::vector<sample>& in, int channels, size_t before,
                           size_t after) {
    std::vector<sample> out(before * static_cast<size_t>(channels), 0);
    out.insert(out.end(), in.begin(), in.end());
    out.resize(out.size() + after * static_cast<size_t>(channels), 0);
    return out;
}

std::vector<sample> numbered(size_t count) {
    std::vector<sample> v(count);
    for (size_t i = 0; i < count; i++)
        v[i] = static_cast<sample>(static_cast<uint32_t>(i + 1) * 2654435761u | 1u);
    return v;
}

TEST(Pad, MatchesTheModelAtBlockEdges) {
    const struct {
        std::vector<std::string> args;
        size_t before, after; // frames at 8000 Hz
    } cases[] = {
        {{"0"}, 0, 0},
        {{"1s"}, 1, 0},
        {{"511s", "513s"}, 511, 513},
        {{"512s", "512s"}, 512, 512},
        {{"0", "1s"}, 0, 1},
        {{"0.1", "0:00.05"}, 800, 400},
        {{"1000s", "0"}, 1000, 0},
    };
    struct split {
        std::vector<int> reads, rooms;
    };
    const split splits[] = {{{512}, {512}}, {{1}, {512}}, {{7, 300, 511}, {510, 6}}};
    for (int channels : {1, 2, 6})
        for (size_t frames :
             {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{1024}}) {
            const std::vector<sample> in = numbered(frames * static_cast<size_t>(channels));
            const signalspec sig = fx::spec(8000, static_cast<int16_t>(channels));
            for (const auto& c : cases) {
                const std::vector<sample> want = padded(in, channels, c.before, c.after);
                for (const split& s : splits) {
                    std::vector<sample> got =
                        fx::run_blocks(pad_effect, c.args, in, s.reads, s.rooms, sig, sig);
                    ASSERT_TRUE(got == want)
                        << fx::joined(c.args) << ", " << channels << " channels, " << frames
                        << " frames, reads " << s.reads[0] << ": " << got.size() << " samples, "
                        << want.size() << " wanted, first difference at "
                        << fx::first_difference(got, want);
                }
            }
        }
}

// A frame cut by the flow calls keeps its channels in place: a partial
// frame at the end of the sound comes before the silence after.
TEST(Pad, PartialFrames) {
    const std::vector<sample> in = numbered(8); // 2 frames of 3, and 2 samples
    const signalspec sig = fx::spec(8000, 3);
    std::vector<sample> want(6, 0);
    want.insert(want.end(), in.begin(), in.end());
    want.resize(want.size() + 3, 0);
    for (int read : {1, 2, 5})
        EXPECT_EQ(fx::run_blocks(pad_effect, {"2s", "1s"}, in, {read}, {4, 510}, sig, sig), want)
            << read;
}

// From a pipe, each channel alone as a mono file and together, with one
// line for -V; in a chain with trim.
TEST(PadProgram, ChannelsPipesAndReport) {
    for (int channels : {2, 6}) {
        fx::apart_runs r =
            fx::run_together_and_apart(fx::channel_signals(channels, 1000), {"pad", "0.01", "7s"});
        EXPECT_EQ(r.together, fx::interleave(r.alone));
        EXPECT_EQ(r.alone[0].size(), 80u + 1000 + 7);
    }
    std::vector<int16_t> in = tst::test_signal(700, 2, 3);
    tst::run_result r = tst::tep(
        {"-V", "-r", "8000", "-c", "2", "-t", "sw", "-", "-t", "sw", "-", "pad", "0.1", "3s"},
        tst::s16le(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> want(2 * 800, 0);
    want.insert(want.end(), in.begin(), in.end());
    want.resize(want.size() + 2 * 3, 0);
    EXPECT_EQ(tst::from_s16le(r.out), want);
    const std::string line = "pad: 800 frames of silence before the sound and 3 after\n";
    EXPECT_EQ(r.err.find("pad:"), r.err.size() - line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), line.size())), line);
    // Silence around a cut: trim, then pad; and pad, then trim into it.
    std::vector<int16_t> mono(100);
    for (size_t i = 0; i < mono.size(); i++) mono[i] = static_cast<int16_t>(i + 1);
    r = tst::tep({"-r", "8000", "-t", "sw", "-", "-t", "sw", "-", "trim", "10s", "5s", ":", "pad",
                  "2s", "1s"},
                 tst::s16le(mono));
    EXPECT_EQ(tst::from_s16le(r.out), (std::vector<int16_t>{0, 0, 11, 12, 13, 14, 15, 0}));
    r = tst::tep({"-r", "8000", "-t", "sw", "-", "-t", "sw", "-", "pad", "3s", "2s", ":", "trim",
                  "1s", "=-1s"},
                 tst::s16le({5, 6}));
    EXPECT_EQ(tst::from_s16le(r.out), (std::vector<int16_t>{0, 0, 5, 6, 0}));
}

TEST(PadProgram, RefusesItsArguments) {
    const std::string forms = " is not a position (seconds, [[hh:]mm:]ss[.frac] or frames with s)";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Usage: pad before [after]"},
        {{"1", "2", "3"}, "Usage: pad before [after]"},
        {{"-1"}, "pad: the length '-1' cannot count from the end"},
        {{"1", "-0"}, "pad: the length '-0' cannot count from the end"},
        {{"x"}, "pad: 'x'" + forms},
        {{"1", "=2"}, "pad: '=2'" + forms},
        {{"1:6x"}, "pad: '1:6x'" + forms},
        {{"1", ""}, "pad: ''" + forms},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"pad"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        fx::expect_program_refuses(words, c.message);
    }
}

} // namespace
