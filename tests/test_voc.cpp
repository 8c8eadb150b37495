// Creative Voice Files: block parsing, rate codes, silence, the written
// layout, and round trips through libsndfile, libaudiofile and ffmpeg.
#include <gtest/gtest.h>

#include "sampleio/sampleio.h"
#include "sampleio/alaw.h"
#include "support.h"
#include "tool_files.h"

namespace {

using tst::Bytes;

// The 26-byte file header.
Bytes header() {
    return Bytes().tag("Creative Voice File").u8(0x1A).le16(26).le16(0x010A).le16(0x1129);
}

Bytes& block_head(Bytes& b, unsigned type, uint32_t len) {
    return b.u8(type).u8(len).u8(len >> 8).u8(len >> 16);
}

// A sound block of the given unsigned bytes at a rate code.
Bytes& sound(Bytes& b, unsigned code, const std::string& bytes) {
    return block_head(b, 1, static_cast<uint32_t>(bytes.size() + 2)).u8(code).u8(0).raw(bytes);
}

Bytes& silence(Bytes& b, unsigned period, unsigned code) {
    return block_head(b, 3, 3).le16(period).u8(code);
}

sample from_unsigned(unsigned char b) {
    return static_cast<sample>(static_cast<uint32_t>(b ^ 0x80) << 24);
}

std::vector<sample> samples_of(const std::string& bytes) {
    std::vector<sample> v;
    for (char c : bytes) v.push_back(from_unsigned(static_cast<unsigned char>(c)));
    return v;
}

std::string fatal_of(const std::string& bytes) {
    return tst::read_failure("voc", bytes);
}

// Runs the built program and expects a fatal error with this message and
// no output file left behind.
void expect_fatal(const std::vector<std::string>& args, const std::string& message,
                  const std::string& out_path, const std::string& input = "") {
    auto r = tst::tep(args, input);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, message + "\n");
    if (!out_path.empty()) {
        EXPECT_FALSE(tst::file_exists(out_path));
    }
}

TEST(VocRead, SoundContinuationAndSilenceInOrder) {
    Bytes b = header();
    sound(b, 131, std::string("\x00\x80\xFF", 3));
    block_head(b, 2, 2).raw("\x10\x90");
    silence(b, 4, 131);
    block_head(b, 5, 3).raw(std::string("hi\0", 3)); // text, skipped
    sound(b, 131, "\x7F");
    b.u8(0).raw("\x11\x22\x33"); // after the end block: not sound
    for (int chunk : {1, 2, 512}) {
        auto d = tst::read_with_library("voc", b, chunk);
        EXPECT_EQ(d.spec.rate, 8000);
        EXPECT_EQ(d.spec.size, SIZE_8BIT);
        EXPECT_EQ(d.spec.style, STYLE_UNSIGNED);
        EXPECT_EQ(d.spec.channels, 1);
        std::vector<sample> expect = samples_of(std::string("\x00\x80\xFF\x10\x90", 5));
        expect.insert(expect.end(), 4, 0);
        expect.push_back(from_unsigned(0x7F));
        EXPECT_EQ(d.samples, expect) << chunk;
    }
}

TEST(VocRead, RateFromCode) {
    struct {
        unsigned code;
        int32_t rate;
    } cases[] = {{131, 8000}, {165, 10989}, {210, 21739}, {233, 43478}, {1, 3921}, {255, 1000000}};
    for (auto c : cases) {
        Bytes b = header();
        sound(b, c.code, "\x80");
        EXPECT_EQ(tst::read_with_library("voc", b).spec.rate, c.rate) << c.code;
    }
}

TEST(VocRead, ChannelCountFromCommandLineIsKept) {
    Bytes b = header();
    sound(b, 131, "\x80\x81");
    signalspec given;
    given.channels = 2;
    EXPECT_EQ(tst::read_with_library("voc", b, 512, given).spec.channels, 2);
}

// A silence at another rate code is rescaled to the file's rate; the
// product (256 - code) * period keeps only its low 16 bits.
TEST(VocRead, SilenceRescaling) {
    struct {
        unsigned period, code;
        size_t expect;
    } cases[] = {
        {100, 156, 200}, // 100 * 100 / 50
        {100, 206, 100}, // same code
        {1000, 56, 67},  // 200 * 1000 = 200000 -> 3392, / 50
        {0, 156, 0},
    };
    for (auto c : cases) {
        Bytes b = header();
        sound(b, 206, "\x80");
        silence(b, c.period, c.code);
        sound(b, 206, "\x90");
        auto d = tst::read_with_library("voc", b);
        std::vector<sample> expect{0};
        expect.insert(expect.end(), c.expect, 0);
        expect.push_back(from_unsigned(0x90)); // an empty silence is passed over
        EXPECT_EQ(d.samples, expect) << c.period << "@" << c.code;
    }
    // A leading silence sets the rate code.
    Bytes b = header();
    silence(b, 3, 156);
    sound(b, 156, "\x90");
    auto d = tst::read_with_library("voc", b);
    EXPECT_EQ(d.spec.rate, 10000);
    EXPECT_EQ(d.samples, (std::vector<sample>{0, 0, 0, from_unsigned(0x90)}));
}

// A block without samples is passed over wherever it stands; as the first
// block it gives the rate code.
TEST(VocRead, BlocksWithoutSamples) {
    Bytes mid = header();
    sound(mid, 131, "\x90");
    sound(mid, 131, "");
    silence(mid, 0, 131);
    sound(mid, 131, "\xA0");
    for (int chunk : {1, 512})
        EXPECT_EQ(tst::read_with_library("voc", mid, chunk).samples, samples_of("\x90\xA0"));

    Bytes first = header();
    sound(first, 131, "");
    sound(first, 131, "\xA0");
    EXPECT_EQ(tst::read_with_library("voc", first).samples, samples_of("\xA0"));
    // Likewise a leading silence of period 0: it gives the rate code only.
    Bytes quiet = header();
    silence(quiet, 0, 156);
    sound(quiet, 156, "\xA0");
    auto d = tst::read_with_library("voc", quiet);
    EXPECT_EQ(d.spec.rate, 10000);
    EXPECT_EQ(d.samples, samples_of("\xA0"));

    // A sound block whose length (0 or 1) cannot even hold its two fields
    // holds no samples, rather than an enormous count.
    for (uint32_t len : {0u, 1u}) {
        Bytes b = header();
        sound(b, 131, "\x90");
        block_head(b, 1, len).u8(131).u8(0);
        sound(b, 131, "\xA0");
        EXPECT_EQ(tst::read_with_library("voc", b).samples, samples_of("\x90\xA0")) << len;
    }
}

TEST(VocRead, Failures) {
    auto with = [](auto build) {
        Bytes b = header();
        build(b);
        return fatal_of(b);
    };
    EXPECT_EQ(fatal_of("Creative Voice Fil"), "unexpected EOF in VOC header");
    EXPECT_EQ(fatal_of(Bytes().tag("Creative Voice Filx").zeros(8)), "VOC file header incorrect");
    EXPECT_EQ(with([](Bytes& b) { b.u8(0); }), "Input .voc file had no sound!");
    EXPECT_EQ(with([](Bytes&) {}), "Input .voc file had no sound!");
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 2, 2).raw("ab"); }),
              "Input .voc file had no sound!");
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 9, 3).raw("abc"); }),
              "Input .voc file had no sound!");
    EXPECT_EQ(with([](Bytes& b) { sound(b, 0, "a"); }), "File input: Sample rate is zero?");
    EXPECT_EQ(with([](Bytes& b) { silence(b, 5, 0); }), "File input: Silence sample rate is zero");
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 1, 3).u8(131).u8(1).raw("a"); }),
              "File input: only interpret 8-bit data!");
    EXPECT_EQ(with([](Bytes& b) {
                  sound(b, 131, "a");
                  sound(b, 165, "b");
              }),
              "File input: sample rate codes differ: 131 != 165");
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 1, 10).u8(131).u8(0).raw("abc"); }),
              "VOC input: short file");
    // The header's offset of the first block is honoured.
    Bytes far = Bytes().tag("Creative Voice File").u8(0x1A).le16(30).le16(0x010A).le16(0x1129);
    far.raw("junk");
    sound(far, 131, "\x85");
    EXPECT_EQ(tst::read_with_library("voc", far).samples, samples_of("\x85"));
    // A skipped block that runs past the end ends the parse quietly.
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 4, 1000).raw("abc"); }),
              "Input .voc file had no sound!");
}

// A file that ends inside its header or inside the header of a block says
// so, wherever it is cut; the end of the file between blocks is the end of
// the sound.
TEST(VocRead, HeaderCutShort) {
    const std::string head = header();
    for (size_t cut = 0; cut < head.size(); cut++)
        EXPECT_EQ(fatal_of(head.substr(0, cut)), "unexpected EOF in VOC header") << cut;
    EXPECT_EQ(fatal_of("Creative Voice Filx"), "VOC file header incorrect");

    // Each kind of block, cut anywhere in its header, after a first sound
    // block (met by a read) and as the first block (met by begin_read).
    const std::string blocks[] = {
        Bytes().u8(1).u8(3).u8(0).u8(0).u8(131).u8(0).raw("\x90"),
        Bytes().u8(2).u8(1).u8(0).u8(0).raw("\x90"),
        Bytes().u8(3).u8(3).u8(0).u8(0).le16(4).u8(131),
        Bytes().u8(5).u8(1).u8(0).u8(0).raw("t"),
        Bytes().u8(8).u8(4).u8(0).u8(0).le16(65536 - 16000).u8(0).u8(1),
        Bytes().u8(9).u8(13).u8(0).u8(0).le32(8000).u8(8).u8(1).le16(0).zeros(4).raw("\x90"),
    };
    const std::string cut_block = "File input: unexpected EOF in VOC block header";
    for (const std::string& block : blocks) {
        size_t fields = block.size() - (block[0] == 3 || block[0] == 8 ? 0 : 1);
        for (size_t cut = 1; cut < fields; cut++) {
            Bytes after = header();
            sound(after, 131, "\x80");
            after.raw(block.substr(0, cut));
            EXPECT_EQ(fatal_of(after), cut_block) << int(block[0]) << " cut at " << cut;
            EXPECT_EQ(fatal_of(header().raw(block.substr(0, cut))), cut_block)
                << int(block[0]) << " first, cut at " << cut;
        }
    }

    // Through the program: the message alone, status 2, no output left.
    tst::tempdir d;
    Bytes b = header();
    sound(b, 131, "\x80\x81");
    b.u8(1).u8(3);
    tst::write_file(d / "cut.voc", b);
    expect_fatal({d / "cut.voc", d / "out.ub"},
                 "File " + d / "cut.voc" + ": unexpected EOF in VOC block header", d / "out.ub");
}

TEST(VocRead, SkipReportsWithVerbose) {
    tst::tempdir d;
    Bytes b = header();
    block_head(b, 6, 2).raw("ab");
    block_head(b, 10, 1).raw("a");
    b.u8(0);
    tst::write_file(d / "in.voc", b);
    auto r = tst::tep({"-V", d / "in.voc", d / "out.ub"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "File " + d / "in.voc" + ": skipping repeat loop\nFile " + d / "in.voc" +
                         ": skipping unknown block code 10\nInput .voc file had no sound!\n");
    EXPECT_FALSE(tst::file_exists(d / "out.ub"));
}

TEST(VocCli, PipesAreRefused) {
    tst::tempdir d;
    Bytes b = header();
    sound(b, 131, "\x80");
    expect_fatal({"-t", "voc", "-", d / "out.ub"}, "VOC input file must be a file, not a pipe",
                 d / "out.ub", b);
    tst::write_file(d / "in.ub", "\x80\x81");
    auto r = tst::tep({"-r", "8000", d / "in.ub", "-t", "voc", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Output .voc file must be a file, not a pipe\n");
}

// The written file: header, one sound block with its length patched, and
// the end byte.
TEST(VocWrite, ExactLayoutAndRateCodes) {
    struct {
        const char* rate;
        unsigned code;
    } cases[] = {{"8000", 131}, {"11025", 165}, {"22050", 210}, {"44100", 233}, {"3922", 1},
                 {"3921", 1},   {"4000", 6},    {"10989", 165}, {"52631", 237}};
    tst::tempdir d;
    std::string samples("\x00\x7F\x80\xFF\x01", 5);
    tst::write_file(d / "in.ub", samples);
    for (auto c : cases) {
        auto r = tst::tep({"-r", c.rate, d / "in.ub", d / "out.voc"});
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes expect = header();
        block_head(expect, 1, 7).u8(c.code).u8(0).raw(samples).u8(0);
        EXPECT_EQ(tst::read_file(d / "out.voc"), expect.str()) << c.rate;
    }
    // Samples keep their top 8 bits, made unsigned, without rounding.
    tst::write_file(d / "in.sw", tst::s16le({0x00FF, -1, 0x7FFF, -32768, 0x0100}));
    ASSERT_EQ(tst::tep({"-r", "8000", d / "in.sw", d / "out.voc"}).status, 0);
    EXPECT_EQ(tst::read_file(d / "out.voc").substr(32, 5), std::string("\x80\x7F\xFF\x00\x81", 5));
}

// Without samples the file still holds an empty sound block, which states
// the rate, so that it reads back as no samples.
TEST(VocWrite, EmptyInputReadsBackAsNoSamples) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", "");
    auto r = tst::tep({"-r", "8000", d / "in.ub", d / "out.voc"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expect = header();
    block_head(expect, 1, 2).u8(131).u8(0).u8(0);
    EXPECT_EQ(tst::read_file(d / "out.voc"), expect.str());
    r = tst::tep({"-V", d / "out.voc", d / "back.ub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 8000\n"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.ub"), "");
}

// 11025 Hz is stored as code 165, which reads back as 10989 Hz.
TEST(VocWrite, RateCodeTruncation) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", "\x80\x90");
    ASSERT_EQ(tst::tep({"-r", "11025", d / "in.ub", d / "out.voc"}).status, 0);
    auto back = tst::read_with_library("voc", tst::read_file(d / "out.voc"));
    EXPECT_EQ(back.spec.rate, 10989);
    EXPECT_EQ(back.samples, samples_of("\x80\x90"));
}

// Rates whose code would wrap (below 3906 Hz) or become 0 (3906 to 3920 Hz)
// are refused before anything is written; 3921 Hz, what code 1 reads as,
// is code 1.
TEST(VocWrite, RatesTheCodeCannotHoldAreRefused) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", "\x80\x90");
    for (const char* rate : {"100", "3000", "3900", "3920"}) {
        expect_fatal({"-r", rate, d / "in.ub", d / "out.voc"},
                     std::string("Output .voc file can't store the rate ") + rate +
                         ": its rate code holds 3921 to 1000000 Hz",
                     d / "out.voc");
    }
    for (int32_t rate : {3921, 50000, 100000, 500000}) {
        ASSERT_EQ(tst::tep({"-r", std::to_string(rate), d / "in.ub", d / "out.voc"}).status, 0);
        auto back = tst::read_with_library("voc", tst::read_file(d / "out.voc"));
        EXPECT_EQ(back.spec.rate, rate);
        EXPECT_EQ(back.samples, samples_of("\x80\x90"));
    }
}

// Above 50000 Hz only a rate that a code reads as is written; any other is
// refused, naming the nearest such rates below and above it, each of
// which is written.
TEST(VocWrite, RatesAboveFiftyKilohertzSuggestWritableRates) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", "\x80\x90");
    struct {
        int32_t rate, below, above;
    } cases[] = {{50001, 50000, 52631},
                 {52632, 52631, 55555},
                 {96000, 90909, 100000},
                 {192000, 166666, 200000},
                 {400000, 333333, 500000}};
    for (const auto& c : cases) {
        const std::string rate = std::to_string(c.rate);
        expect_fatal({"-r", rate, d / "in.ub", d / "out.voc"},
                     "Output .voc file can't store the rate " + rate +
                         ": above 50000 Hz its rate code holds only 1000000 / (256 - code) Hz, "
                         "such as " +
                         std::to_string(c.below) + " or " + std::to_string(c.above),
                     d / "out.voc");
        for (int32_t ok : {c.below, c.above}) {
            auto r = tst::tep({"-r", std::to_string(ok), d / "in.ub", d / "ok.voc"});
            ASSERT_EQ(r.status, 0) << ok << r.err;
            EXPECT_EQ(tst::read_with_library("voc", tst::read_file(d / "ok.voc")).spec.rate, ok);
        }
    }
    // 52631 Hz is what code 237 (1000000 / 19 Hz) reads as: it is written
    // with that code, from the command line as from a VOC file.
    tst::write_file(d / "z.sw", tst::s16le({0x1000, -0x1000}));
    auto r = tst::tep({"-r", "52631", d / "z.sw", d / "o.voc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bytes expect = header();
    block_head(expect, 1, 4).u8(237).u8(0).raw("\x90\x70").u8(0);
    EXPECT_EQ(tst::read_file(d / "o.voc"), expect.str());
}

// Every rate code a file can hold comes back as the same code when the
// file is copied to VOC: the rate read from a code and the code written for
// a rate agree, below 50000 Hz (code 165, read as 10989 Hz) as above it
// (code 237, read as 52631 Hz).  (Code 0 is refused by the reader, and
// code 255, 1000000 Hz, lies above the highest rate the program takes.)
TEST(VocWrite, EveryRateCodeCopiesToItself) {
    tst::tempdir d;
    const std::string samples("\x00\x80\xFF", 3);
    for (unsigned code = 1; code <= 254; code++) {
        Bytes in = header();
        sound(in, code, samples).u8(0);
        tst::write_file(d / "in.voc", in);
        auto r = tst::tep({d / "in.voc", d / "out.voc"});
        ASSERT_EQ(r.status, 0) << code << ": " << r.err;
        EXPECT_EQ(tst::read_file(d / "out.voc"), in.str()) << code;
    }
}

// A stereo request still yields a mono file (the output is forced to
// 8-bit unsigned mono by the handler).
TEST(VocWrite, OutputIsForcedToMonoUnsigned8Bit) {
    tst::tempdir d;
    output_session out;
    audiostream& ft = out.record();
    ft.rate = 8000;
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
    ft.channels = 2;
    tst::fail_guard guard;
    const std::string name = d / "x.voc"; // the record keeps pointers into it
    out.open_file(name.c_str());
    out.begin();
    EXPECT_EQ(ft.channels, 1);
    EXPECT_EQ(ft.size, SIZE_8BIT);
    EXPECT_EQ(ft.style, STYLE_UNSIGNED);
    out.finish();
    EXPECT_EQ(tst::read_with_library("voc", tst::read_file(name)).spec.channels, 1);
}

// A sound longer than a 24-bit block length goes on in a continuation
// block instead of wrapping the length.
TEST(VocWrite, LongSoundUsesContinuationBlocks) {
    tst::tempdir d;
    const size_t n = 0xFFFFFD + 7; // one full type-1 block, then 7 samples
    std::string in(n, '\0');
    for (size_t i = 0; i < n; i++) in[i] = static_cast<char>(i * 7 + (i >> 12));
    tst::write_file(d / "in.ub", in);
    auto r = tst::tep({"-r", "8000", d / "in.ub", d / "out.voc"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = tst::read_file(d / "out.voc");
    ASSERT_EQ(out.size(), 26 + 4 + 0xFFFFFF + 4 + 7 + 1);
    EXPECT_EQ(out.substr(26, 6), std::string("\x01\xFF\xFF\xFF\x83\x00", 6));
    EXPECT_EQ(out.substr(26 + 4 + 0xFFFFFF, 4), std::string("\x02\x07\x00\x00", 4));
    EXPECT_EQ(out.back(), '\0');
    r = tst::tep({d / "out.voc", d / "back.ub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::read_file(d / "back.ub") == in);
    // ffmpeg plays both blocks.
    r = tst::run({"ffmpeg", "-v", "error", "-i", d / "out.voc", "-f", "u8", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == in);
}

// Files written by tep, read by the independent libraries.
TEST(VocTools, ToolsReadWhatTepWrites) {
    tst::tempdir d;
    std::string in;
    for (int i = 0; i < 3000; i++) in += static_cast<char>((i * 37) ^ (i >> 3));
    tst::write_file(d / "in.ub", in);
    ASSERT_EQ(tst::tep({"-r", "8000", d / "in.ub", d / "out.voc"}).status, 0);

    auto sf = tst::read_with_soundfile(d / "out.voc");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    EXPECT_EQ(sf.head, "8000 (3000,)");
    const auto& values = sf.values;
    ASSERT_EQ(values.size(), in.size());
    for (size_t i = 0; i < in.size(); i++)
        ASSERT_EQ(values[i], (static_cast<unsigned char>(in[i]) - 128) * 256) << i;

    auto info = tst::run({"sfinfo", d / "out.voc"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("1 channel, 3000 frames"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sampling Rate  8000.00 Hz"), std::string::npos) << info.out;
    auto conv = tst::run(
        {"sfconvert", d / "out.voc", d / "af.wav", "format", "wave", "integer", "8", "unsigned"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    EXPECT_TRUE(tst::wave_frames(d / "af.wav") == in);

    auto ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "out.voc", "-f", "u8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(ff.out == in);
}

// Files written by the independent libraries, read by tep.
TEST(VocTools, TepReadsWhatToolsWrite) {
    tst::tempdir d;
    std::string in;
    for (int i = 0; i < 2000; i++) in += static_cast<char>((i * 13) ^ (i >> 2));
    tst::write_file(d / "in.u8", in);

    auto py = tst::python("import numpy as np, soundfile as sf\n"
                          "b = np.frombuffer(open('" +
                          d / "in.u8" +
                          "', 'rb').read(), np.uint8)\n"
                          "x = ((b.astype(np.int16) - 128) * 256).astype(np.int16)\n"
                          "sf.write('" +
                          d / "sf.voc" + "', x, 8000, subtype='PCM_U8')\n");
    ASSERT_EQ(py.status, 0) << py.err;
    auto r = tst::tep({"-V", d / "sf.voc", d / "sf.ub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 8000\n"), std::string::npos) << r.err;
    EXPECT_TRUE(tst::read_file(d / "sf.ub") == in);

    r = tst::run({"ffmpeg", "-v", "error", "-f", "u8", "-ar", "8000", "-ac", "1", "-i", d / "in.u8",
                  "-c:a", "pcm_u8", "-f", "voc", d / "ff.voc"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({d / "ff.voc", d / "ff.ub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::read_file(d / "ff.ub") == in);
}

// Type 8: a time constant (256 MHz based, shared by the channels), packing
// and mode for the type-1 block that follows; that block's own code and
// packing are not used.
Bytes& extended(Bytes& b, unsigned tc, unsigned pack, unsigned mode) {
    return block_head(b, 8, 4).le16(tc).u8(pack).u8(mode);
}

// Type 9: rate, bits, channels, codec, four reserved bytes, samples.
Bytes& new_sound(Bytes& b, uint32_t rate, unsigned bits, unsigned chans, unsigned codec,
                 const std::string& data) {
    block_head(b, 9, static_cast<uint32_t>(12 + data.size()));
    return b.le32(rate).u8(bits).u8(chans).le16(codec).zeros(4).raw(data);
}

TEST(VocRead, ExtendedBlockGivesChannelsAndRate) {
    struct {
        unsigned tc, mode;
        int32_t rate;
        int16_t channels;
    } cases[] = {
        {65536 - 16000, 1, 8000, 2},  // 256000000 / 16000 / 2
        {65536 - 32000, 0, 8000, 1},  // mono
        {65536 - 11610, 1, 11024, 2}, // 256000000 / 11610 = 22049, / 2, truncated
        {65536 - 2902, 3, 22053, 4},  // the mode is the channel count less one
        {65536 - 1, 255, 1000000, 256},
    };
    for (auto c : cases) {
        Bytes b = header();
        extended(b, c.tc, 0, c.mode);
        sound(b, 7, "\x10\x20\x30\x40"); // its code 7 is not used
        block_head(b, 2, 2).raw("\x50\x60");
        auto d = tst::read_with_library("voc", b, 3);
        EXPECT_EQ(d.spec.rate, c.rate) << c.tc;
        EXPECT_EQ(d.spec.channels, c.channels);
        EXPECT_EQ(d.spec.size, SIZE_8BIT);
        EXPECT_EQ(d.samples, samples_of("\x10\x20\x30\x40\x50\x60"));
    }
    // The file's channel count wins over the command line's.
    Bytes b = header();
    extended(b, 65536 - 16000, 0, 1);
    sound(b, 131, "\x10\x20");
    signalspec given;
    given.channels = 1;
    EXPECT_EQ(tst::read_with_library("voc", b, 512, given).spec.channels, 2);
    // A silence in a stereo file lasts its period in frames.
    Bytes q = header();
    extended(q, 65536 - 16000, 0, 1);
    sound(q, 131, "\x10\x20");
    silence(q, 3, 131); // code 131 is 8000 Hz, the file's rate
    sound(q, 131, "\x30\x40");
    auto d = tst::read_with_library("voc", q);
    std::vector<sample> expect = samples_of("\x10\x20");
    expect.insert(expect.end(), 6, 0);
    for (sample x : samples_of("\x30\x40")) expect.push_back(x);
    EXPECT_EQ(d.samples, expect);
}

// A file whose only block is a type-9 block of its 12 fields: the rate and
// channels, and no samples.
TEST(VocRead, LoneNewSoundBlockWithoutSamples) {
    Bytes b = header();
    new_sound(b, 8000, 16, 2, 4, "");
    auto d = tst::read_with_library("voc", b);
    EXPECT_EQ(d.spec.rate, 8000);
    EXPECT_EQ(d.spec.channels, 2);
    EXPECT_EQ(d.spec.size, SIZE_16BIT);
    EXPECT_TRUE(d.samples.empty());
    tst::tempdir dir;
    tst::write_file(dir / "in.voc", b);
    auto r = tst::tep({"-V", dir / "in.voc", dir / "out.sw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 8000\n"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(dir / "out.sw"), "");
}

TEST(VocRead, NewSoundBlock) {
    // Codec 0: 8-bit unsigned; codec 4: 16-bit signed little-endian.
    Bytes u8 = header();
    new_sound(u8, 22050, 8, 1, 0, std::string("\x00\x80\xFF", 3));
    block_head(u8, 2, 1).raw("\x01");
    auto d = tst::read_with_library("voc", u8);
    EXPECT_EQ(d.spec.rate, 22050);
    EXPECT_EQ(d.spec.channels, 1);
    EXPECT_EQ(d.spec.size, SIZE_8BIT);
    EXPECT_EQ(d.spec.style, STYLE_UNSIGNED);
    EXPECT_EQ(d.samples, samples_of(std::string("\x00\x80\xFF\x01", 4)));

    Bytes s16 = header();
    new_sound(s16, 44100, 16, 2, 4, tst::s16le({1, -1, 32767, -32768}));
    new_sound(s16, 44100, 16, 2, 4, "");                             // empty: passed over
    block_head(s16, 2, 5).raw(tst::s16le({0x1234, -2})).raw("\x77"); // a stray odd byte
    new_sound(s16, 44100, 16, 2, 4, tst::s16le({5, 6}));
    for (int chunk : {1, 3, 512}) {
        d = tst::read_with_library("voc", s16, chunk);
        EXPECT_EQ(d.spec.rate, 44100);
        EXPECT_EQ(d.spec.channels, 2);
        EXPECT_EQ(d.spec.size, SIZE_16BIT);
        EXPECT_EQ(d.spec.style, STYLE_SIGNED);
        EXPECT_EQ(d.samples, tst::widen16({1, -1, 32767, -32768, 0x1234, -2, 5, 6})) << chunk;
    }
}

// Codecs 6 and 7: A-law and u-law bytes, continued by type-2 blocks.
TEST(VocRead, CompandedSoundBlocks) {
    const std::string bytes("\x00\x55\xD5\x80\xFF\x7F", 6);
    struct {
        unsigned codec;
        int16_t style;
        const int16_t* values;
    } cases[] = {{6, STYLE_ALAW, alaw_values.data()}, {7, STYLE_ULAW, ulaw_values.data()}};
    for (const auto& c : cases) {
        Bytes b = header();
        new_sound(b, 8000, 8, 2, c.codec, bytes.substr(0, 4));
        block_head(b, 2, 2).raw(bytes.substr(4));
        std::vector<sample> want;
        for (unsigned char x : bytes) want.push_back(c.values[x] * 65536);
        for (int chunk : {1, 512}) {
            auto d = tst::read_with_library("voc", b, chunk);
            EXPECT_EQ(d.spec.rate, 8000);
            EXPECT_EQ(d.spec.channels, 2);
            EXPECT_EQ(d.spec.size, SIZE_8BIT);
            EXPECT_EQ(d.spec.style, c.style);
            EXPECT_EQ(d.samples, want) << c.codec;
        }
        // A block of another codec in the same file is refused.
        new_sound(b, 8000, 8, 2, c.codec == 6 ? 7 : 6, "ab");
        EXPECT_EQ(fatal_of(b), "File input: sound blocks differ in rate, sample size or channels");
    }
}

// ffmpeg's A-law and u-law VOC files (type 9, codecs 6 and 7).
TEST(VocFfmpeg, ReadsCompandedFiles) {
    tst::expect_tep_reads_tool_files({{"ffmpeg", "voc", "pcm_alaw", "-", 1, 8000},
                                      {"ffmpeg", "voc", "pcm_alaw", "-", 2, 44100},
                                      {"ffmpeg", "voc", "pcm_mulaw", "-", 1, 8000},
                                      {"ffmpeg", "voc", "pcm_mulaw", "-", 2, 22050}},
                                     ".voc");
}

TEST(VocRead, NewAndExtendedBlockFailures) {
    auto with = [](auto build) {
        Bytes b = header();
        build(b);
        return fatal_of(b);
    };
    struct {
        unsigned codec;
        const char* name;
    } codecs[] = {{1, "Creative 4-bit ADPCM"},
                  {2, "Creative 3-bit ADPCM"},
                  {3, "Creative 2-bit ADPCM"},
                  {0x200, "Creative 16-bit ADPCM"},
                  {5, "unknown"}};
    for (auto c : codecs)
        EXPECT_EQ(with([&](Bytes& b) { new_sound(b, 8000, 8, 1, c.codec, "ab"); }),
                  "File input: can't read VOC codec " + std::to_string(c.codec) + " (" + c.name +
                      ")");
    EXPECT_EQ(with([](Bytes& b) { new_sound(b, 0, 8, 1, 0, "ab"); }),
              "File input: Sample rate is zero?");
    EXPECT_EQ(with([](Bytes& b) { new_sound(b, 8000, 8, 0, 0, "ab"); }),
              "File input: sound block has no channels");
    EXPECT_EQ(with([](Bytes& b) { new_sound(b, 8000, 16, 1, 0, "ab"); }),
              "File input: VOC codec 0 with 16 bits per sample");
    EXPECT_EQ(with([](Bytes& b) { extended(b, 49536, 1, 1), sound(b, 131, "ab"); }),
              "File input: only interpret 8-bit data!");
    // Blocks of one file must agree on the format.
    EXPECT_EQ(with([](Bytes& b) {
                  new_sound(b, 8000, 8, 1, 0, "ab");
                  new_sound(b, 8000, 16, 1, 4, "ab");
              }),
              "File input: sound blocks differ in rate, sample size or channels");
    // Silence first fixes the file as 8-bit: 16-bit sound after it is
    // refused, not read as bytes.
    EXPECT_EQ(with([](Bytes& b) {
                  silence(b, 10, 131);
                  new_sound(b, 8000, 16, 1, 4, "abcd");
              }),
              "File input: sound blocks differ in rate, sample size or channels");
    EXPECT_EQ(with([](Bytes& b) {
                  new_sound(b, 8000, 8, 2, 0, "ab");
                  new_sound(b, 8000, 8, 1, 0, "ab");
              }),
              "File input: sound blocks differ in rate, sample size or channels");
    EXPECT_EQ(with([](Bytes& b) {
                  new_sound(b, 8000, 8, 1, 0, "ab");
                  sound(b, 165, "ab");
              }),
              "File input: sound blocks differ in rate, sample size or channels");
    // Blocks too short for their own fields hold nothing.
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 9, 11).zeros(11); }),
              "Input .voc file had no sound!");
    EXPECT_EQ(with([](Bytes& b) { block_head(b, 8, 3).zeros(3); }),
              "Input .voc file had no sound!");
}

// Type-9 and type-8 files of the independent tools: ffmpeg's default VOC
// (16-bit), its 8-bit stereo and four-channel files (type 8), libaudiofile's default (16-bit) and
// its 8-bit form (type 9, codec 0), libsndfile's stereo 8-bit (type 8) and
// 16-bit (type 9) files.
TEST(VocTools, TepReadsNewAndStereoBlocks) {
    tst::tempdir d;
    std::vector<int16_t> sig = tst::test_signal(1500, 2, 7);
    tst::write_file(d / "in.s16", tst::s16le(sig));
    struct tool_case {
        const char* name;
        std::vector<std::string> argv;
        int16_t channels;
        int32_t size;
    };
    std::vector<tool_case> cases = {
        {"ffmpeg16",
         {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "11025", "-ac", "2", "-i", d / "in.s16",
          "-f", "voc", d / "ffmpeg16.voc"},
         2,
         SIZE_16BIT},
        {"ffmpeg16m",
         {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "22050", "-ac", "1", "-i", d / "in.s16",
          "-f", "voc", d / "ffmpeg16m.voc"},
         1,
         SIZE_16BIT},
        {"ffmpeg8",
         {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "2", "-i", d / "in.s16",
          "-c:a", "pcm_u8", "-f", "voc", d / "ffmpeg8.voc"},
         2,
         SIZE_8BIT},
        // Four channels in a type-8 block, whose mode byte says 3.
        {"ffmpeg8q",
         {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "22050", "-ac", "4", "-i", d / "in.s16",
          "-c:a", "pcm_u8", "-f", "voc", d / "ffmpeg8q.voc"},
         4,
         SIZE_8BIT},
    };
    for (auto& c : cases) {
        auto r = tst::run(c.argv);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
    }
    // libaudiofile and libsndfile start from a WAV of the signal.
    auto py = tst::python("import numpy as np, soundfile as sf\n"
                          "x = np.frombuffer(open('" +
                          d / "in.s16" +
                          "', 'rb').read(), np.int16).reshape(-1, 2)\n"
                          "sf.write('" +
                          d / "in.wav" +
                          "', x, 8000, subtype='PCM_16')\n"
                          "sf.write('" +
                          d / "sndfile8.voc" +
                          "', x, 8000, subtype='PCM_U8')\n"
                          "sf.write('" +
                          d / "sndfile16.voc" + "', x, 8000, subtype='PCM_16')\n");
    ASSERT_EQ(py.status, 0) << py.err;
    auto r = tst::run({"sfconvert", d / "in.wav", d / "af16.voc", "format", "voc"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::run(
        {"sfconvert", d / "in.wav", d / "af8.voc", "format", "voc", "integer", "8", "unsigned"});
    ASSERT_EQ(r.status, 0) << r.err;
    cases.push_back({"af16", {}, 2, SIZE_16BIT});
    cases.push_back({"af8", {}, 2, SIZE_8BIT});
    cases.push_back({"sndfile8", {}, 2, SIZE_8BIT});
    cases.push_back({"sndfile16", {}, 2, SIZE_16BIT});

    for (auto& c : cases) {
        std::string path = d / (std::string(c.name) + ".voc");
        // What ffmpeg decodes from the tool's file, as 16-bit values.
        auto ff = tst::run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
        ASSERT_EQ(ff.status, 0) << c.name << ff.err;
        auto info = tst::run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate",
                              "-of", "csv=p=0", path});
        ASSERT_EQ(info.status, 0) << info.err;
        auto got = tst::read_with_library("voc", tst::read_file(path), 333);
        EXPECT_EQ(got.spec.channels, c.channels) << c.name;
        EXPECT_EQ(got.spec.size, c.size) << c.name;
        EXPECT_EQ(std::to_string(got.spec.rate) + "\n", info.out) << c.name;
        EXPECT_EQ(got.samples, tst::widen16(tst::from_s16le(ff.out))) << c.name;
        EXPECT_EQ(got.samples.size(), sig.size()) << c.name; // the mono one took it as 3000 frames
    }
}

} // namespace
