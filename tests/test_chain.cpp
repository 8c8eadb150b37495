// Several effects in one run: the grammar of ':', the converters the driver
// inserts, the tails that drain through the effects after them, and the
// common jobs that need two converters at once, each against an independent
// result: numpy for the channel conversions, the same effects run one per
// process through pipes (the way such jobs were done before), and each
// channel run alone as a mono file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string TEP = TEP_BINARY;

using tst::USAGE;

// Runs a shell command line in `dir`, with $T the built program.
tst::run_result sh(const tst::tempdir& dir, const std::string& command) {
    return tst::run({"sh", "-c", "T='" + TEP + "'; " + command}, "", dir.path());
}

std::vector<int16_t> read_sw(const std::string& path) {
    return tst::from_s16le(tst::read_file(path));
}

// A test signal whose 16-bit values are all even: their halves (the
// channel averaging) are again whole 16-bit values, so a pipe of 16-bit
// words between two runs loses nothing and the one-run job must give the
// very same samples.
std::vector<int16_t> even_signal(size_t frames, int channels, uint32_t seed) {
    auto v = tst::test_signal(frames, channels, seed);
    for (auto& x : v) x = static_cast<int16_t>(x & ~1);
    return v;
}

// The largest difference between two 16-bit signals of the same length.
int max_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// ':' stands alone between effects; every effect must have a name, and a
// chain holds at most one effect of each converting kind.  Each is a usage
// error that leaves the output (here an existing file) untouched.
TEST(ChainGrammar, UsageErrors) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3, 4}));
    struct bad {
        std::vector<std::string> words;
        std::string reason;
    };
    const std::string before = "Effect name missing before ':'";
    const std::string after = "Effect name missing after ':'";
    const std::string rate2 = "Only one effect of a chain may change the sample rate: '";
    const std::string chan2 = "Only one effect of a chain may change the number of channels: '";
    const bad cases[] = {
        {{":", "echo", "0.1", "0.5"}, before},
        {{":"}, before},
        {{"echo", "0.1", "0.5", ":"}, after},
        {{"echo", "0.1", "0.5", ":", ":", "reverse"}, after},
        {{"reverse", ":", "echo", "0.1", "0.5", ":"}, after},
        {{"nosuch", "x", ":", ":", "reverse"}, after}, // the shape is checked first
        {{"rate", ":", "resample"}, rate2 + "resample' is the second"},
        {{"resample", "-q", ":", "echo", "0.1", "0.5", ":", "RATE"}, rate2 + "RATE' is the second"},
        {{"avg", ":", "copy", ":", "avg", "-l"}, chan2 + "avg' is the second"},
    };
    for (const bad& c : cases) {
        tst::write_file(d / "keep.sw", "keep");
        std::vector<std::string> args{"-r", "8000", "-c", "2", d / "in.sw", d / "keep.sw"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = tst::tep(args);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.err, USAGE + "\nFailed at: " + c.reason + "\n");
        EXPECT_EQ(tst::read_file(d / "keep.sw"), "keep") << c.reason;
        // The same after -e.
        args = {"-r", "8000", "-c", "2", d / "in.sw", "-e"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        r = tst::tep(args);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.err, USAGE + "\nFailed at: " + c.reason + "\n");
    }
    // An effect's own refusal of its words, and an unknown effect, anywhere
    // in the chain, fail as they do alone, and remove nothing.
    tst::write_file(d / "keep.sw", "keep");
    auto r = tst::tep({"-r", "8000", d / "in.sw", d / "keep.sw", "reverse", ":", "copy", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Copy effect takes no options.\n");
    r = tst::tep({"-r", "8000", d / "in.sw", d / "keep.sw", "copy", ":", "nosuch"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\nEffect 'nosuch' is not known!\n"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(d / "keep.sw"), "keep");
}

// A frame larger than a block (more than 512 channels) works like any
// other: the effects' buffers hold at least one whole frame.  A mono input
// repeated on 513 channels gives every sample 513 times, whether the input
// is shorter than a block (once written as no frames at all) or longer
// (once refused).
TEST(ChainFrames, MoreChannelsThanABlockHolds) {
    tst::tempdir d;
    for (size_t samples : {size_t{1}, size_t{400}, size_t{600}, size_t{1500}}) {
        SCOPED_TRACE(samples);
        std::vector<int16_t> in;
        for (size_t i = 0; i < samples; i++) in.push_back(static_cast<int16_t>(3 * i - 700));
        tst::write_file(d / "in.sw", tst::s16le(in));
        for (const char* words : {"", " avg", " copy : avg"}) {
            auto r = sh(d, std::string("$T -r 8000 in.sw -c 513 out.sw") + words);
            EXPECT_EQ(r.status, 0) << words << r.err;
            EXPECT_EQ(r.err, "") << words;
            std::vector<int16_t> want;
            for (int16_t v : in) want.insert(want.end(), 513, v);
            EXPECT_EQ(read_sw(d / "out.sw"), want) << words;
        }
    }
}

// Python's wave module reads such a file back: 600 channels, each frame the
// input sample on every channel.
TEST(ChainFramesPython, WideWavReadsBack) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({-32768, 5, 32767}));
    auto r = tst::tep({"-r", "8000", d / "in.sw", "-c", "600", d / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto py = tst::python("import wave\nw = wave.open('" + d / "out.wav" +
                          "')\nprint(w.getnchannels(), w.getnframes(), w.getsampwidth())\n");
    EXPECT_EQ(py.out, "600 3 2\n") << py.err;
    std::string want;
    for (int16_t v : {-32768, 5, 32767})
        for (int c = 0; c < 600; c++) want += tst::s16le({v});
    EXPECT_EQ(tst::wave_frames(d / "out.wav"), want);
}

// An input of 600 channels through a chain of effects: each channel is what
// the chain gives for it alone as a mono file.
TEST(ChainFrames, WideInputChannelsAsMonoFiles) {
    tst::tempdir d;
    const int channels = 600;
    const size_t frames = 300;
    auto wide = tst::test_signal(frames, channels, 5);
    tst::write_file(d / "wide.sw", tst::s16le(wide));
    const std::string chain = "highp 300 : reverse : resample";
    auto r = sh(d, "$T -r 8000 -c 600 wide.sw -r 11025 wide.out.sw " + chain);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = read_sw(d / "wide.out.sw");
    for (int c : {0, 1, 511, 512, 599}) {
        SCOPED_TRACE(c);
        std::vector<int16_t> mono;
        for (size_t i = 0; i < frames; i++) mono.push_back(wide[i * channels + c]);
        tst::write_file(d / "mono.sw", tst::s16le(mono));
        r = sh(d, "$T -r 8000 mono.sw -r 11025 mono.out.sw " + chain);
        ASSERT_EQ(r.status, 0) << r.err;
        auto alone = read_sw(d / "mono.out.sw");
        ASSERT_EQ(out.size(), alone.size() * channels);
        std::vector<int16_t> channel;
        for (size_t i = 0; i < alone.size(); i++) channel.push_back(out[i * channels + c]);
        EXPECT_EQ(channel, alone);
    }
}

// A chain of one effect among copies is that effect alone: the same bytes
// and the same reports (copies, which do nothing, are left out of a chain).
TEST(Chain, OneEffectAmongCopiesIsTheEffect) {
    tst::tempdir d;
    tst::write_file(d / "st.sw", tst::s16le(tst::test_signal(3000, 2, 5)));
    struct job {
        std::vector<std::string> out_options;
        std::vector<std::string> effect;
    };
    const job jobs[] = {
        {{}, {"echo", "0.05", "0.5", "0.1", "0.3"}},
        {{}, {"reverse"}},
        {{}, {"highp", "500"}},
        {{}, {"vibro", "5", "0.5"}},
        {{"-c", "1"}, {"avg", "-r"}},
        {{"-r", "11025"}, {"rate"}},
        {{"-r", "16000"}, {"resample"}},
    };
    for (const job& j : jobs) {
        auto run = [&](const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::string& out) {
            std::vector<std::string> args{"-V", "-r", "8000", "-c", "2", d / "st.sw"};
            args.insert(args.end(), j.out_options.begin(), j.out_options.end());
            args.push_back(d / out);
            args.insert(args.end(), before.begin(), before.end());
            args.insert(args.end(), j.effect.begin(), j.effect.end());
            args.insert(args.end(), after.begin(), after.end());
            return tst::tep(args);
        };
        auto single = run({}, {}, "a.sw");
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(single.err.find("Effect chain"), std::string::npos) << single.err;
        auto front = run({"copy", ":"}, {}, "b.sw");
        ASSERT_EQ(front.status, 0) << front.err;
        auto back = run({}, {":", "copy", ":", "copy"}, "c.sw");
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(front.err, single.err);
        EXPECT_EQ(back.err, single.err);
        std::string words;
        for (const auto& w : j.effect) words += " " + w;
        const std::string want = tst::read_file(d / "a.sw");
        EXPECT_GT(want.size(), 1000u);
        EXPECT_EQ(tst::read_file(d / "b.sw"), want) << words;
        EXPECT_EQ(tst::read_file(d / "c.sw"), want) << words;
    }
}

// Copies among other effects are left out of the chain that runs, and a
// chain of copies alone is one copy.
TEST(Chain, CopiesAreLeftOut) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(1000, 1, 6)));
    auto r = tst::tep({"-V", "-r", "8000", d / "in.sw", d / "a.sw", "copy", ":", "reverse", ":",
                       "copy", ":", "echo", "0.01", "0.5", ":", "copy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nEffect chain: reverse : echo 0.01 0.5\n"), std::string::npos) << r.err;
    r = tst::tep({"-V", "-r", "8000", d / "in.sw", d / "b.sw", "copy", ":", "copy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Effect chain"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(d / "b.sw"), tst::read_file(d / "in.sw"));
}

// The telephony job: 48 kHz stereo WAV to 8 kHz mono u-law au in one run,
// the channel converter first and the rate converter after it, each
// reported; the same as the two runs through a pipe, and read back by
// libsndfile as what it says it is.
TEST(ChainJobsPython, TelephonyInOneRun) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(even_signal(9000, 2, 11)));
    auto r = sh(d, "$T -t sw -r 48000 -c 2 in.sw in.wav");
    ASSERT_EQ(r.status, 0) << r.err;

    r = tst::tep({d / "in.wav", "-r", "8000", "-c", "1", "-b", "-U", d / "out.au"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = tst::tep({"-V", d / "in.wav", "-r", "8000", "-c", "1", "-b", "-U", d / "v.au"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Changing 2 input channels to 1 output channels with 'avg' effect\n\n"
                         "Changing sample rate 48000 to rate 8000 via noisy 'rate' effect\n\n"
                         "Effect chain: avg : rate\n"),
              std::string::npos)
        << r.err;

    r = sh(d, "$T in.wav -c 1 -t sw - | $T -t sw -r 48000 -c 1 - -r 8000 -b -U ref.au");
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = tst::read_with_soundfile(d / "out.au");
    auto want = tst::read_with_soundfile(d / "ref.au");
    ASSERT_EQ(got.run.status, 0) << got.run.err;
    EXPECT_EQ(got.head, "8000 (1499,)");
    EXPECT_EQ(got.values, want.values);
    auto info = tst::python("import soundfile as sf\ni = sf.info('" + d / "out.au" +
                            "')\nprint(i.format, i.subtype)");
    EXPECT_EQ(info.out, "AU ULAW\n");
}

// Speech recognition wants 16 kHz mono: with the converters inserted, and
// with a high-pass filter and the band-limited resampler named (the channel
// converter goes in front of them, so they filter one channel, not two).
TEST(ChainJobs, SpeechRecognition) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(even_signal(8000, 2, 12)));
    auto r = sh(d, "$T -t sw -r 44100 -c 2 in.sw in.wav");
    ASSERT_EQ(r.status, 0) << r.err;

    r = tst::tep({d / "in.wav", "-r", "16000", "-c", "1", "-t", "sw", d / "plain.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = sh(d, "$T in.wav -c 1 -t sw - | $T -t sw -r 44100 -c 1 - -r 16000 -t sw ref1.sw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sw(d / "plain.sw"), read_sw(d / "ref1.sw"));

    r = tst::tep({"-V", d / "in.wav", "-r", "16000", "-c", "1", "-t", "sw", d / "named.sw", "highp",
                  "80", ":", "resample"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Changing 2 input channels to 1 output channels with 'avg' effect\n\n"
                         "Effect chain: avg : highp 80 : resample\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("noisy 'rate'"), std::string::npos) << r.err;
    // Through pipes the high-passed samples are cut to 16 bits before the
    // resampler; in one run they are not, so the two agree within a unit
    // or two of the last bit, frame for frame.
    r = sh(d, "$T in.wav -c 1 -t sw - | $T -t sw -r 44100 -c 1 - -t sw - highp 80 | "
              "$T -t sw -r 44100 -c 1 - -r 16000 -t sw ref2.sw resample");
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = read_sw(d / "named.sw"), want = read_sw(d / "ref2.sw");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.size(), 8000u * 16000 / 44100 + 1);
    EXPECT_LE(max_difference(got, want), 2);
}

// Mono to stereo for a CD-R track: the channel converter repeats the one
// channel; numpy gives the bytes at the CD rate, and the rate-converted
// job equals the rate conversion alone followed by the channel conversion.
TEST(ChainJobsPython, MonoToStereoForCdr) {
    tst::tempdir d;
    auto mono = tst::test_signal(5000, 1, 13);
    tst::write_file(d / "m44.sw", tst::s16le(mono));
    tst::write_file(d / "m22.sw", tst::s16le(mono));
    auto r = sh(d, "$T -t sw -r 44100 m44.sw m44.wav && $T -t sw -r 22050 m22.sw m22.wav");
    ASSERT_EQ(r.status, 0) << r.err;

    r = tst::tep({d / "m44.wav", d / "a.cdr"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto py = tst::python("import numpy as np\n"
                          "m = np.fromfile('" +
                          d / "m44.sw" +
                          "', dtype='<i2')\n"
                          "want = np.repeat(m, 2).astype('<i2').tobytes()\n"
                          "got = open('" +
                          d / "a.cdr" +
                          "', 'rb').read()\n"
                          "pad = -len(want) % 2352\n"
                          "print(got == want + bytes(pad), len(got) % 2352)\n");
    EXPECT_EQ(py.out, "True 0\n") << py.err;

    r = tst::tep({"-V", d / "m22.wav", d / "b.cdr"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Channels are added after the rate conversion, on one channel.
    EXPECT_NE(r.err.find("\nEffect chain: rate : avg\n"), std::string::npos) << r.err;
    r = sh(d, "$T m22.wav -r 44100 -t sw - | $T -t sw -r 44100 - ref.cdr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "b.cdr"), tst::read_file(d / "ref.cdr"));
    EXPECT_GT(tst::read_file(d / "b.cdr").size(), 4u * 9900);
}

// 5.1 to stereo: ITU-R BS.775 in exact integers, as numpy computes it from
// the WAV file Python's wave module wrote, read back by libsndfile; the
// named converter and the inserted one agree, and -l is ignored.
TEST(ChainJobsPython, FiveOneToStereo) {
    tst::tempdir d;
    auto six = tst::test_signal(4000, 6, 14);
    // Full scale on every channel, both ways, in the first two frames.
    std::fill(six.begin(), six.begin() + 6, int16_t{32767});
    std::fill(six.begin() + 6, six.begin() + 12, int16_t{-32768});
    tst::write_file(d / "six.sw", tst::s16le(six));
    auto py = tst::python("import wave\nw = wave.open('" + d / "six.wav" +
                          "', 'wb')\nw.setnchannels(6)\nw.setsampwidth(2)\nw.setframerate(48000)\n"
                          "w.writeframes(open('" +
                          d / "six.sw" + "', 'rb').read())\nw.close()\n");
    ASSERT_EQ(py.status, 0) << py.err;
    auto r = tst::tep({d / "six.wav", "-c", "2", d / "two.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({d / "six.wav", "-c", "2", d / "named.wav", "avg", "-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "named.wav"), tst::read_file(d / "two.wav"));

    py = tst::python("import numpy as np, soundfile as sf\n"
                     "x = np.fromfile('" +
                     d / "six.sw" +
                     "', dtype='<i2').astype(np.int64).reshape(-1, 6) << 16\n"
                     "def mix(f, c, s):\n"
                     "    n = 1000 * f + 707 * c + 707 * s\n"
                     "    q = np.abs(n) // 2414 * np.sign(n)\n" // toward zero
                     "    return (q >> 16).astype(np.int16)\n"  // a 16-bit file keeps the top
                     "want = np.stack([mix(x[:, 0], x[:, 2], x[:, 4]),"
                     " mix(x[:, 1], x[:, 2], x[:, 5])], axis=1)\n"
                     "got, rate = sf.read('" +
                     d / "two.wav" +
                     "', dtype='int16')\n"
                     "print(rate, got.shape, np.array_equal(got, want), got[0], got[1])\n");
    EXPECT_EQ(py.out, "48000 (4000, 2) True [32767 32767] [-32768 -32768]\n") << py.err;
}

// The drains: each effect's tail flows through the effects after it, which
// then drain in turn, in any order of reverse, echo and resample.  Checked
// against the same effects run one per process through pipes: equal
// lengths (the whole sound, tails included), and equal samples within the
// unit or two that the 16-bit pipes cut from the intermediate results.
TEST(ChainDrain, ThroughTwoAndThreeEffects) {
    tst::tempdir d;
    auto mono = tst::test_signal(4000, 1, 15);
    tst::write_file(d / "in.sw", tst::s16le(mono));
    const std::vector<std::string> effects[] = {{"reverse"}, {"echo", "0.3", "0.4"}, {"resample"}};
    std::vector<std::vector<int>> orders;
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            if (b == a) continue;
            orders.push_back({a, b});
            orders.push_back({a, b, 3 - a - b});
        }
    for (const auto& order : orders) {
        std::vector<std::string> args{"-t", "sw", "-r", "8000",  d / "in.sw",
                                      "-t", "sw", "-r", "11025", d / "chain.sw"};
        std::string pipeline = "$T -t sw -r 8000 in.sw";
        std::string name;
        int32_t rate = 8000;
        bool resampled = false;
        for (size_t i = 0; i < order.size(); i++) {
            const auto& e = effects[order[i]];
            if (i > 0) args.push_back(":");
            args.insert(args.end(), e.begin(), e.end());
            std::string words;
            for (const auto& w : e) words += " " + w;
            name += (i ? " :" : "") + words;
            if (i > 0) pipeline += " | $T -t sw -r " + std::to_string(rate) + " -";
            if (e[0] == "resample") {
                rate = 11025;
                resampled = true;
            }
            pipeline += " -t sw -r " + std::to_string(rate) + " " +
                        (i + 1 == order.size() ? "pipe.sw" : "-") + words;
        }
        if (!resampled) {
            // Without the resampler the chain's output is at 8000 Hz.
            args[8] = "8000";
        }
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
        r = sh(d, pipeline);
        ASSERT_EQ(r.status, 0) << pipeline << "\n" << r.err;
        auto got = read_sw(d / "chain.sw"), want = read_sw(d / "pipe.sw");
        EXPECT_EQ(got.size(), want.size()) << name;
        // At least the sound and the 0.3 s echo tail, at the output's rate.
        size_t least = (4000 + (order.size() == 3 || order[0] == 1 || order[1] == 1 ? 2400 : 0)) *
                       (resampled ? 11025 : 8000) / 8000;
        EXPECT_GE(got.size(), least) << name;
        EXPECT_LE(max_difference(got, want), 2) << name;
    }
}

// Without a resampler the pipes lose nothing when the effects keep 16-bit
// values (reverse) or come last: the whole sound, sample for sample.
TEST(ChainDrain, ExactWhereThePipeLosesNothing) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(3000, 2, 16)));
    for (auto order : {std::pair{"reverse", "echo 0.3 0.4"},
                       {"reverse", "vibro 5 0.5"},
                       {"reverse", "reverse"}}) {
        std::string chain = std::string(order.first) + " : " + order.second;
        auto r = sh(d, "$T -t sw -r 8000 -c 2 in.sw -t sw chain.sw " + chain +
                           " && $T -t sw -r 8000 -c 2 in.sw -t sw - " + order.first +
                           " | $T -t sw -r 8000 -c 2 - -t sw pipe.sw " + order.second);
        ASSERT_EQ(r.status, 0) << chain << "\n" << r.err;
        EXPECT_EQ(tst::read_file(d / "chain.sw"), tst::read_file(d / "pipe.sw")) << chain;
    }
    EXPECT_EQ(tst::read_file(d / "chain.sw"), tst::read_file(d / "in.sw"));

    // Three channels: a block of 512 samples ends inside a frame, so each
    // effect leaves the start of a frame to be offered again with the next
    // samples.
    tst::write_file(d / "in3.sw", tst::s16le(tst::test_signal(3001, 3, 19)));
    auto r = sh(d, "$T -t sw -r 8000 -c 3 in3.sw -t sw chain3.sw reverse : vibro 5 0.5 : reverse"
                   " && $T -t sw -r 8000 -c 3 in3.sw -t sw - reverse | $T -t sw -r 8000 -c 3 - -t "
                   "sw - vibro 5 0.5 | $T -t sw -r 8000 -c 3 - -t sw pipe3.sw reverse");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "chain3.sw").size(), 2u * 3 * 3001);
    EXPECT_EQ(tst::read_file(d / "chain3.sw"), tst::read_file(d / "pipe3.sw"));
}

// Each channel of a chain is what the chain gives that channel alone as a
// mono file.
TEST(Chain, EachChannelAsAMonoFile) {
    tst::tempdir d;
    auto st = tst::test_signal(5000, 2, 17);
    std::vector<int16_t> left, right;
    for (size_t i = 0; i < st.size(); i += 2) {
        left.push_back(st[i]);
        right.push_back(st[i + 1]);
    }
    tst::write_file(d / "st.sw", tst::s16le(st));
    tst::write_file(d / "l.sw", tst::s16le(left));
    tst::write_file(d / "r.sw", tst::s16le(right));
    const std::string chain = "highp 300 : lowp 2000 : echo 0.05 0.5";
    auto r = sh(d, "$T -t sw -r 8000 -c 2 st.sw -t sw st.out.sw " + chain + " && " +
                       "$T -t sw -r 8000 l.sw -t sw l.out.sw " + chain + " && " +
                       "$T -t sw -r 8000 r.sw -t sw r.out.sw " + chain);
    ASSERT_EQ(r.status, 0) << r.err;
    auto both = read_sw(d / "st.out.sw");
    const std::vector<int16_t> alone[] = {read_sw(d / "l.out.sw"), read_sw(d / "r.out.sw")};
    // The echo's tail runs until every channel is silent: a channel whose
    // own tail ends sooner goes on in silence.
    size_t frames = std::max(alone[0].size(), alone[1].size());
    EXPECT_GT(frames, 5000u);
    ASSERT_EQ(both.size(), 2 * frames);
    for (int c = 0; c < 2; c++) {
        std::vector<int16_t> channel;
        for (size_t i = 0; i < frames; i++) channel.push_back(both[2 * i + c]);
        std::vector<int16_t> want = alone[c];
        want.resize(frames, 0);
        EXPECT_EQ(channel, want) << "channel " << c;
    }
}

// Without an output file every tail but the last effect's still flows on:
// stat after echo counts the echo's tail, as it does reading the echoed
// samples from a pipe.
TEST(ChainDrain, WithoutOutputTheLaterEffectsSeeTheTail) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(3000, 1, 18)));
    auto one = sh(d, "$T -t sw -r 8000 in.sw -e reverse : echo 0.2 0.5 : stat");
    ASSERT_EQ(one.status, 0) << one.err;
    auto two = sh(d, "$T -t sw -r 8000 in.sw -t sw - reverse | $T -t sw -r 8000 - -t sw - echo "
                     "0.2 0.5 | $T -t sw -r 8000 - -e stat");
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(one.err.find("Maximum amplitude:"), std::string::npos) << one.err;
    EXPECT_EQ(one.err, two.err);
}

// The rate converter the driver inserts goes at the end of a chain given
// with ':': the chain equals its effects piped into a rate conversion, and
// not a rate conversion piped into the effects (which gives other samples
// here: the signal is reversed before its rate is changed).
TEST(Chain, InsertedRateConverterComesLast) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(3000, 1, 21)));
    auto r = tst::tep({"-V", "-t", "sw", "-r", "8000", d / "in.sw", "-r", "11025", "-t", "sw",
                       d / "out.sw", "reverse", ":", "stat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nEffect chain: reverse : stat : rate\n"), std::string::npos) << r.err;
    r = sh(d, "$T -t sw -r 8000 in.sw -t sw - reverse | "
              "$T -t sw -r 8000 - -r 11025 -t sw effects_first.sw");
    ASSERT_EQ(r.status, 0) << r.err;
    r = sh(d, "$T -t sw -r 8000 in.sw -r 11025 -t sw - | "
              "$T -t sw -r 11025 - -t sw rate_first.sw reverse");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = read_sw(d / "out.sw");
    EXPECT_GT(got.size(), 4000u);
    EXPECT_TRUE(got == read_sw(d / "effects_first.sw"));
    EXPECT_FALSE(got == read_sw(d / "rate_first.sw"));
}

} // namespace
