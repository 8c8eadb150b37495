// AIFF: chunk parsing, the 80-bit extended rate both ways, the written
// header, forced styles, and round trips through libsndfile, libaudiofile
// and ffmpeg.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "formats/headers.h"
#include "sampleio/alaw.h"
#include "sampleio/sampleio.h"
#include "support.h"
#include "tool_files.h"

namespace {

using tst::Bytes;

// A COMM chunk whose rate is given as its ten bytes.
Bytes& comm(Bytes& b, unsigned channels, uint32_t frames, unsigned bits, const std::string& rate) {
    return b.tag("COMM").be32(18).be16(channels).be32(frames).be16(bits).raw(rate);
}

Bytes& ssnd(Bytes& b, uint32_t size, uint32_t offset, uint32_t blocksize) {
    return b.tag("SSND").be32(size).be32(offset).be32(blocksize);
}

Bytes form() {
    return Bytes().tag("FORM").be32(0).tag("AIFF");
}

// The 54-byte header the writer produces.
std::string header_of(unsigned channels, uint32_t frames, unsigned bits, uint32_t rate) {
    uint32_t data = frames * channels * (bits / 8);
    Bytes b = Bytes().tag("FORM").be32(46 + data).tag("AIFF");
    b.raw(tst::aiff_comm(channels, frames, bits, rate));
    ssnd(b, 8 + data, 0, 0);
    return b;
}

std::string fatal_of(const std::string& bytes) {
    return tst::read_failure("aiff", bytes);
}

TEST(AiffExtended, SpecimenBytesAndAllRates) {
    EXPECT_EQ(tst::extended(8000), std::string("\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00", 10));
    EXPECT_EQ(tst::extended(11025), std::string("\x40\x0C\xAC\x44\x00\x00\x00\x00\x00\x00", 10));
    EXPECT_EQ(tst::extended(22050), std::string("\x40\x0D\xAC\x44\x00\x00\x00\x00\x00\x00", 10));
    EXPECT_EQ(tst::extended(44100), std::string("\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 10));
    tst::tempdir d;
    tst::write_file(d / "in.sb", "\x01\x02");
    for (uint32_t rate : {100u, 101u, 8000u, 8012u, 11025u, 12345u, 22050u, 32768u, 44100u, 48000u,
                          49999u, 50000u}) {
        auto r = tst::tep({"-r", std::to_string(rate), d / "in.sb", d / "out.aiff"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = tst::read_file(d / "out.aiff");
        EXPECT_EQ(out.substr(28, 10), tst::extended(rate)) << rate;
        EXPECT_EQ(tst::read_with_library("aiff", out).spec.rate, static_cast<int32_t>(rate));
    }
}

TEST(AiffExtended, ReadingOddValues) {
    struct {
        std::string ext;
        int32_t rate;
    } cases[] = {
        {std::string("\x40\x0E\xAC\x44\xE6\x66\x66\x66\x66\x66", 10), 44100}, // 44100.9
        {std::string("\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x01", 10), 8000},  // low word
        {std::string(10, '\0'), 0},
        {std::string("\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10), 0}, // -0
        {std::string("\x00\x01\x80\x00\x00\x00\x00\x00\x00\x00", 10), 0}, // tiny
    };
    for (const auto& c : cases) {
        Bytes b = form();
        comm(b, 1, 0, 8, c.ext);
        ssnd(b, 9, 0, 0).u8(5);
        auto d = tst::read_with_library("aiff", b);
        EXPECT_EQ(d.spec.rate, c.rate);
        EXPECT_EQ(d.samples, std::vector<sample>{5 << 24});
    }
    // Values no rate can be are refused as they stand.
    const std::pair<std::string, std::string> refused[] = {
        {std::string("\xC0\x0B\xFA\x00\x00\x00\x00\x00\x00\x00", 10),
         "Sampling rate -8000 for input file is bogus (the lowest is 100)\n"},
        {std::string("\x7F\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10),
         "Sampling rate infinity for input file is bogus (the highest is 768000)\n"},
        {std::string("\xFF\xFF\xC0\x00\x00\x00\x00\x00\x00\x00", 10),
         "Sampling rate not a number for input file is bogus (the lowest is 100, the highest is "
         "768000)\n"},
    };
    for (const auto& [ext, message] : refused) {
        Bytes b = form();
        comm(b, 1, 0, 8, ext);
        ssnd(b, 9, 0, 0).u8(5);
        EXPECT_EQ(tst::read_failure("aiff", b), message);
    }
}

TEST(AiffRead, ChunksOffsetAndTrailingData) {
    Bytes b = form();
    b.tag("NAME").be32(5).raw("hello").u8(0); // odd length, padded
    b.raw(tst::aiff_comm(2, 2, 16, 22050));
    b.tag("ANNO").be32(2).raw("ab");
    b.raw(tst::aiff_comm(2, 1, 16, 11025)); // a later COMM overrides
    ssnd(b, 8 + 4 + 8, 4, 0).raw("skip").s16be({1, -2, 0x7FFF, -32768});
    b.tag("APPL").be32(0); // past the SSND chunk: not sound
    for (int chunk : {1, 3, 512}) {
        auto d = tst::read_with_library("aiff", b, chunk);
        EXPECT_EQ(d.spec.rate, 11025);
        EXPECT_EQ(d.spec.channels, 2);
        EXPECT_EQ(d.spec.size, SIZE_16BIT);
        EXPECT_EQ(d.spec.style, STYLE_SIGNED);
        EXPECT_EQ(d.samples, tst::widen16({1, -2, 0x7FFF, -32768}));
    }
    Bytes eight = form();
    eight.raw(tst::aiff_comm(1, 3, 8, 8000));
    ssnd(eight, 11, 0, 0).raw(std::string("\x80\x7F\x00", 3));
    EXPECT_EQ(tst::read_with_library("aiff", eight).samples,
              (std::vector<sample>{INT32_MIN, 0x7F000000, 0}));
}

TEST(AiffRead, Failures) {
    struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"FOR", "AIFF header does not begin with magic word 'FORM'"},
        {Bytes().tag("RIFF").be32(0).tag("AIFF"),
         "AIFF header does not begin with magic word 'FORM'"},
        {Bytes().tag("FORM").be32(0).tag("AIFX"),
         "AIFF 'FORM' chunk does not specify 'AIFF' as type"},
        {Bytes().tag("FORM").be32(0).tag("AIF"), "unexpected end of file in the AIFF header"},
        {form(), "Missing SSND chunk in AIFF file"},
        {form().raw(tst::aiff_comm(1, 0, 8, 8000)), "Missing SSND chunk in AIFF file"},
        {form().tag("COMM").be32(22), "AIFF COMM chunk has bad size"},
        {form().tag("COMM").be32(18).be16(1).be32(0).be16(8).raw("\x40\x0B"),
         "EOF while reading IEEE extended number"},
        {form().tag("MARK").be32(100).raw("abc"), "unexpected EOF in AIFF chunk"},
        // SSND before COMM is read on a seekable input, but not without a COMM after it.
        {form().tag("SSND").be32(8).be32(0).be32(0), "AIFF SSND chunk comes before any COMM chunk"},
        {form().tag("SSND").be32(0xFFFFFFFF).be32(0).be32(0),
         "AIFF SSND chunk comes before any COMM chunk"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_of(c.bytes), c.message);

    auto after_comm = [](unsigned bits, uint32_t offset, uint32_t blocksize,
                         const std::string& tail) {
        Bytes b = form();
        b.raw(tst::aiff_comm(1, 0, bits, 8000));
        ssnd(b, 8, offset, blocksize).raw(tail);
        return fatal_of(b);
    };
    EXPECT_EQ(after_comm(8, 0, 4, ""), "AIFF header specifies nonzero blocksize?!?!");
    EXPECT_EQ(after_comm(8, 5, 0, "abcd"), "unexpected EOF while skipping AIFF offset");
    EXPECT_EQ(after_comm(12, 0, 0, "abc"), "unsupported sample size in AIFF header");
}

TEST(AiffWrite, ExactHeaderAndData) {
    tst::tempdir d;
    auto sig = tst::test_signal(500, 2);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    auto r = tst::tep({"-r", "44100", "-c", "2", d / "in.sw", d / "out.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = tst::read_file(d / "out.aiff");
    EXPECT_EQ(out, header_of(2, 500, 16, 44100) + Bytes().s16be(sig).str());
    // FORM 46 + 2000, SSND 8 + 2000: the counts of a 1000-sample stereo file.
    EXPECT_EQ(out.substr(4, 4), std::string("\x00\x00\x07\xFE", 4));
    EXPECT_EQ(out.substr(42, 4), std::string("\x00\x00\x07\xD8", 4));
}

// An odd sample count in stereo: the header counts whole frames only, the
// last sample is still in the file.
TEST(AiffWrite, HalfFrameLeftOutOfTheCounts) {
    tst::tempdir d;
    auto sig = tst::test_signal(1001, 1);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    ASSERT_EQ(tst::tep({"-r", "8000", "-c", "2", d / "in.sw", d / "out.aiff"}).status, 0);
    EXPECT_EQ(tst::read_file(d / "out.aiff"),
              header_of(2, 500, 16, 8000) + Bytes().s16be(sig).str());
}

// The samples are big-endian whatever the host; a swap asked for on the
// output cannot turn them around.
TEST(AiffWrite, SwapOptionDoesNotChangeSampleOrder) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({0x0102, -2}));
    for (const char* swap : {"", "-x"}) {
        std::vector<std::string> args{"-r", "8000", d / "in.sw"};
        if (*swap) args.push_back(swap);
        args.push_back(d / "out.aiff");
        ASSERT_EQ(tst::tep(args).status, 0) << swap;
        EXPECT_EQ(tst::read_file(d / "out.aiff"),
                  header_of(1, 2, 16, 8000) + Bytes().s16be({0x0102, -2}).str())
            << swap;
    }
}

// On a pipe: no frames, FORM and SSND sizes at their largest ("to the end").
TEST(AiffWrite, PipeHeaderSaysToTheEnd) {
    struct {
        std::vector<std::string> opts;
        unsigned channels, bits;
    } cases[] = {
        {{"-t", "sb"}, 1, 8},
        {{"-t", "sw"}, 1, 16},
        {{"-t", "sw", "-c", "2"}, 2, 16},
    };
    tst::tempdir d;
    tst::write_file(d / "in", "\x01\x02\x03\x04");
    for (const auto& c : cases) {
        std::vector<std::string> args{"-r", "8000"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.insert(args.end(), {d / "in", "-t", "aiff", "-"});
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes b = Bytes().tag("FORM").be32(0xFFFFFFFF).tag("AIFF");
        b.raw(tst::aiff_comm(c.channels, 0, c.bits, 8000));
        ssnd(b, 0xFFFFFFFF, 0, 0);
        EXPECT_EQ(r.out.substr(0, 54), b.str());
        EXPECT_EQ(r.out.size(), 58u);
        // Read back whole, without a warning.
        tst::write_file(d / "p.aiff", r.out);
        auto back = tst::tep({d / "p.aiff", "-t", "raw", "-b", "-s", "-"});
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(back.out.size(), 4u / (c.bits / 8));
    }
}

// u-law becomes 16-bit signed, unsigned becomes signed; other sizes are
// refused.
TEST(AiffWrite, ForcedStyles) {
    tst::tempdir d;
    tst::write_file(d / "in.ul", std::string("\x00\x80\xFF", 3));
    auto r = tst::tep({"-V", "-r", "8000", d / "in.ul", d / "out.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("expanding 8-bit u-law to 16 bits\n"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.aiff"),
              header_of(1, 3, 16, 8000) + Bytes().s16be({-32124, 32124, 0}).str());

    tst::write_file(d / "in.ub", std::string("\x00\x80\xFF", 3));
    ASSERT_EQ(tst::tep({"-r", "8000", d / "in.ub", d / "out.aiff"}).status, 0);
    EXPECT_EQ(tst::read_file(d / "out.aiff"),
              header_of(1, 3, 8, 8000) + std::string("\x80\x00\x7F", 3));

    tst::write_file(d / "in.uw", Bytes().be16(0).be16(0x8000).str());
    ASSERT_EQ(tst::tep({"-x", "-r", "8000", d / "in.uw", d / "out.aiff"}).status, 0);
    EXPECT_EQ(tst::read_file(d / "out.aiff"),
              header_of(1, 2, 16, 8000) + Bytes().s16be({-32768, 0}).str());

    // Floats: AIFF-C, said with -V.
    r = tst::tep({"-V", "-r", "8000", d / "in.ub", "-f", d / "f.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("AIFF holds no floating point: writing AIFF-C\n"), std::string::npos);
    EXPECT_EQ(tst::read_file(d / "f.aiff").substr(8, 4), "AIFC");
}

// A-law asked of plain AIFF, which holds linear samples only: 8-bit signed
// samples (the top byte of each), with nothing said, not 16 bits.  AIFF-C
// stores the A-law codes themselves.
TEST(AiffWrite, AlawGivesSigned8BitInAiffAndAlawInAifc) {
    tst::tempdir d;
    const std::vector<int16_t> v = {0x1234, -0x1234, 0x7FFF, -32768, 0x00FF, -1};
    tst::write_file(d / "in.sw", tst::s16le(v));
    auto r = tst::tep({"-V", "-r", "8000", d / "in.sw", "-A", "-b", d / "out.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("expanding"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.aiff"),
              header_of(1, 6, 8, 8000) + std::string("\x12\xED\x7F\x80\x00\xFF", 6));
    // Read back as those bytes.
    r = tst::tep({d / "out.aiff", "-t", "sb", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("\x12\xED\x7F\x80\x00\xFF", 6));

    r = tst::tep({"-r", "8000", d / "in.sw", "-t", "aifc", "-A", "-b", d / "out.aifc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string aifc = tst::read_file(d / "out.aifc");
    EXPECT_EQ(aifc.substr(8, 4), "AIFC");
    EXPECT_NE(aifc.find("alaw"), std::string::npos);
    std::string codes;
    for (int16_t x : v) codes += static_cast<char>(alaw_encode(x));
    ASSERT_GE(aifc.size(), codes.size());
    EXPECT_EQ(aifc.substr(aifc.size() - codes.size()), codes);
}

// The 8-bit AIFF that -A -b gives, read by libsndfile and ffmpeg as the
// same signed bytes.
TEST(AiffTools, AlawAskedOfPlainAiffReadByLibsndfileAndFfmpeg) {
    if (!tst::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    tst::tempdir d;
    const std::vector<int16_t> v = {0x1234, -0x1234, 0x7FFF, -32768, 0x00FF, -1};
    tst::write_file(d / "in.sw", tst::s16le(v));
    auto r = tst::tep({"-r", "8000", d / "in.sw", "-A", "-b", d / "out.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto sf = tst::read_with_soundfile(d / "out.aiff");
    EXPECT_EQ(sf.head, "8000 (6,)") << sf.run.err;
    EXPECT_EQ(sf.values, (std::vector<int16_t>{0x1200, -0x1300, 0x7F00, -32768, 0, -256}));
    auto ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "out.aiff", "-f", "s8", "-"});
    EXPECT_EQ(ff.status, 0) << ff.err;
    EXPECT_EQ(ff.out, std::string("\x12\xED\x7F\x80\x00\xFF", 6));
    auto probe = tst::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                           "csv=p=0", d / "out.aiff"});
    EXPECT_EQ(probe.out, "pcm_s8\n");
}

// SSND before COMM: read from a file, refused from a pipe.
TEST(AiffCli, SsndBeforeComm) {
    tst::tempdir d;
    Bytes b = form().tag("SSND").be32(10).be32(0).be32(0).s16be({1000});
    b.raw(tst::aiff_comm(1, 1, 16, 8000));
    tst::write_file(d / "in.aiff", b);
    auto r = tst::tep({d / "in.aiff", "-t", "raw", "-w", "-s", "-x", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Bytes().s16be({1000}).str());
    r = tst::tep({"-t", "aiff", "-", d / "out.sb"}, b);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "AIFF SSND chunk comes before any COMM chunk\n");
    EXPECT_FALSE(tst::file_exists(d / "out.sb"));
}

// Files written by tep, read by the independent libraries.
TEST(AiffTools, ToolsReadWhatTepWrites) {
    tst::tempdir d;
    auto sig = tst::test_signal(3000, 2);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    ASSERT_EQ(tst::tep({"-r", "11025", "-c", "2", d / "in.sw", d / "st.aiff"}).status, 0);
    std::string bytes8;
    for (int i = 0; i < 1001; i++) bytes8 += static_cast<char>(i * 29 + (i >> 4));
    tst::write_file(d / "in.sb", bytes8);
    ASSERT_EQ(tst::tep({"-r", "8000", d / "in.sb", d / "m8.aiff"}).status, 0);

    auto sf = tst::read_with_soundfile(d / "st.aiff");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    ASSERT_EQ(sf.head, "11025 (3000, 2)");
    EXPECT_TRUE(sf.values == sig);

    auto info = tst::run({"sfinfo", d / "st.aiff"});
    EXPECT_NE(info.out.find("2 channels, 3000 frames"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sampling Rate  11025.00 Hz"), std::string::npos) << info.out;
    info = tst::run({"sfinfo", d / "m8.aiff"});
    EXPECT_NE(info.out.find("1 channel, 1001 frames"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("8-bit integer (2's complement"), std::string::npos) << info.out;
    auto conv = tst::run({"sfconvert", d / "st.aiff", d / "af.wav", "format", "wave"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    EXPECT_TRUE(tst::from_s16le(tst::wave_frames(d / "af.wav")) == sig);

    auto ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "st.aiff", "-f", "s16le", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(tst::from_s16le(ff.out) == sig);
    ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "m8.aiff", "-f", "s8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(ff.out == bytes8);
}

// Files written by the independent libraries, read by tep.
TEST(AiffTools, TepReadsWhatToolsWrite) {
    tst::tempdir d;
    auto sig = tst::test_signal(2000, 2);
    tst::write_file(d / "in.raw", tst::s16le(sig));
    // libsndfile, with a title of odd length: a NAME chunk with a pad byte.
    auto py = tst::python("import numpy as np, soundfile as sf\n"
                          "x = np.frombuffer(open('" +
                          d / "in.raw" +
                          "', 'rb').read(), "
                          "'<i2').reshape(-1, 2)\n"
                          "f = sf.SoundFile('" +
                          d / "sf.aiff" +
                          "', 'w', 22050, 2, "
                          "'PCM_16', format='AIFF')\n"
                          "f.title = 'abc'\n"
                          "f.write(x)\n"
                          "f.close()\n"
                          "sf.write('" +
                          d / "sf8.aiff" + "', x[:, 0], 8000, subtype='PCM_S8')\n");
    ASSERT_EQ(py.status, 0) << py.err;
    ASSERT_NE(tst::read_file(d / "sf.aiff")
                  .find(std::string("NAME\0\0\0\x03"
                                    "abc\0",
                                    12)),
              std::string::npos);
    auto r = tst::tep({"-V", d / "sf.aiff", d / "sf.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 22050\n\tsize shorts, style signed (2's "
                         "complement), 2 channels"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(tst::from_s16le(tst::read_file(d / "sf.sw")) == sig);
    r = tst::tep({d / "sf8.aiff", d / "sf8.sb"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string top;
    for (size_t i = 0; i < sig.size(); i += 2) top += static_cast<char>(sig[i] >> 8);
    EXPECT_TRUE(tst::read_file(d / "sf8.sb") == top);

    // libaudiofile (adds MARK and INST chunks) and ffmpeg.
    r = tst::run({"sfconvert", d / "sf.aiff", d / "af.aiff", "format", "aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({d / "af.aiff", d / "af.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::from_s16le(tst::read_file(d / "af.sw")) == sig);
    r = tst::run({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                  d / "in.raw", "-metadata", "title=abc", d / "ff.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({"-V", d / "ff.aiff", d / "ff.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 44100\n"), std::string::npos) << r.err;
    EXPECT_TRUE(tst::from_s16le(tst::read_file(d / "ff.sw")) == sig);
}

// The samples end where the SSND size says; a size that cannot be right
// (below 8, as ffmpeg leaves it on a pipe) or 0xFFFFFFFF reads to the end
// of the file, and so does a size beyond it.
TEST(AiffRead, SsndSizeBoundsTheSamples) {
    struct {
        uint32_t size, offset;
        std::vector<int16_t> want;
    } cases[] = {
        {8 + 4, 0, {1, 2}},
        {8 + 5, 0, {1, 2}}, // a partial sample is not read
        {8 + 2 + 4, 2, {2, 3}},
        {8, 0, {}},
        {9, 4, {}},
        {0, 0, {1, 2, 3, 4, 0x4944, 0x3303}},
        {0xFFFFFFFF, 0, {1, 2, 3, 4, 0x4944, 0x3303}},
        {1000, 0, {1, 2, 3, 4, 0x4944, 0x3303}},
    };
    for (const auto& c : cases) {
        Bytes b = form();
        b.raw(tst::aiff_comm(1, 0, 16, 8000));
        ssnd(b, c.size, c.offset, 0).s16be({1, 2, 3, 4}).tag("ID3").u8(3);
        EXPECT_EQ(tst::read_with_library("aiff", b, 1).samples, tst::widen16(c.want)) << c.size;
    }
}

Bytes aifc_form() {
    return Bytes().tag("FORM").be32(0).tag("AIFC").tag("FVER").be32(4).be32(0xA2805140);
}
Bytes& aifc_comm(Bytes& b, unsigned bits, const std::string& type, const std::string& name) {
    std::string pname = std::string(1, static_cast<char>(name.size())) + name;
    if (pname.size() % 2) pname += '\0';
    return b.raw(tst::iff_chunk(
        "COMM", Bytes().be16(1).be32(2).be16(bits).raw(tst::extended(8000)).raw(type).raw(pname)));
}

TEST(AiffRead, AiffC) {
    const std::string be24 = "\x12\x34\x56\xFE\xDC\xBA", le24 = "\x56\x34\x12\xBA\xDC\xFE";
    const std::string be32("\x12\x34\x56\x78\x80\x00\x00\x01", 8);
    const std::string le32("\x78\x56\x34\x12\x01\x00\x00\x80", 8);
    const std::vector<sample> wide24 = {0x12345600, static_cast<sample>(0xFEDCBA00)};
    const std::vector<sample> wide32 = {0x12345678, INT32_MIN + 1};
    struct {
        std::string type;
        unsigned bits;
        std::string data;
        int size, style;
        std::vector<sample> want;
    } cases[] = {
        {"NONE", 16, Bytes().s16be({1, -2}), SIZE_16BIT, STYLE_SIGNED, tst::widen16({1, -2})},
        {"twos", 16, Bytes().s16be({1, -2}), SIZE_16BIT, STYLE_SIGNED, tst::widen16({1, -2})},
        {"sowt", 16, Bytes().s16le({1, -2}), SIZE_16BIT, STYLE_SIGNED, tst::widen16({1, -2})},
        {"twos", 8, "\x01\xFE", SIZE_8BIT, STYLE_SIGNED, {1 << 24, -2 << 24}},
        // u-law bytes, whatever the sample size field says (16 here).
        {"ulaw", 16, std::string("\x00\xFF", 2), SIZE_8BIT, STYLE_ULAW, tst::widen16({-32124, 0})},
        {"ULAW", 16, std::string("\x80\x7F", 2), SIZE_8BIT, STYLE_ULAW, tst::widen16({32124, 0})},
        // QuickTime's names fix the width whatever the bits field says;
        // "42n1" is how libsndfile writes the little-endian 24-bit name.
        {"in24", 16, be24, SIZE_24BIT, STYLE_SIGNED, wide24},
        {"42ni", 16, le24, SIZE_24BIT, STYLE_SIGNED, wide24},
        {"42n1", 32, le24, SIZE_24BIT, STYLE_SIGNED, wide24},
        {"in32", 24, be32, SIZE_32BIT, STYLE_SIGNED, wide32},
        {"23ni", 16, le32, SIZE_32BIT, STYLE_SIGNED, wide32},
    };
    for (const auto& c : cases) {
        for (const char* name : {"", "not compressed"}) {
            Bytes b = aifc_form();
            aifc_comm(b, c.bits, c.type, name);
            ssnd(b, static_cast<uint32_t>(8 + c.data.size()), 0, 0).raw(c.data);
            for (const char* type : {"aiff", "aifc"}) {
                auto d = tst::read_with_library(type, b, 1);
                EXPECT_EQ(d.spec.size, c.size) << c.type;
                EXPECT_EQ(d.spec.style, c.style) << c.type;
                EXPECT_EQ(d.samples, c.want) << c.type << name << type;
            }
        }
    }
    struct {
        std::string type, message;
    } refused[] = {
        {"MAC3", "Sorry, this AIFF-C file is in MACE 3:1 compression ('MAC3')."},
        {"QDM2", "Sorry, this AIFF-C file is in compression 'QDM2'."},
        {std::string("a\x01\\\xFF", 4),
         "Sorry, this AIFF-C file is in compression 'a\\x01\\x5C\\xFF'."},
    };
    for (const auto& c : refused) {
        Bytes b = aifc_form();
        aifc_comm(b, 16, c.type, "");
        ssnd(b, 12, 0, 0).s16be({1, 2});
        EXPECT_EQ(fatal_of(b), c.message);
    }
    Bytes b = aifc_form().tag("COMM").be32(18).be16(1).be32(0).be16(16).raw(tst::extended(8000));
    EXPECT_EQ(fatal_of(b), "AIFF COMM chunk has bad size");
    b = aifc_form()
            .tag("COMM")
            .be32(30)
            .be16(1)
            .be32(0)
            .be16(16)
            .raw(tst::extended(8000))
            .tag("NONE");
    EXPECT_EQ(fatal_of(b), "unexpected EOF in AIFF chunk");
}

// A header cut anywhere says so, in AIFF and AIFF-C alike; the rate and the
// AIFF-C compression fields keep their own messages, and the file ending
// between chunks lacks the SSND chunk.
TEST(AiffRead, CutHeaders) {
    const std::string cut = "unexpected end of file in the AIFF header";
    Bytes whole = form();
    whole.raw(tst::aiff_comm(1, 2, 16, 8000));
    ssnd(whole, 12, 0, 0).s16be({1, 2});
    ASSERT_EQ(whole.size(), 58u);
    for (size_t n = 0; n < 54; n++) {
        std::string want = cut;
        if (n < 4)
            want = "AIFF header does not begin with magic word 'FORM'";
        else if (n == 12 || n == 38)
            want = "Missing SSND chunk in AIFF file";
        else if (n >= 28 && n < 38)
            want = "EOF while reading IEEE extended number";
        EXPECT_EQ(fatal_of(whole.str().substr(0, n)), want) << "cut at " << n;
    }
    // AIFF-C: FORM (12), FVER (12), COMM header (8), fields (8), rate (10),
    // compression type and name (from 50).
    Bytes c = aifc_form();
    aifc_comm(c, 16, "NONE", "");
    ssnd(c, 12, 0, 0).s16be({1, 2});
    for (size_t n : {6, 10, 26, 35, 39}) EXPECT_EQ(fatal_of(c.str().substr(0, n)), cut) << n;
    EXPECT_EQ(fatal_of(c.str().substr(0, 52)), "unexpected EOF in AIFF chunk");
    EXPECT_EQ(fatal_of(c.str().substr(0, 65)), cut);

    tst::expect_input_refused("cut.aif", whole.str().substr(0, 24), "o.wav", cut);
}

// A file that ends before its SSND size: every sample it holds, exit 0, one
// warning naming the frames; a size that states no length says nothing.
TEST(AiffRead, ShortFileWarnsOnceAndKeepsEverySample) {
    tst::tempdir d;
    const std::vector<int16_t> v = tst::test_signal(250, 2, 9);
    Bytes a = form();
    a.raw(tst::aiff_comm(2, 1000, 16, 8000));
    ssnd(a, 8 + 4000, 0, 0).s16be(v).u8(7);
    Bytes cb = aifc_form();
    cb.raw(tst::iff_chunk(
        "COMM",
        Bytes().be16(2).be32(1000).be16(16).raw(tst::extended(8000)).tag("sowt").u8(0).u8(0)));
    ssnd(cb, 8 + 4000, 0, 0).s16le(v);
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"short.aiff", a}, {"short.aifc", cb}}) {
        tst::write_file(d / name, bytes);
        auto r = tst::tep({d / name, "-t", "sw", d / "o.raw"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, tst::premature_end(d / name, 1000, 250));
        EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v)) << name;
    }
    Bytes open = form();
    open.raw(tst::aiff_comm(2, 0, 16, 8000));
    ssnd(open, 0xFFFFFFFF, 0, 0).s16be(v);
    tst::write_file(d / "open.aiff", open);
    auto r = tst::tep({d / "open.aiff", "-t", "sw", d / "o.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));
}

TEST(AiffRead, ChannelCountsBeyondTheRecord) {
    for (unsigned n : {32768u, 65535u}) {
        Bytes b = form();
        b.raw(tst::aiff_comm(n, 0, 16, 8000));
        ssnd(b, 8, 0, 0);
        EXPECT_EQ(fatal_of(b), "AIFF header specifies " + std::to_string(n) +
                                   " channels; at most 32767 can be read");
    }
    Bytes b = form();
    b.raw(tst::aiff_comm(32767, 0, 16, 8000));
    ssnd(b, 8, 0, 0);
    EXPECT_EQ(tst::read_with_library("aiff", b).spec.channels, 32767);
}

// The counts at the exact boundary of their 32-bit fields, in-process: the
// last frame count whose FORM size still fits, and the first that is held
// at the largest value.
TEST(AiffWrite, CountBoundaries) {
    struct {
        bool aifc;
        int16_t size, channels;
        uint64_t last;
    } cases[] = {
        {false, SIZE_8BIT, 1, 0xFFFFFFFFu - 46},
        {false, SIZE_16BIT, 2, (0xFFFFFFFFu - 46) / 4},
        {true, SIZE_8BIT, 1, 0xFFFFFFFFu - 78},
        {true, SIZE_16BIT, 1, (0xFFFFFFFFu - 78) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        audiostream ft;
        ft.rate = 8000;
        ft.size = c.size;
        ft.style = STYLE_SIGNED;
        ft.channels = c.channels;
        const size_t comm_at = c.aifc ? 24 : 12, ssnd_at = c.aifc ? 70 : 38;
        for (uint64_t frames : {c.last, c.last + 1}) {
            const count_header h = aiff_header(ft, frames, c.aifc);
            const std::string b = tst::header_bytes(h);
            const uint64_t data = frames * static_cast<uint64_t>(c.size * c.channels);
            const bool over = frames > c.last;
            EXPECT_EQ(h.saturated, over);
            EXPECT_EQ(b.substr(4, 4),
                      Bytes().be32(over ? 0xFFFFFFFF : uint32_t(data + (c.aifc ? 78 : 46))).str());
            EXPECT_EQ(b.substr(comm_at + 10, 4), Bytes().be32(static_cast<uint32_t>(frames)).str());
            EXPECT_EQ(b.substr(ssnd_at, 8), Bytes().tag("SSND").be32(uint32_t(8 + data)).str());
        }
    }
}

TEST(AiffWrite, AiffCHeader) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, -2, 3}));
    auto r = tst::tep({"-r", "22050", d / "in.sw", d / "out.aifc"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes b = Bytes().tag("FORM").be32(78 + 6).tag("AIFC").tag("FVER").be32(4).be32(0xA2805140);
    b.raw(tst::iff_chunk("COMM", Bytes()
                                     .be16(1)
                                     .be32(3)
                                     .be16(16)
                                     .raw(tst::extended(22050))
                                     .tag("NONE")
                                     .u8(14)
                                     .raw("not compressed")
                                     .u8(0)));
    ssnd(b, 8 + 6, 0, 0).s16be({1, -2, 3});
    EXPECT_EQ(tst::read_file(d / "out.aifc"), b.str());
}

// Files from today's tools: ffmpeg's AIFF-C with little-endian samples
// ("sowt"), libaudiofile's AIFF-C, ffmpeg's AIFF with an ID3 chunk after
// the sound.  tep reads each to the samples the tool decodes; and its own
// AIFF-C and odd-length AIFF outputs are read by libsndfile and
// libaudiofile without complaint.
TEST(AiffTools, TodaysFilesBothWays) {
    tst::tempdir d;
    auto sig = tst::test_signal(1501, 2, 4);
    tst::write_file(d / "in.raw", tst::s16le(sig));
    auto ff = [&](std::vector<std::string> extra, const std::string& out) {
        std::vector<std::string> a = {"ffmpeg", "-v",    "error", "-y", "-f", "s16le",
                                      "-ar",    "44100", "-ac",   "2",  "-i", d / "in.raw"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(out);
        auto r = tst::run(a);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    ff({"-c:a", "pcm_s16le"}, d / "sowt.aiff");
    ff({"-write_id3v2", "1", "-metadata", "title=abc"}, d / "id3.aiff");
    auto r = tst::run({"sfconvert", d / "id3.aiff", d / "af.aifc", "format", "aifc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tst::read_file(d / "sowt.aiff").find("sowt"), std::string::npos);
    EXPECT_NE(tst::read_file(d / "id3.aiff").find("ID3 "), std::string::npos);
    EXPECT_EQ(tst::read_file(d / "af.aifc").substr(8, 4), "AIFC");
    for (const char* f : {"sowt.aiff", "id3.aiff", "af.aifc"}) {
        r = tst::tep({d / f, "-t", "sw", d / "o.raw"});
        ASSERT_EQ(r.status, 0) << f << r.err;
        EXPECT_EQ(r.err, "");
        // (ffmpeg decodes libaudiofile's AIFF-C to nothing: libsndfile
        // decodes that one.)
        std::vector<int16_t> want;
        if (std::string(f) == "af.aifc") {
            auto sf = tst::read_with_soundfile(d / f);
            ASSERT_EQ(sf.run.status, 0) << sf.run.err;
            want = sf.values;
        } else {
            auto dec = tst::run({"ffmpeg", "-v", "error", "-i", d / f, "-f", "s16le", "-"});
            ASSERT_EQ(dec.status, 0) << dec.err;
            want = tst::from_s16le(dec.out);
        }
        EXPECT_TRUE(want == sig) << f;
        EXPECT_TRUE(tst::from_s16le(tst::read_file(d / "o.raw")) == want) << f;
    }

    // tep's AIFF-C, and an AIFF of 1001 bytes (odd SSND data).
    ASSERT_EQ(
        tst::tep({"-t", "sw", "-r", "44100", "-c", "2", d / "in.raw", d / "ours.aifc"}).status, 0);
    auto sf = tst::read_with_soundfile(d / "ours.aifc");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    EXPECT_EQ(sf.run.err, "");
    EXPECT_EQ(sf.head, "44100 (1501, 2)");
    EXPECT_TRUE(sf.values == sig);
    auto conv = tst::run({"sfconvert", d / "ours.aifc", d / "af.wav", "format", "wave"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    EXPECT_EQ(conv.err, "");
    EXPECT_TRUE(tst::from_s16le(tst::wave_frames(d / "af.wav")) == sig);

    std::string bytes8;
    for (int i = 0; i < 1001; i++) bytes8 += static_cast<char>(i * 7);
    tst::write_file(d / "in.sb", bytes8);
    ASSERT_EQ(tst::tep({"-r", "8000", d / "in.sb", d / "odd.aiff"}).status, 0);
    auto info = tst::run({"sfinfo", d / "odd.aiff"});
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("1 channel, 1001 frames"), std::string::npos) << info.out;
    auto py = tst::python("import soundfile as sf, sys\n"
                          "x, r = sf.read('" +
                          d / "odd.aiff" +
                          "', dtype='int16')\n"
                          "sys.stdout.buffer.write((x >> 8).astype('i1').tobytes())\n");
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.err, "");
    EXPECT_TRUE(py.out == bytes8);
}

// Past 4 GiB the counts saturate at the largest 32-bit value, with one
// warning.  Needs a file system with sparse files and room for 4 GiB.
TEST(AiffWrite, CountsPastFourGiB) {
    tst::tempdir d;
    const uint64_t n = uint64_t{1} << 32;
    TST_LARGE_INPUT(d / "big.sb", n);
    auto r = tst::tep({"-r", "8000", d / "big.sb", d / "big.aiff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: the AIFF header cannot state the full length of this sound "
                     "(4294967296 samples); its counts are written at their largest values\n");
    EXPECT_EQ(std::filesystem::file_size(d / "big.aiff"), 54 + n);
    Bytes b = Bytes().tag("FORM").be32(0xFFFFFFFF).tag("AIFF");
    b.raw(tst::aiff_comm(1, 0xFFFFFFFF, 8, 8000));
    ssnd(b, 0xFFFFFFFF, 0, 0);
    std::ifstream f(d / "big.aiff", std::ios::binary);
    std::string head(54, '\0');
    f.read(head.data(), 54);
    EXPECT_EQ(head, b.str());
}

// ---- AIFF-C encodings: known answers ----

// "raw " is offset binary: 0x80 is 0, 0x00 the most negative value.
TEST(AiffRead, AiffCRawIsOffsetBinary) {
    Bytes b = aifc_form();
    aifc_comm(b, 8, "raw ", "");
    ssnd(b, 8 + 4, 0, 0).raw(std::string("\x00\x80\xFF\x01", 4));
    for (const char* type : {"aiff", "aifc"}) {
        auto d = tst::read_with_library(type, b);
        EXPECT_EQ(d.spec.size, SIZE_8BIT);
        EXPECT_EQ(d.spec.style, STYLE_UNSIGNED);
        EXPECT_EQ(d.samples, (std::vector<sample>{INT32_MIN, 0, 127 << 24, -127 << 24}));
    }
}

// The whole AIFF-C file written for each encoding that has its own
// compression type: u-law and A-law bytes as they are, with 16 (the
// decoded width) as the sample size, as Apple writes them; 32- and 64-bit
// floats big-endian, with 32 and 64 as the sample size.  Three samples of
// one channel at 8000 Hz.
TEST(AiffWrite, AiffCEncodingsExactly) {
    // 0.5, -1 and 2^-15: the 16-bit values 0x4000, -32768 and 1.
    const std::string words = tst::s16le({0x4000, -32768, 1});
    struct {
        std::vector<std::string> in_opts;
        std::string in_bytes;
        std::vector<std::string> out_opts;
        unsigned bits;
        std::string type, name, data;
    } cases[] = {
        {{"-t", "ul"},
         std::string("\x01\x80\x55", 3),
         {"-b", "-U"},
         16,
         "ulaw",
         "uLaw 2:1",
         std::string("\x01\x80\x55", 3)},
        {{"-t", "raw", "-b", "-A"},
         std::string("\xD5\x2A\x80", 3),
         {"-b", "-A"},
         16,
         "alaw",
         "aLaw 2:1",
         std::string("\xD5\x2A\x80", 3)},
        {{"-t", "sw"},
         words,
         {"-f"},
         32,
         "fl32",
         "32-bit floating point",
         Bytes().be32(0x3F000000).be32(0xBF800000).be32(0x38000000)},
        {{"-t", "sw"},
         words,
         {"-d"},
         64,
         "fl64",
         "64-bit floating point",
         Bytes().be32(0x3FE00000).be32(0).be32(0xBFF00000).be32(0).be32(0x3F000000).be32(0)},
    };
    tst::tempdir d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        tst::write_file(d / "in", c.in_bytes);
        std::vector<std::string> args = c.in_opts;
        args.insert(args.end(), {"-r", "8000", d / "in"});
        args.insert(args.end(), c.out_opts.begin(), c.out_opts.end());
        args.push_back(d / "out.aifc");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Bytes comm_chunk;
        aifc_comm(comm_chunk, c.bits, c.type, c.name);
        std::string comm = comm_chunk;
        comm.replace(8, 6, Bytes().be16(1).be32(3).str()); // one channel, three frames
        Bytes want = Bytes()
                         .tag("FORM")
                         .be32(static_cast<uint32_t>(4 + 12 + comm.size() + 16 + c.data.size()))
                         .tag("AIFC")
                         .tag("FVER")
                         .be32(4)
                         .be32(0xA2805140)
                         .raw(comm);
        ssnd(want, static_cast<uint32_t>(8 + c.data.size()), 0, 0).raw(c.data);
        EXPECT_EQ(tst::read_file(d / "out.aifc"), want.str());
    }
}

// Stereo ima4 with a chunk after SSND: the SSND size holds two blocks of
// two 34-byte packets, 128 frames, and the chunk after them is neither
// decoded nor taken for a block the file cuts short.  Each packet's codes
// are 0, which at step 7 add nothing: every sample is its packet's
// predictor (the header's top 9 bits), 256 on the left, -128 on the right.
TEST(AiffRead, StereoIma4BeforeAnotherChunk) {
    const std::string left = Bytes().u8(0x01).u8(0x00).zeros(32);
    const std::string right = Bytes().u8(0xFF).u8(0x80).zeros(32);
    Bytes b = aifc_form();
    b.raw(tst::iff_chunk(
        "COMM", Bytes().be16(2).be32(2).be16(16).raw(tst::extended(8000)).tag("ima4").u8(0).u8(0)));
    ssnd(b, 8 + 4 * 34, 0, 0).raw(left + right + left + right);
    b.tag("ANNO").be32(100).zeros(100);
    tst::tempdir d;
    tst::write_file(d / "in.aifc", b);
    auto r = tst::tep({d / "in.aifc", "-t", "sw", d / "out.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<int16_t> want;
    for (int i = 0; i < 128; i++) want.insert(want.end(), {256, -128});
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.raw")), want);
}

} // namespace

// Every 24- and 32-bit plain AIFF file of the three tools, in 1, 2 and 6
// channels at 44.1, 96 and 192 kHz, read to exactly the samples the tool
// itself decodes.  Plain AIFF holds no floats: libsndfile and ffmpeg write
// their float files as AIFF-C (read below) and libaudiofile refuses them
// ("AIFF format supports only two's complement integer data").
TEST(AiffTools, ReadsEveryHighResolutionAiffOfTheTools) {
    tst::expect_tep_reads_tool_files(
        tst::concat({
            tst::every_layout("libsndfile", "AIFF", {"PCM_24", "PCM_32"}, {"FILE"}, "AIFF"),
            tst::every_layout("ffmpeg", "aiff", {"pcm_s24be", "pcm_s32be"}, {"-"}, "AIFF"),
            tst::every_layout("libaudiofile", "aiff", {"integer 24 2scomp", "integer 32 2scomp"},
                              {"big"}, "AIFF"),
        }),
        ".aiff");
}

// Every 24-bit, 32-bit, float and double AIFF-C file of the three tools,
// in 1, 2 and 6 channels at 44.1, 96 and 192 kHz, read to exactly the
// samples the tool decodes:
//   libsndfile:   big-endian integers as "in24"/"in32", little-endian as
//                 "42n1"/"23ni" (its own spelling of "42ni"), floats as
//                 "FL32"/"FL64" (it writes no float AIFF-C in another
//                 byte order)
//   ffmpeg:       integers as "in24"/"in32" when asked for that codec tag
//                 (its default is plain AIFF), floats as "fl32"/"fl64"
//                 (it writes no float AIFF); and its A-law, u-law and
//                 IMA4 files
//   libaudiofile: compression "NONE", big-endian (it writes big-endian
//                 samples whatever the byte order asked), floats "fl32"
//                 and "fl64"
TEST(AiffTools, ReadsEveryHighResolutionAiffCOfTheTools) {
    std::vector<tst::tool_case> cases = tst::concat({
        tst::every_layout("libsndfile", "AIFF", {"PCM_24", "PCM_32"}, {"BIG", "LITTLE"}, "AIFC"),
        tst::every_layout("libsndfile", "AIFF", {"FLOAT", "DOUBLE"}, {"FILE"}, "AIFC"),
        tst::every_layout("ffmpeg", "aiff", {"pcm_s24be"}, {"in24"}, "AIFC"),
        tst::every_layout("ffmpeg", "aiff", {"pcm_s32be"}, {"in32"}, "AIFC"),
        tst::every_layout("ffmpeg", "aiff",
                          {"pcm_f32be", "pcm_f64be", "pcm_alaw", "pcm_mulaw", "adpcm_ima_qt"},
                          {"-"}, "AIFC"),
        tst::every_layout("libaudiofile", "aifc",
                          {"integer 24 2scomp", "integer 32 2scomp", "float 1.0", "double"},
                          {"big"}, "AIFC"),
    });
    // ffmpeg's IMA4 encoder takes one or two channels: it mixes six down
    // to two.
    std::erase_if(cases, [](const tst::tool_case& c) {
        return c.encoding == "adpcm_ima_qt" && c.channels == 6;
    });
    tst::expect_tep_reads_tool_files(cases, ".aifc");
}

// tep's 24-bit, 32-bit, float, double, A-law and u-law AIFF and AIFF-C
// files, in 1, 2 and 6 channels at 44.1, 96 and 192 kHz, from 32-bit noise
// (the extremes first): each has the form type asked for (floats make
// AIFF-C of a .aiff too), tep reads it back to the samples it meant (24
// bits as the top 24, floats as x / 2^31 rounded to the nearest float and
// read back as x * 2^31, held at the limits), and libsndfile, ffmpeg and
// libaudiofile decode exactly those samples.  (A-law and u-law: the
// samples tep reads back.)
TEST(AiffTools, ToolsReadTepsHighResolutionOutputs) {
    tst::tempdir d;
    const std::vector<int32_t> v =
        tst::noise32({INT32_MIN, INT32_MAX, 0, -1, 1, 0x7FFFFF80, -0x80}, 99, 1800);
    Bytes in;
    for (int32_t x : v) in.le32(static_cast<uint32_t>(x));
    tst::write_file(d / "in.raw", in);
    auto same = [](int32_t x) { return x; };
    auto top24 = [](int32_t x) { return static_cast<int32_t>(x & ~0xFF); };
    struct out_case {
        const char* type;
        std::vector<std::string> opts;
        const char* subtype; // libsndfile's
        const char* form;
        bool is_float;
        std::function<int32_t(int32_t)> meant; // empty: what tep reads back
    };
    const out_case cases[] = {
        {"aiff", {"-3"}, "PCM_24", "AIFF", false, top24},
        {"aiff", {"-l"}, "PCM_32", "AIFF", false, same},
        {"aiff", {"-f"}, "FLOAT", "AIFC", true, tst::as_float},
        {"aiff", {"-d"}, "DOUBLE", "AIFC", true, same},
        {"aifc", {"-3"}, "PCM_24", "AIFC", false, top24},
        {"aifc", {"-l"}, "PCM_32", "AIFC", false, same},
        {"aifc", {"-f"}, "FLOAT", "AIFC", true, tst::as_float},
        {"aifc", {"-d"}, "DOUBLE", "AIFC", true, same},
        {"aifc", {"-A", "-b"}, "ALAW", "AIFC", false, {}},
        {"aifc", {"-U", "-b"}, "ULAW", "AIFC", false, {}},
    };
    std::vector<tst::tep_file> files;
    for (const out_case& c : cases)
        for (int ch : {1, 2, 6})
            for (int rate : {44100, 96000, 192000}) {
                const std::string name = std::string("out_") + c.type + c.opts[0] + "_" +
                                         std::to_string(ch) + "_" + std::to_string(rate) + "." +
                                         c.type;
                SCOPED_TRACE(name);
                std::vector<std::string> args{
                    "-t", "raw", "-r",    std::to_string(rate), "-c", std::to_string(ch),
                    "-l", "-s",  "in.raw"};
                args.insert(args.end(), c.opts.begin(), c.opts.end());
                args.insert(args.end(), {"-t", c.type, name});
                auto r = tst::tep(args, "", d.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(tst::read_file(d / name).substr(8, 4), c.form);
                r = tst::tep({name, "-t", "raw", "-l", "-s", "back.raw"}, "", d.path());
                ASSERT_EQ(r.status, 0) << r.err;
                std::string want = tst::read_file(d / "back.raw");
                if (c.meant) {
                    Bytes meant;
                    for (int32_t x : v) meant.le32(static_cast<uint32_t>(c.meant(x)));
                    EXPECT_TRUE(want == meant.str());
                } else {
                    EXPECT_EQ(want.size(), v.size() * 4);
                }
                tst::write_file(d / (name + ".want"), want);
                files.push_back({name, c.subtype, ch, rate, c.is_float});
            }
    tst::expect_tools_read_tep_files(d.path(), files);
}

// What tep writes to a pipe, read whole by ffmpeg (from a pipe and from a
// file) and libsndfile.  (libaudiofile takes the frame count at its word and
// reads no frames: no header value makes it read to the end.)
TEST(AiffTools, PipeOutputReadWholeByTools) {
    if (!tst::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    tst::tempdir d;
    std::string samples;
    for (int i = 0; i < 1000; i++)
        samples += Bytes().s16be({static_cast<int16_t>(i * 61 - 30000)}).str();
    tst::write_file(d / "in.raw", samples);
    for (const char* type : {"aiff", "aifc"}) {
        auto r =
            tst::tep({"-t", "raw", "-r", "44100", "-w", "-s", "-x", d / "in.raw", "-t", type, "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        tst::write_file(d / "p.aiff", r.out);
        auto ff =
            tst::run({"ffmpeg", "-v", "error", "-f", "aiff", "-i", "-", "-f", "s16be", "-"}, r.out);
        EXPECT_TRUE(ff.out == samples) << type << ff.err;
        ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "p.aiff", "-f", "s16be", "-"});
        EXPECT_TRUE(ff.out == samples) << type << ff.err;
        auto sf = tst::python("import soundfile as sf\n"
                              "d, r = sf.read('" +
                              (d / "p.aiff") +
                              "', dtype='int16')\n"
                              "print(d.shape[0], int(d[0]), int(d[-1]))\n");
        EXPECT_EQ(sf.out, "1000 -30000 30939\n") << type << sf.err;
    }
}
