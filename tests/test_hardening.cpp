// Hostile inputs and failing runs, through the built program: every failure
// ends with status 2 and its one message, removes the output it created,
// leaves nothing in the temporary directory, and never needs memory in
// proportion to a size a header merely claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

using tst::Bytes;

namespace {

// AddressSanitizer reserves terabytes of address space, so a limit on it
// cannot be applied to a sanitized program; its messages are still checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

// 200 MB of address space: far more than a conversion needs, far less than
// any header size below would claim.
constexpr const char* MEMORY_LIMIT_KB = "200000";

// Runs tep in `cwd` with TMPDIR set to `tmp` and, unless sanitized, under
// the address-space limit.
tst::run_result tep_bounded(const tst::tempdir& tmp, const std::string& cwd,
                            const std::vector<std::string>& args, const std::string& input = "") {
    std::string script = "TMPDIR=\"$0\"; export TMPDIR; ";
    if (!UNDER_ASAN) script += std::string("ulimit -v ") + MEMORY_LIMIT_KB + " || exit 99; ";
    script += "exec \"$@\"";
    std::vector<std::string> argv{"sh", "-c", script, tmp.path(), TEP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return tst::run(argv, input, cwd);
}

const std::string KNOWN_EFFECTS =
    "Known effects:\tcopy\n\tavg\n\tpred\n\tstat\n\tvibro\n\techo\n"
    "\tband\n\tlowp\n\thighp\n\trate\n\treverse\n\tresample\n\ttrim\n\tpad\n"
    "\tfade\n\tgain\n\tlevels\n\tdither\n";

Bytes wav_head() {
    return Bytes().tag("RIFF").le32(36).tag("WAVE");
}

// A Sun header as written on big-endian machines.
Bytes au_head(uint32_t hdr_size, uint32_t encoding = 3) {
    return Bytes().tag(".snd").be32(hdr_size).be32(0).be32(encoding).be32(8000).be32(1);
}

Bytes voc_head() {
    return Bytes().tag("Creative Voice File").u8(0x1A).le16(26).le16(0x010A).le16(0x1129);
}

Bytes aiff_head() {
    return Bytes().tag("FORM").be32(100).tag("AIFF");
}

Bytes svx_head() {
    return Bytes().tag("FORM").be32(100).tag("8SVX");
}

Bytes svx_vhdr() {
    return Bytes().tag("VHDR").be32(20).be32(4).be32(0).be32(0).be16(8000).u8(1).u8(0).be32(
        0x10000);
}

// A MacBinary header of type FSSD, then an HCOM data fork head: count,
// checksum, delta mode, divisor 2, and the dictionary entry count.
Bytes hcom_head(uint32_t count, uint32_t entries) {
    Bytes b;
    b.u8(0).u8(1).u8('A').zeros(62).tag("FSSD").zeros(14).be32(0).be32(0).zeros(37);
    return b.tag("HCOM").be32(count).be32(0).be32(1).be32(2).be16(entries);
}

Bytes smp_head(uint32_t count) {
    Bytes b;
    b.tag("SOUND SAMPLE DATA ").tag("2.1 ").fill(60, ' ').fill(30, ' ');
    return b.le32(count);
}

// An IRCAM header of the host's byte order (little-endian here) with the
// given channel count and a code record of the given block size.
Bytes sf_header(uint32_t channels, uint16_t code, uint16_t bsize) {
    Bytes b;
    b.le32(0x0001A364).le32(0x45FA0000).le32(channels).le32(2).le16(code).le16(bsize);
    return b.zeros(1024 - 20);
}

// A text listing with `good` sample lines, then one that holds no number.
std::string dat_failing_after(int good, int32_t rate = 11025) {
    std::string s = "; Sample Rate " + std::to_string(rate) + "\r\n";
    for (int i = 0; i < good; i++) s += "  0  " + std::to_string((i % 200 - 100) / 400.0) + "\r\n";
    return s + "  0  junk\r\n";
}

struct malformed {
    const char* name; // the input file name; its suffix gives the type
    std::string bytes;
    const char* message; // the whole of standard error
};

// Truncated headers and sizes far beyond the file, one row per fault.
// Each fails with its message, cleanly, within the memory limit.
std::vector<malformed> malformed_inputs() {
    const uint32_t BIG = 0xFFFFFFF0;
    return {
        {"short.wav", wav_head().tag("fm"), "Sorry, unexpected end of file in the WAV header\n"},
        {"chunk.wav", wav_head().tag("LIST").le32(0x7FFFFFF0).zeros(16),
         "Sorry, missing fmt spec\n"},
        {"fmtlen.wav", wav_head().tag("fmt ").le32(0x7FFFFFF0).raw(tst::fmt_body(1, 1, 8000, 16)),
         "Sorry, missing data portion\n"},
        {"small.au", au_head(8), "Sun/NeXT header size too small.\n"},
        {"info.au", au_head(BIG).fill(1000, 'x'), "Unexpected EOF in Sun/NeXT header info.\n"},
        {"short.voc", Bytes().tag("Creative Voice"), "unexpected EOF in VOC header\n"},
        {"skip.voc", voc_head().u8(5).u8(0xFF).u8(0xFF).u8(0xFF).tag("text"),
         "Input .voc file had no sound!\n"},
        {"block.voc", voc_head().u8(1).u8(0xFF).u8(0xFF).u8(0xFF).u8(131).u8(0).fill(1000, 0x40),
         "VOC input: short file\n"},
        {"chunk.aiff", aiff_head().tag("ANNO").be32(BIG).tag("x"),
         "unexpected EOF in AIFF chunk\n"},
        {"offset.aiff",
         aiff_head().raw(tst::aiff_comm(1, 4, 16, 8000)).tag("SSND").be32(8).be32(BIG).be32(0),
         "unexpected EOF while skipping AIFF offset\n"},
        {"nossnd.aiff", aiff_head().raw(tst::aiff_comm(1, 4, 16, 8000)),
         "Missing SSND chunk in AIFF file\n"},
        {"anno.8svx", svx_head().raw(svx_vhdr()).tag("ANNO").be32(BIG).tag("note"),
         "8SVX: Unexpected EOF in ANNO header\n"},
        {"name.8svx", svx_head().raw(svx_vhdr()).tag("NAME").be32(0xFFFFFFFF).tag("n"),
         "8SVX: Unexpected EOF in NAME header\n"},
        {"chunk.8svx", svx_head().raw(svx_vhdr()).tag("AUTH").be32(BIG).tag("me"),
         "8SVX: BODY chunk not found\n"},
        {"dict.hcom", hcom_head(100, 0xFFFF).zeros(64), "Bad Huffman dictionary in HCOM header\n"},
        // Two leaves under the root; a count of 2^32 - 1 on a few code words.
        {"count.hcom",
         hcom_head(0xFFFFFFFF, 3)
             .be16(1)
             .be16(2)
             .be16(0xFFFF)
             .be16(1)
             .be16(0xFFFF)
             .be16(2)
             .u8(0)
             .u8(0x80)
             .be32(0x12345678),
         "unexpected EOF in HCOM data\n"},
        {"short.sndt", Bytes().tag("SOUND").u8(0x1A).zeros(30),
         "SND: unexpected EOF in SND header\n"},
        {"rate.sndr", Bytes().le16(0).le16(100).le16(10).le16(4),
         "SND: sample rate out of range\n"},
        {"count.smp", smp_head(0xFFFFFFFF).zeros(300), "unexpected EOF in SMP trailer\n"},
        {"short.sf", Bytes().le32(0x0001A364).zeros(100), "unexpected EOF in SF header\n"},
        {"chans.sf", sf_header(0xFFFFFFFF, 0, 4),
         "Channel count -1 for chans.sf file is bogus\n\n"},
        {"code.sf", sf_header(1, 2, 0xFFFF),
         "SF code.sf file: can't read, bad code record in header\n"},
        {"norate.dat", std::string(1 << 20, ';'), "Cannot determine sample rate.\n"},
        {"sample.dat", dat_failing_after(1000), "Unable to read sample.\n"},
        {"noname", Bytes().tag(".sn"), "Type AUTO detects short file\n"},
    };
}

TEST(Hostile, MalformedInputsFailCleanlyWithinTheMemoryLimit) {
    for (const malformed& c : malformed_inputs()) {
        SCOPED_TRACE(c.name);
        tst::tempdir dir, tmp;
        tst::write_file(dir / c.name, c.bytes);
        auto r = tep_bounded(tmp, dir.path(), {c.name, "-w", "out.wav"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(dir.list(), std::vector<std::string>{c.name});
        EXPECT_EQ(tmp.list(), std::vector<std::string>{});
    }
}

// The same inputs through a pipe, where skipping means reading: the types
// that need a real file say so, the others fail as they do on a file.
TEST(Hostile, MalformedInputsOnStandardInput) {
    for (const malformed& c : malformed_inputs()) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        std::string type =
            name.find('.') == std::string::npos ? "" : name.substr(name.find('.') + 1);
        std::string expected = c.message;
        if (type == "voc")
            expected = "VOC input file must be a file, not a pipe\n";
        else if (type == "smp")
            expected = "SMP input file must be a file, not a pipe\n";
        else if (size_t at = expected.find(name); at != std::string::npos)
            expected.replace(at, name.size(), "-");
        std::vector<std::string> args;
        if (!type.empty()) args = {"-t", type};
        for (const char* a : {"-", "-w", "out.wav"}) args.push_back(a);
        tst::tempdir dir, tmp;
        auto r = tep_bounded(tmp, dir.path(), args, c.bytes);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(dir.list(), std::vector<std::string>{});
        EXPECT_EQ(tmp.list(), std::vector<std::string>{});
    }
}

TEST(Hostile, TheMemoryLimitLeavesRoomForANormalRun) {
    tst::tempdir dir, tmp;
    tst::write_file(dir / "in.sw", tst::s16le(tst::test_signal(20000, 2)));
    auto r =
        tep_bounded(tmp, dir.path(), {"-r", "8000", "-c", "2", "in.sw", "out.8svx", "reverse"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

// Every writable type, each with the input options it needs (8SVX and CDR
// take two channels, so that the 8SVX writer has a channel file open).
struct output_case {
    const char* out;
    std::vector<std::string> input_options;
};

const std::vector<output_case>& outputs() {
    static const std::vector<output_case> all = {
        {"out.wav", {}},
        {"out.au", {}},
        {"out.aiff", {}},
        {"out.8svx", {"-c", "2"}},
        {"out.voc", {}},
        {"out.hcom", {}},
        {"out.sndt", {}},
        {"out.sndr", {}},
        {"out.smp", {}},
        {"out.sf", {}},
        {"out.cdr", {"-r", "44100", "-c", "2"}},
        {"out.dat", {}},
        {"out.sw", {}},
        {"out.ub", {}},
        {"out.ul", {}},
    };
    return all;
}

TEST(Hostile, InputFailingMidwayRemovesEveryOutput) {
    for (const output_case& c : outputs()) {
        SCOPED_TRACE(c.out);
        tst::tempdir dir, tmp;
        tst::write_file(dir / "in.dat", dat_failing_after(1500));
        std::vector<std::string> args = c.input_options;
        for (const char* a : {"in.dat", "-w", c.out}) args.push_back(a);
        auto r = tep_bounded(tmp, dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Unable to read sample.\n");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.dat"});
        EXPECT_EQ(tmp.list(), std::vector<std::string>{});
    }
    // The reverse effect holds every sample in a temporary file.
    tst::tempdir dir, tmp;
    tst::write_file(dir / "in.dat", dat_failing_after(1500));
    auto r = tep_bounded(tmp, dir.path(), {"in.dat", "-w", "out.wav", "reverse"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unable to read sample.\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.dat"});
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

TEST(Hostile, UnknownEffectRemovesTheOutputJustCreated) {
    for (const output_case& c : outputs()) {
        SCOPED_TRACE(c.out);
        tst::tempdir dir, tmp;
        tst::write_file(dir / "in.dat", "; Sample Rate 11025\r\n  0  0.5\r\n");
        std::vector<std::string> args = c.input_options;
        for (const char* a : {"in.dat", "-w", c.out, "nosuch"}) args.push_back(a);
        auto r = tep_bounded(tmp, dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, KNOWN_EFFECTS + "\nEffect 'nosuch' is not known!\n");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.dat"});
        EXPECT_EQ(tmp.list(), std::vector<std::string>{});
    }
}

TEST(Hostile, PipeOutputForTypesThatRewind) {
    struct pipe_case {
        std::string type;
        std::vector<std::string> input_options;
        const char* message;
    };
    const pipe_case cases[] = {
        {"voc", {}, "Output .voc file must be a file, not a pipe\n"},
        {"smp", {}, "Output .smp file must be a file, not a pipe\n"},
        {"sndt", {}, "Output Soundtool file must be a file, not a pipe\n"},
        {"8svx", {"-c", "2"}, "Output .8svx file must be a file, not a pipe\n"},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.type);
        tst::tempdir dir, tmp;
        tst::write_file(dir / "in.sw", tst::s16le(tst::test_signal(3000, 2)));
        std::vector<std::string> args{"-r", "11025"};
        args.insert(args.end(), c.input_options.begin(), c.input_options.end());
        for (const std::string& a :
             {std::string("in.sw"), std::string("-t"), c.type, std::string("-")})
            args.push_back(a);
        auto r = tep_bounded(tmp, dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.sw"});
        EXPECT_EQ(tmp.list(), std::vector<std::string>{});
    }
}

// `head` followed by n copies of c.
std::string padded(const char* head, size_t n, char c) {
    std::string s(head);
    s.append(n, c);
    return s;
}

// Odd command lines: empty words, very long words, lone dashes, options
// without values, in many combinations.  Whatever they mean, the program
// ends by exiting with 0, 1 or 2, never by a signal.
TEST(Hostile, OddCommandLinesNeverCrash) {
    const std::vector<std::string> pool = {
        "",
        "-",
        "--",
        "-r",
        "-r",
        "0",
        "-t",
        "-c",
        "-v",
        "-e",
        "-x",
        "-V",
        "-S",
        "-rr",
        "-c0",
        "-c-1",
        "-v0",
        "-vnan",
        "-r99999999999",
        "-t.",
        "-t",
        "wav",
        "in.sw",
        "in.sw",
        "out.wav",
        "out.8svx",
        "-w",
        "-U",
        "-A",
        "-D",
        "-tauto",
        "nosuch",
        "echo",
        "rate",
        "reverse",
        "stat",
        "avg",
        "-1",
        "1e999",
        "%s%n%s",
        std::string(70000, 'a'),
        padded("-", 5000, 'b'),
        padded("-t", 5000, 'c'),
        padded("out.", 300, 'd'),
    };
    tst::tempdir dir;
    tst::write_file(dir / "in.sw", tst::s16le(tst::test_signal(200, 1)));
    uint32_t x = 12345;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    for (int run = 0; run < 150; run++) {
        std::vector<std::string> args;
        uint32_t words = 1 + next(7);
        for (uint32_t i = 0; i < words; i++) args.push_back(pool[next(pool.size())]);
        auto r = tst::tep(args, "", dir.path());
        std::string shown;
        for (const std::string& a : args) shown.append("[").append(a, 0, 20).append("] ");
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2)
            << shown << "status " << r.status << "\n"
            << r.err.substr(0, 500);
    }
}

} // namespace
