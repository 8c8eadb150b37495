// The fade effect: every curve against a model written from the definition
// in Python (numpy), at 1, 2 and 6 channels, with stops from the start and
// from the end, through the table row at any call sizes and through the
// built program (pipes, the held-back tail in memory and in its temporary
// file, messages).
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "effect_harness.h"

namespace {

using fx::effect;
using fx::from_s32le;
using fx::s32le;
using fx::spec;

// `frames` frames of `channels` channels using all 32 bits, the extremes
// included.
std::vector<sample> busy(size_t frames, int channels, uint32_t seed) {
    std::vector<sample> v(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < v.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<sample>(seed);
    }
    if (!v.empty()) v[0] = INT32_MIN;
    if (v.size() > 7) v[7] = INT32_MAX;
    return v;
}

// The definition, independent of the program: frame k of a fade in of IN
// frames has curve(k / IN); with a stop S (from the start, or the length
// less BACK, at least 0) the frames from S on are gone and frame k has
// curve((S - k) / OUT) within the OUT frames before S; the gains multiply;
// a sample becomes round(value * gain), halves away from zero.  The curves
// come from Python's math module (the C library's functions), applied with
// numpy.  Reads lines "file shape channels IN STOP-KIND STOP OUT" (kind n:
// none, s: from the start, e: from the end) and writes file.want beside
// each file of signed 32-bit samples.
const char* const MODEL = R"(
import math, sys
import numpy as np

def curve(shape, x):
    if shape == 't': return x
    if shape == 'q': return math.sin(math.pi / 2 * x)
    if shape == 'h': return (1 - math.cos(math.pi * x)) / 2
    if shape == 'l': return 0.0 if x == 0 else 10.0 ** (-5 * (1 - x))
    if shape == 'p': return 1 - (1 - x) * (1 - x)
    raise ValueError(shape)

for line in sys.stdin:
    name, shape, ch, fin, kind, stop, fout = line.split()
    ch, fin, stop, fout = int(ch), int(fin), int(stop), int(fout)
    x = np.fromfile(name, dtype='<i4').astype(np.float64)
    total = len(x) // ch
    x = x[:total * ch].reshape(total, ch)
    if kind == 'n': stop = None
    elif kind == 'e': stop = max(0, total - stop)
    kept = total if stop is None else min(total, stop)
    g = np.ones(kept)
    for k in range(min(kept, fin)):
        g[k] = curve(shape, k / fin)
    if stop is not None:
        for k in range(max(0, stop - fout), kept):
            g[k] *= curve(shape, (stop - k) / fout)
    y = x[:kept] * g[:, None]
    t = np.trunc(y)
    r = y - t
    t = t + (r >= 0.5) - (r <= -0.5)
    t.astype('<i4').tofile(name + '.want')
)";

// One fade: the effect's words, and what they mean in frames at 8000 Hz
// (written out by hand, apart from the program's reading of positions).
struct fade_case {
    std::vector<std::string> words; // after "fade"
    char shape;
    int64_t in;
    char kind; // 'n' no stop, 's' from the start, 'e' from the end
    int64_t stop;
    int64_t out;
};

const fade_case CASES[] = {
    {{"0"}, 't', 0, 'n', 0, 0},
    {{"100s"}, 't', 100, 'n', 0, 0},
    {{"q", "0.064"}, 'q', 512, 'n', 0, 0},
    {{"h", "1025s"}, 'h', 1025, 'n', 0, 0},
    {{"l", "0.1"}, 'l', 800, 'n', 0, 0},
    {{"p", "300s"}, 'p', 300, 'n', 0, 0},
    {{"t", "100s", "1500s"}, 't', 100, 's', 1500, 100},
    {{"q", "0.0625", "0:00.25", "700s"}, 'q', 500, 's', 2000, 700},
    {{"h", "0", "2000s", "0"}, 'h', 0, 's', 2000, 0},
    {{"l", "3000s", "2000s", "2500s"}, 'l', 3000, 's', 2000, 2500}, // the fades overlap
    {{"p", "10s", "99999s"}, 'p', 10, 's', 99999, 10},              // beyond the end
    {{"t", "0", "0", "5s"}, 't', 0, 's', 0, 5},                     // nothing kept
    {{"300s", "-0"}, 't', 300, 'e', 0, 300},
    {{"q", "1", "-512s", "1000s"}, 'q', 8000, 'e', 512, 1000},
    {{"h", "0", "-0.125", "100s"}, 'h', 0, 'e', 1000, 100},
    {{"l", "200s", "-0", "0"}, 'l', 200, 'e', 0, 0},
    {{"p", "5s", "-511s", "513s"}, 'p', 5, 'e', 511, 513},
    {{"t", "10s", "-99999s"}, 't', 10, 'e', 99999, 10}, // before the start
    {{"t", "10s", "-2000s", "5000s"}, 't', 10, 'e', 2000, 5000},
};

// Runs the model on each input (file name, channels) with the fade of the
// same index; returns the expected samples.
std::vector<std::vector<sample>> model(const tst::tempdir& d,
                                       const std::vector<std::vector<sample>>& inputs,
                                       const std::vector<int>& channels,
                                       const std::vector<const fade_case*>& fades) {
    std::ostringstream spec_lines;
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string name = d / ("in" + std::to_string(i));
        tst::write_file(name, s32le(inputs[i]));
        const fade_case& f = *fades[i];
        spec_lines << name << ' ' << f.shape << ' ' << channels[i] << ' ' << f.in << ' ' << f.kind
                   << ' ' << f.stop << ' ' << f.out << '\n';
    }
    tst::run_result r = tst::python(MODEL, spec_lines.str());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<sample>> want;
    for (size_t i = 0; i < inputs.size(); i++)
        want.push_back(from_s32le(tst::read_file(d / ("in" + std::to_string(i) + ".want"))));
    return want;
}

// Every case at 1, 2 and 6 channels and lengths at and around the block
// edges, through the table row with reads and rooms that cut frames
// anywhere; the program agrees on one length per case.
TEST(FadePython, EveryCurveAgainstTheModel) {
    tst::tempdir d;
    std::vector<std::vector<sample>> inputs;
    std::vector<int> channels;
    std::vector<const fade_case*> fades;
    for (const fade_case& f : CASES)
        for (int ch : {1, 2, 6})
            for (size_t frames : {size_t{0}, size_t{511}, size_t{1024}, size_t{3001}}) {
                inputs.push_back(busy(frames, ch, static_cast<uint32_t>(inputs.size())));
                channels.push_back(ch);
                fades.push_back(&f);
            }
    const std::vector<std::vector<sample>> want = model(d, inputs, channels, fades);
    ASSERT_EQ(want.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        const int ch = channels[i];
        const std::string what = fx::joined(fades[i]->words) + ", " + std::to_string(ch) +
                                 " channels, " + std::to_string(inputs[i].size() / ch) + " frames";
        const signalspec sig = spec(8000, static_cast<int16_t>(ch));
        const int block = BLOCKLEN - BLOCKLEN % ch;
        for (auto [reads, rooms] : {std::pair{std::vector<int>{BLOCKLEN}, std::vector<int>{block}},
                                    {{1}, {block}},
                                    {{7, 300, 511}, {ch, block, 5 * ch}}}) {
            std::vector<sample> out =
                fx::run_blocks(fade_effect, fades[i]->words, inputs[i], reads, rooms, sig, sig);
            EXPECT_TRUE(out == want[i])
                << what << ", reads " << reads[0] << ": first difference at "
                << fx::first_difference(out, want[i]) << " of " << want[i].size();
        }
        if (inputs[i].size() / ch != 3001) continue;
        std::vector<std::string> args = {"-t", "raw", "-r",  "8000", "-c",  std::to_string(ch),
                                         "-l", "-s",  "-",   "-t",   "raw", "-l",
                                         "-s", "-",   "fade"};
        args.insert(args.end(), fades[i]->words.begin(), fades[i]->words.end());
        tst::run_result r = tst::tep(args, s32le(inputs[i]));
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(from_s32le(r.out) == want[i]) << what << " through the program";
    }
}

// The tail held back for a stop from the end stays in memory up to 4 MiB
// (1048576 mono frames of 4 bytes) and goes to an unnamed temporary file
// beyond: the same samples either way, through the program from a pipe and
// through the table row; nothing is left in TMPDIR, and a missing TMPDIR
// fails only where the file is needed.
TEST(FadePython, TheHeldBackTailInItsTemporaryFile) {
    tst::tempdir d, tmp;
    const fade_case in_memory = {{"h", "100s", "-1048000s", "576s"}, 'h', 100, 'e', 1048000, 576};
    const fade_case in_file = {{"h", "100s", "-1048000s", "577s"}, 'h', 100, 'e', 1048000, 577};
    const fade_case stereo = {{"q", "0", "-300000s", "400000s"}, 'q', 0, 'e', 300000, 400000};
    const std::vector<std::vector<sample>> inputs = {busy(1100000, 1, 1), busy(1100000, 1, 1),
                                                     busy(800000, 2, 2)};
    const std::vector<int> channels = {1, 1, 2};
    const std::vector<const fade_case*> fades = {&in_memory, &in_file, &stereo};
    const std::vector<std::vector<sample>> want = model(d, inputs, channels, fades);
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string what = fx::joined(fades[i]->words);
        for (const std::string& tmpdir : {tmp.path(), d / "missing"}) {
            const bool fails = tmpdir != tmp.path() && fades[i] != &in_memory;
            std::vector<std::string> args = {"env",
                                             "TMPDIR=" + tmpdir,
                                             TEP_BINARY,
                                             "-t",
                                             "raw",
                                             "-r",
                                             "8000",
                                             "-c",
                                             std::to_string(channels[i]),
                                             "-l",
                                             "-s",
                                             "-",
                                             "-t",
                                             "raw",
                                             "-l",
                                             "-s",
                                             d / "out.raw",
                                             "fade"};
            args.insert(args.end(), fades[i]->words.begin(), fades[i]->words.end());
            tst::run_result r = tst::run(args, s32le(inputs[i]));
            if (fails) {
                EXPECT_EQ(r.status, 2) << what;
                EXPECT_EQ(r.err, "fade: can't create temporary file in " + (d / "missing") +
                                     ": No such file or directory\n");
                EXPECT_FALSE(tst::file_exists(d / "out.raw"));
                continue;
            }
            EXPECT_EQ(r.status, 0) << what << " " << tmpdir << ": " << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(from_s32le(tst::read_file(d / "out.raw")) == want[i]) << what;
            EXPECT_TRUE(tmp.list().empty());
            std::remove((d / "out.raw").c_str());
        }
        const signalspec sig = spec(8000, static_cast<int16_t>(channels[i]));
        std::vector<sample> out = fx::run_blocks(fade_effect, fades[i]->words, inputs[i],
                                                 {7, 512, 300}, {2, 512, 100}, sig, sig);
        EXPECT_TRUE(out == want[i])
            << what << ": first difference at " << fx::first_difference(out, want[i]);
    }
}

// -V: one line, the lengths in frames at the input's rate.
TEST(FadeProgram, ReportsItself) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(std::vector<int16_t>(100, 1000)));
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"0.5"}, "fade: in over 22050 frames (linear)"},
        {{"q", "1", "1:00", "2"},
         "fade: in over 44100 frames, out over 88200 frames ending at frame 2646000 (quarter "
         "sine)"},
        {{"l", "10s", "-0.5"},
         "fade: in over 10 frames, out over 10 frames ending 22050 frames "
         "before the end (logarithmic)"},
        {{"h", "0", "-0", "3s"},
         "fade: in over 0 frames, out over 3 frames ending 0 frames before the end (half sine)"},
        {{"p", "1s"}, "fade: in over 1 frames (inverted parabola)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-V",        "-t", "sw", "-r",         "44100",
                                         d / "in.sw", "-t", "sw", d / "out.sw", "fade"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        tst::run_result r = tst::tep(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("\n" + c.line + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("fade:"), r.err.rfind("fade:")) << "one line";
    }
}

// Every argument error: exit 2, the message alone, no output file.  Huge
// positions are held at the largest count of frames, not wrapped.
TEST(FadeProgram, ArgumentErrorsAndHugePositions) {
    const std::string usage = "Usage: fade [t|q|h|l|p] in [stop [out]]";
    auto not_position = [](const std::string& word) {
        return "fade: '" + word +
               "' is not a position (seconds, [[hh:]mm:]ss[.frac] or frames with s)";
    };
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"fade"}, usage},
        {{"fade", "q"}, usage},
        {{"fade", "1", "2", "3", "4"}, usage},
        {{"fade", "t", "1", "2", "3", "4"}, usage},
        {{"fade", "1:6x"}, not_position("1:6x")},
        {{"fade", "x", "1"}, not_position("x")},
        {{"fade", "tq", "1"}, not_position("tq")},
        {{"fade", "-1"}, not_position("-1")},
        {{"fade", "1", "2x"}, not_position("2x")},
        {{"fade", "1", "2", "-3"}, not_position("-3")},
        {{"fade", "q", "1", "-2", ""}, not_position("")},
        {{"fade", "1", "1:60"}, not_position("1:60")},
    };
    for (const auto& c : cases) fx::expect_program_refuses(c.words, c.message);

    const std::vector<int16_t> in = {1000, 2000, 3000, 4000};
    const struct {
        std::vector<std::string> words;
        std::vector<int16_t> want;
    } huge[] = {
        {{"fade", "999999999999.999999999"}, {0, 0, 0, 0}},
        {{"fade", "0", "999999999999.999999999"}, in},
        {{"fade", "0", "-999999999999.999999999", "999999999999.999999999"}, {}},
        {{"fade", "0", "-0", "999999999999.999999999"}, {0, 0, 0, 0}},
    };
    for (const auto& c : huge) {
        fx::program_run r = fx::run_program(in, c.words);
        EXPECT_EQ(r.result.status, 0) << fx::joined(c.words) << ": " << r.result.err;
        EXPECT_EQ(r.result.err, "");
        EXPECT_EQ(r.output, c.want) << fx::joined(c.words);
    }
}

} // namespace
