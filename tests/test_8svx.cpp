// IFF 8SVX: chunk parsing, the channel-after-channel layout both ways,
// partial frames, temporary channel files, and round trips through
// libsndfile, libaudiofile and ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "formats/headers.h"
#include "sampleio/sampleio.h"
#include "support.h"

namespace {

using tst::Bytes;

Bytes form() {
    return Bytes().tag("FORM").be32(0).tag("8SVX");
}

Bytes& vhdr(Bytes& b, unsigned rate, unsigned compression = 0) {
    return b.tag("VHDR")
        .be32(20)
        .be32(0)
        .be32(0)
        .be32(0)
        .be16(rate)
        .u8(1)
        .u8(compression)
        .be32(0x10000);
}

Bytes& body(Bytes& b, const std::string& data) {
    return b.tag("BODY").be32(static_cast<uint32_t>(data.size())).raw(data);
}

// The 100-byte header the writer produces.
std::string header_of(uint32_t code, uint32_t n, unsigned rate) {
    Bytes b = Bytes().tag("FORM").be32(92 + n).tag("8SVX");
    b.tag("VHDR").be32(20).be32(n).be32(0).be32(0).be16(rate).u8(1).u8(0).be16(1).be16(0);
    b.tag("ANNO").be32(32).raw("File created by Audiomorphizer  ");
    b.tag("CHAN").be32(4).be32(code).tag("BODY").be32(n);
    return b;
}

std::vector<sample> s8(const std::string& bytes) {
    std::vector<sample> v;
    for (char c : bytes) v.push_back(static_cast<sample>(static_cast<uint32_t>(c) << 24));
    return v;
}

// Channel-after-channel bytes to interleaved bytes.
std::string interleave(const std::string& planar, int channels) {
    size_t frames = planar.size() / channels;
    std::string out;
    for (size_t k = 0; k < frames; k++)
        for (int c = 0; c < channels; c++) out += planar[c * frames + k];
    return out;
}

std::string bytes_of(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>(i * (seed * 2 + 1) + (i >> 3) + seed);
    return s;
}

std::string fatal_of(const std::string& bytes) {
    return tst::read_failure("8svx", bytes);
}

// Runs the program with TMPDIR set.
tst::run_result tep_tmp(const std::string& tmpdir, const std::vector<std::string>& args,
                        const std::string& input = "") {
    std::vector<std::string> argv{"env", "TMPDIR=" + tmpdir, TEP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return tst::run(argv, input);
}

// Reads through the library from a real file named "input" (the name the
// library reader gives the stream), so that further channels can be opened.
tst::decoded read_file_with_library(const std::string& bytes, int chunk) {
    tst::tempdir d;
    tst::write_file(d / "input", bytes);
    char old[4096];
    if (!getcwd(old, sizeof old)) throw std::runtime_error("getcwd");
    if (chdir(d.path().c_str()) != 0) throw std::runtime_error("chdir");
    struct back {
        const char* dir;
        ~back() {
            if (chdir(dir) != 0) std::abort();
        }
    } restore{old};
    return tst::read_with_library("8svx", bytes, chunk);
}

TEST(SvxRead, MonoWithTextAndUnknownChunks) {
    Bytes b = form();
    b.tag("NAME").be32(5).raw("hello").u8(0); // odd length, padded
    vhdr(b, 8000);
    b.tag("ANNO").be32(3).raw("abc").u8(0);
    b.tag("XTRA").be32(5).raw("12345").u8(0); // skipped with its pad byte
    body(b, "\x80\x7F\x01\xFF");
    for (int chunk : {1, 3, 512}) {
        auto d = tst::read_with_library("8svx", b, chunk);
        EXPECT_EQ(d.spec.rate, 8000);
        EXPECT_EQ(d.spec.channels, 1);
        EXPECT_EQ(d.spec.size, SIZE_8BIT);
        EXPECT_EQ(d.spec.style, STYLE_SIGNED);
        EXPECT_EQ(d.samples, s8("\x80\x7F\x01\xFF")) << chunk;
    }
    // The rate is unsigned 16-bit.
    Bytes high = form();
    vhdr(high, 0xFA00);
    body(high, "\x01");
    EXPECT_EQ(tst::read_with_library("8svx", high).spec.rate, 64000);
}

// BODY with an odd length, its pad byte and a chunk after it; the FORM
// size is right, as libaudiofile insists.
Bytes odd_body_file() {
    Bytes chunks;
    vhdr(chunks, 8000);
    chunks.tag("BODY").be32(3).raw("\x01\x02\xFD").u8(0);
    chunks.tag("ANNO").be32(4).raw("abcd");
    return Bytes()
        .tag("FORM")
        .be32(static_cast<uint32_t>(4 + chunks.size()))
        .tag("8SVX")
        .raw(chunks.str());
}

// The BODY length bounds the samples: neither the pad byte after an odd
// length nor a chunk after BODY is sound, in mono, stereo or 16SV.
TEST(SvxRead, BodyLengthBoundsTheSamples) {
    Bytes even = form();
    vhdr(even, 8000);
    body(even, "\x01\x02").tag("ANNO").be32(0);
    Bytes stereo = form();
    vhdr(stereo, 8000);
    // Five bytes: two per channel, the fifth a stray byte of no frame.
    stereo.tag("CHAN").be32(4).be32(6).tag("BODY").be32(5).raw("\x01\x02\x03\x04\x05").u8(0);
    stereo.tag("ANNO").be32(2).raw("xy");
    Bytes wide = Bytes().tag("FORM").be32(0).tag("16SV");
    vhdr(wide, 8000);
    wide.tag("BODY").be32(5).raw(Bytes().s16be({1000, -1000}).str() + "\x7F").u8(0);
    wide.tag("ANNO").be32(2).raw("xy");
    struct {
        const char* name;
        std::string file;
        std::vector<sample> want;
    } cases[] = {
        {"odd mono", odd_body_file(), s8("\x01\x02\xFD")},
        {"even mono", even, s8("\x01\x02")},
        {"stereo", stereo, s8("\x01\x03\x02\x04")},
        {"16SV", wide, tst::widen16({1000, -1000})},
    };
    for (const auto& c : cases)
        for (int chunk : {1, 3, 512})
            EXPECT_EQ(read_file_with_library(c.file, chunk).samples, c.want) << c.name << chunk;
    // Through the program: those samples, nothing said.
    tst::tempdir d;
    tst::write_file(d / "odd.8svx", odd_body_file());
    auto r = tst::tep({d / "odd.8svx", "-t", "sb", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\x01\x02\xFD");
}

// A mono BODY of length 0xFFFFFFFF, what the writer gives a sound too long
// for the field, runs to the end of the file, without a warning.
TEST(SvxRead, LargestBodyLengthRunsToTheEnd) {
    Bytes b = form();
    vhdr(b, 8000);
    b.tag("BODY").be32(0xFFFFFFFFu).raw("\x01\x02\x03\x04\x05");
    tst::tempdir d;
    tst::write_file(d / "long.8svx", b);
    auto r = tst::tep({d / "long.8svx", "-t", "sb", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\x01\x02\x03\x04\x05");
}

TEST(SvxRead, TextIsReportedVerbatim) {
    tst::tempdir d;
    Bytes b = form();
    b.tag("ANNO").be32(5).raw("notes").u8(0);
    b.tag("NAME").be32(4).raw("tune");
    vhdr(b, 8000);
    body(b, "\x01\x02");
    tst::write_file(d / "in.8svx", b);
    auto r = tst::tep({"-V", d / "in.8svx", d / "out.sb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, 11), "notes\ntune\n");
    EXPECT_EQ(tst::read_file(d / "out.sb"), "\x01\x02");
}

TEST(SvxRead, ChannelCountFromChanBits) {
    struct {
        uint32_t mask;
        int channels;
    } cases[] = {{2, 1}, {4, 1}, {6, 2}, {7, 3}, {15, 4}, {0xFFFFFFF2u, 1}};
    std::string data = bytes_of(24, 3);
    for (auto c : cases) {
        Bytes b = form();
        vhdr(b, 8000);
        b.tag("CHAN").be32(4).be32(c.mask);
        body(b, data);
        auto d = read_file_with_library(b, 512);
        EXPECT_EQ(d.spec.channels, c.channels) << c.mask;
        EXPECT_EQ(d.samples, s8(interleave(data, c.channels))) << c.mask;
    }
}

// BODY of 2000 bytes in stereo: channel 1 starts at offset 1000, frames
// pair byte k of each half.
TEST(SvxRead, StereoThroughTheProgram) {
    tst::tempdir d;
    std::string data = bytes_of(2000, 5);
    Bytes b = form();
    vhdr(b, 11025);
    b.tag("CHAN").be32(4).be32(6);
    body(b, data);
    tst::write_file(d / "st.8svx", b);
    auto r = tst::tep({d / "st.8svx", d / "out.sb"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = tst::read_file(d / "out.sb");
    ASSERT_EQ(out.size(), 2000u);
    for (size_t k = 0; k < 1000; k++) {
        ASSERT_EQ(out[2 * k], data[k]) << k;
        ASSERT_EQ(out[2 * k + 1], data[1000 + k]) << k;
    }
}

// Requests that cut a frame (even smaller than one frame) deliver the same
// samples as whole-block requests.
TEST(SvxRead, RequestsSmallerThanAFrame) {
    std::string data = bytes_of(4 * 37, 9);
    Bytes b = form();
    vhdr(b, 8000);
    b.tag("CHAN").be32(4).be32(15);
    body(b, data);
    auto whole = read_file_with_library(b, 512).samples;
    EXPECT_EQ(whole, s8(interleave(data, 4)));
    for (int chunk : {1, 2, 3, 5, 7}) EXPECT_EQ(read_file_with_library(b, chunk).samples, whole);
}

TEST(SvxRead, Failures) {
    auto v = [](unsigned rate, unsigned compression = 0) {
        Bytes b = form();
        return vhdr(b, rate, compression);
    };
    struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"FOR", "8SVX: header does not begin with magic word 'FORM'"},
        {Bytes().tag("LIST").be32(0).tag("8SVX"),
         "8SVX: header does not begin with magic word 'FORM'"},
        {Bytes().tag("FORM").be32(0).tag("16SX"),
         "8SVX: 'FORM' chunk does not specify '8SVX' as type"},
        {form().tag("VHDR").be32(24), "8SVX: VHDR chunk has bad size"},
        {v(8000, 1), "8SVX: unsupported data compression"},
        {v(8000).tag("ANNO").be32(10).raw("short"), "8SVX: Unexpected EOF in ANNO header"},
        {v(8000).tag("NAME").be32(5).raw("hello"), "8SVX: Unexpected EOF in NAME header"},
        // A length far beyond the file is not trusted for an allocation.
        {v(8000).tag("ANNO").be32(0xFFFFFFF0u).raw("text"), "8SVX: Unexpected EOF in ANNO header"},
        {v(8000).tag("NAME").be32(0x7FFFFFFFu).raw("text"), "8SVX: Unexpected EOF in NAME header"},
        {v(8000).tag("CHAN").be32(2).be16(6), "8SVX: Short channel chunk"},
        {form(), "8SVX: invalid rate"},
        {form().tag("BODY").be32(1).u8(1), "8SVX: invalid rate"},
        {v(0).tag("BODY").be32(1).u8(1), "8SVX: invalid rate"},
        {v(8000), "8SVX: BODY chunk not found"},
        {v(8000).tag("XTRA").be32(100), "8SVX: BODY chunk not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_of(c.bytes), c.message);
}

// A header cut anywhere says so; the file ending between chunks lacks what
// was not found yet.
TEST(SvxRead, CutHeaders) {
    const std::string cut = "8SVX: unexpected end of file in the header";
    Bytes whole = form();
    vhdr(whole, 8000);
    whole.tag("CHAN").be32(4).be32(2);
    body(whole, "abcd");
    ASSERT_EQ(whole.size(), 64u);
    for (size_t n = 0; n < 60; n++) {
        std::string want = cut;
        if (n < 4)
            want = "8SVX: header does not begin with magic word 'FORM'";
        else if (n == 12)
            want = "8SVX: invalid rate";
        else if (n == 40 || n == 52)
            want = "8SVX: BODY chunk not found";
        EXPECT_EQ(fatal_of(whole.str().substr(0, n)), want) << "cut at " << n;
    }
    tst::expect_input_refused("cut.8svx", whole.str().substr(0, 30), "o.wav", cut);
}

// A file that ends before the frames BODY promises: every whole frame it
// holds, exit 0, and one warning.  Stereo: channel 1 starts half-way
// through BODY and runs out first.
TEST(SvxRead, ShortFileWarnsOnceAndKeepsEveryFrame) {
    tst::tempdir d;
    const std::string planar = bytes_of(1300, 3);
    struct {
        const char* name;
        uint32_t chan;
        uint64_t frames;
        std::string out; // as signed bytes
    } cases[] = {
        {"mono.8svx", 2, 1300, planar},
        {"stereo.8svx", 6, 300, interleave(planar.substr(0, 300) + planar.substr(1000, 300), 2)},
    };
    for (const auto& c : cases) {
        Bytes b = form();
        vhdr(b, 8000);
        b.tag("CHAN").be32(4).be32(c.chan).tag("BODY").be32(2000).raw(planar);
        tst::write_file(d / c.name, b);
        auto r = tst::tep({d / c.name, "-t", "sb", d / "o.sb"});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, tst::premature_end(d / c.name, c.chan == 2 ? 2000 : 1000, c.frames));
        EXPECT_EQ(tst::read_file(d / "o.sb"), c.out) << c.name;
    }
}

TEST(SvxCli, StandardInput) {
    tst::tempdir d;
    Bytes mono = form();
    vhdr(mono, 8000);
    body(mono, "\x05\x06\x07");
    auto r = tst::tep({"-t", "8svx", "-", d / "m.sb"}, mono);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "m.sb"), "\x05\x06\x07");

    // A further channel cannot be read from a pipe, even if a file named
    // "-" exists.
    Bytes st = form();
    vhdr(st, 8000);
    st.tag("CHAN").be32(4).be32(6);
    body(st, "\x01\x02\x03\x04");
    tst::write_file(d / "-", st);
    r = tst::run({"sh", "-c", "cd \"$1\" && \"$2\" -t 8svx - s.sb", "sh", d.path(), TEP_BINARY},
                 st);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Can't open channel file '-': a multi-channel 8SVX input must be a named file, "
              "not a pipe\n");
    EXPECT_FALSE(tst::file_exists(d / "s.sb"));
}

TEST(SvxWrite, StereoLayout) {
    tst::tempdir d;
    auto sig = tst::test_signal(500, 2);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    auto r = tst::tep({"-r", "11025", "-c", "2", d / "in.sw", d / "out.8svx"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string planar;
    for (int c = 0; c < 2; c++)
        for (size_t k = 0; k < 500; k++) planar += static_cast<char>(sig[2 * k + c] >> 8);
    std::string out = tst::read_file(d / "out.8svx");
    EXPECT_EQ(out, header_of(6, 1000, 11025) + planar);
    EXPECT_EQ(out.substr(4, 4), std::string("\x00\x00\x04\x44", 4)); // FORM size 1092
    // and back
    r = tst::tep({d / "out.8svx", d / "back.sb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.sb"), interleave(planar, 2));
}

// Channel codes, and frames cut by the program's 512-sample blocks or by
// the end of the input: nothing is lost, the header counts what the file
// holds, a last incomplete frame is completed with silence.
TEST(SvxWrite, ChannelCountsAndPartialFrames) {
    struct {
        int channels;
        uint32_t code;
        size_t samples, stored;
    } cases[] = {
        {1, 2, 1001, 1001},   {2, 6, 1001, 1002},   {2, 6, 1535, 1536},    {4, 15, 1001, 1004},
        {1, 2, 10001, 10001}, {2, 6, 20001, 20002}, {4, 15, 16387, 16388},
    };
    tst::tempdir d;
    for (auto c : cases) {
        std::string in = bytes_of(c.samples, c.channels);
        tst::write_file(d / "in.sb", in);
        auto r = tst::tep(
            {"-V", "-r", "8000", "-c", std::to_string(c.channels), d / "in.sb", d / "out.8svx"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string padded = in + std::string(c.stored - c.samples, '\0');
        size_t frames = c.stored / c.channels;
        std::string planar;
        for (int ch = 0; ch < c.channels; ch++)
            for (size_t k = 0; k < frames; k++) planar += padded[k * c.channels + ch];
        EXPECT_EQ(tst::read_file(d / "out.8svx"), header_of(c.code, c.stored, 8000) + planar)
            << c.channels << "/" << c.samples;
        if (c.stored != c.samples) {
            EXPECT_NE(r.err.find("8SVX: completing the last frame with " +
                                 std::to_string(c.stored - c.samples) + " silent samples\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

// Channel counts the CHAN chunk cannot describe are refused before anything
// is written: more than four, and three (no CHAN value means three when
// written, so the file would read back as mono).
TEST(SvxWrite, ChannelCountsWithoutAChanValue) {
    tst::tempdir d;
    tst::write_file(d / "in.sb", bytes_of(12, 1));
    const struct {
        const char* channels;
        const char* message;
    } cases[] = {
        {"5", "8SVX: can't write 5 channels; an 8SVX file holds at most 4\n"},
        {"3", "8SVX: can't write 3 channels; an 8SVX file holds 1, 2 or 4\n"},
    };
    for (const auto& c : cases) {
        auto r = tst::tep({"-r", "8000", "-c", c.channels, d / "in.sb", d / "out.8svx"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(tst::file_exists(d / "out.8svx"));
    }
}

// The header is completed after a rewind, so a pipe is refused at the
// start, before any sample is read or written.
TEST(SvxWrite, PipeRefusedAtTheStart) {
    tst::tempdir d;
    tst::write_file(d / "in.sb", bytes_of(3000, 1));
    for (const char* ch : {"1", "2"}) {
        auto r = tst::tep({"-r", "8000", "-c", ch, d / "in.sb", "-t", "8svx", "-"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Output .8svx file must be a file, not a pipe\n");
        EXPECT_EQ(r.out, "");
    }
}

// The lengths at the exact boundaries of their 32-bit fields, in-process:
// FORM (92 + N) saturates first, then BODY and the one-shot count (N).
TEST(SvxWrite, LengthBoundaries) {
    audiostream ft;
    ft.rate = 8000;
    ft.channels = 2;
    struct {
        uint64_t n;
        uint32_t form, body;
        bool saturated;
    } cases[] = {
        {0xFFFFFFFFu - 92, 0xFFFFFFFF, 0xFFFFFFFFu - 92, false},
        {0xFFFFFFFFu - 91, 0xFFFFFFFF, 0xFFFFFFFFu - 91, true},
        {0xFFFFFFFFu, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {0x100000000u, 0xFFFFFFFF, 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        const count_header h = svx_header(ft, c.n);
        const std::string b = tst::header_bytes(h);
        std::string want = header_of(6, c.body, 8000);
        want.replace(4, 4, Bytes().be32(c.form).str());
        EXPECT_EQ(b, want) << c.n;
        EXPECT_EQ(h.saturated, c.saturated) << c.n;
    }
}

// A full disk at the end (the channel files and the last buffer go out
// before the header is rewritten) is the usual write error, not a failed
// rewind; nothing is left, not even a temporary file.
TEST(SvxWrite, FullDiskAtTheEndIsAWriteError) {
    tst::tempdir d, tmp;
    tst::write_file(d / "in.sb", bytes_of(24000, 5));
    for (const char* ch : {"1", "2", "4"}) {
        auto r = tst::tep_with_small_file_limit({"-r", "8000", "-c", ch, d / "in.sb", d / "o.8svx"},
                                                tmp.path());
        EXPECT_EQ(r.status, 2) << ch;
        EXPECT_EQ(r.err, "Error writing sample file: File too large\n") << ch;
        EXPECT_EQ(d.list(), std::vector<std::string>{"in.sb"}) << ch;
        EXPECT_EQ(tmp.list(), std::vector<std::string>{}) << ch;
    }
}

// Past 2^32 sample bytes the length fields hold their largest value, the
// samples are all written, and one warning says so.
TEST(SvxWrite, LengthBeyondTheHeaderFields) {
    tst::tempdir d;
    const uint64_t n = (1ull << 32) + 100;
    TST_LARGE_INPUT(d / "in.sb", n);
    auto r = tst::tep({"-r", "8000", d / "in.sb", d / "out.8svx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Warning: the 8SVX header cannot state the full length of this sound (4294967396 "
              "samples); its counts are written at their largest values\n");
    std::ifstream f(d / "out.8svx", std::ios::binary);
    std::string head(100, '\0');
    f.read(head.data(), 100);
    std::string want = header_of(2, 0xFFFFFFFF, 8000);
    want.replace(4, 4, "\xFF\xFF\xFF\xFF"); // FORM size held too, not wrapped
    EXPECT_EQ(head, want);
    f.seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<uint64_t>(f.tellg()), 100 + n);
}

// A 16-bit unsigned request still gives 8-bit signed data, its top bytes.
TEST(SvxWrite, ForcedToSigned8Bit) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({0x1234, -1, -32768, 0x7FFF}));
    auto r = tst::tep({"-V", "-r", "8000", d / "in.sw", "-w", "-u", d / "out.8svx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Output file: using sample rate 8000\n\tsize bytes, style signed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tst::read_file(d / "out.8svx"), header_of(2, 4, 8000) + "\x12\xFF\x80\x7F");
}

// Temporary channel files leave nothing behind, after success or failure.
TEST(SvxWrite, TemporaryFilesLeaveNothing) {
    tst::tempdir d, tmp;
    tst::write_file(d / "in.sb", bytes_of(3000, 2));
    auto r = tep_tmp(tmp.path(), {"-r", "8000", "-c", "4", d / "in.sb", d / "ok.8svx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});

    // The input fails half-way, with the channel files in use.
    Bytes voc = Bytes().tag("Creative Voice File").u8(0x1A).le16(26).le16(0x010A).le16(0x1129);
    voc.u8(1).u8(0x10).u8(0x27).u8(0).u8(131).u8(0).raw(bytes_of(3000, 4)); // 9998 promised
    tst::write_file(d / "short.voc", voc);
    r = tep_tmp(tmp.path(), {"-c", "2", d / "short.voc", d / "bad.8svx"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "VOC input: short file\n");
    EXPECT_FALSE(tst::file_exists(d / "bad.8svx"));
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});

    // An output that cannot be rewound cannot get its header.
    r = tep_tmp(tmp.path(), {"-r", "8000", "-c", "2", d / "in.sb", "-t", "8svx", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Output .8svx file must be a file, not a pipe\n");
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});

    r = tep_tmp(d / "missing", {"-r", "8000", "-c", "2", d / "in.sb", d / "none.8svx"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Can't open channel output file: No such file or directory\n");
    EXPECT_FALSE(tst::file_exists(d / "none.8svx"));
}

// Files written by tep, read by the independent libraries.
TEST(SvxTools, ToolsReadWhatTepWrites) {
    tst::tempdir d;
    std::string mono = bytes_of(1001, 7);
    tst::write_file(d / "m.sb", mono);
    ASSERT_EQ(tst::tep({"-r", "8000", d / "m.sb", d / "m.8svx"}).status, 0);
    std::string st = bytes_of(2000, 8);
    tst::write_file(d / "s.sb", st);
    ASSERT_EQ(tst::tep({"-r", "22050", "-c", "2", d / "s.sb", d / "s.8svx"}).status, 0);

    auto sf = tst::read_with_soundfile(d / "m.8svx");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    ASSERT_EQ(sf.head, "8000 (1001,)");
    std::string upper; // the 8-bit values libsndfile widened
    for (int16_t x : sf.values) upper += static_cast<char>(x >> 8);
    EXPECT_TRUE(upper == mono);

    auto info = tst::run({"sfinfo", d / "m.8svx"});
    EXPECT_NE(info.out.find("1 channel, 1001 frames"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sampling Rate  8000.00 Hz"), std::string::npos) << info.out;
    auto conv = tst::run(
        {"sfconvert", d / "m.8svx", d / "af.wav", "format", "wave", "integer", "8", "unsigned"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    std::string frames = tst::wave_frames(d / "af.wav"); // unsigned 8-bit
    for (char& c : frames) c = static_cast<char>(c ^ 0x80);
    EXPECT_TRUE(frames == mono);

    auto ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "m.8svx", "-f", "s8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(ff.out == mono);
    // ffmpeg reads the channels one after the other, as written.
    auto probe = tst::run({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate",
                           "-of", "csv=p=0", d / "s.8svx"});
    EXPECT_EQ(probe.out, "22050,2\n");
    ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "s.8svx", "-f", "s8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(ff.out == st);
}

// An odd BODY followed by its pad byte and another chunk: ffmpeg and
// libaudiofile take its three samples, and so does tep.
TEST(SvxTools, OddBodyReadAsFfmpegAndLibaudiofileReadIt) {
    tst::tempdir d;
    tst::write_file(d / "odd.8svx", odd_body_file());
    auto ff = tst::run({"ffmpeg", "-v", "error", "-i", d / "odd.8svx", "-f", "s8", "-"});
    EXPECT_EQ(ff.status, 0) << ff.err;
    auto info = tst::run({"sfinfo", d / "odd.8svx"});
    EXPECT_NE(info.out.find("1 channel, 3 frames"), std::string::npos) << info.out;
    auto conv = tst::run({"sfconvert", d / "odd.8svx", d / "af.aiff", "format", "aiff"});
    EXPECT_EQ(conv.status, 0) << conv.err;
    auto af = tst::tep({d / "af.aiff", "-t", "sb", "-"});
    auto r = tst::tep({d / "odd.8svx", "-t", "sb", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\x01\x02\xFD");
    EXPECT_EQ(ff.out, r.out);
    EXPECT_EQ(af.out, r.out) << af.err;
}

// Files written by the independent libraries, read by tep.  (None of them
// writes multi-channel 8SVX: libsndfile refuses it, libaudiofile and
// ffmpeg do not write the format.)
TEST(SvxTools, TepReadsWhatToolsWrite) {
    tst::tempdir d;
    std::string mono = bytes_of(777, 11);
    tst::write_file(d / "in.s8", mono);
    auto py = tst::python("import numpy as np, soundfile as sf\n"
                          "x = np.frombuffer(open('" +
                          d / "in.s8" +
                          "', 'rb').read(), np.int8)\n"
                          "sf.write('" +
                          d / "sf.iff" +
                          "', x.astype(np.int16) * 256, 16000, "
                          "format='SVX', subtype='PCM_S8')\n");
    ASSERT_EQ(py.status, 0) << py.err;
    std::string file = tst::read_file(d / "sf.iff");
    ASSERT_NE(file.find("NAME"), std::string::npos);
    ASSERT_NE(file.find("ANNO"), std::string::npos);
    auto r = tst::tep({"-V", d / "sf.iff", d / "sf.sb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 16000\n"), std::string::npos) << r.err;
    EXPECT_TRUE(tst::read_file(d / "sf.sb") == mono);
}

} // namespace

// IFF 16SV: 16-bit big-endian samples, channels one after another; read by
// the 8svx type, by its new name svx and by auto.
TEST(Svx16, ReadMonoAndStereo) {
    tst::tempdir d;
    Bytes mono = Bytes().tag("FORM").be32(0).tag("16SV");
    vhdr(mono, 22050);
    // Long enough for auto's 132-byte probe.
    mono.tag("ANNO").be32(120).raw(std::string(120, 'a'));
    body(mono, Bytes().s16be({1, -2, 32767, -32768}).str());
    Bytes stereo = Bytes().tag("FORM").be32(0).tag("16SV");
    vhdr(stereo, 8000);
    stereo.tag("CHAN").be32(4).be32(6);
    // Left 100, 200; right -100, -200; an odd trailing byte is ignored.
    body(stereo, Bytes().s16be({100, 200, -100, -200}).str() + "\x7F");
    struct {
        Bytes file;
        std::vector<std::string> in;
        std::string want;
    } cases[] = {
        {mono, {}, Bytes().s16be({1, -2, 32767, -32768})},
        {mono, {"-t", "auto"}, Bytes().s16be({1, -2, 32767, -32768})},
        {stereo, {}, Bytes().s16be({100, -100, 200, -200})},
    };
    for (const auto& c : cases) {
        tst::write_file(d / "in.svx", c.file);
        std::vector<std::string> args = c.in;
        args.insert(args.end(), {d / "in.svx", "-t", "raw", "-w", "-s", "-x", "-"});
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.want);
    }
}

// The rate field holds 16 bits: a higher rate is refused before writing.
TEST(SvxWrite, RateAboveSixteenBitsRefused) {
    tst::tempdir d;
    tst::write_file(d / "in.sb", "\x01\x02");
    auto r = tst::tep({"-r", "65536", d / "in.sb", d / "out.8svx"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "8SVX: can't write a rate of 65536 Hz; an 8SVX file states at most 65535 Hz\n");
    EXPECT_FALSE(tst::file_exists(d / "out.8svx"));
    ASSERT_EQ(tst::tep({"-r", "65535", d / "in.sb", d / "out.8svx"}).status, 0);
}
