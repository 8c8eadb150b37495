// Soundtool and short-header SND: exact headers written, hand-built files
// read, round trips.
#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace {

using tst::Bytes;

const std::string SUFFIX = " - File created by Audiomorphizer";

// The 124-byte Soundtool header with the given name field (cut or padded
// with zeros to 96 bytes).
std::string soundtool(uint32_t count, unsigned rate, std::string name) {
    name.resize(96, '\0');
    return Bytes()
        .tag("SOUND")
        .u8(0x1A)
        .le16(0)
        .le32(count)
        .le32(0)
        .le32(count)
        .le16(rate)
        .le16(0)
        .le16(10)
        .le16(4)
        .raw(name);
}

std::string short_header(unsigned rate) {
    return Bytes().le16(0).le16(rate).le16(10).le16(4);
}

// n signed bytes of a ramp, and the same bytes as unsigned (the file's form).
std::string ramp_sb(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>(i * 7);
    return s;
}
std::string as_unsigned(std::string s) {
    for (char& c : s) c = static_cast<char>(c ^ 0x80);
    return s;
}

TEST(SndWrite, SoundtoolHeaderHoldsTheFinalCount) {
    tst::tempdir dir;
    std::string in = ramp_sb(1000);
    tst::write_file(dir / "in.sb", in);
    // By suffix, and by each of the row's names.
    const std::vector<std::vector<std::string>> ways = {{"out.snd"},
                                                        {"-t", "sndt", "out.snd"},
                                                        {"-t", "snd", "out.snd"},
                                                        {"-t", "SNDT", "out.snd"}};
    for (const auto& way : ways) {
        std::vector<std::string> args = {"-r", "8000", "in.sb"};
        args.insert(args.end(), way.begin(), way.end());
        auto r = tst::tep(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string out = tst::read_file(dir / "out.snd");
        EXPECT_EQ(out.size(), 1124u);
        EXPECT_EQ(out, soundtool(1000, 8000, "out.snd" + SUFFIX) + as_unsigned(in)) << way[0];
    }
}

TEST(SndWrite, ShortHeader) {
    tst::tempdir dir;
    std::string in = ramp_sb(1000);
    tst::write_file(dir / "in.sb", in);
    for (const char* name : {"out.sndr", "-"}) {
        auto r = tst::tep({"-r", "11025", dir / "in.sb", "-t", "sndr",
                           name[0] == '-' ? std::string("-") : dir / name});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = name[0] == '-' ? r.out : tst::read_file(dir / name);
        EXPECT_EQ(out.size(), 1008u);
        EXPECT_EQ(out, short_header(11025) + as_unsigned(in)) << name;
    }
}

TEST(SndWrite, WideRequestIsOverriddenAndRateKept) {
    // 16-bit signed mono input and a 16-bit stereo request: the file is
    // 8-bit unsigned mono, the upper byte of each sample, at the input's rate.
    tst::tempdir dir;
    std::vector<int16_t> v = {0, 256, -256, 32767, -32768, 1000, -1000};
    tst::write_file(dir / "in.sw", tst::s16le(v));
    std::string want;
    for (int16_t x : v) want += static_cast<char>((x >> 8) ^ 0x80);
    auto r = tst::tep({"-r", "44100", "in.sw", "-w", "-s", "-c", "2", "out.snd"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(dir / "out.snd"), soundtool(7, 44100, "out.snd" + SUFFIX) + want);
    r = tst::tep({"-r", "25000", "in.sw", "-w", "-s", "-c", "2", "out.sndr"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(dir / "out.sndr"), short_header(25000) + want);
}

// The short header is written only at the rates its reader accepts, and
// what is written reads back.
TEST(SndWrite, ShortHeaderRatesAreTheReadersRates) {
    tst::tempdir dir;
    std::string in = ramp_sb(300);
    tst::write_file(dir / "in.sb", in);
    for (const char* rate : {"3999", "25001", "44100", "100"}) {
        auto r = tst::tep({"-r", rate, "in.sb", "-t", "sndr", "out.snd"}, "", dir.path());
        EXPECT_EQ(r.status, 2) << rate;
        EXPECT_EQ(r.err, "SND: can't write rate " + std::string(rate) +
                             "; a short header holds 4000 to 25000 Hz\n");
        EXPECT_FALSE(tst::file_exists(dir / "out.snd")) << rate;
    }
    for (const char* rate : {"4000", "25000"}) {
        auto r = tst::tep({"-r", rate, "in.sb", "-t", "sndr", "out.snd"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::tep({"-t", "sndr", "out.snd", "-t", "sb", "back.sb"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(dir / "back.sb"), in) << rate;
    }
}

TEST(SndWrite, LongPathIsCutToFitTheNameField) {
    tst::tempdir dir;
    tst::write_file(dir / "in.sb", ramp_sb(3));
    std::string longname = std::string(62, 'p');
    std::string longer = std::string(70, 'q');
    for (const std::string& name : {longname, longer}) {
        auto r = tst::tep({"-r", "8000", "in.sb", "-t", "sndt", name}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string field = tst::read_file(dir / name).substr(28, 96);
        std::string text = (name + SUFFIX).substr(0, 95);
        EXPECT_EQ(field, text + std::string(96 - text.size(), '\0')) << name.size();
    }
}

TEST(SndWrite, SoundtoolNeedsARewindableOutput) {
    // The count is completed after a rewind: a pipe is refused before
    // anything is written.
    tst::tempdir dir;
    std::string in = ramp_sb(600);
    tst::write_file(dir / "in.sb", in);
    for (const char* type : {"sndt", "snd"}) {
        auto r = tst::tep({"-r", "8000", dir / "in.sb", "-t", type, "-"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Output Soundtool file must be a file, not a pipe\n");
        EXPECT_EQ(r.out, "");
    }
    // The short header has no count and streams.
    auto r = tst::tep({"-r", "8000", dir / "in.sb", "-t", "sndr", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, short_header(8000) + as_unsigned(in));
}

// Past 2^32 samples the two count fields hold their largest value, all
// samples are written, and one warning says so.
TEST(SndWrite, SoundtoolCountBeyond32Bits) {
    tst::tempdir dir;
    const uint64_t n = (1ull << 32) + 3;
    TST_LARGE_INPUT(dir / "in.sb", n);
    auto r = tst::tep({"-r", "8000", "in.sb", "-t", "sndt", "out.snd"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: the Soundtool header cannot state the full length of this sound "
                     "(4294967299 samples); its counts are written at their largest values\n");
    std::ifstream f(dir / "out.snd", std::ios::binary);
    std::string head(124, '\0');
    f.read(head.data(), 124);
    EXPECT_EQ(head, soundtool(0xFFFFFFFF, 8000, "out.snd" + SUFFIX));
    f.seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<uint64_t>(f.tellg()), 124 + n);
}

TEST(SndRead, SoundtoolFile) {
    std::string samples("\x00\x80\xFF\x7F", 4);
    std::string file = soundtool(4, 11025, std::string("hello\0ignored", 13)) + samples;
    for (const char* type : {"sndt", "snd", "sndr"}) {
        auto d =
            tst::read_with_library(type, file, 3, signalspec{44100, SIZE_16BIT, STYLE_SIGNED, 2});
        EXPECT_EQ(d.spec.rate, 11025) << type;
        EXPECT_EQ(d.spec.size, SIZE_8BIT);
        EXPECT_EQ(d.spec.style, STYLE_UNSIGNED);
        EXPECT_EQ(d.spec.channels, 1);
        std::vector<sample> want = {static_cast<sample>(0x80000000u), 0, 0x7F000000, -0x01000000};
        EXPECT_EQ(d.samples, want);
    }
    // The count fields are not trusted, and any 16-bit rate is taken.
    auto d = tst::read_with_library("sndt", soundtool(99, 30000, "x") + samples);
    EXPECT_EQ(d.spec.rate, 30000);
    EXPECT_EQ(d.samples.size(), 4u);
}

TEST(SndRead, NameIsReportedWhenVerbose) {
    tst::tempdir dir;
    tst::write_file(dir / "named.snd", soundtool(1, 8000, std::string("hello\0junk", 10)) + "A");
    tst::write_file(dir / "full.snd", soundtool(1, 8000, std::string(96, 'x')) + "A");
    auto r = tst::tep({"-V", dir / "named.snd", "-t", "ub", dir / "out.ub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("hello\nInput file: using sample rate 8000\n", 0), 0u) << r.err;
    // A name field without a zero byte: exactly its 96 characters.
    r = tst::tep({"-V", dir / "full.snd", "-t", "ub", dir / "out.ub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(96, 'x') + "\nInput file:", 0), 0u) << r.err;
}

TEST(SndRead, ShortHeaderUnderEitherName) {
    std::string samples = "\x01\x02\x03";
    for (const char* type : {"sndt", "sndr"})
        for (unsigned rate : {4000u, 8000u, 25000u}) {
            auto d = tst::read_with_library(type, short_header(rate) + samples);
            EXPECT_EQ(d.spec.rate, static_cast<int32_t>(rate)) << type;
            EXPECT_EQ(d.samples, (std::vector<sample>{static_cast<sample>(0x81000000u),
                                                      static_cast<sample>(0x82000000u),
                                                      static_cast<sample>(0x83000000u)}));
        }
    // A short header alone: no samples.
    EXPECT_TRUE(tst::read_with_library("sndr", short_header(8000)).samples.empty());
}

TEST(SndRead, MalformedHeaders) {
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "SND: unexpected EOF"},
        {"one byte", std::string(1, '\0'), "SND: unexpected EOF"},
        {"rate 3999", short_header(3999), "SND: sample rate out of range"},
        {"rate 25001", short_header(25001), "SND: sample rate out of range"},
        {"short header cut in the rate", std::string(3, '\0'), "SND: unexpected EOF in SND header"},
        {"not SOUND", "SOUNX\x1A\0\0" + std::string(200, '\0'), "SND: unrecognized SND format"},
        {"zero then other", std::string("\0\1", 2) + std::string(200, '\0'),
         "SND: unrecognized SND format"},
        {"too short for the magic", "SOUND\x1A", "SND: unexpected EOF in SND header"},
        {"too short, and not SOUND", "\x01\x02\x03", "SND: unrecognized SND format"},
        {"name field cut short", soundtool(0, 8000, "name").substr(0, 123),
         "SND: unexpected EOF in SND header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tst::read_failure("sndt", c.bytes), c.message) << c.name;
        EXPECT_EQ(tst::read_failure("sndr", c.bytes), c.message) << c.name;
    }
}

// A file that ends inside either header says so, wherever it is cut, under
// either type name.
TEST(SndRead, HeaderCutShort) {
    for (const std::string& file :
         {soundtool(3, 8000, "name") + "abc", short_header(8000) + "abc"}) {
        const size_t header_len = file.size() - 3;
        for (size_t cut = 0; cut < header_len; cut++)
            for (const char* type : {"sndt", "sndr"})
                EXPECT_EQ(tst::read_failure(type, file.substr(0, cut)),
                          cut < 2 ? "SND: unexpected EOF" : "SND: unexpected EOF in SND header")
                    << header_len << " cut at " << cut << " as " << type;
    }
    tst::expect_input_refused("cut.snd", soundtool(3, 8000, "name").substr(0, 20), "out.ub",
                              "SND: unexpected EOF in SND header");
}

// A Soundtool file that ends before its count keeps every sample it holds
// and exit 0, with one warning (without -V); a file that holds as many or
// more, or a count of 0, gives none.  The short header has no count.
TEST(SndRead, ShortSoundtoolDataIsKeptWithOneWarning) {
    struct short_case {
        uint32_t count;
        size_t bytes;
        bool warns;
    };
    const short_case cases[] = {
        {1000, 999, true},   {1000, 1, true},     {1000, 0, true},
        {1000, 1000, false}, {1000, 1500, false}, {0, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + ", bytes " + std::to_string(c.bytes));
        tst::tempdir dir;
        std::string data = as_unsigned(ramp_sb(c.bytes));
        tst::write_file(dir / "in.snd", soundtool(c.count, 8000, "name") + data);
        // Read from standard input too, in pieces the pipe decides.
        for (bool piped : {false, true}) {
            auto r = piped ? tst::tep({"-t", "sndt", "-", "-t", "ub", dir / "out.ub"},
                                      tst::read_file(dir / "in.snd"))
                           : tst::tep({dir / "in.snd", "-t", "ub", dir / "out.ub"});
            EXPECT_EQ(r.status, 0);
            std::string name = piped ? "-" : dir / "in.snd";
            EXPECT_EQ(r.err, c.warns ? tst::premature_end(name, c.count, c.bytes) : "");
            EXPECT_TRUE(tst::read_file(dir / "out.ub") == data);
        }
    }
    auto r = tst::tep({"-t", "sndr", "-", "-t", "ub", "-"}, short_header(8000) + "ab");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ab");
}

TEST(SndRoundTrip, RealSignal) {
    auto signal = tst::test_signal(20000);
    std::vector<int16_t> want;
    for (int16_t x : signal) want.push_back(static_cast<int16_t>((x >> 8) * 256));
    tst::tempdir dir;
    tst::write_file(dir / "in.sw", tst::s16le(signal));
    for (const char* type : {"sndt", "sndr"}) {
        auto w = tst::tep({"-r", "22050", dir / "in.sw", "-t", type, dir / "mid"});
        ASSERT_EQ(w.status, 0) << w.err;
        // Read back under the other name as well: the header decides.
        for (const char* back : {"sndt", "sndr"}) {
            auto r = tst::tep({"-t", back, dir / "mid", "-t", "sw", "-"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tst::from_s16le(r.out), want) << type << " as " << back;
        }
        // From standard input too: the reader never seeks back.
        auto p = tst::tep({"-t", type, "-", "-t", "sw", "-"}, tst::read_file(dir / "mid"));
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(tst::from_s16le(p.out), want) << type;
    }
}

} // namespace

namespace {

// Files named .snd that are Sun/NeXT/DEC au files (the name NeXT gave
// them): read as au, from a file or a pipe, whoever wrote them.
TEST(SndRead, AuFilesNamedSndAreReadAsAu) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(3000, 2, 5);
    tst::write_file(d / "in.sw", tst::s16le(v));
    // tep's own (big-endian ".snd") and libsndfile's little-endian ("dns.").
    ASSERT_EQ(
        tst::tep({"-r", "96000", "-c", "2", "in.sw", "-t", "au", "tep.snd"}, "", d.path()).status,
        0);
    auto py = tst::python("import numpy as np, soundfile as sf\n"
                          "x = np.frombuffer(open('" +
                          d / "in.sw" +
                          "', 'rb').read(), '<i2').reshape(-1, 2)\n"
                          "sf.write('" +
                          d / "sf.snd" + "', x, 96000, format='AU', endian='LITTLE')\n");
    ASSERT_EQ(py.status, 0) << py.err;
    ASSERT_EQ(tst::read_file(d / "sf.snd").substr(0, 4), "dns.");
    auto ff = tst::run({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "96000", "-ac", "2", "-i",
                        d / "in.sw", "-f", "au", d / "ff.snd"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    for (const char* name : {"tep.snd", "sf.snd", "ff.snd"}) {
        SCOPED_TRACE(name);
        auto r = tst::tep({"-V", name, "out.sw"}, "", d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.starts_with(std::string("SND: ") + name +
                                      " is a Sun/NeXT/DEC au file, read as such\n"))
            << r.err;
        EXPECT_NE(r.err.find("Input file: using sample rate 96000\n"), std::string::npos);
        EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), v);
        // From a pipe under either SND name.
        for (const char* type : {"snd", "sndr"}) {
            auto p = tst::tep({"-t", type, "-", "-t", "sw", "-"}, tst::read_file(d / name));
            ASSERT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(tst::from_s16le(p.out), v);
        }
    }
    // A file too short for the magic is no au file.
    tst::write_file(d / "cut.snd", ".sn");
    auto r = tst::tep({"cut.snd", "out.sw"}, "", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "SND: unrecognized SND format\n");
}

// The Soundtool header's rate is a 16-bit field.
TEST(SndWrite, SoundtoolRatesAbove16BitsAreRefused) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", "\x80\x90");
    for (const char* rate : {"65536", "96000", "768000"}) {
        auto r = tst::tep({"-r", rate, "in.ub", "out.snd"}, "", d.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("SND: can't write rate ") + rate +
                             "; a Soundtool header holds at most 65535 Hz\n");
        EXPECT_FALSE(tst::file_exists(d / "out.snd"));
    }
    ASSERT_EQ(tst::tep({"-r", "65535", "in.ub", "out.snd"}, "", d.path()).status, 0);
    EXPECT_EQ(tst::read_file(d / "out.snd"), soundtool(2, 65535, "out.snd" + SUFFIX) + "\x80\x90");
    // The short header holds 4000 to 25000 Hz only.
    auto r = tst::tep({"-r", "96000", "in.ub", "-t", "sndr", "out.sndr"}, "", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "SND: can't write rate 96000; a short header holds 4000 to 25000 Hz\n");
}

} // namespace
