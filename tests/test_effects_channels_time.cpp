// rate, echo and reverse on multi-channel input: every channel is its own
// signal, so channel c of the output is what the program makes of channel
// c alone as a mono file.
#include <cmath>
#include <cstdint>

#include "effect_harness.h"

namespace {

using fx::effect;
using fx::spec;

// A tone, a square wave, a slower tone and a faster square, by channel.
std::vector<int16_t> channel_signal(int c, size_t frames) {
    std::vector<int16_t> v;
    for (size_t i = 0; i < frames; i++) {
        if (c % 2 == 0)
            v.push_back(static_cast<int16_t>(12000 * std::sin(0.05 * (c + 1) * static_cast<double>(i))));
        else
            v.push_back((i / (37 + c)) % 2 ? -9000 : 9000);
    }
    return v;
}

std::vector<int16_t> interleave(const std::vector<std::vector<int16_t>>& ch) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < ch[0].size(); i++)
        for (const auto& c : ch) out.push_back(c[i]);
    return out;
}

// Runs tep on a headerless 16-bit file of `channels` channels.
std::vector<int16_t> run_tep(const std::vector<int16_t>& in, int channels,
                             const std::vector<std::string>& before_out,
                             const std::vector<std::string>& effect_words, int in_rate = 8000) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(in));
    std::vector<std::string> args{"-t", "sw", "-r", std::to_string(in_rate), "-c", std::to_string(channels),
                                  d / "in.sw", "-t", "sw"};
    args.insert(args.end(), before_out.begin(), before_out.end());
    args.push_back(d / "out.sw");
    args.insert(args.end(), effect_words.begin(), effect_words.end());
    auto r = tst::tep(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return tst::from_s16le(tst::read_file(d / "out.sw"));
}

struct fx_case {
    std::vector<std::string> out_opts, words;
};

const fx_case cases[] = {
    {{}, {"reverse"}},
    {{}, {"echo", "0.01", "0.6", "0.037", "0.3"}},
    {{}, {"echo", "0.00025", "0.9"}},  // two frames
    {{}, {"echo", "0.0005", "300"}},   // the path with range checks
    {{"-r", "44100"}, {"rate"}},
    {{"-r", "11025"}, {"rate"}},
    {{"-r", "5000"}, {"rate"}},
};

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

TEST(Channels, EachChannelAsItsOwnMonoFile) {
    for (int channels : {2, 4})
        for (size_t frames : {size_t{0}, size_t{1}, size_t{300}, size_t{3001}})
            for (const auto& k : cases) {
                if (k.words[0] == "rate" && frames == 0) continue;
                std::vector<std::vector<int16_t>> ch;
                for (int c = 0; c < channels; c++) ch.push_back(channel_signal(c, frames));
                auto got = run_tep(interleave(ch), channels, k.out_opts, k.words);
                std::vector<std::vector<int16_t>> mono;
                size_t longest = 0;
                for (int c = 0; c < channels; c++) {
                    mono.push_back(run_tep(ch[c], 1, k.out_opts, k.words));
                    longest = std::max(longest, mono.back().size());
                }
                // A channel whose echo tail ended earlier gives zeros.
                for (auto& m : mono) m.resize(longest, 0);
                std::string name = k.words[0] + " " + std::to_string(channels) + " channels, " +
                                   std::to_string(frames) + " frames";
                if (k.words[0] == "rate") {
                    expect_rate_end(got, channels, longest, frames, 8000,
                                    std::stoi(k.out_opts[1]), name);
                    got.resize(longest * channels);
                }
                EXPECT_EQ(got, interleave(mono)) << name;
            }
}

TEST(Channels, RateAtExtremeRatios) {
    // Up to 500 output frames between two input frames, more than a block
    // holds for two or more channels, and 500 input frames per output.
    const std::pair<int, int> pairs[] = {{100, 50000}, {50000, 100}, {101, 49999}, {49999, 101}};
    for (int channels : {2, 3})
        for (auto [in_rate, out_rate] : pairs)
            for (size_t frames : {size_t{1}, size_t{2}, size_t{700}, size_t{2501}}) {
                std::vector<std::vector<int16_t>> ch;
                for (int c = 0; c < channels; c++) ch.push_back(channel_signal(c, frames));
                const std::vector<std::string> out_opts{"-r", std::to_string(out_rate)};
                auto got = run_tep(interleave(ch), channels, out_opts, {"rate"}, in_rate);
                std::string name = std::to_string(in_rate) + " -> " + std::to_string(out_rate) +
                                   ", " + std::to_string(channels) + " channels, " +
                                   std::to_string(frames) + " frames";
                std::vector<std::vector<int16_t>> mono;
                size_t shortest = SIZE_MAX;
                for (int c = 0; c < channels; c++) {
                    mono.push_back(run_tep(ch[c], 1, out_opts, {"rate"}, in_rate));
                    shortest = std::min(shortest, mono.back().size());
                }
                // The mono runs of equally long channels end at the same
                // frame: where they end depends on positions only.
                for (const auto& m : mono) ASSERT_EQ(m.size(), shortest) << name;
                expect_rate_end(got, channels, shortest, frames, in_rate, out_rate, name);
                got.resize(shortest * channels);
                EXPECT_EQ(got, interleave(mono)) << name;
            }
}

TEST(Channels, InsertedRateKeepsASilentChannelSilent) {
    auto left = channel_signal(0, 5000);
    auto out = run_tep(interleave({left, std::vector<int16_t>(5000, 0)}), 2, {"-r", "44100"}, {});
    ASSERT_EQ(out.size() % 2, 0u);
    ASSERT_GT(out.size(), 20000u);
    for (size_t i = 1; i < out.size(); i += 2) ASSERT_EQ(out[i], 0) << i;
}

TEST(Channels, OddSampleDelayStaysInItsChannel) {
    // One frame of delay at 8000 Hz; only the left channel has sound.
    auto out = run_tep(interleave({{1000, 0, 0, 0}, {0, 0, 0, 0}}), 2, {}, {"echo", "0.000125", "0.5"});
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
              (std::vector<int16_t>{1000, 0, 500, 0, 250, 0, 125, 0}));
    for (size_t i = 1; i < out.size(); i += 2) EXPECT_EQ(out[i], 0) << i;
}

TEST(Channels, CallSizesDoNotChangeTheOutput) {
    // Pieces that split frames; the effect consumes whole frames only and
    // the block loop offers the rest again.
    // The frames are 2001, so that the last input frame falls on an output
    // position of most of the rates; and the samples have nonzero lower
    // halves (an output on an input frame takes that frame's upper half,
    // whether the frame came in the same call or the next).
    for (int channels : {2, 3}) {
        std::vector<std::vector<int16_t>> ch;
        for (int c = 0; c < channels; c++) ch.push_back(channel_signal(c, 2001));
        auto in = tst::widen16(interleave(ch));
        for (size_t i = 0; i < in.size(); i++) in[i] |= static_cast<sample>(i * 7919 % 65536);
        struct row {
            const effectdef& def;
            std::vector<std::string> args;
            int32_t in_rate, out_rate;
        } rows[] = {{echo_effect, {"0.01", "0.6", "0.0031", "0.3"}, 8000, 8000},
                    {reverse_effect, {}, 8000, 8000},
                    {rate_effect, {}, 8000, 44100},
                    {rate_effect, {}, 8000, 6000},
                    {rate_effect, {}, 8000, 4000},
                    {rate_effect, {}, 100, 50000},
                    {rate_effect, {}, 50000, 100}};
        for (const auto& r : rows) {
            const signalspec in_sig = spec(r.in_rate, channels), out_sig = spec(r.out_rate, channels);
            auto whole = fx::run_blocks(r.def, r.args, in, {510}, {510}, in_sig, out_sig);
            for (auto [reads, rooms] : {std::pair{std::vector<int>{1}, std::vector<int>{510}},
                                        {{511}, {510}},
                                        {{7, 100}, {300, 510}},
                                        {{512}, {channels, 510}}}) {
                auto part = fx::run_blocks(r.def, r.args, in, reads, rooms, in_sig, out_sig);
                EXPECT_EQ(part.size() % channels, 0u);
                EXPECT_EQ(part, whole) << r.def.name << " " << r.in_rate << " -> " << r.out_rate
                                       << ", " << channels << " channels, reads " << reads[0]
                                       << ", rooms " << rooms[0];
            }
        }
    }
}

} // namespace
