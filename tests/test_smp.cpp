// SampleVision SMP: exact header and trailer bytes, the name as comment,
// the rate from the trailer, damaged files, and libaudiofile both ways.
#include <gtest/gtest.h>

#include <fstream>

#include "formats/formats.h"
#include "formats/headers.h"
#include "sampleio/sampleio.h"
#include "support.h"

namespace {

using tst::Bytes;

std::string padded(const std::string& s, size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

// The 112-byte text header.
std::string smp_header(const std::string& name, const std::string& comment = "Converted using Tep.",
                       const std::string& magic = "SOUND SAMPLE DATA ",
                       const std::string& version = "2.1 ") {
    return magic + version + padded(comment, 60) + padded(name, 30);
}

// The trailer this program writes.
std::string our_trailer(uint32_t rate) {
    Bytes t;
    t.le16(0);
    t.le32(0xFFFFFFFF).le32(0).u8(0).le16(0);
    for (int i = 1; i < 8; i++) t.le32(0).le32(0).u8(0).le16(0);
    for (int i = 0; i < 8; i++) t.fill(10, ' ').le32(0xFFFFFFFF);
    t.u8(60).le32(rate).le32(0).le32(0xFFFFFFFF);
    return t;
}

std::string smp_file(const std::string& name, const std::vector<int16_t>& v, uint32_t rate) {
    return Bytes()
        .raw(smp_header(name))
        .le32(static_cast<uint32_t>(v.size()))
        .s16le(v)
        .raw(our_trailer(rate));
}

std::string read_error(const std::string& bytes) {
    return tst::read_failure("smp", bytes);
}

// A mono 16-bit WAV holding the given values, made by Python's wave module.
void write_wav(const std::string& path, const std::vector<int16_t>& v, int rate) {
    std::string script = "import sys, wave\n"
                         "w = wave.open('" +
                         path +
                         "', 'wb')\n"
                         "w.setnchannels(1); w.setsampwidth(2); w.setframerate(" +
                         std::to_string(rate) +
                         ")\n"
                         "w.writeframes(sys.stdin.buffer.read()); w.close()\n";
    ASSERT_EQ(tst::python(script, tst::s16le(v)).status, 0);
}

std::string wav_frames(const std::string& path) {
    auto r = tst::python("import sys, wave\nw = wave.open('" + path +
                         "')\nassert w.getnchannels() == 1 and w.getsampwidth() == 2\n"
                         "sys.stdout.buffer.write(w.readframes(w.getnframes()))\n");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(Smp, WritesExactHeaderSamplesAndTrailer) {
    tst::tempdir d;
    auto sig = tst::test_signal(1000);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    auto r = tst::tep({"-r", "44100", "in.sw", "out.smp"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out = tst::read_file(d / "out.smp");
    ASSERT_EQ(out.size(), 112u + 4 + 2000 + 215);
    EXPECT_EQ(out, smp_file("in.sw", sig, 44100));
}

// The count at the exact boundary of its 32-bit field, in-process.
TEST(Smp, CountBoundary) {
    const count_header last = smp_count(0xFFFFFFFFu);
    EXPECT_FALSE(last.saturated);
    EXPECT_EQ(tst::header_bytes(last), "\xFF\xFF\xFF\xFF");
    const count_header fits = smp_count(0x12345678u);
    EXPECT_EQ(tst::header_bytes(fits), "\x78\x56\x34\x12");
    const count_header past = smp_count(0x100000000u);
    EXPECT_TRUE(past.saturated);
    EXPECT_EQ(tst::header_bytes(past), "\xFF\xFF\xFF\xFF");
}

// Past 2^32 samples the count holds its largest value, the samples and the
// trailer are all written, and one warning says so.
TEST(Smp, CountBeyond32Bits) {
    tst::tempdir d;
    const uint64_t n = (1ull << 32) + 1;
    TST_LARGE_INPUT(d / "in.sw", 2 * n);
    auto r = tst::tep({"-r", "8000", "in.sw", "out.smp"}, "", d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Warning: the SMP header cannot state the full length of this sound (4294967297 "
              "samples); its count is written at its largest value\n");
    std::ifstream f(d / "out.smp", std::ios::binary);
    std::string head(116, '\0');
    f.read(head.data(), 116);
    EXPECT_EQ(head, Bytes().raw(smp_header("in.sw")).le32(0xFFFFFFFF).str());
    f.seekg(-215, std::ios::end);
    std::string tail(215, '\0');
    f.read(tail.data(), 215);
    EXPECT_EQ(tail, our_trailer(8000));
    EXPECT_EQ(static_cast<uint64_t>(f.tellg()), 116 + 2 * n + 215);
}

TEST(Smp, NameFieldIsCutOrPaddedToThirty) {
    tst::tempdir d;
    std::string longname = "abcdefghijklmnopqrstuvwxyz0123456789.sw";
    tst::write_file(d / longname, tst::s16le({1, 2}));
    ASSERT_EQ(tst::tep({"-r", "8000", longname, "out.smp"}, "", d.path()).status, 0);
    std::string out = tst::read_file(d / "out.smp");
    EXPECT_EQ(out.substr(0, 116), Bytes().raw(smp_header(longname.substr(0, 30))).le32(2).str());
}

// Stereo or 8-bit output is not possible: the handler makes it 16-bit mono
// (mono input, so the copy effect runs), and -x does not change the order.
TEST(Smp, OutputIsAlwaysSixteenBitMonoLittleEndian) {
    tst::tempdir d;
    std::vector<int16_t> v = {0x0102, -2, 32767, -32768};
    tst::write_file(d / "in.sw", tst::s16le(v));
    auto r =
        tst::tep({"-r", "11025", "in.sw", "-b", "-u", "-c", "2", "-x", "out.smp"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.smp"), smp_file("in.sw", v, 11025));
}

TEST(Smp, ReadsNameRateAndSamples) {
    auto sig = tst::test_signal(1500);
    for (int chunk : {1, 511, 512, 513}) {
        auto got = tst::read_with_library("smp", smp_file("Piano C4", sig, 22050), chunk);
        EXPECT_EQ(got.spec.rate, 22050);
        EXPECT_EQ(got.spec.size, SIZE_16BIT);
        EXPECT_EQ(got.spec.style, STYLE_SIGNED);
        EXPECT_EQ(got.spec.channels, 1);
        EXPECT_EQ(got.comment, "Piano C4");
        EXPECT_EQ(got.samples, tst::widen16(sig)) << "chunk " << chunk;
    }
}

// The header decides, whatever the command line said.
TEST(Smp, HeaderOverridesGivenParameters) {
    signalspec given;
    given.rate = 8000;
    given.size = SIZE_8BIT;
    given.style = STYLE_ULAW;
    given.channels = 2;
    auto got = tst::read_with_library("smp", smp_file("x", {5, -5}, 44100), 512, given);
    EXPECT_EQ(got.spec.rate, 44100);
    EXPECT_EQ(got.spec.size, SIZE_16BIT);
    EXPECT_EQ(got.spec.style, STYLE_SIGNED);
    EXPECT_EQ(got.spec.channels, 1);
    EXPECT_EQ(got.samples, tst::widen16({5, -5}));
}

TEST(Smp, NameLosesTrailingSpacesOnly) {
    struct {
        std::string field, comment;
    } cases[] = {
        {"Piano", "Piano"},
        {"", ""},
        {"a b  c", "a b  c"},
        {" lead", " lead"},
        {std::string("ab\0cd", 5), "ab"},
        // Only the padding at the end of the field is trimmed: a name ended
        // early by a zero byte keeps the spaces in front of that byte.
        {std::string("ab  \0", 5), "ab  "},
        {std::string("  \0", 3), "  "},
        {std::string(30, 'z'), std::string(30, 'z')},
    };
    for (const auto& c : cases) {
        auto got = tst::read_with_library("smp", smp_file(c.field, {}, 8000));
        EXPECT_EQ(got.comment, c.comment) << c.field;
        EXPECT_TRUE(got.samples.empty());
    }
}

TEST(Smp, EighteenthMagicByteIsNotChecked) {
    std::string f = smp_file("x", {7}, 8000);
    f[17] = 'X';
    EXPECT_EQ(tst::read_with_library("smp", f).samples, tst::widen16({7}));
}

TEST(Smp, DamagedFilesAreRefused) {
    std::string good = smp_file("x", {1, 2, 3}, 8000);
    std::string badmagic = good, badversion = good;
    badmagic[16] = 'a';
    badversion[20] = '2';
    std::string hugecount = good;
    hugecount.replace(112, 4, Bytes().le32(0xFFFFFFFF).str());
    struct {
        std::string bytes, message;
    } cases[] = {
        {good.substr(0, 111), "unexpected EOF in SMP header"},
        {"", "unexpected EOF in SMP header"},
        {badmagic, "SMP header does not begin with magic word SOUND SAMPLE DATA \n"},
        {badversion, "SMP header is not version 2.1 \n"},
        // Cut inside a loop record, a marker name, a marker position, the
        // rate and the very last byte.
        {good.substr(0, 116 + 6 + 20), "unexpected EOF in SMP trailer"},
        {good.substr(0, 116 + 6 + 90 + 5), "unexpected EOF in SMP trailer"},
        {good.substr(0, 116 + 6 + 90 + 12), "unexpected EOF in SMP trailer"},
        {good.substr(0, 116 + 6 + 205), "unexpected EOF in SMP trailer"},
        {good.substr(0, good.size() - 1), "unexpected EOF in SMP trailer"},
        // A count beyond the file: the trailer is not where it says.
        {hugecount, "unexpected EOF in SMP trailer"},
        // Cut inside the count, which belongs to the header.
        {good.substr(0, 114), "unexpected EOF in SMP header"},
        {good.substr(0, 112), "unexpected EOF in SMP header"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.message) << c.bytes.size();
}

TEST(Smp, ZeroSamples) {
    auto got = tst::read_with_library("smp", smp_file("empty", {}, 32000));
    EXPECT_EQ(got.spec.rate, 32000);
    EXPECT_TRUE(got.samples.empty());
}

TEST(Smp, ByteswapOptionSwapsInputSamples) {
    ASSERT_TRUE(host_little_endian());
    tst::tempdir d;
    tst::write_file(d / "in.smp", smp_file("x", {0x0102, 0x7F00}, 8000));
    auto r = tst::tep({"-x", "in.smp", "out.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({0x0201, 0x007F}));
}

TEST(Smp, PipesAreRefused) {
    tst::tempdir d;
    std::string f = smp_file("x", {1}, 8000);
    auto r = tst::tep({"-t", "smp", "-", "out.sw"}, f, d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "SMP input file must be a file, not a pipe\n");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));

    tst::write_file(d / "in.sw", tst::s16le({1, 2}));
    r = tst::tep({"-r", "8000", "in.sw", "-t", "smp", "-"}, "", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Output .smp file must be a file, not a pipe\n");
    EXPECT_EQ(r.out, "");
}

TEST(Smp, VerboseReportsNameAndComment) {
    tst::tempdir d;
    tst::write_file(d / "in.smp", Bytes()
                                      .raw(smp_header("Bell   ", "made by hand"))
                                      .le32(1)
                                      .s16le({9})
                                      .raw(our_trailer(8000))
                                      .str());
    auto r = tst::tep({"-V", "in.smp", "out.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find("Input file:")),
              "SampleVision File name: Bell\nFile comments: " + padded("made by hand", 60) + "\n");
    EXPECT_NE(r.err.find("Input file: comment \"Bell\""), std::string::npos);
}

// SMP to SMP keeps the name.
TEST(Smp, NameSurvivesConversion) {
    tst::tempdir d;
    auto sig = tst::test_signal(700);
    tst::write_file(d / "in.smp", smp_file("Strings  lo", sig, 16000));
    ASSERT_EQ(tst::tep({"in.smp", "out.smp"}, "", d.path()).status, 0);
    EXPECT_EQ(tst::read_file(d / "out.smp"), smp_file("Strings  lo", sig, 16000));
}

// A full disk at the trailer is reported, not passed over.
TEST(Smp, FailedTrailerWriteIsReported) {
    // A full device of our own (never the machine's /dev/full).
    tst::tempdir d;
    if (!tst::make_full_device(d / "full")) GTEST_SKIP() << "mknod is not permitted here";
    std::string message;
    const std::string name = d / "full"; // the record keeps pointers into it
    {
        output_session out;
        audiostream& ft = out.record();
        ft.type_name = "smp";
        ft.rate = 8000;
        ft.comment = "x";
        try {
            tst::fail_guard guard;
            out.open_file(name.c_str());
            ft.canseek = 1; // pretend, to get past the check
            out.begin();
            sample s[3] = {0, 1, 2};
            out.write(s, 3);
            out.finish();
        } catch (const tst::fatal_error& e) {
            message = e.message;
        }
    }
    EXPECT_EQ(message, "SMP: Can't write trailer completely");
}

TEST(SmpLibaudiofile, ReadsOurFile) {
    tst::tempdir d;
    auto sig = tst::test_signal(3000);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    ASSERT_EQ(tst::tep({"-r", "22050", "in.sw", "out.smp"}, "", d.path()).status, 0);
    auto info = tst::run({"sfinfo", d / "out.smp"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Sample Vision"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("1 channel, 3000 frames"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("22050.00 Hz"), std::string::npos) << info.out;
    auto conv = tst::run({"sfconvert", d / "out.smp", d / "back.wav", "format", "wave"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    EXPECT_EQ(wav_frames(d / "back.wav"), tst::s16le(sig));
}

// libaudiofile's trailer differs in fields the reader ignores (loop starts,
// the last number); the rate and samples must come through.
TEST(SmpLibaudiofile, WeReadItsFile) {
    tst::tempdir d;
    auto sig = tst::test_signal(2500, 1, 7);
    write_wav(d / "in.wav", sig, 32000);
    auto conv = tst::run({"sfconvert", d / "in.wav", d / "in.smp", "format", "smp"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    auto got = tst::read_with_library("smp", tst::read_file(d / "in.smp"), 513);
    EXPECT_EQ(got.spec.rate, 32000);
    EXPECT_EQ(got.spec.channels, 1);
    EXPECT_EQ(got.samples, tst::widen16(sig));
}

} // namespace
