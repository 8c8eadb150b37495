// CAF: the written header byte for byte, every coding read from fixtures,
// refusals and cut headers with their messages, pipes, and round trips
// through libsndfile, ffmpeg and libaudiofile.
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"
#include "tool_files.h"

namespace {

using tst::Bytes;

// The double of a rate, big-endian, worked out by hand for the rates used:
// 44100 = 1.3458251953125 * 2^15, 8000 = 1.953125 * 2^12.
std::string rate_bytes(int rate) {
    if (rate == 44100) return std::string("\x40\xE5\x88\x80\0\0\0\0", 8);
    if (rate == 8000) return std::string("\x40\xBF\x40\0\0\0\0\0", 8);
    ADD_FAILURE() << "no bytes for rate " << rate;
    return {};
}

// A 64-bit big-endian size.
Bytes& size64(Bytes& b, uint64_t v) {
    return b.be32(static_cast<uint32_t>(v >> 32)).be32(static_cast<uint32_t>(v));
}

// The file header and a desc chunk.
Bytes desc(const std::string& id, uint32_t flags, uint32_t packet_bytes, uint32_t channels,
           uint32_t bits, int rate = 8000) {
    Bytes b = Bytes().tag("caff").be16(1).be16(0).tag("desc");
    size64(b, 32).raw(rate_bytes(rate)).tag(id).be32(flags).be32(packet_bytes).be32(1);
    return b.be32(channels).be32(bits);
}

// A data chunk's header: the size and the edit count.
Bytes data(Bytes b, uint64_t size) {
    b.tag("data");
    size64(b, size).be32(0);
    return b;
}

// The 68 bytes tep writes before the samples.
std::string header_of(const std::string& id, uint32_t flags, uint32_t channels, uint32_t bits,
                      int rate, uint64_t data_size) {
    Bytes b = desc(id, flags, channels * bits / 8, channels, bits, rate);
    return data(b, data_size);
}

TEST(CafWrite, ExactHeaderAndData) {
    tst::tempdir d;
    auto sig = tst::test_signal(500, 2);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    auto r = tst::tep({"-r", "44100", "-c", "2", d / "in.sw", d / "out.caf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tst::read_file(d / "out.caf") ==
                header_of("lpcm", 0, 2, 16, 44100, 4 + 2000) + Bytes().s16be(sig).str());
}

// Every size and style the writer stores, from the same two words: its
// coding, flags and bits in desc, and the sample bytes big-endian whatever
// the host or a swap asked for.
TEST(CafWrite, EverySizeAndStyle) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({0x0102, -32768}));
    struct {
        std::vector<std::string> options;
        const char* id;
        uint32_t flags, bits;
        std::string samples;
    } cases[] = {
        {{"-b"}, "lpcm", 0, 8, std::string("\x01\x80", 2)},
        {{"-b", "-u"}, "lpcm", 0, 8, std::string("\x01\x80", 2)}, // 8-bit is signed
        {{"-w"}, "lpcm", 0, 16, std::string("\x01\x02\x80\x00", 4)},
        {{"-w", "-x"}, "lpcm", 0, 16, std::string("\x01\x02\x80\x00", 4)},
        {{"-w", "-u"}, "lpcm", 0, 16, std::string("\x01\x02\x80\x00", 4)},
        {{"-3"}, "lpcm", 0, 24, std::string("\x01\x02\x00\x80\x00\x00", 6)},
        {{"-l"}, "lpcm", 0, 32, std::string("\x01\x02\x00\x00\x80\x00\x00\x00", 8)},
        {{"-f"}, "lpcm", 1, 32, std::string("\x3C\x01\x00\x00\xBF\x80\x00\x00", 8)},
        {{"-d"}, "lpcm", 1, 64, std::string("\x3F\x80\x20\0\0\0\0\0\xBF\xF0\0\0\0\0\0\0", 16)},
        // u-law never writes the all-zero code: full scale is 0x02.
        {{"-b", "-U"}, "ulaw", 0, 8, std::string("\xE7\x02", 2)},
        {{"-b", "-A"}, "alaw", 0, 8, std::string("\xC5\x2A", 2)},
        {{"-w", "-U"}, "lpcm", 0, 16, std::string("\x01\x02\x80\x00", 4)}, // u-law is 8-bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
        std::vector<std::string> args{"-r", "8000", d / "in.sw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(d / "out.caf");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / "out.caf"),
                  header_of(c.id, c.flags, 1, c.bits, 8000, 4 + c.samples.size()) + c.samples);
    }
}

// On a pipe the header keeps the data size -1, "to the end of the file",
// and the samples follow as on a file.
TEST(CafWrite, PipeLeavesDataSizeMinusOne) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, -2, 3}));
    auto r = tst::tep({"-r", "8000", d / "in.sw", "-t", "caf", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              header_of("lpcm", 0, 1, 16, 8000, UINT64_MAX) + Bytes().s16be({1, -2, 3}).str());
    // tep reads it back whole, from a file and from a pipe.
    tst::write_file(d / "p.caf", r.out);
    EXPECT_EQ(tst::read_with_library("caf", r.out).samples, tst::widen16({1, -2, 3}));
    auto back = tst::tep({"-t", "caf", "-", "-t", "sw", "-"}, r.out);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, tst::s16le({1, -2, 3}));
}

// A size no CAF holds is refused before anything is written.
TEST(CafWrite, IeeeSizeRefused) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1}));
    auto r = tst::tep({"-r", "8000", d / "in.sw", "-D", d / "out.caf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "unsupported output style/size for CAF header\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(tst::file_exists(d / "out.caf"));
}

// Each coding, built by hand: the record's parameters and the samples.
TEST(CafRead, EveryCoding) {
    struct {
        const char* name;
        std::string bytes;
        int16_t size, style;
        std::vector<sample> samples;
    } cases[] = {
        {"8-bit",
         data(desc("lpcm", 0, 1, 1, 8), 6).raw("\x80\x7F"),
         SIZE_8BIT,
         STYLE_SIGNED,
         {INT32_MIN, 0x7F000000}},
        {"16-bit big",
         data(desc("lpcm", 0, 2, 1, 16), 8).raw("\x01\x02\xFF\xFE"),
         SIZE_16BIT,
         STYLE_SIGNED,
         {0x01020000, -2 * 65536}},
        {"16-bit little",
         data(desc("lpcm", 2, 2, 1, 16), 8).raw("\x01\x02\xFF\xFE"),
         SIZE_16BIT,
         STYLE_SIGNED,
         {0x02010000, -257 * 65536}},
        {"24-bit big",
         data(desc("lpcm", 0, 3, 1, 24), 7).raw("\x01\x02\x03"),
         SIZE_24BIT,
         STYLE_SIGNED,
         {0x01020300}},
        {"24-bit little",
         data(desc("lpcm", 2, 3, 1, 24), 7).raw("\x01\x02\x03"),
         SIZE_24BIT,
         STYLE_SIGNED,
         {0x03020100}},
        {"32-bit big",
         data(desc("lpcm", 0, 4, 1, 32), 8).raw(std::string("\x80\0\0\x01", 4)),
         SIZE_32BIT,
         STYLE_SIGNED,
         {INT32_MIN + 1}},
        {"32-bit little",
         data(desc("lpcm", 2, 4, 1, 32), 8).raw(std::string("\x01\0\0\x80", 4)),
         SIZE_32BIT,
         STYLE_SIGNED,
         {INT32_MIN + 1}},
        {"float big",
         data(desc("lpcm", 1, 4, 1, 32), 8).raw(std::string("\xBF\0\0\0", 4)),
         SIZE_FLOAT32,
         STYLE_SIGNED,
         {-1 << 30}},
        {"float little",
         data(desc("lpcm", 3, 4, 1, 32), 8).raw(std::string("\0\0\0\x3F", 4)),
         SIZE_FLOAT32,
         STYLE_SIGNED,
         {1 << 30}},
        {"double big",
         data(desc("lpcm", 1, 8, 1, 64), 12).raw(std::string("\x3F\xD0\0\0\0\0\0\0", 8)),
         SIZE_FLOAT64,
         STYLE_SIGNED,
         {1 << 29}},
        {"double little",
         data(desc("lpcm", 3, 8, 1, 64), 12).raw(std::string("\0\0\0\0\0\0\xD0\xBF", 8)),
         SIZE_FLOAT64,
         STYLE_SIGNED,
         {-(1 << 29)}},
        {"u-law",
         data(desc("ulaw", 0, 1, 1, 8), 6).raw(std::string("\x00\xFF", 2)),
         SIZE_8BIT,
         STYLE_ULAW,
         {-32124 * 65536, 0}},
        {"A-law",
         data(desc("alaw", 0, 1, 1, 8), 6).raw(std::string("\xD5\x55", 2)),
         SIZE_8BIT,
         STYLE_ALAW,
         {8 * 65536, -8 * 65536}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int chunk : {1, 512}) {
            auto d = tst::read_with_library("caf", c.bytes, chunk);
            EXPECT_EQ(d.spec.rate, 8000);
            EXPECT_EQ(d.spec.channels, 1);
            EXPECT_EQ(d.spec.size, c.size);
            EXPECT_EQ(d.spec.style, c.style);
            EXPECT_EQ(d.samples, c.samples);
        }
    }
}

// Chunks around the sound: those before data are skipped whatever their
// size, the edit count is not sound, a size of -1 reads to the end, and a
// chunk after a sized data chunk is not sound either.
TEST(CafRead, ChunksAroundTheSound) {
    Bytes b = Bytes().tag("caff").be16(1).be16(0);
    b.tag("free");
    size64(b, 3).raw("abc"); // odd: CAF has no pad bytes
    b.raw(desc("lpcm", 0, 4, 2, 16, 44100).str().substr(8));
    b.tag("chan");
    size64(b, 12).zeros(12);
    b.tag("pakt");
    size64(b, 0);
    Bytes sized = data(b, 4 + 8);
    sized.s16be({1, -2, 3, -4});
    sized.tag("info");
    size64(sized, 4).zeros(4);
    Bytes to_end = data(b, UINT64_MAX);
    to_end.s16be({1, -2, 3, -4, 5});
    for (const auto& [bytes, values] :
         {std::pair{sized.str(), std::vector<int16_t>{1, -2, 3, -4}},
          std::pair{to_end.str(), std::vector<int16_t>{1, -2, 3, -4, 5}}}) {
        auto d = tst::read_with_library("caf", bytes, 3);
        EXPECT_EQ(d.spec.rate, 44100);
        EXPECT_EQ(d.spec.channels, 2);
        EXPECT_EQ(d.samples, tst::widen16(values));
    }
    // A fractional rate is taken whole, toward zero.
    std::string frac = data(desc("lpcm", 0, 1, 1, 8), 5).u8(1);
    frac.replace(20, 8, std::string("\x40\xBF\x40\x40\0\0\0\0", 8)); // 8000.25
    EXPECT_EQ(tst::read_with_library("caf", frac).spec.rate, 8000);
}

TEST(CafRead, Failures) {
    const std::string head = Bytes().tag("caff").be16(1).be16(0);
    auto chunk = [&](const char* id, uint64_t size) {
        Bytes b = Bytes().raw(head).tag(id);
        return size64(b, size);
    };
    auto with = [](Bytes b, const std::string& s) { return b.raw(s).str(); };
    struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"caf", "CAF header does not begin with magic word 'caff'"},
        {std::string("CAFF\0\1\0\0", 8), "CAF header does not begin with magic word 'caff'"},
        {Bytes().tag("caff").be16(2).be16(0), "CAF file version 2 is not read"},
        {head, "Missing data chunk in CAF file"},
        {chunk("free", 0), "Missing data chunk in CAF file"},
        {chunk("data", 4).zeros(4), "CAF data chunk comes before the desc chunk"},
        {chunk("desc", 28), "CAF desc chunk has bad size"},
        {data(desc("lpcm", 0, 2, 1, 16), 3), "CAF data chunk has bad size"},
        {data(desc("lpcm", 0, 2, 1, 16), 0x8000000000000000u), "CAF data chunk has bad size"},
        {data(desc("lpcm", 0, 2, 1, 12), 4), "unsupported sample size in CAF header"},
        {data(desc("lpcm", 1, 2, 1, 16), 4), "unsupported sample size in CAF header"},
        {data(desc("lpcm", 0, 4, 1, 16), 4),
         "CAF header gives 4 bytes in packets of 1 frames for 1 channels of 16 bits"},
        {data(desc("lpcm", 0, 0, 40000, 16), 4),
         "CAF header specifies 40000 channels; at most 32767 can be read"},
        {data(desc("ima4", 0, 34, 1, 0), 4), "Sorry, this CAF file is in IMA4 coding."},
        {data(desc("aac ", 0, 0, 2, 0), 4), "Sorry, this CAF file is in AAC coding."},
        {data(desc("alac", 0, 0, 2, 0), 4), "Sorry, this CAF file is in ALAC coding."},
        {data(desc("MAC3", 0, 0, 2, 0), 4), "Sorry, this CAF file is in MACE 3:1 coding."},
        {data(desc(std::string("x\0\\\xFF", 4), 0, 0, 2, 0), 4),
         "Sorry, this CAF file is in coding 'x\\x00\\x5C\\xFF'."},
        // Chunks to skip that run past the end: short, huge, negative.
        {with(chunk("free", 5), "abcd"), "unexpected end of file in the CAF header"},
        {chunk("free", 0x7FFFFFFFFFFFFFFFu), "unexpected end of file in the CAF header"},
        {chunk("free", UINT64_MAX), "unexpected end of file in the CAF header"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tst::read_failure("caf", c.bytes), c.message) << c.message;
}

// A file cut anywhere in its header is refused with the one message, exit
// 2 and no output; cut inside the sound it gives what it holds with one
// warning.
TEST(CafRead, CutAnywhere) {
    Bytes b = desc("lpcm", 0, 2, 1, 16);
    b.tag("chan");
    size64(b, 12).zeros(12);
    const std::string whole = data(b, 4 + 6).s16be({7, 8, 9});
    const size_t sound_at = whole.size() - 6;
    for (size_t cut = 0; cut < sound_at; cut++) {
        SCOPED_TRACE(cut);
        // Between whole chunks the file simply has no sound.
        const char* message = cut < 4 ? "CAF header does not begin with magic word 'caff'"
                              : cut == 8 || cut == 52 || cut == 76
                                  ? "Missing data chunk in CAF file"
                                  : "unexpected end of file in the CAF header";
        tst::expect_input_refused("in.caf", whole.substr(0, cut), "out.wav", message);
    }
    tst::tempdir d;
    tst::write_file(d / "in.caf", whole.substr(0, sound_at + 3));
    auto r = tst::tep({d / "in.caf", "-t", "sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, tst::premature_end(d / "in.caf", 3, 1));
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({7}));
}

TEST(CafRead, InfoBlock) {
    tst::tempdir d;
    tst::write_file(d / "a.caf",
                    data(desc("lpcm", 2, 6, 2, 24, 44100), 4 + 6 * 441).zeros(6 * 441));
    auto r = tst::tep({"--info", d / "a.caf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "file=" + d / "a.caf" +
                         "\ntype=caf\nrate=44100\nchannels=2\nsize=24-bit\nstyle=signed\n"
                         "frames=441\nduration=0.010\ncomment=\n");
}

// tep reads the files libsndfile, ffmpeg and libaudiofile write as the
// tools themselves decode them.
TEST(CafTools, TepReadsWhatToolsWrite) {
    const tst::layout_grid diagonal{{1, 2, 6}, true};
    const auto cases = tst::concat({
        tst::every_layout(
            "libsndfile", "CAF",
            {"PCM_S8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW"},
            {"BIG", "LITTLE"}, {}, diagonal),
        tst::every_layout("ffmpeg", "caf",
                          {"pcm_s8", "pcm_s16be", "pcm_s16le", "pcm_s24be", "pcm_s24le",
                           "pcm_s32be", "pcm_s32le", "pcm_f32be", "pcm_f32le", "pcm_f64be",
                           "pcm_f64le", "pcm_mulaw", "pcm_alaw"},
                          {"-"}, {}, diagonal),
        tst::every_layout(
            "libaudiofile", "caf",
            {"integer 16 2scomp", "integer 24 2scomp", "integer 32 2scomp", "float 1.0", "double"},
            {"big", "little"}, {}, diagonal),
    });
    tst::expect_tep_reads_tool_files(cases, ".caf");
}

// libsndfile, ffmpeg and libaudiofile read what tep writes, every size and
// coding, to the samples tep reads back.
TEST(CafTools, ToolsReadWhatTepWrites) {
    tst::tempdir d;
    const std::vector<int32_t> v =
        tst::noise32({INT32_MIN, INT32_MAX, 0, -1, 1, 0x7FFFFF80, -0x80}, 31, 1200);
    Bytes in;
    for (int32_t x : v) in.le32(static_cast<uint32_t>(x));
    tst::write_file(d / "in.raw", in);
    struct out_case {
        std::vector<std::string> opts;
        const char* subtype; // libsndfile's
        bool is_float;
    };
    const out_case cases[] = {
        {{"-b"}, "PCM_S8", false},     {{"-w"}, "PCM_16", false},     {{"-3"}, "PCM_24", false},
        {{"-l"}, "PCM_32", false},     {{"-f"}, "FLOAT", true},       {{"-d"}, "DOUBLE", true},
        {{"-b", "-U"}, "ULAW", false}, {{"-b", "-A"}, "ALAW", false},
    };
    std::vector<tst::tep_file> files;
    int k = 0;
    for (const out_case& c : cases)
        for (int ch : {1, 2}) {
            const int rate = ch == 1 ? 44100 : 96000;
            const std::string name = "out" + std::to_string(k++) + ".caf";
            std::vector<std::string> args{
                "-t", "raw", "-r",    std::to_string(rate), "-c", std::to_string(ch),
                "-l", "-s",  "in.raw"};
            args.insert(args.end(), c.opts.begin(), c.opts.end());
            args.push_back(name);
            auto r = tst::tep(args, "", d.path());
            ASSERT_EQ(r.status, 0) << r.err;
            r = tst::tep({name, "-t", "raw", "-l", "-s", name + ".want"}, "", d.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tst::read_file(d / (name + ".want")).size(), v.size() * 4);
            files.push_back({name, c.subtype, ch, rate, c.is_float});
        }
    tst::expect_tools_read_tep_files(d.path(), files);
}

// What tep writes to a pipe (data size -1) is read whole by ffmpeg, from a
// pipe and from a file, and by libaudiofile.  (libsndfile refuses a data
// size of -1 as malformed, ffmpeg's own pipe output as well.)
TEST(CafTools, PipeOutputReadWholeByFfmpegAndLibaudiofile) {
    tst::tempdir d;
    std::vector<int16_t> v;
    for (int i = 0; i < 1000; i++) v.push_back(static_cast<int16_t>(i * 61 - 30000));
    tst::write_file(d / "in.sw", tst::s16le(v));
    auto r = tst::tep({"-r", "44100", d / "in.sw", "-t", "caf", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.substr(56, 8), std::string(8, '\xFF'));
    tst::write_file(d / "p.caf", r.out);
    const std::string samples = Bytes().s16be(v);
    auto ff =
        tst::run({"ffmpeg", "-v", "error", "-f", "caf", "-i", "-", "-f", "s16be", "-"}, r.out);
    EXPECT_TRUE(ff.out == samples) << ff.err;
    ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "p.caf", "-f", "s16be", "-"});
    EXPECT_TRUE(ff.out == samples) << ff.err;
    auto af = tst::run({"sfconvert", d / "p.caf", d / "p.wav", "format", "wave"});
    ASSERT_EQ(af.status, 0) << af.err;
    auto sf = tst::read_with_soundfile(d / "p.wav");
    EXPECT_EQ(sf.head, "44100 (1000,)") << sf.run.err;
    EXPECT_EQ(sf.values, v);
}

// ffmpeg's CAF, named without a suffix or on standard input, is detected
// and read to ffmpeg's own samples.
TEST(CafTools, AutoDetectsFfmpegFiles) {
    tst::tempdir d;
    auto made = tst::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "sine=f=440:d=0.1:sample_rate=22050", "-c:a", "pcm_s16le", "-f", "caf",
                          d / "take"});
    ASSERT_EQ(made.status, 0) << made.err;
    auto ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "take", "-f", "s16le", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        auto r = pipe ? tst::tep({"-V", "-", "-t", "sw", "-"}, tst::read_file(d / "take"))
                      : tst::tep({"-V", d / "take", "-t", "sw", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Type AUTO changed to caf");
        EXPECT_TRUE(r.out == ff.out);
        EXPECT_EQ(r.out.size(), 2205u * 2);
    }
}

} // namespace
