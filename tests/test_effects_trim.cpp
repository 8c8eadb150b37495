// The trim effect: against a model written from its definition (the frames
// from the start to the end position, each counted from the start or back
// from the end), through the library's block loop with reads and rooms that
// cut frames anywhere and through the built program; its queue in memory
// and in the temporary file; the early stop on an endless pipe; and every
// refusal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "effect_harness.h"

namespace {

using fx::effect;

// One set of positions, as words and as what they mean in frames.
enum class end_kind { none, length, at };
struct trim_case {
    std::vector<std::string> args;
    int64_t start;
    bool start_back; // counted back from the end
    end_kind end = end_kind::none;
    int64_t end_value = 0;
    bool end_back = false;
};

// The model: the samples of frames [start, end) of `in` (whole frames of
// `channels`), each position turned from the end into a frame, the start
// and end held to the sound.
std::vector<sample> trimmed(const std::vector<sample>& in, int channels, const trim_case& c) {
    const int64_t frames = static_cast<int64_t>(in.size()) / channels;
    int64_t start = c.start_back ? frames - c.start : c.start;
    start = std::clamp<int64_t>(start, 0, frames);
    int64_t end = frames;
    if (c.end == end_kind::length) end = start + c.end_value;
    if (c.end == end_kind::at) end = c.end_back ? frames - c.end_value : c.end_value;
    end = std::clamp<int64_t>(end, start, frames);
    return {in.begin() + start * channels, in.begin() + end * channels};
}

// Distinct 32-bit samples (lower bits set), `count` of them.
std::vector<sample> numbered(size_t count, uint32_t seed = 1) {
    std::vector<sample> v(count);
    for (size_t i = 0; i < count; i++)
        v[i] = static_cast<sample>(static_cast<uint32_t>(i + seed) * 2654435761u);
    return v;
}

// Positions around the driver's block of 512 samples and its multiples, in
// frames and in time (8000 Hz: 0.05 s is 400 frames), from either side.
const trim_case CASES[] = {
    {{"0"}, 0, false},
    {{"1s"}, 1, false},
    {{"511s"}, 511, false},
    {{"512s"}, 512, false},
    {{"513s"}, 513, false},
    {{"5000s"}, 5000, false},
    {{"0.05"}, 400, false},
    {{"100s", "412s"}, 100, false, end_kind::length, 412},
    {{"0", "512s"}, 0, false, end_kind::length, 512},
    {{"0", "0"}, 0, false, end_kind::length, 0},
    {{"100s", "=612s"}, 100, false, end_kind::at, 612},
    {{"512s", "=512s"}, 512, false, end_kind::at, 512},
    {{"1s", "=1025s"}, 1, false, end_kind::at, 1025},
    {{"0:00.01", "0.1"}, 80, false, end_kind::length, 800},
    {{"-0"}, 0, true},
    {{"-1s"}, 1, true},
    {{"-511s"}, 511, true},
    {{"-512s"}, 512, true},
    {{"-513s"}, 513, true},
    {{"-5000s"}, 5000, true},
    {{"-0.05"}, 400, true},
    {{"-100s", "50s"}, 100, true, end_kind::length, 50},
    {{"-100s", "500s"}, 100, true, end_kind::length, 500},
    {{"-100s", "=-30s"}, 100, true, end_kind::at, 30, true},
    {{"-600s", "=-600s"}, 600, true, end_kind::at, 600, true},
    {{"-700s", "=300s"}, 700, true, end_kind::at, 300},
    {{"-700s", "=5000s"}, 700, true, end_kind::at, 5000},
    {{"100s", "=-100s"}, 100, false, end_kind::at, 100, true},
    {{"0", "=-512s"}, 0, false, end_kind::at, 512, true},
    {{"0", "=-1s"}, 0, false, end_kind::at, 1, true},
    {{"0", "=-0"}, 0, false, end_kind::at, 0, true},
    {{"700s", "=-10s"}, 700, false, end_kind::at, 10, true},
    {{"3s", "=-0.01"}, 3, false, end_kind::at, 80, true},
};

// Every case at 1, 2 and 6 channels, on sounds of lengths around the block
// and its multiples (and empty), with reads and rooms that cut frames.
TEST(Trim, MatchesTheModelAtBlockEdges) {
    struct split {
        std::vector<int> reads, rooms;
    };
    const split splits[] = {{{512}, {512}}, {{1}, {512}}, {{7, 300, 511}, {512, 5}}};
    for (int channels : {1, 2, 6})
        for (size_t frames : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513},
                              size_t{1024}, size_t{1537}}) {
            const std::vector<sample> in = numbered(frames * static_cast<size_t>(channels));
            const signalspec sig = fx::spec(8000, static_cast<int16_t>(channels));
            for (const trim_case& c : CASES) {
                const std::vector<sample> want = trimmed(in, channels, c);
                for (const split& s : splits) {
                    std::vector<sample> got =
                        fx::run_blocks(trim_effect, c.args, in, s.reads, s.rooms, sig, sig);
                    ASSERT_TRUE(got == want)
                        << fx::joined(c.args) << ", " << channels << " channels, " << frames
                        << " frames, reads " << s.reads[0] << ": " << got.size() << " samples, "
                        << want.size() << " wanted, first difference at "
                        << fx::first_difference(got, want);
                }
            }
        }
}

// A tail or delay longer than the 4 MiB window lives in the temporary file:
// the window is written back and read again as the queue turns, and the
// drain reads it across the window's edges.  Exact on every sample.
TEST(Trim, LongQueuesGoThroughTheTemporaryFile) {
    constexpr int64_t WINDOW = 1 << 20; // samples
    const struct {
        int channels;
        size_t frames;
        trim_case c;
    } cases[] = {
        // A tail of the window and a bit, the input turning it twice.
        {1, 2500000, {{"-1100000s"}, 1100000, true}},
        // Exactly the window (with its extra frame just past it).
        {1, 2 * WINDOW + 7, {{"-1048576s"}, WINDOW, true}},
        {2, 1300000, {{"-600000s", "=-1000s"}, 600000, true, end_kind::at, 1000, true}},
        {2, 1300000, {{"-600000s", "300001s"}, 600000, true, end_kind::length, 300001}},
        // The sound shorter than the tail: all of it, from the file.
        {1, 1500000, {{"-2000000s"}, 2000000, true}},
        // A delay through the file.
        {1, 2600000, {{"1000s", "=-1100000s"}, 1000, false, end_kind::at, 1100000, true}},
        {6, 500000, {{"3s", "=-200000s"}, 3, false, end_kind::at, 200000, true}},
    };
    tst::tempdir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    for (const auto& k : cases) {
        const std::vector<sample> in = numbered(k.frames * static_cast<size_t>(k.channels), 7);
        const signalspec sig = fx::spec(8000, static_cast<int16_t>(k.channels));
        const int32_t block = BLOCKLEN - BLOCKLEN % k.channels;
        std::vector<sample> got =
            fx::run_blocks(trim_effect, k.c.args, in, {block, 7}, {block, 100}, sig, sig);
        const std::vector<sample> want = trimmed(in, k.channels, k.c);
        EXPECT_EQ(got.size(), want.size()) << fx::joined(k.c.args);
        EXPECT_TRUE(got == want) << fx::joined(k.c.args) << ": first difference at "
                                 << fx::first_difference(got, want);
        EXPECT_TRUE(tmp.list().empty());
    }
    unsetenv("TMPDIR");
}

// A flow call may end inside a frame: the channels keep their places, and
// a partial frame at the end of the sound follows the frame before it.
TEST(Trim, PartialFramesKeepTheChannels) {
    // 3 channels, 10 whole frames and 2 samples of an eleventh.
    const std::vector<sample> in = numbered(32);
    const signalspec sig = fx::spec(8000, 3);
    auto samples = [&](size_t from, size_t to) {
        return std::vector<sample>(in.begin() + static_cast<ptrdiff_t>(from),
                                   in.begin() + static_cast<ptrdiff_t>(to));
    };
    const struct {
        std::vector<std::string> args;
        std::vector<sample> want;
    } cases[] = {
        {{"2s", "3s"}, samples(6, 15)},
        {{"8s"}, samples(24, 32)},  // to the end, the partial frame too
        {{"-2s"}, samples(24, 32)}, // from the last whole frame back
        {{"-2s", "1s"}, samples(24, 27)},
        {{"0", "=-1s"}, samples(0, 27)}, // the partial frame goes with the end cut
        {{"-3s", "=-1s"}, samples(21, 27)},
    };
    for (const auto& c : cases)
        for (int read : {1, 2, 4, 32}) {
            EXPECT_EQ(fx::run_blocks(trim_effect, c.args, in, {read}, {BLOCKLEN, 2}, sig, sig),
                      c.want)
                << fx::joined(c.args) << ", reads of " << read;
        }
}

// Trim with positions from the start stops asking at the end of its part:
// the rest of a flow call is taken and nothing more is made.
TEST(Trim, SaysWhenItWantsNoMoreInput) {
    effect fx(trim_effect, {"2s", "3s"});
    int32_t used;
    EXPECT_EQ(fx.flow({1, 2, 3}, used), (std::vector<sample>{3}));
    EXPECT_EQ(used, 3);
    EXPECT_FALSE(fx.e.finished);
    EXPECT_EQ(fx.flow({4, 5, 6, 7}, used), (std::vector<sample>{4, 5}));
    EXPECT_EQ(used, 4);
    EXPECT_TRUE(fx.e.finished);
    // From the end it must see the end.
    effect tail(trim_effect, {"-1s"});
    EXPECT_EQ(tail.flow({1, 2, 3}, used), (std::vector<sample>{}));
    EXPECT_EQ(used, 3);
    EXPECT_FALSE(tail.e.finished);
    EXPECT_EQ(tail.drain(), (std::vector<sample>{3}));
    // Nothing to keep: done at the first call.
    effect none(trim_effect, {"5s", "0"});
    EXPECT_EQ(none.flow({1, 2}, used), (std::vector<sample>{}));
    EXPECT_TRUE(none.e.finished);
}

// Positions huge enough to overflow a sample count are held at the largest.
TEST(Trim, HugePositions) {
    const std::vector<sample> in = numbered(3000);
    EXPECT_EQ(fx::run_blocks(trim_effect, {"999999999999s"}, in), std::vector<sample>{});
    EXPECT_EQ(fx::run_blocks(trim_effect, {"10s", "999999999999s"}, in),
              std::vector<sample>(in.begin() + 10, in.end()));
    EXPECT_EQ(fx::run_blocks(trim_effect, {"999999999999.999999999", "999999999999"}, in),
              std::vector<sample>{});
    EXPECT_EQ(fx::run_blocks(trim_effect, {"-999999999999"}, in), in);
    EXPECT_EQ(fx::run_blocks(trim_effect, {"0", "=-999999999999"}, in), std::vector<sample>{});
    // Frames of 600 samples at the highest rate: the count of samples
    // would pass 64 bits.
    const signalspec wide = fx::spec(768000, 600);
    EXPECT_EQ(fx::run_blocks(trim_effect, {"1s", "=999999999999"}, in, {BLOCKLEN}, {BLOCKLEN}, wide,
                             wide),
              std::vector<sample>(in.begin() + 600, in.end()));
    EXPECT_EQ(fx::run_blocks(trim_effect, {"-999999999999", "999999999999"}, in, {BLOCKLEN},
                             {BLOCKLEN}, wide, wide),
              in);
    EXPECT_EQ(fx::run_blocks(trim_effect, {"0", "=-999999999999"}, in, {BLOCKLEN}, {BLOCKLEN}, wide,
                             wide),
              std::vector<sample>{});
}

// ------------------------------------------------------------ the program

// The program on a 16-bit file, each channel alone as a mono file and all
// together: the same frames are kept of every channel.
TEST(TrimProgram, EachChannelAsItsOwnMonoFile) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"trim", "0.1", "0.05"},
                                                  {"trim", "-0.1"},
                                                  {"trim", "513s", "=-0.01"},
                                                  {"trim", "-1000s", "=-487s"}})
        for (int channels : {2, 6}) {
            fx::apart_runs r =
                fx::run_together_and_apart(fx::channel_signals(channels, 3001), words);
            EXPECT_EQ(r.together, fx::interleave(r.alone)) << fx::joined(words);
            EXPECT_FALSE(r.alone[0].empty());
        }
}

// From a pipe to a pipe, every way of working, and one line with -V.
TEST(TrimProgram, FromAPipeWithItsReport) {
    std::vector<int16_t> in(5000);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(i * 7 - 17000);
    auto frames = [&](size_t from, size_t to) {
        return tst::s16le(std::vector<int16_t>(in.begin() + static_cast<ptrdiff_t>(from),
                                               in.begin() + static_cast<ptrdiff_t>(to)));
    };
    const struct {
        std::vector<std::string> args;
        std::string want, report;
    } cases[] = {
        {{"0.1", "0.05"}, frames(800, 1200), "trim: keeping frames 800 to 1200 (400 frames)"},
        {{"0.5"}, frames(4000, 5000), "trim: keeping frames 4000 to the end"},
        {{"1000s", "=2000s"},
         frames(1000, 2000),
         "trim: keeping frames 1000 to 2000 (1000 frames)"},
        {{"-0.1"}, frames(4200, 5000), "trim: keeping frames end-800 to the end (800 frames)"},
        {{"-0.1", "100s"},
         frames(4200, 4300),
         "trim: keeping frames end-800 to end-700 (100 frames)"},
        {{"-1000s", "=-10s"},
         frames(4000, 4990),
         "trim: keeping frames end-1000 to end-10 (990 frames)"},
        {{"-1000s", "=4100s"}, frames(4000, 4100), "trim: keeping frames end-1000 to 4100"},
        {{"10s", "=-0.5"}, frames(10, 1000), "trim: keeping frames 10 to end-4000"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-V", "-r", "8000", "-t", "sw",
                                         "-",  "-t", "sw",   "-",  "trim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tst::run_result r = tst::tep(args, tst::s16le(in));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == c.want) << fx::joined(c.args);
        // The line comes once, after the files' reports.
        const std::string line = c.report + "\n";
        EXPECT_EQ(r.err.find("trim:"), r.err.size() - line.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), line.size())), line);
    }
}

// Every refusal: the message alone on standard error, status 2, no output.
TEST(TrimProgram, RefusesItsArguments) {
    const std::string forms = " is not a position (seconds, [[hh:]mm:]ss[.frac] or frames with s)";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Usage: trim start [length|=end]"},
        {{"1", "2", "3"}, "Usage: trim start [length|=end]"},
        {{"1:6x"}, "trim: '1:6x'" + forms},
        {{""}, "trim: ''" + forms},
        {{"1:60"}, "trim: '1:60'" + forms},
        {{"--1"}, "trim: '--1'" + forms},
        {{"1.5s"}, "trim: '1.5s'" + forms},
        {{"1", "=x"}, "trim: '=x'" + forms},
        {{"1", "="}, "trim: '='" + forms},
        {{"1", "=--2"}, "trim: '=--2'" + forms},
        {{"1", "2x"}, "trim: '2x'" + forms},
        {{"1", "-2"}, "trim: the length '-2' cannot count from the end (an end is written =-2)"},
        {{"5", "=3"}, "trim: the end '=3' comes before the start '5'"},
        {{"5", "=4.9999"}, "trim: the end '=4.9999' comes before the start '5'"},
        {{"-3", "=-5"}, "trim: the end '=-5' comes before the start '-3'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"trim"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        fx::expect_program_refuses(words, c.message);
    }
}

// The temporary file: made only for a queue longer than the window, in
// TMPDIR, gone at the end; a directory it cannot be made in is named.
TEST(TrimProgram, TemporaryFile) {
    tst::tempdir d, tmp;
    const std::string in = d / "in.sw", out = d / "out.sw";
    // 1.2 M frames of which the last 1.1 M are kept: more than the window.
    std::vector<int16_t> sound(1200000);
    for (size_t i = 0; i < sound.size(); i++) sound[i] = static_cast<int16_t>(i * 13);
    tst::write_file(in, tst::s16le(sound));
    auto run = [&](const std::string& tmpdir, const std::vector<std::string>& words) {
        std::vector<std::string> argv = {
            "env", "TMPDIR=" + tmpdir, TEP_BINARY, "-r", "8000", "-t", "sw", in, "-t", "sw", out};
        argv.insert(argv.end(), words.begin(), words.end());
        return tst::run(argv);
    };
    tst::run_result r = run(tmp.path(), {"trim", "-1100000s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::from_s16le(tst::read_file(out)) ==
                std::vector<int16_t>(sound.begin() + 100000, sound.end()));
    EXPECT_TRUE(tmp.list().empty());
    // A short tail needs no file: a missing directory does not matter.
    r = run(d / "missing", {"trim", "-1000s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::from_s16le(tst::read_file(out)) ==
                std::vector<int16_t>(sound.end() - 1000, sound.end()));
    std::remove(out.c_str());
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"trim", "-1100000s"}, {"trim", "0", "=-1100000s"}}) {
        r = run(d / "missing", words);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trim: can't create temporary file in " + d / "missing" +
                             ": No such file or directory\n");
        EXPECT_FALSE(tst::file_exists(out));
    }
}

// A temporary directory on a small file system of its own (root only):
// the write that fills it is named with the system's reason, and nothing
// is left, neither there nor as output.
TEST(TrimProgram, TemporaryFileOnAFullDisk) {
    tst::tempdir d, full;
    if (geteuid() != 0 || mount("tmpfs", full.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no file system of our own to fill (needs root)";
    std::vector<int16_t> sound(3000000, 1234);
    tst::write_file(d / "in.sw", tst::s16le(sound));
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"trim", "-1100000s"}, {"trim", "1s", "=-1100000s"}}) {
        std::vector<std::string> argv = {"env",       "TMPDIR=" + full.path(),
                                         TEP_BINARY,  "-r",
                                         "8000",      "-t",
                                         "sw",        d / "in.sw",
                                         "-t",        "sw",
                                         d / "out.sw"};
        argv.insert(argv.end(), words.begin(), words.end());
        tst::run_result r = tst::run(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trim: write error on temporary file in " + full.path() +
                             ": No space left on device\n");
        EXPECT_FALSE(tst::file_exists(d / "out.sw"));
        EXPECT_TRUE(full.list().empty());
    }
    umount2(full.path().c_str(), MNT_DETACH);
}

// Positions from the start stop the reading: an endless writer sees its
// pipe closed (and says so with status 3), and the output holds exactly
// the frames asked for, from the effect alone or in a chain whose effects
// after trim are drained as usual and whose effects before it are fed no
// more.
TEST(TrimProgram, StopsReadingAnEndlessPipe) {
    tst::tempdir d;
    // 16-bit samples counting up from 0 (wrapping), in blocks of 4096,
    // until the pipe closes: status 3; status 0 after 20 MB without that.
    const std::string writer =
        "import sys, struct\n"
        "n = 0\n"
        "try:\n"
        "    for _ in range(2500):\n"
        "        sys.stdout.buffer.write(struct.pack('<4096H', *((n + i) % 65536 for i in "
        "range(4096))))\n"
        "        n += 4096\n"
        "    sys.stdout.buffer.flush()\n"
        "except BrokenPipeError:\n"
        "    sys.exit(3)\n";
    tst::write_file(d / "writer.py", writer);
    auto counting = [](size_t from, size_t to) {
        std::vector<int16_t> v;
        for (size_t i = from; i < to; i++) v.push_back(static_cast<int16_t>(i % 65536));
        return v;
    };
    const struct {
        std::string chain;
        std::vector<int16_t> want;
    } cases[] = {
        {"trim 0 100s", counting(0, 100)},
        {"trim 70000s =70100s", counting(70000, 70100)},
        {"trim 1s 0", {}},
        // Stereo frames: 10 frames from frame 3.
        {"-c 2 trim 3s 10s", counting(6, 26)},
        {"trim 0 100s : reverse",
         [&] {
             auto v = counting(0, 100);
             std::reverse(v.begin(), v.end());
             return v;
         }()},
        {"trim 0 1000s : pad 2s 1s",
         [&] {
             auto v = counting(0, 1000);
             v.insert(v.begin(), 2, 0);
             v.push_back(0);
             return v;
         }()},
        // An effect before trim is no longer fed (nor drained).
        {"pad 5s : trim 0 10s",
         [&] {
             auto v = counting(0, 5);
             v.insert(v.begin(), 5, 0);
             return v;
         }()},
        {"lowp 4000 : trim 100s 10s : reverse",
         [&] {
             auto v = counting(100, 110);
             std::reverse(v.begin(), v.end());
             return v;
         }()},
    };
    for (const auto& c : cases) {
        std::string opts = "-r 8000", effects = c.chain;
        if (effects.rfind("-c 2 ", 0) == 0) {
            opts += " -c 2";
            effects = effects.substr(5);
        }
        const std::string script = "python3 " + d / "writer.py" + " | " + TEP_BINARY + " " + opts +
                                   " -t sw - -t sw " + d / "out.sw" + " " + effects +
                                   "; echo \"${PIPESTATUS[0]} ${PIPESTATUS[1]}\"";
        tst::run_result r = tst::run({"bash", "-c", script});
        EXPECT_EQ(r.out, "3 0\n") << c.chain << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.chain;
        EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), c.want) << c.chain;
    }
}

// A type whose reader checks at the end that all its data was read (HCOM
// counts its bytes and sums them) is not held to that when the reading
// stops early.
TEST(TrimProgram, EarlyStopSkipsTheEndOfDataChecks) {
    tst::tempdir d;
    std::vector<int16_t> sound(20000);
    for (size_t i = 0; i < sound.size(); i++) sound[i] = static_cast<int16_t>((i % 200) << 8);
    tst::write_file(d / "in.sw", tst::s16le(sound));
    tst::run_result r =
        tst::tep({"-r", "11025", "-t", "sw", d / "in.sw", "-t", "hcom", d / "x.hcom"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({"-t", "hcom", d / "x.hcom", "-t", "sb", d / "all.sb"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({"-t", "hcom", d / "x.hcom", "-t", "sb", d / "part.sb", "trim", "100s", "50s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tst::read_file(d / "part.sb"), tst::read_file(d / "all.sb").substr(100, 50));
}

} // namespace
