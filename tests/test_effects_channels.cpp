// Effects on interleaved channels: each channel is a signal of its own.  For
// every effect here, channel c of the output of a multi-channel run must be
// exactly what the effect gives for channel c alone as a mono input, through
// the built program (bytes of headerless 16-bit files) and through the
// library (full 32-bit samples, any split of the flow calls).
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "effect_harness.h"

namespace {

// One channel's samples, as 16-bit values.
using channel16 = std::vector<int16_t>;

channel16 tone(size_t n, double hz, double amplitude, int32_t rate = 8000) {
    channel16 v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<int16_t>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

channel16 square(size_t n, size_t period, int16_t level) {
    channel16 v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (i % period) < period / 2 ? level : static_cast<int16_t>(-level);
    return v;
}

channel16 noise(size_t n, uint32_t seed) {
    return tst::test_signal(n, 1, seed);
}

// Interleaves the channels; a channel may be one sample shorter than the
// first ones, which leaves a partial frame at the end.
template <class T> std::vector<T> interleave(const std::vector<std::vector<T>>& channels) {
    std::vector<T> out;
    for (size_t f = 0; f < channels[0].size(); f++)
        for (const std::vector<T>& ch : channels)
            if (f < ch.size()) out.push_back(ch[f]);
    return out;
}

// The inputs: a tone left and a square wave right, and wider mixes with a
// silent channel (which must stay silent: nothing leaks into it).  2000
// frames span several of the program's blocks, and 512 is not a multiple of
// 3, so the driver offers partial frames to flow.
struct layout {
    const char* name;
    std::vector<channel16> channels;
};

std::vector<layout> layouts() {
    const size_t n = 2000;
    return {
        {"tone | square", {tone(n, 440, 12000), square(n, 37, 9000)}},
        {"tone | silence", {tone(n, 1000, 20000), channel16(n, 0)}},
        {"three", {square(n, 16, 20000), noise(n, 5), tone(n, 300, 30000)}},
        {"four", {tone(n, 440, 12000), square(n, 37, 9000), noise(n, 7), channel16(n, 0)}},
        // A file that ends inside a frame: the odd sample is the left channel's.
        {"partial frame", {tone(n + 1, 700, 15000), square(n, 20, 25000)}},
    };
}

const std::vector<std::vector<std::string>> effect_cases = {
    {"band", "1000"},       {"band", "-n", "1000", "300"},
    {"band", "3000", "50"}, {"lowp", "1000"},
    {"lowp", "15000"},      {"highp", "1000"},
    {"highp", "100"},       {"vibro", "5"},
    {"vibro", "30", "0.3"}, {"vibro", "3.2", "1"},
};

size_t first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    return i;
}

const effectdef& row_named(const std::string& name) {
    if (const effectdef* row = find_effect(name.c_str())) return *row;
    throw std::invalid_argument("no effect " + name);
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// The program on a headerless signed 16-bit file of `channels` channels at
// 8000 Hz: the bytes it writes, after checking it succeeded quietly.
std::string program_output(const tst::tempdir& dir, const std::string& input, int channels,
                           const std::vector<std::string>& effect) {
    tst::write_file(dir / "in.sw", input);
    std::vector<std::string> args = {"-r", "8000",        "-c",          std::to_string(channels),
                                     "-t", "sw",          dir / "in.sw", "-t",
                                     "sw", dir / "out.sw"};
    args.insert(args.end(), effect.begin(), effect.end());
    tst::run_result r = tst::tep(args);
    EXPECT_EQ(r.status, 0) << joined(effect) << ": " << r.err;
    EXPECT_EQ(r.err, "") << joined(effect);
    return tst::read_file(dir / "out.sw");
}

TEST(ChannelsFiltersVibro, EachChannelAsItsOwnMonoFileThroughTheProgram) {
    tst::tempdir dir;
    for (const std::vector<std::string>& effect : effect_cases) {
        for (const layout& l : layouts()) {
            SCOPED_TRACE(joined(effect) + " on " + l.name);
            std::vector<channel16> want;
            for (const channel16& ch : l.channels)
                want.push_back(tst::from_s16le(program_output(dir, tst::s16le(ch), 1, effect)));
            const int channels = static_cast<int>(l.channels.size());
            std::string got =
                program_output(dir, tst::s16le(interleave(l.channels)), channels, effect);
            const std::string expected = tst::s16le(interleave(want));
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected)
                << "first differing byte at " << first_difference(got, expected);
            for (size_t c = 0; c < l.channels.size(); c++) {
                const channel16 silence(l.channels[c].size(), 0);
                if (l.channels[c] == silence) {
                    EXPECT_EQ(want[c], silence) << "channel " << c;
                }
            }
        }
    }
}

// Full 32-bit samples (the filters keep bits below the 16-bit range) through
// the library's block loop, with reads and rooms that cut frames anywhere.
TEST(ChannelsFiltersVibro, EachChannelAsItsOwnMonoSignalInAnySplit) {
    const std::vector<std::vector<int>> splits = {{BLOCKLEN}, {1}, {3}, {511}, {7, 500, 2}};
    const std::vector<std::vector<int>> rooms = {{BLOCKLEN}, {5, 512}, {BLOCKLEN}, {2}, {100}};
    for (const std::vector<std::string>& effect : effect_cases) {
        const effectdef& row = row_named(effect[0]);
        const std::vector<std::string> args(effect.begin() + 1, effect.end());
        for (const layout& l : layouts()) {
            SCOPED_TRACE(joined(effect) + " on " + l.name);
            // The 16-bit values with their lower half filled too.
            std::vector<std::vector<sample>> in;
            for (const channel16& ch : l.channels) {
                std::vector<sample> s = tst::widen16(ch);
                for (size_t i = 0; i < s.size(); i++)
                    s[i] += ch[i] == 0 ? 0 : static_cast<sample>((i * 40503u) & 0xFFFF);
                in.push_back(s);
            }
            std::vector<std::vector<sample>> want;
            for (const std::vector<sample>& ch : in) want.push_back(fx::run_blocks(row, args, ch));
            const int16_t channels = static_cast<int16_t>(l.channels.size());
            const signalspec sig = fx::spec(8000, channels);
            for (size_t k = 0; k < splits.size(); k++)
                EXPECT_EQ(fx::run_blocks(row, args, interleave(in), splits[k], rooms[k], sig, sig),
                          interleave(want))
                    << "split " << k;
        }
    }
}

// The tremolo counts its period in frames and gives both channels of a
// frame the same gain: 5 Hz at 8000 Hz is 1600 frames, whatever the
// channel count.
TEST(ChannelsFiltersVibro, VibroPeriodInFramesSameGainAcrossAFrame) {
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

// A frame wider than the program's block (600 channels, 512 samples a
// block): flow is offered pieces of frames only, and each channel still
// gets its own filter.
TEST(ChannelsFiltersVibro, FramesWiderThanABlock) {
    const int16_t channels = 600;
    const size_t frames = 5;
    std::vector<std::vector<sample>> in;
    for (int c = 0; c < channels; c++)
        in.push_back(tst::widen16(tst::test_signal(frames, 1, static_cast<uint32_t>(c + 1))));
    const signalspec sig = fx::spec(8000, channels);
    for (const std::vector<std::string>& effect : effect_cases) {
        SCOPED_TRACE(joined(effect));
        const effectdef& row = row_named(effect[0]);
        const std::vector<std::string> args(effect.begin() + 1, effect.end());
        std::vector<std::vector<sample>> want;
        for (const std::vector<sample>& ch : in) want.push_back(fx::run_blocks(row, args, ch));
        EXPECT_EQ(fx::run_blocks(row, args, interleave(in), {BLOCKLEN}, {BLOCKLEN}, sig, sig),
                  interleave(want));
    }
}

} // namespace
