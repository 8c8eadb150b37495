// IRCAM SF: the exact header written, the code-record walk, the magic in
// either byte order, and libsndfile / libaudiofile both ways.
#include <cstring>
#include <gtest/gtest.h>

#include "formats/formats.h"
#include "sampleio/sampleio.h"
#include "support.h"
#include "tool_files.h"

namespace {

using tst::Bytes;

uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Fixed fields of a little-endian (host-order here) header.
Bytes fixed_le(float rate, uint32_t chans, uint32_t format = 2, uint32_t magic = 0x0001A364) {
    return Bytes().le32(magic).le32(float_bits(rate)).le32(chans).le32(format);
}

// Pads the code area with zeros to the full 1024 bytes.
std::string header(const Bytes& b) {
    std::string s = b;
    s.resize(1024, '\0');
    return s;
}

std::string sf_file(const Bytes& codes, float rate, uint32_t chans,
                    const std::vector<int16_t>& v = {}, uint32_t format = 2) {
    Bytes b = fixed_le(rate, chans, format);
    b.raw(codes);
    return header(b) + tst::s16le(v);
}

std::string read_error(const std::string& bytes, const signalspec& given = {}) {
    return tst::read_failure("sf", bytes, given);
}

// Runs the writer as a conversion does (the output session) with the given
// comment and no samples, and returns the file's bytes.
std::string write_with_library(const char* comment, int16_t size, int16_t channels) {
    tst::tempdir d;
    const std::string name = d / "x.sf";
    {
        output_session out;
        audiostream& ft = out.record();
        ft.rate = 8000;
        ft.size = size;
        ft.style = STYLE_SIGNED;
        ft.channels = channels;
        ft.comment = comment;
        tst::fail_guard guard;
        out.open_file(name.c_str());
        out.begin();
        out.finish();
    }
    return tst::read_file(name);
}

TEST(Sf, WritesExactHeader) {
    ASSERT_TRUE(host_little_endian());
    tst::tempdir d;
    auto sig = tst::test_signal(300, 2);
    tst::write_file(d / "abc", tst::s16le(sig));
    auto r = tst::tep({"-r", "22050", "-c", "2", "-t", "sw", "abc", "out.sf"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Comment record of block size 7 at 16, text at 20-22, end record at 23,
    // zeros from 27.
    std::string want = header(fixed_le(22050, 2).le16(2).le16(7).tag("abc").le16(0).le16(4));
    EXPECT_EQ(tst::read_file(d / "out.sf"), want + tst::s16le(sig));
}

// With -x the file is written in the other byte order throughout, header
// and samples, so that -x reads it back; without -x it is "byte-swapped".
TEST(Sf, SwapOptionWritesWhatItReads) {
    ASSERT_TRUE(host_little_endian());
    tst::tempdir d;
    auto sig = tst::test_signal(300, 2);
    tst::write_file(d / "abc", tst::s16le(sig));
    auto r = tst::tep({"-r", "22050", "-c", "2", "-t", "sw", "abc", "-x", "out.sf"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = Bytes()
                           .be32(0x0001A364)
                           .be32(float_bits(22050))
                           .be32(2)
                           .be32(2)
                           .be16(2)
                           .be16(7)
                           .tag("abc")
                           .be16(0)
                           .be16(4);
    want.resize(1024, '\0');
    EXPECT_EQ(tst::read_file(d / "out.sf"), want + Bytes().s16be(sig).str());

    r = tst::tep({"-x", "out.sf", "back.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.sw"), tst::s16le(sig));
    // Without -x the magic's reversed bytes say the same.
    r = tst::tep({"out.sf", "back2.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back2.sw"), tst::s16le(sig));

    // libsndfile reads it too.
    auto sf = tst::read_with_soundfile(d / "out.sf");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    EXPECT_EQ(sf.head, "22050 (300, 2)");
    EXPECT_EQ(sf.values, sig);
}

// Whatever the size and style asked for, the file holds 16-bit signed
// samples (except 32-bit floats, below); -V says so.
TEST(Sf, OutputBecomesSixteenBitSigned) {
    tst::tempdir d;
    std::vector<int16_t> v = {0, 0x1234, -0x1234, 32767, -32768};
    tst::write_file(d / "in.sw", tst::s16le(v));
    std::string want = header(fixed_le(8000, 1).le16(2).le16(9).tag("in.sw").le16(0).le16(4));
    for (auto opts : std::vector<std::vector<std::string>>{
             {"-b"}, {"-b", "-u"}, {"-U"}, {"-A"}, {"-l"}, {"-d"}, {"-D"}, {"-w", "-u"}}) {
        std::vector<std::string> args = {"-r", "8000", "in.sw"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back("out.sf");
        auto r = tst::tep(args, "", d.path());
        ASSERT_EQ(r.status, 0) << opts[0] << r.err;
        EXPECT_EQ(tst::read_file(d / "out.sf"), want + tst::s16le(v)) << opts[0];
    }
    auto r = tst::tep({"-r", "8000", "in.sw", "-V", "-b", "-U", "out.sf"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nIRCAM SoundFile output: 8-bit u-law samples are written as 16-bit "
                         "signed\n"),
              std::string::npos)
        << r.err;
}

// 32-bit floats keep their format code; the samples are written as floats.
TEST(Sf, FloatOutputIsWritten) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, -2}));
    auto r = tst::tep({"-r", "8000", "in.sw", "-f", "out.sf"}, "", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sf"),
              header(fixed_le(8000, 1, 4).le16(2).le16(9).tag("in.sw").le16(0).le16(4)) +
                  Bytes().le32(float_bits(0x1p-15f)).le32(float_bits(-0x1p-14f)).str());
    std::string h = write_with_library("f", SIZE_FLOAT32, 1);
    EXPECT_EQ(h, header(fixed_le(8000, 1, 4).le16(2).le16(5).tag("f").le16(0).le16(4)));
}

// 32-bit floats are written as such: x / 2^31 for a sample x, exact for
// samples of 24 significant bits; tep and libsndfile read them back exactly.
TEST(SfLibsndfile, FloatOutputIsReadBackExactly) {
    tst::tempdir d;
    const std::vector<int32_t> v = {0, 256, -256, INT32_MIN, 0x7FFFFF80, 0x12345600, -0x6543210};
    Bytes in, floats;
    for (int32_t x : v) {
        in.le32(static_cast<uint32_t>(x));
        floats.le32(float_bits(static_cast<float>(x) / 2147483648.0f));
    }
    tst::write_file(d / "in.raw", in);
    auto r = tst::tep({"-t", "raw", "-r", "96000", "-c", "1", "-l", "-s", "in.raw", "-f", "out.sf"},
                      "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sf"),
              header(fixed_le(96000, 1, 4).le16(2).le16(10).tag("in.raw").le16(0).le16(4)) +
                  floats.str());
    r = tst::tep({"out.sf", "-t", "raw", "-l", "-s", "back.raw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.raw"), in.str());
    r = tst::python("import numpy as np, soundfile as sf\n"
                    "x, rate = sf.read('" +
                    d / "out.sf" +
                    "', dtype='float64')\n"
                    "print(rate, ' '.join(str(int(v)) for v in np.rint(x * 2**31)))\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "96000";
    for (int32_t x : v) want += " " + std::to_string(x);
    EXPECT_EQ(r.out, want + "\n");
}

// A comment too long for the header is cut so that the end record still
// fits; without a comment only the end record is written.
TEST(Sf, CommentTooLongOrMissing) {
    std::string longc(1500, 'c');
    for (size_t i = 0; i < longc.size(); i++) longc[i] = static_cast<char>('a' + i % 26);
    std::string h = write_with_library(longc.c_str(), SIZE_16BIT, 3);
    EXPECT_EQ(
        h, header(fixed_le(8000, 3).le16(2).le16(1004).raw(longc.substr(0, 1000)).le16(0).le16(4)));
    EXPECT_EQ(tst::read_with_library("sf", h).comment, longc.substr(0, 1000));

    EXPECT_EQ(write_with_library(nullptr, SIZE_16BIT, 1),
              header(fixed_le(8000, 1).le16(0).le16(4)));
    // An empty comment is still a comment.
    EXPECT_EQ(write_with_library("", SIZE_16BIT, 1),
              header(fixed_le(8000, 1).le16(2).le16(4).le16(0).le16(4)));
}

// CD-R input has no comment: the SF output gets none.
TEST(Sf, NoCommentFromCdr) {
    tst::tempdir d;
    tst::write_file(d / "in.cdr", tst::s16le({1, -1, 2, -2}));
    auto r = tst::tep({"in.cdr", "out.sf"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sf"),
              header(fixed_le(44100, 2).le16(0).le16(4)) + tst::s16le({1, -1, 2, -2}));
    // Read back, the comment stays the file name.
    EXPECT_EQ(tst::read_with_library("sf", tst::read_file(d / "out.sf")).comment, "input");
}

TEST(Sf, ReadsHeaderAndSamples) {
    auto sig = tst::test_signal(1200, 2);
    std::string f = sf_file(Bytes().le16(2).le16(9).tag("hello"), 22050.7f, 2, sig);
    for (int chunk : {1, 511, 512, 513}) {
        auto got = tst::read_with_library("sf", f, chunk);
        EXPECT_EQ(got.spec.rate, 22050);
        EXPECT_EQ(got.spec.size, SIZE_16BIT);
        EXPECT_EQ(got.spec.style, STYLE_SIGNED);
        EXPECT_EQ(got.spec.channels, 2);
        EXPECT_EQ(got.comment, "hello");
        EXPECT_EQ(got.samples, tst::widen16(sig)) << chunk;
    }
}

TEST(Sf, CodeRecords) {
    struct {
        Bytes codes;
        std::string comment;
    } cases[] = {
        // No records at all: the comment stays the file name.
        {Bytes(), "input"},
        // Two lines: only the first is kept.
        {Bytes().le16(2).le16(4 + 12).tag("first\nsecond"), "first"},
        // Several comments: the last wins; unknown codes are passed over by
        // their block size, at no particular alignment.
        {Bytes().le16(2).le16(7).tag("one").le16(9).le16(5).u8(0xEE).le16(2).le16(7).tag("two"),
         "two"},
        {Bytes().le16(77).le16(4).le16(2).le16(6).tag("ok"), "ok"},
        // The data ends at the first zero byte.
        {Bytes().le16(2).le16(10).tag("ab").zeros(1).tag("cde"), "ab"},
        // A record that ends exactly at the end of the header.
        {Bytes().le16(2).le16(1004).fill(1000, 'q').le16(0).le16(0), std::string(1000, 'q')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tst::read_with_library("sf", sf_file(c.codes, 8000, 1, {3})).comment, c.comment);
}

// A file that ends inside its 1024-byte header says so, wherever it is cut.
TEST(Sf, HeaderCutShort) {
    const std::string file = sf_file(Bytes().le16(2).le16(8).tag("abcd"), 8000, 1, {1});
    for (size_t cut = 0; cut < 1024; cut++)
        ASSERT_EQ(read_error(file.substr(0, cut)), "unexpected EOF in SF header") << cut;
    EXPECT_EQ(tst::read_with_library("sf", file).comment, "abcd");
}

TEST(Sf, DamagedHeadersAreRefused) {
    const std::string bad = "SF input file: can't read, bad code record in header";
    std::string nofinish = header(fixed_le(8000, 1));
    std::memset(nofinish.data() + 16, 0x11, 1024 - 16); // records of code and size 0x1111
    struct {
        std::string bytes, message;
    } cases[] = {
        {sf_file(Bytes(), 8000, 1).substr(0, 1023), "unexpected EOF in SF header"},
        {"", "unexpected EOF in SF header"},
        {sf_file(Bytes().le16(2).le16(3), 8000, 1), bad},
        {sf_file(Bytes().le16(5).le16(0), 8000, 1), bad},
        {sf_file(Bytes().le16(2).le16(1024 - 16 + 1), 8000, 1), bad},
        {sf_file(Bytes().le16(9).le16(1004).zeros(1000).le16(9).le16(8), 8000, 1), bad},
        {nofinish, bad},
        {sf_file(Bytes(), 8000, 1, {}, 5), "Soundfile input: unknown format 0x5\n"},
        {sf_file(Bytes(), 8000, 1, {}, 0x10002), "Soundfile input: unknown format 0x10002\n"},
        {sf_file(Bytes(), 8000, 0), "Channel count 0 for input file is bogus\n"},
        {sf_file(Bytes(), 8000, 40000), "Channel count 40000 for input file is bogus\n"},
        // Not cut to 16 bits: the count as the file states it (a signed word).
        {sf_file(Bytes(), 8000, 65538), "Channel count 65538 for input file is bogus\n"},
        {sf_file(Bytes(), 8000, 0xFFFFFFFF), "Channel count -1 for input file is bogus\n"},
        {header(fixed_le(8000, 1, 2, 0x0005A364)),
         "SF input file: can't read, it is not an IRCAM SoundFile"},
        {header(fixed_le(8000, 1, 2, 0x0000A364)),
         "SF input file: can't read, it is not an IRCAM SoundFile"},
        {header(fixed_le(8000, 1, 2, 0x0101A364)),
         "SF input file: can't read, it is not an IRCAM SoundFile"},
        {header(Bytes().be32(0x0001A364)), "Soundfile input: unknown format 0x0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.message) << c.bytes.size();
}

// A file from a machine of the other byte order reads with or without -x:
// the fixed fields, the code records and the samples are all swapped.
TEST(Sf, OtherByteOrder) {
    std::vector<int16_t> v = {0x0102, -3, 32767};
    std::string f = Bytes()
                        .be32(0x0001A364)
                        .be32(float_bits(11025))
                        .be32(1)
                        .be32(2)
                        .be16(2)
                        .be16(6)
                        .tag("be")
                        .be16(0)
                        .be16(4);
    f.resize(1024, '\0');
    f += Bytes().s16be(v).str();
    tst::tempdir d;
    tst::write_file(d / "in.sf", f);
    for (const char* x : {"-V", "-x"}) {
        auto r = tst::tep({"-V", x, "in.sf", "out.sw"}, "", d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le(v));
        EXPECT_NE(r.err.find("IRCAM comment: be\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("using sample rate 11025"), std::string::npos) << r.err;
    }
    tst::run_result r;

    // -x on a host-order file swaps the magic.
    tst::write_file(d / "host.sf", sf_file(Bytes(), 8000, 1, {1}));
    r = tst::tep({"-x", "host.sf", "out.sw"}, "", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "SF host.sf file: can't read, it is probably byte-swapped\n");
}

TEST(Sf, FloatInputIsRead) {
    tst::tempdir d;
    tst::write_file(d / "in.sf", header(fixed_le(8000, 1, 4)) +
                                     Bytes().le32(float_bits(0.5f)).le32(float_bits(-0.25f)).str());
    auto r = tst::tep({"in.sf", "out.sw"}, "", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({0x4000, -0x2000}));
}

// A rate no 32-bit number holds is refused as the header states it.
TEST(Sf, UnrepresentableRate) {
    tst::tempdir d;
    const std::pair<float, std::string> cases[] = {
        {1e10f, "10000000000 for in.sf file is bogus (the highest is 768000)"},
        {-1e10f, "-10000000000 for in.sf file is bogus (the lowest is 100)"},
        {__builtin_nanf(""),
         "not a number for in.sf file is bogus (the lowest is 100, the highest is 768000)"},
    };
    for (const auto& [rate, message] : cases) {
        tst::write_file(d / "in.sf", sf_file(Bytes(), rate, 1, {1}));
        auto r = tst::tep({"in.sf", "out.sw"}, "", d.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Sampling rate " + message + "\n\n");
    }
}

TEST(Sf, TwoLineCommentIsReportedWhole) {
    tst::tempdir d;
    tst::write_file(d / "in.sf",
                    sf_file(Bytes().le16(2).le16(4 + 7).tag("up\ndown"), 8000, 1, {1}));
    auto r = tst::tep({"-V", "in.sf", "out.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find("Input file:")), "IRCAM comment: up\ndown\n");
    EXPECT_NE(r.err.find("Input file: comment \"up\""), std::string::npos) << r.err;
}

// The output header needs no rewriting: a pipe will do.
TEST(Sf, WritesToPipe) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({4, 5}));
    auto r = tst::tep({"-r", "8000", "in.sw", "-t", "sf", "-"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header(fixed_le(8000, 1).le16(2).le16(9).tag("in.sw").le16(0).le16(4)) +
                         tst::s16le({4, 5}));
}

TEST(SfLibsndfile, ReadsOurFile) {
    tst::tempdir d;
    auto sig = tst::test_signal(2000, 2);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    ASSERT_EQ(tst::tep({"-r", "16000", "-c", "2", "in.sw", "out.sf"}, "", d.path()).status, 0);
    auto r = tst::python("import sys, soundfile as sf\n"
                         "d, rate = sf.read('" +
                         d / "out.sf" +
                         "', dtype='int16')\n"
                         "i = sf.info('" +
                         d / "out.sf" +
                         "')\n"
                         "assert i.format == 'IRCAM' and i.subtype == 'PCM_16', i\n"
                         "print(rate, d.shape[1])\n"
                         "sys.stdout.flush()\n"
                         "sys.stdout.buffer.write(d.astype('<i2').tobytes())\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "16000 2\n" + tst::s16le(sig));
}

TEST(SfLibaudiofile, WeReadItsFile) {
    tst::tempdir d;
    auto sig = tst::test_signal(1500, 2, 3);
    auto w = tst::python("import sys, wave\nw = wave.open('" + d / "in.wav" +
                             "', 'wb')\nw.setnchannels(2); w.setsampwidth(2); "
                             "w.setframerate(22050)\nw.writeframes(sys.stdin.buffer.read())\n",
                         tst::s16le(sig));
    ASSERT_EQ(w.status, 0) << w.err;
    auto conv = tst::run({"sfconvert", d / "in.wav", d / "in.sf", "format", "bics"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    auto got = tst::read_with_library("sf", tst::read_file(d / "in.sf"), 511);
    EXPECT_EQ(got.spec.rate, 22050);
    EXPECT_EQ(got.spec.channels, 2);
    EXPECT_EQ(got.spec.size, SIZE_16BIT);
    EXPECT_EQ(got.samples, tst::widen16(sig));
}

} // namespace

namespace {

// The cases of every size and float kind: each layout of sizes, channels
// and rates the tools write (ffmpeg, slow to start, gets each channel count
// at one rate).

// libsndfile writes kind 3 (little-endian) and kind 2 (big-endian) magic
// numbers, 16- and 32-bit integers, floats, u-law and A-law.
TEST(SfLibsndfile, ReadsEveryKindItWrites) {
    auto cases = tst::every_layout("libsndfile", "IRCAM", {"PCM_32", "FLOAT"}, {"LITTLE", "BIG"});
    for (const char* e : {"PCM_16", "ULAW", "ALAW"})
        for (const char* o : {"LITTLE", "BIG"})
            cases.push_back({"libsndfile", "IRCAM", e, o, 2, 8000});
    tst::expect_tep_reads_tool_files(cases, ".sf");
    // auto detects them all.
    tst::expect_tep_reads_tool_files({{"libsndfile", "IRCAM", "PCM_16", "BIG", 1, 8000},
                                      {"libsndfile", "IRCAM", "FLOAT", "LITTLE", 2, 8000}},
                                     "", {"-t", "auto"});
}

// ffmpeg writes kind 1 magic numbers, little-endian.  (It writes no 24-bit
// IRCAM files.)
TEST(SfFfmpeg, ReadsEveryKindItWrites) {
    auto cases = tst::every_layout("ffmpeg", "ircam", {"pcm_s32le", "pcm_f32le", "pcm_f64le"},
                                   {"-"}, {}, {.diagonal = true});
    for (const char* e : {"pcm_s16le", "pcm_s8", "pcm_alaw", "pcm_mulaw"})
        cases.push_back({"ffmpeg", "ircam", e, "-", 2, 8000});
    tst::expect_tep_reads_tool_files(cases, ".sf");
}

// libaudiofile writes at most four channels to an IRCAM file.
TEST(SfLibaudiofile, ReadsEveryKindItWrites) {
    auto cases = tst::every_layout("libaudiofile", "bics", {"integer 32 2scomp", "float 1.0"},
                                   {"little", "big"}, {}, {.channels = {1, 2, 4}});
    cases.push_back({"libaudiofile", "bics", "integer 16 2scomp", "big", 2, 8000});
    tst::expect_tep_reads_tool_files(cases, ".sf");
}

// ---- Sample format codes and machine kinds, known answers ----

// Each sample format code of the IRCAM format (as the format's
// documentation and libsndfile's ircam.c list them) reads its own kind of
// sample: 3 is 24-bit, 0x10001 A-law and 0x20001 u-law (G.711: A-law 0x80
// is +5504 and 0xD5 is +8, u-law 0x80 is +32124 and 0xFF is 0).
TEST(Sf, EverySampleFormatCode) {
    struct {
        uint32_t code;
        std::string data;
        int16_t size, style;
        std::vector<sample> want;
    } cases[] = {
        {1, "\x80\x7F\x01", SIZE_8BIT, STYLE_SIGNED, {INT32_MIN, 127 << 24, 1 << 24}},
        {2,
         Bytes().s16le({-32768, 32767, 1}),
         SIZE_16BIT,
         STYLE_SIGNED,
         {INT32_MIN, 32767 << 16, 1 << 16}},
        {3,
         std::string("\x01\x02\x03\xFF\xFF\x7F\x00\x00\x80", 9),
         SIZE_24BIT,
         STYLE_SIGNED,
         {0x03020100, 0x7FFFFF00, INT32_MIN}},
        {0x40004,
         Bytes().le32(0x12345678).le32(0x80000000),
         SIZE_32BIT,
         STYLE_SIGNED,
         {0x12345678, INT32_MIN}},
        {4,
         Bytes().le32(float_bits(0.5f)).le32(float_bits(-1.0f)),
         SIZE_FLOAT32,
         STYLE_SIGNED,
         {0x40000000, INT32_MIN}},
        // 0.25 and -0.5 as 64-bit floats.
        {8,
         Bytes().le32(0).le32(0x3FD00000).le32(0).le32(0xBFE00000),
         SIZE_FLOAT64,
         STYLE_SIGNED,
         {0x20000000, -0x40000000}},
        {0x10001, "\x80\xD5", SIZE_8BIT, STYLE_ALAW, {5504 << 16, 8 << 16}},
        {0x20001, "\x80\xFF", SIZE_8BIT, STYLE_ULAW, {32124 << 16, 0}},
    };
    for (const auto& c : cases) {
        auto got = tst::read_with_library("sf", header(fixed_le(8000, 1, c.code)) + c.data);
        EXPECT_EQ(got.spec.size, c.size) << std::hex << c.code;
        EXPECT_EQ(got.spec.style, c.style) << std::hex << c.code;
        EXPECT_EQ(got.samples, c.want) << std::hex << c.code;
    }
}

// The four machine kinds of the magic (1 VAX and 3 MIPS little-endian, 2
// Sun and 4 NeXT big-endian), each as written and with its numbers all
// byte-swapped: the order of the rate, the channels, the format, the
// comment record and the samples follows.
TEST(Sf, EveryMachineKindInBothOrders) {
    for (unsigned kind = 1; kind <= 4; kind++)
        for (bool reversed : {false, true}) {
            const bool big = (kind % 2 == 0) != reversed;
            Bytes b;
            if (reversed)
                b.u8(0).u8(kind).u8(0xA3).u8(0x64);
            else
                b.u8(0x64).u8(0xA3).u8(kind).u8(0);
            auto w32 = [&](uint32_t v) { big ? b.be32(v) : b.le32(v); };
            auto w16 = [&](uint16_t v) { big ? b.be16(v) : b.le16(v); };
            w32(float_bits(11025));
            w32(2);
            w32(2);
            w16(2);
            w16(7);
            b.tag("abc");
            std::string f = header(b);
            f += big ? Bytes().s16be({0x0102, -3}).str() : Bytes().s16le({0x0102, -3}).str();
            SCOPED_TRACE("kind " + std::to_string(kind) + (reversed ? " reversed" : ""));
            auto got = tst::read_with_library("sf", f);
            EXPECT_EQ(got.spec.rate, 11025);
            EXPECT_EQ(got.spec.channels, 2);
            EXPECT_EQ(got.comment, "abc");
            EXPECT_EQ(got.samples, tst::widen16({0x0102, -3}));
        }
}

} // namespace
