// tep --info: one block of key=value lines per file, checked against what
// libsndfile and ffprobe say about the same files; a file that cannot be
// read is named on standard error and the others still follow.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support.h"

using tst::tep;

namespace {

using block = std::map<std::string, std::string>;

// The blocks of --info output, in order.
std::vector<block> parse(const std::string& out) {
    std::vector<block> blocks(1);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            blocks.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        EXPECT_NE(eq, std::string::npos) << line;
        if (eq != std::string::npos) blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

TEST(Info, ExactBlockForAHeaderlessFileAndAWav) {
    tst::tempdir d;
    // 3000 frames of stereo words at 11025 Hz.
    tst::write_file(d / "a.raw", tst::s16le(tst::test_signal(3000, 2)));
    auto r = tep({"--info", "-t", "sw", "-r", "11025", "-c", "2", d / "a.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "file=" + d / "a.raw" +
                         "\ntype=sw\nrate=11025\nchannels=2\nsize=16-bit\nstyle=signed\n"
                         "frames=3000\nduration=0.272\ncomment=\n");

    // The same options may stand before --info; a WAV file made from it.
    r = tep({"-t", "sw", "-r", "11025", "-c", "2", d / "a.raw", d / "a.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tep({"--info", d / "a.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file=" + d / "a.wav" +
                         "\ntype=wav\nrate=11025\nchannels=2\nsize=16-bit\nstyle=signed\n"
                         "frames=3000\nduration=0.272\ncomment=\n");
}

// Files written by libsndfile, described by tep as libsndfile describes
// them, and the same files through ffprobe where it reads the type.
TEST(Info, AgreesWithLibsndfileAndFfprobe) {
    tst::tempdir d;
    auto made = tst::python("import numpy as np, soundfile as sf, os\n"
                            "os.chdir('" +
                            d.path() + "')\n" + R"(
rng = np.random.default_rng(7)
def sig(frames, channels):
    return (rng.integers(-20000, 20000, size=(frames, channels))).astype(np.int16)
for name, fmt, sub, rate, ch, n in [
        ('a.wav', 'WAV', 'PCM_16', 22050, 2, 5000),
        ('b.wav', 'WAV', 'PCM_U8', 8000, 1, 777),
        ('c.aiff', 'AIFF', 'PCM_16', 44100, 2, 4410),
        ('d.aiff', 'AIFF', 'PCM_S8', 11025, 1, 1234),
        ('e.au', 'AU', 'PCM_16', 16000, 1, 3000),
        ('f.au', 'AU', 'ULAW', 8000, 1, 2500),
        ('g.au', 'AU', 'PCM_S8', 8000, 2, 999),
        ('i.voc', 'VOC', 'PCM_U8', 11025, 1, 3333),
        ('j.8svx', 'SVX', 'PCM_S8', 8000, 1, 2000)]:
    sf.write(name, sig(n, ch), rate, format=fmt, subtype=sub)
for name in sorted(os.listdir('.')):
    i = sf.info(name)
    print(name, i.samplerate, i.channels, i.frames)
)");
    ASSERT_EQ(made.status, 0) << made.err;

    std::istringstream expected(made.out);
    std::vector<std::string> args{"--info"};
    std::vector<std::vector<std::string>> rows;
    for (std::string name, rate, channels, frames;
         expected >> name >> rate >> channels >> frames;) {
        rows.push_back({name, rate, channels, frames});
        args.push_back(d / name);
    }
    ASSERT_EQ(rows.size(), 9u);
    auto r = tep(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto blocks = parse(r.out);
    ASSERT_EQ(blocks.size(), rows.size()) << r.out;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i][0]);
        EXPECT_EQ(blocks[i]["file"], d / rows[i][0]);
        EXPECT_EQ(blocks[i]["rate"], rows[i][1]);
        EXPECT_EQ(blocks[i]["channels"], rows[i][2]);
        EXPECT_EQ(blocks[i]["frames"], rows[i][3]);
    }
    const std::map<std::string, std::string> types{
        {"a.wav", "wav"}, {"b.wav", "wav"}, {"c.aiff", "aiff"}, {"d.aiff", "aiff"}, {"e.au", "au"},
        {"f.au", "au"},   {"g.au", "au"},   {"i.voc", "voc"},   {"j.8svx", "8svx"}};
    const std::map<std::string, std::string> styles{{"b.wav", "unsigned/8-bit"},
                                                    {"f.au", "u-law/8-bit"},
                                                    {"d.aiff", "signed/8-bit"},
                                                    {"a.wav", "signed/16-bit"},
                                                    {"i.voc", "unsigned/8-bit"}};
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string& name = rows[i][0];
        EXPECT_EQ(blocks[i]["type"], types.at(name)) << name;
        if (styles.count(name)) {
            EXPECT_EQ(blocks[i]["style"] + "/" + blocks[i]["size"], styles.at(name)) << name;
        }
    }

    // ffprobe: the same rate, channels and length in samples.
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string& name = rows[i][0];
        if (name != "a.wav" && name != "c.aiff" && name != "e.au" && name != "f.au") continue;
        auto p = tst::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                           "-show_entries", "stream=sample_rate,channels,duration_ts", "-of",
                           "default=noprint_wrappers=1", d / name});
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, "sample_rate=" + blocks[i]["rate"] + "\nchannels=" +
                             blocks[i]["channels"] + "\nduration_ts=" + blocks[i]["frames"] + "\n")
            << name;
    }
}

// Every type tep writes is described by tep --info as it was written.
TEST(Info, EveryWrittenType) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(2205, 1)));
    struct row {
        std::string name;
        std::vector<std::string> info_options; // what a headerless file needs
        std::string expect;                    // type rate channels size style frames
    };
    const row rows[] = {
        {"o.wav", {}, "wav 11025 1 16-bit signed 2205"},
        {"o.w64", {}, "w64 11025 1 16-bit signed 2205"},
        {"o.au", {}, "au 11025 1 16-bit signed 2205"},
        {"o.aiff", {}, "aiff 11025 1 16-bit signed 2205"},
        {"o.caf", {}, "caf 11025 1 16-bit signed 2205"},
        {"o.ogg", {}, "ogg 11025 1 16-bit signed 2205"},
        {"o.8svx", {}, "8svx 11025 1 8-bit signed 2205"},
        {"o.hcom", {}, "hcom 11025 1 8-bit unsigned 2205"},
        {"o.sndt", {}, "sndt 11025 1 8-bit unsigned 2205"},
        {"o.sndr", {}, "sndr 11025 1 8-bit unsigned 2205"},
        {"o.smp", {}, "smp 11025 1 16-bit signed 2205"},
        {"o.sf", {}, "sf 11025 1 16-bit signed 2205"},
        {"o.dat", {}, "dat 11025 1 64-bit float signed 2205"},
        {"o.mp3", {}, "mp3 11025 1 16-bit signed 2205"},
        {"o.opus", {}, "opus 48000 1 16-bit signed 9600"},
        {"o.ub", {"-r", "11025"}, "ub 11025 1 8-bit unsigned 2205"},
        {"o.ul", {"-r", "11025"}, "ul 11025 1 8-bit u-law 2205"},
        {"o.raw", {"-r", "11025", "-b", "-s"}, "raw 11025 1 8-bit signed 4410"},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.name);
        auto r = tep({"-t", "sw", "-r", "11025", d / "in.sw", d / w.name});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> args{"--info"};
        args.insert(args.end(), w.info_options.begin(), w.info_options.end());
        args.push_back(d / w.name);
        r = tep(args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto b = parse(r.out);
        ASSERT_EQ(b.size(), 1u) << r.out;
        EXPECT_EQ(b[0]["type"] + " " + b[0]["rate"] + " " + b[0]["channels"] + " " + b[0]["size"] +
                      " " + b[0]["style"] + " " + b[0]["frames"],
                  w.expect);
    }
}

TEST(Info, ABrokenFileAmongGoodOnes) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(100, 1)));
    ASSERT_EQ(tep({"-t", "sw", d / "in.sw", d / "good.au"}).status, 0);
    tst::write_file(d / "broken.wav", "RIFF\x24\0\0\0WAVEfmt ");
    tst::write_file(d / "empty.aiff", "");
    // A file that fails in the middle of its samples, after its header was
    // read: the handler's end is still run (the sanitizer build checks that
    // nothing leaks).
    tst::write_file(d / "long.sw", tst::s16le(tst::test_signal(20000, 1)));
    ASSERT_EQ(tep({"-t", "sw", "-r", "11025", d / "long.sw", d / "whole.hcom"}).status, 0);
    tst::write_file(d / "cut.hcom", tst::read_file(d / "whole.hcom").substr(0, 3000));
    auto r = tep({"--info", d / "good.au", d / "broken.wav", d / "missing.wav", d / "empty.aiff",
                  d / "cut.hcom", d / "good.au"});
    EXPECT_EQ(r.status, 2);
    auto blocks = parse(r.out);
    ASSERT_EQ(blocks.size(), 2u) << r.out;
    EXPECT_EQ(blocks[0], blocks[1]);
    EXPECT_EQ(blocks[0]["frames"], "100");
    // Each failure is one line naming its file, in order, and no line is
    // empty.
    std::istringstream err(r.err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[3], d / "cut.hcom" + ": unexpected EOF in HCOM data");
    EXPECT_EQ(lines[0].rfind(d / "broken.wav: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], d / "missing.wav" + ": Can't open input file '" + d / "missing.wav" +
                            "': No such file or directory");
    EXPECT_EQ(lines[2].rfind(d / "empty.aiff: ", 0), 0u) << lines[2];
}

TEST(Info, StandardInputAndDetection) {
    tst::tempdir d;
    auto sig = tst::s16le(tst::test_signal(1000, 2));
    tst::write_file(d / "in.sw", sig);
    ASSERT_EQ(tep({"-t", "sw", "-r", "22050", "-c", "2", d / "in.sw", d / "x.aiff"}).status, 0);

    // A header on standard input is detected, and its length counted by
    // reading.
    auto r = tep({"--info", "-"}, tst::read_file(d / "x.aiff"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file=-\ntype=aiff\nrate=22050\nchannels=2\nsize=16-bit\nstyle=signed\n"
                     "frames=1000\nduration=0.045\ncomment=\n");

    // Headerless words on standard input, described by the options.
    r = tep({"-t", "sw", "-c", "2", "--info", "-"}, sig);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(r.out).at(0)["frames"], "1000");
    EXPECT_EQ(parse(r.out).at(0)["rate"], "8000");

    // A file auto detection does not recognise: the fallback lines go to
    // standard error, standard output keeps to key=value lines.
    tst::write_file(d / "noise", std::string(500, '\x33'));
    r = tep({"--info", d / "noise"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Type AUTO doesn't recognize this header\nTrying: -t raw -r 11000 -b -u\n\n");
    EXPECT_EQ(r.out, "file=" + d / "noise" +
                         "\ntype=raw\nrate=11000\nchannels=1\nsize=8-bit\nstyle=unsigned\n"
                         "frames=500\nduration=0.045\ncomment=\n");

    // Nothing to describe.
    r = tep({"--info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed at: No input file?"), std::string::npos);
}

TEST(Info, CommentsAreOneLine) {
    tst::tempdir d;
    // An au header with an info text holding a newline, a tab and a backslash.
    tst::write_file(d / "c.au", tst::au_with_comment("line one\nline\ttwo \\ end"));
    auto r = tep({"--info", d / "c.au"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(r.out).at(0)["comment"], "line one\\nline\\x09two \\\\ end");
    EXPECT_EQ(parse(r.out).at(0)["frames"], "2");
}

// Messages of two lines, and those that end in an empty line of their own,
// are one line under --info; the name and the message are escaped like
// file= (a name may hold any byte but '/' and NUL).
TEST(Info, EveryFailureIsOneLine) {
    tst::tempdir d;
    tst::write_file(d / "x.raw", "ab");
    const std::string del = "a\x7f"
                            "b.sw",
                      del_shown = "a\\x7Fb.sw";
    const std::string nl = "two\nlines.sw", nl_shown = "two\\nlines.sw";
    tst::write_file(d / del, tst::s16le({1, 2, 3}));
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-t", "raw", d / "x.raw"},
         d / "x.raw: Sampling rate for " + d / "x.raw" + " file was not given\n"},
        {{"-t", "raw", "-r", "8000", d / "x.raw"},
         d / "x.raw: Data size was not given for " + d / "x.raw" +
             " file; Use one of -b/-w/-l/-f/-d/-D\n"},
        {{"-t", "raw", "-r", "99", d / "x.raw"},
         d / "x.raw: Sampling rate 99 for " + d / "x.raw" + " file is bogus\n"},
        {{d / nl},
         d / nl_shown + ": Can't open input file '" + d / nl_shown +
             "': No such file or directory\n"},
        {{d / ("missing" + del)},
         d / ("missing" + del_shown) + ": Can't open input file '" + d / ("missing" + del_shown) +
             "': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--info"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = tep(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    auto r = tep({"--info", d / del});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(r.out).at(0)["file"], d / del_shown);
    EXPECT_EQ(parse(r.out).at(0)["frames"], "3");
}

} // namespace
