// Macintosh HCOM: hand-checked files read through the library, exact bytes
// written by the program, and round trips on real signals.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace {

using tst::Bytes;

struct entry {
    int son0, son1;
};
constexpr int LEAF = -1;

// The 128-byte MacBinary header the writer produces, for a data fork of
// `forklen` bytes.
Bytes macbinary(uint32_t forklen, const char* type = "FSSD") {
    return Bytes().u8(0).u8(1).tag("A").zeros(62).tag(type).zeros(14).be32(forklen).be32(0).zeros(
        37);
}

struct hcom {
    uint32_t count = 0;
    uint32_t checksum = 0; // computed from words unless set explicitly
    bool checksum_given = false;
    uint32_t type = 1;
    uint32_t divisor = 1;
    std::vector<entry> dict;
    unsigned first = 0x80;
    std::vector<uint32_t> words;
    bool pad = true;

    hcom& sum(uint32_t v) {
        checksum = v;
        checksum_given = true;
        return *this;
    }

    Bytes fork() const {
        uint32_t s = 0;
        for (uint32_t w : words) s += w;
        Bytes f;
        f.tag("HCOM").be32(count).be32(checksum_given ? checksum : s).be32(type).be32(divisor);
        f.be16(static_cast<unsigned>(dict.size()));
        for (const entry& e : dict) f.be16(static_cast<unsigned>(e.son0)).be16(e.son1);
        f.u8(0).u8(first);
        for (uint32_t w : words) f.be32(w);
        return f;
    }

    std::string file() const {
        Bytes f = fork();
        std::string out = macbinary(static_cast<uint32_t>(f.size())).str() + f.str();
        if (pad) out.append(128 - f.size() % 128, '\0');
        return out;
    }
};

sample byte_sample(unsigned b) {
    return static_cast<sample>((b - 128u) << 24);
}

std::string fatal_message(const std::string& bytes) {
    return tst::read_failure("hcom", bytes);
}

// Two leaves reached by one bit each: +5 by the 0 bit, -5 (0xFB) by the 1 bit.
hcom two_codes() {
    hcom h;
    h.count = 6;
    h.dict = {{1, 2}, {LEAF, 5}, {LEAF, 0xFB}};
    h.first = 0x80;
    h.words = {0x38000000}; // 0 0 1 1 1, then fill bits
    return h;
}

TEST(HcomRead, TwoOneBitCodesInAnyChunking) {
    std::vector<sample> want = {byte_sample(0x80), byte_sample(0x85), byte_sample(0x8A),
                                byte_sample(0x85), byte_sample(0x80), byte_sample(0x7B)};
    for (int chunk : {1, 2, 5, 512}) {
        auto d = tst::read_with_library("hcom", two_codes().file(), chunk);
        EXPECT_EQ(d.samples, want) << "chunk " << chunk;
        EXPECT_EQ(d.spec.rate, 22050);
        EXPECT_EQ(d.spec.size, SIZE_8BIT);
        EXPECT_EQ(d.spec.style, STYLE_UNSIGNED);
        EXPECT_EQ(d.spec.channels, 1);
    }
}

TEST(HcomRead, CodesRunAcrossWordBoundaries) {
    // 40 one-bit codes alternate +5/-5 over two words; the reader never
    // looks at the padding behind the last word it needs.
    hcom h;
    h.count = 41;
    h.dict = {{1, 2}, {LEAF, 5}, {LEAF, 0xFB}};
    h.words = {0x55555555, 0x55000000};
    h.pad = false;
    auto d = tst::read_with_library("hcom", h.file() + std::string(3, '\xFF'), 3);
    ASSERT_EQ(d.samples.size(), 41u);
    for (size_t i = 0; i < 41; i++) EXPECT_EQ(d.samples[i], byte_sample(i % 2 ? 0x85 : 0x80)) << i;
}

// Byte 0 is the most negative value wherever it stands: the uncoded first
// byte and decoded bytes alike (delta mode).
TEST(HcomRead, DecodedByteZeroIsTheMostNegativeValue) {
    hcom h;
    h.count = 4;
    h.dict = {{1, 2}, {LEAF, 0}, {LEAF, 1}};
    h.first = 0;
    h.words = {0x40000000}; // 0 (+0) 1 (+1) 0 (+0)
    auto d = tst::read_with_library("hcom", h.file());
    std::vector<sample> want = {static_cast<sample>(0x80000000u), static_cast<sample>(0x80000000u),
                                static_cast<sample>(0x81000000u), static_cast<sample>(0x81000000u)};
    EXPECT_EQ(d.samples, want);
}

TEST(HcomRead, ValueCompressionDoesNotAccumulate) {
    hcom h;
    h.type = 0;
    h.count = 4;
    h.dict = {{1, 2}, {LEAF, 0x90}, {LEAF, 0}};
    h.first = 0x10;
    h.words = {0x40000000}; // 0x90, 0x00, 0x90
    auto d = tst::read_with_library("hcom", h.file());
    std::vector<sample> want = {byte_sample(0x10), byte_sample(0x90),
                                static_cast<sample>(0x80000000u), byte_sample(0x90)};
    EXPECT_EQ(d.samples, want);

    tst::tempdir dir;
    tst::write_file(dir / "v.hcom", h.file());
    auto r = tst::tep({"-V", dir / "v.hcom", "-t", "ub", dir / "v.ub"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("HCOM data using value compression\n"), std::string::npos) << r.err;
    EXPECT_EQ(tst::read_file(dir / "v.ub"), std::string("\x10\x90\x00\x90", 4));
}

TEST(HcomRead, RateDivisors) {
    const std::pair<uint32_t, int32_t> cases[] = {{1, 22050}, {2, 11025}, {3, 7350}, {4, 5512}};
    for (auto [divisor, rate] : cases) {
        hcom h;
        h.divisor = divisor;
        EXPECT_EQ(tst::read_with_library("hcom", h.file()).spec.rate, rate) << divisor;
    }
}

TEST(HcomRead, ZeroAndOneSample) {
    // No sample: the first byte is not even read, and no code word.
    hcom none;
    none.pad = false;
    std::string bytes = none.file();
    bytes.pop_back();
    EXPECT_TRUE(tst::read_with_library("hcom", bytes).samples.empty());
    EXPECT_EQ(fatal_message(hcom(none).sum(1).file()), "checksum error in HCOM data");

    // One sample: the uncoded byte alone, even with an empty dictionary or
    // a dictionary whose root is a leaf.
    hcom one;
    one.count = 1;
    one.first = 0;
    EXPECT_EQ(tst::read_with_library("hcom", one.file()).samples,
              std::vector<sample>{static_cast<sample>(0x80000000u)});
    one.dict = {{LEAF, 0}};
    EXPECT_EQ(tst::read_with_library("hcom", one.file()).samples.size(), 1u);
    EXPECT_EQ(fatal_message(hcom(one).sum(5).file()), "checksum error in HCOM data");
}

TEST(HcomRead, ChecksumCheckedAfterAllSamples) {
    for (uint32_t bit : {0u, 31u}) {
        hcom h = two_codes();
        h.sum(0x38000000u ^ (1u << bit));
        EXPECT_EQ(fatal_message(h.file()), "checksum error in HCOM data");
    }
}

TEST(HcomRead, MalformedHeaders) {
    std::string good = two_codes().file();
    hcom badtype = two_codes();
    badtype.type = 2;
    hcom div0 = two_codes(), div5 = two_codes();
    div0.divisor = 0;
    div5.divisor = 5;
    hcom nofirst = two_codes();
    std::string fork = nofirst.fork().str();
    std::string cut_first = macbinary(40).str() + fork.substr(0, 22 + 12 + 1);
    std::string cut_dict = macbinary(40).str() + fork.substr(0, 22 + 12);
    hcom nowords = two_codes();
    nowords.words.clear();
    nowords.pad = false;

    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "unexpected EOF in Mac header"},
        {"type cut short", good.substr(0, 67), "unexpected EOF in Mac header"},
        {"wrong type cut short", macbinary(40, "TEXT").str().substr(0, 67),
         "Mac header type is not FSSD"},
        {"wrong type", macbinary(40, "TEXT").str() + two_codes().fork().str(),
         "Mac header type is not FSSD"},
        {"MacBinary cut short", good.substr(0, 100), "unexpected EOF in Mac header"},
        {"no fork", good.substr(0, 128), "unexpected EOF in HCOM header"},
        {"not HCOM, cut short", good.substr(0, 128) + "HX", "Mac data fork is not HCOM"},
        {"not HCOM", good.substr(0, 128) + "HCON" + good.substr(132), "Mac data fork is not HCOM"},
        {"compression type 2", badtype.file(), "Bad compression type in HCOM header"},
        {"divisor 0", div0.file(), "Bad sampling rate divisor in HCOM header"},
        {"divisor 5", div5.file(), "Bad sampling rate divisor in HCOM header"},
        {"no zero byte", cut_dict, "unexpected EOF in Mac header"},
        {"no first byte", cut_first, "unexpected EOF at start of HCOM data"},
        {"no code words", nowords.file(), "unexpected EOF in HCOM data"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_message(c.bytes), c.message) << c.name;
}

// A file that ends inside its headers or its dictionary says so, wherever
// it is cut.  (The zero byte behind the dictionary keeps the MacBinary
// message it has always had.)
TEST(HcomRead, HeaderCutShort) {
    const std::string file = two_codes().file();
    const size_t dict_end = 128 + 22 + 12;
    for (size_t cut = 0; cut <= dict_end; cut++) {
        const char* message = cut < 128 || cut == dict_end ? "unexpected EOF in Mac header"
                                                           : "unexpected EOF in HCOM header";
        EXPECT_EQ(fatal_message(file.substr(0, cut)), message) << "cut at " << cut;
    }
    tst::expect_input_refused("cut.hcom", file.substr(0, 140), "out.ub",
                              "unexpected EOF in HCOM header");
}

TEST(HcomRead, DictionariesThatLeaveTheTableAreRefused) {
    auto with = [](std::vector<entry> dict, uint32_t count) {
        hcom h;
        h.count = count;
        h.dict = std::move(dict);
        h.words = {0, 0, 0, 0};
        return h.file();
    };
    std::vector<entry> big(512, entry{LEAF, 0});
    big[0] = {1, 2};
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"512 entries", with(big, 2)},
        {"son0 at the entry count", with({{3, 2}, {LEAF, 1}, {LEAF, 2}}, 2)},
        {"son1 beyond the entry count", with({{1, 2}, {LEAF, 1}, {2, 700}}, 2)},
        {"negative son1 of an inner node", with({{1, -2}, {LEAF, 1}, {LEAF, 2}}, 2)},
        {"empty dictionary", with({}, 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fatal_message(c.bytes), "Bad Huffman dictionary in HCOM header") << c.name;

    // 511 entries is the most 256 leaves can use, and is accepted.
    std::vector<entry> full(511, entry{LEAF, 7});
    full[0] = {1, 2};
    auto d = tst::read_with_library("hcom", with(full, 3));
    EXPECT_EQ(d.samples,
              (std::vector<sample>{byte_sample(0x80), byte_sample(0x87), byte_sample(0x8E)}));
}

// ---- Writing, through the program ----

struct written {
    tst::run_result run;
    std::string bytes;
};

// Writes signed bytes at `rate` to an HCOM file.
written write_hcom(const std::string& sb, const std::string& rate = "22050",
                   std::vector<std::string> outopts = {}) {
    tst::tempdir dir;
    tst::write_file(dir / "in.sb", sb);
    std::vector<std::string> args = {"-r", rate, dir / "in.sb"};
    args.insert(args.end(), outopts.begin(), outopts.end());
    args.push_back(dir / "out.hcom");
    written w;
    w.run = tst::tep(args);
    if (tst::file_exists(dir / "out.hcom")) w.bytes = tst::read_file(dir / "out.hcom");
    return w;
}

std::string sb(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s += static_cast<char>(x);
    return s;
}

TEST(HcomWrite, HandCheckedFiles) {
    hcom silence; // every difference 0: one leaf, a code of length 0, no words
    silence.count = 5;
    silence.dict = {{LEAF, 0}};
    hcom two; // differences +1 +1 -1: the more frequent value takes the 1 bit
    two.count = 4;
    two.dict = {{1, 2}, {LEAF, 0xFF}, {LEAF, 1}};
    two.words = {0xA0000000};
    hcom ties; // differences 1, 2, 3 once each: merged behind equal weights
    ties.count = 4;
    ties.dict = {{1, 4}, {LEAF, 1}, {LEAF, 3}, {LEAF, 2}, {2, 3}};
    ties.words = {0x70000000}; // 1:"0" 2:"11" 3:"10"
    hcom exchange;             // differences 3 1 3 2: the exchange sort puts 2 before 1
    exchange.count = 5;
    exchange.dict = {{1, 4}, {2, 3}, {LEAF, 1}, {LEAF, 2}, {LEAF, 3}};
    exchange.words = {0x94000000}; // 3:"1" 1:"00" 2:"01"
    hcom divisor3 = two;
    divisor3.divisor = 3;

    const struct {
        const char* name;
        std::string input;
        const char* rate;
        const hcom& want;
    } cases[] = {
        {"silence", std::string(5, '\0'), "22050", silence},
        {"two one-bit codes", sb({0, 1, 0, 1}), "22050", two},
        {"equal weights", sb({0, 1, 3, 6}), "22050", ties},
        {"exchange sort", sb({0, 3, 4, 7, 9}), "22050", exchange},
        {"rate 7350", sb({0, 1, 0, 1}), "7350", divisor3},
    };
    for (const auto& c : cases) {
        auto w = write_hcom(c.input, c.rate, {});
        EXPECT_EQ(w.run.status, 0) << c.name << w.run.err;
        EXPECT_EQ(w.run.err, "") << c.name;
        EXPECT_EQ(w.bytes, c.want.file()) << c.name;
    }
    EXPECT_EQ(silence.file().size(), 256u);
}

// A one-leaf tree has codes of length 0: every difference is the leaf's
// value and no code word is read, in delta and in value mode.
TEST(HcomRead, LeafRootGivesItsValueWithoutBits) {
    hcom delta;
    delta.count = 5;
    delta.first = 0x80;
    delta.dict = {{LEAF, 3}};
    const std::vector<sample> rising = {byte_sample(0x80), byte_sample(0x83), byte_sample(0x86),
                                        byte_sample(0x89), byte_sample(0x8C)};
    for (int chunk : {1, 2, 512}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(tst::read_with_library("hcom", delta.file(), chunk).samples, rising);
    }
    hcom value = delta;
    value.type = 0;
    value.dict = {{LEAF, 0x90}};
    EXPECT_EQ(tst::read_with_library("hcom", value.file()).samples,
              (std::vector<sample>{byte_sample(0x80), byte_sample(0x90), byte_sample(0x90),
                                   byte_sample(0x90), byte_sample(0x90)}));
    // No code word was consumed, so a checksum other than 0 is wrong; it is
    // known before any sample, so a hostile count is never played out.
    EXPECT_EQ(fatal_message(hcom(delta).sum(1).file()), "checksum error in HCOM data");
    hcom endless = delta;
    endless.count = 0xFFFFFFF0u;
    EXPECT_EQ(fatal_message(endless.sum(1).file()), "checksum error in HCOM data");
}

// Constant sound is written with a one-leaf dictionary and reads back to
// the same samples (a decoded byte 0 reads as byte 1, as everywhere).
TEST(HcomWrite, ConstantSoundReadsBack) {
    for (int value : {0, 0x7F, -0x80}) {
        SCOPED_TRACE(value);
        tst::tempdir dir;
        std::string in(300, static_cast<char>(value));
        tst::write_file(dir / "in.sb", in);
        auto w = tst::tep({"-r", "22050", dir / "in.sb", dir / "silence.hcom"});
        ASSERT_EQ(w.status, 0) << w.err;
        auto r = tst::tep({dir / "silence.hcom", dir / "back.sb"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tst::read_file(dir / "back.sb"), in);
    }
}

TEST(HcomWrite, ForkOfWholeBlocksGetsAFullBlockOfPadding) {
    // 737 bytes alternating: 736 one-bit codes fill 23 words exactly, and the
    // fork is 24 + 12 + 92 = 128 bytes long.
    std::string in;
    for (int i = 0; i < 737; i++) in += static_cast<char>(i % 2);
    hcom h;
    h.count = 737;
    h.dict = {{1, 2}, {LEAF, 0xFF}, {LEAF, 1}};
    h.words.assign(23, 0xAAAAAAAA);
    auto w = write_hcom(in);
    ASSERT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_EQ(h.fork().size(), 128u);
    EXPECT_EQ(w.bytes.size(), 384u);
    EXPECT_EQ(w.bytes, h.file());
    EXPECT_EQ(w.bytes.substr(256), std::string(128, '\0'));
}

TEST(HcomWrite, FewerThanTwoSamplesGiveAnEmptyDictionary) {
    hcom none; // no sample: an empty dictionary, first byte 0, no words
    none.first = 0;
    hcom one;
    one.count = 1;
    one.first = 0xFF;
    for (auto [input, want] : {std::pair{std::string(), none}, std::pair{sb({0x7F}), one}}) {
        auto w = write_hcom(input);
        ASSERT_EQ(w.run.status, 0) << w.run.err;
        EXPECT_EQ(w.bytes, want.file());
        EXPECT_EQ(w.bytes.size(), 256u);
        auto d = tst::read_with_library("hcom", w.bytes);
        EXPECT_EQ(d.samples.size(), want.count);
    }
}

TEST(HcomWrite, OnlyFourRates) {
    tst::tempdir dir;
    tst::write_file(dir / "in.sb", sb({1, 2, 3}));
    auto r = tst::tep({"-r", "8000", dir / "in.sb", dir / "out.hcom"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "unacceptable output rate for HCOM: try 5512, 7350, 11025 or 22050 hertz\n");
    EXPECT_FALSE(tst::file_exists(dir / "out.hcom"));

    auto w = write_hcom(sb({1, 2, 3}), "5512");
    ASSERT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_EQ(w.bytes.substr(128 + 16, 4), std::string("\0\0\0\4", 4));
}

TEST(HcomWrite, SixteenBitOrStereoRequestIsOverridden) {
    std::string in = sb({0, 1, 3, 6, 10, -128, 127});
    auto plain = write_hcom(in);
    auto wide = write_hcom(in, "22050", {"-w", "-s", "-t", "hcom"});
    ASSERT_EQ(wide.run.status, 0) << wide.run.err;
    EXPECT_EQ(wide.bytes, plain.bytes);
    auto stereo = write_hcom(in, "22050", {"-c", "2"});
    ASSERT_EQ(stereo.run.status, 0) << stereo.run.err;
    EXPECT_EQ(stereo.bytes, plain.bytes);
}

TEST(HcomWrite, ShowsSizesWhenVerbose) {
    tst::tempdir dir;
    tst::write_file(dir / "in.sb", sb({0, 1, 0, 1}));
    auto r = tst::tep({"-V", "-r", "22050", dir / "in.sb", dir / "out.hcom"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\n  Original size:      4 bytes\nCompressed size:     40 bytes\n"),
              std::string::npos)
        << r.err;
}

// ---- Round trips ----

// A real signal with full-scale negative peaks, so that byte 0 occurs both
// first and in the coded part.
std::vector<int16_t> peaky_signal() {
    auto v = tst::test_signal(30000);
    for (auto& x : v) x = static_cast<int16_t>(std::clamp(x * 2, -32768, 32767));
    v[0] = -32768;
    v[1000] = -32768;
    v[1001] = -32600;
    v[1002] = 32767;
    return v;
}

// What reading back gives: the upper byte of each value.
std::vector<int16_t> expected_back(const std::vector<int16_t>& v) {
    std::vector<int16_t> want;
    for (int16_t x : v) want.push_back(static_cast<int16_t>((x >> 8) * 256));
    return want;
}

TEST(HcomRoundTrip, RealSignalThroughFilesAndPipes) {
    auto signal = peaky_signal();
    tst::tempdir dir;
    tst::write_file(dir / "in.sw", tst::s16le(signal));
    auto r = tst::tep({"-r", "11025", dir / "in.sw", dir / "out.hcom"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = tst::read_file(dir / "out.hcom");
    EXPECT_LT(file.size(), signal.size()); // smaller than the 8-bit sound

    // The writer never seeks: standard output gets the same bytes.
    auto piped = tst::tep({"-r", "11025", dir / "in.sw", "-t", "hcom", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, file);

    // Back from a file and from standard input.
    auto back = tst::tep({dir / "out.hcom", dir / "back.sw"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(tst::from_s16le(tst::read_file(dir / "back.sw")), expected_back(signal));
    auto fromstdin = tst::tep({"-t", "hcom", "-", "-t", "sw", "-"}, file);
    ASSERT_EQ(fromstdin.status, 0) << fromstdin.err;
    EXPECT_EQ(tst::from_s16le(fromstdin.out), expected_back(signal));

    // Progressive reading gives the same samples in any chunking.
    auto whole = tst::read_with_library("hcom", file).samples;
    EXPECT_EQ(tst::read_with_library("hcom", file, 1).samples, whole);
    EXPECT_EQ(tst::read_with_library("hcom", file, 37).samples, whole);
}

TEST(HcomRoundTrip, ManyDistinctDifferences) {
    // Every difference value occurs (256 leaves, 511 entries), with skewed
    // counts, so codes of many lengths run across word boundaries.
    std::string in;
    uint32_t x = 7;
    unsigned b = 0;
    for (int i = 0; i < 40000; i++) {
        x = x * 1664525u + 1013904223u;
        unsigned step = (x >> 24) & ((x >> 16) & 1 ? 0xFF : 0x03);
        b = (b + step) & 0xFF;
        in += static_cast<char>(b ^ 0x80); // as a signed byte
    }
    for (unsigned v = 0; v < 256; v++) {
        b = (b + v) & 0xFF;
        in += static_cast<char>(b ^ 0x80);
    }
    tst::tempdir dir;
    tst::write_file(dir / "in.sb", in);
    auto r = tst::tep({"-r", "22050", dir / "in.sb", dir / "out.hcom"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = tst::read_file(dir / "out.hcom");
    EXPECT_EQ(file.substr(128 + 20, 2), std::string("\x01\xFF", 2)); // 511 entries
    auto back = tst::tep({dir / "out.hcom", "-t", "sb", dir / "back.sb"});
    ASSERT_EQ(back.status, 0) << back.err;
    std::string got = tst::read_file(dir / "back.sb");
    ASSERT_EQ(got.size(), in.size());
    for (size_t i = 0; i < in.size(); i++) {
        ASSERT_EQ(got[i], in[i]) << i;
    }
}

// Every byte value survives a round trip through the program, -128 (the
// byte 0 of the file) included, wherever it stands: a ramp over all 256
// values, up and down, in signed bytes and in 16-bit words.
TEST(HcomRoundTrip, EveryByteValueComesBack) {
    std::string ramp;
    for (int v = -128; v < 128; v++) ramp += static_cast<char>(v);
    for (int v = 127; v >= -128; v--) ramp += static_cast<char>(v);
    ramp += std::string("\x80\x80\x7F\x80", 4);
    tst::tempdir dir;
    tst::write_file(dir / "in.sb", ramp);
    auto r = tst::tep({"-r", "22050", dir / "in.sb", dir / "out.hcom"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto back = tst::tep({dir / "out.hcom", "-t", "sb", "-"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_TRUE(back.out == ramp);
    // The same from 16-bit words: -32768 comes back as -32768.
    std::vector<int16_t> words;
    for (char c : ramp) words.push_back(static_cast<int16_t>(static_cast<signed char>(c) * 256));
    tst::write_file(dir / "in.sw", tst::s16le(words));
    ASSERT_EQ(tst::tep({"-r", "11025", dir / "in.sw", dir / "out.hcom"}).status, 0);
    back = tst::tep({dir / "out.hcom", "-t", "sw", "-"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(tst::from_s16le(back.out), words);
}

} // namespace
