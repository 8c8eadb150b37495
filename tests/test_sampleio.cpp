// Word I/O, u-law and the raw sample transfers, through the library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sampleio/header.h"
#include "sampleio/kernels.h"
#include "sampleio/sampleio.h"
#include "support.h"

namespace {

// A stream record over in-memory bytes, for the word readers.
struct memrec {
    bstream s;
    audiostream ft;
    explicit memrec(const std::string& bytes) {
        s.open_memory(bytes.data(), bytes.size());
        ft.stream = &s;
    }
};

// A stream record writing to a temporary file, read back with contents().
struct outrec {
    bstream s;
    audiostream ft;
    outrec() {
        s.open_temp();
        ft.stream = &s;
    }
    std::string contents() {
        s.flush();
        std::string out;
        s.seek(0, SEEK_SET);
        for (int c; (c = s.getc()) != EOF;) out += static_cast<char>(c);
        return out;
    }
};

TEST(WordIO, FixedOrderReads) {
    memrec m(std::string("\x01\x02\x01\x02\x03\x04\x01\x02\x03\x04\x01\x02\x03", 13));
    EXPECT_EQ(read_le16(m.ft), 513);
    EXPECT_EQ(read_be32(m.ft), 0x01020304u);
    EXPECT_EQ(read_le32(m.ft), 0x04030201u);
    EXPECT_EQ(read_le24(m.ft), 0x030201u);
    EXPECT_FALSE(m.s.eof());
}

// One end-of-file rule for every word reader: each byte the file does not
// have counts as 0xFF, and the stream is left at its end.
TEST(WordIO, MissingBytesCountAsFF) {
    ASSERT_TRUE(host_little_endian());
    struct {
        uint32_t (*read)(audiostream&);
        std::string bytes;
        uint32_t expect;
    } cases[] = {
        {[](audiostream& f) -> uint32_t { return read_le16(f); }, "A", 0xFF41},
        {read_le24, "AB", 0xFF4241},
        {read_le32, "ABC", 0xFF434241},
        {read_be32, "", 0xFFFFFFFF},
        {read_be32, "AB", 0x4142FFFF},
        {read_w32, "AB", 0xFFFF4241},
    };
    int i = 0;
    for (const auto& c : cases) {
        memrec m(c.bytes);
        EXPECT_EQ(c.read(m.ft), c.expect) << "case " << i;
        EXPECT_TRUE(m.s.eof()) << "case " << i;
        i++;
    }
    memrec m("AB");
    m.ft.byteswap = 1;
    EXPECT_EQ(read_w32(m.ft), 0x4142FFFFu);
}

TEST(WordIO, FieldsInMemory) {
    const unsigned char b[] = {0x80, 0x01, 0x02, 0xFF};
    EXPECT_EQ(be16_at(b), 0x8001);
    EXPECT_EQ(le16_at(b), 0x0180);
    EXPECT_EQ(be32_at(b), 0x800102FFu);
    EXPECT_EQ(le32_at(b), 0xFF020180u);
    EXPECT_EQ(le16_at(b + 2), 0xFF02); // no sign spreading
}

TEST(WordIO, NativeOrderHonoursByteswap) {
    ASSERT_TRUE(host_little_endian());
    memrec m(std::string("\x04\x03\x02\x01\x04\x03\x02\x01", 8));
    EXPECT_EQ(read_w32(m.ft), 0x01020304u);
    m.ft.byteswap = 1;
    EXPECT_EQ(read_w32(m.ft), 0x04030201u);
}

// Headers are written through the builder: every field in its order, the
// top byte of a 24-bit value dropped, and the whole put out in one write.
TEST(HeaderBuilder, FieldsInTheirByteOrder) {
    header_builder h;
    h.be32(0x01020304).le32(0x01020304).be16(0x0102).le16(0x0102);
    h.be24(0xAA010203).le24(0xAA010203).u8(0x7F).tag("abcd").zeros(2);
    const std::string want("\x01\x02\x03\x04\x04\x03\x02\x01\x01\x02\x02\x01"
                           "\x01\x02\x03\x03\x02\x01\x7F"
                           "abcd\0\0",
                           25);
    EXPECT_EQ(std::string(h.data().begin(), h.data().end()), want);
    outrec o;
    h.write(o.ft);
    EXPECT_EQ(o.contents(), want);
}

TEST(WordIO, Swap) {
    EXPECT_EQ(swap32(0x80000001u), 0x01000080u);
    EXPECT_EQ(swap16(0x1234), 0x3412);
}

TEST(Ulaw, EncoderExamples) {
    struct {
        int16_t x;
        uint8_t code;
    } cases[] = {{0, 0xFF},     {-1, 0x7F},    {100, 0xF2},    {-100, 0x72},   {1000, 0xCE},
                 {32767, 0x80}, {32635, 0x80}, {-32767, 0x02}, {-32768, 0x02}, {-32124, 0x02}};
    for (auto c : cases) EXPECT_EQ(ulaw_encode(c.x), c.code) << c.x;
}

TEST(Ulaw, DecoderTableAndRoundTrip) {
    EXPECT_EQ(ulaw_values[0x00], -32124);
    EXPECT_EQ(ulaw_values[0x80], 32124);
    EXPECT_EQ(ulaw_values[0x7F], 0);
    EXPECT_EQ(ulaw_values[0xFF], 0);
    EXPECT_EQ(ulaw_values[0x01], -31100);
    for (int c = 0; c < 256; c++) {
        int expect = c == 0x00 ? 0x02 : c == 0x7F ? 0xFF : c;
        EXPECT_EQ(ulaw_encode(ulaw_values[c]), expect) << c;
    }
}

// Reading: bytes in, samples out, for each headerless type.
TEST(Raw, ReadConversions) {
    struct {
        const char* type;
        std::string bytes;
        std::vector<sample> expect;
    } cases[] = {
        {"ub", std::string("\x00\x80\xFF", 3), {INT32_MIN, 0, 0x7F000000}},
        {"sb", std::string("\x80\x7F", 2), {INT32_MIN, 0x7F000000}},
        {"sw", std::string("\x00\x80", 2), {-32768 * 65536}},
        {"uw", std::string("\x00\x00\x00\x80", 4), {INT32_MIN, 0}},
        {"ul", std::string("\x00\x80\xFF", 3), {-32124 * 65536, 32124 * 65536, 0}},
        {"sw", std::string("\x01\x02\x03", 3), {0x0201 * 65536}}, // odd byte dropped
    };
    for (const auto& c : cases) {
        auto d = tst::read_with_library(c.type, c.bytes);
        EXPECT_EQ(d.samples, c.expect) << c.type;
        EXPECT_EQ(d.spec.rate, 8000) << c.type;
        EXPECT_EQ(d.spec.channels, 1) << c.type;
    }
}

TEST(Raw, ByteswapOnRead) {
    bstream s;
    std::string bytes("\x00\x80", 2);
    s.open_memory(bytes.data(), bytes.size());
    audiostream ft;
    ft.stream = &s;
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
    ft.byteswap = 1;
    sample buf[2];
    EXPECT_EQ(rawread(ft, buf, 2), 1);
    EXPECT_EQ(buf[0], 0x0080 * 65536);
}

TEST(Raw, WriteConversions) {
    struct {
        int16_t size, style;
        std::vector<sample> in;
        std::string expect;
    } cases[] = {
        {SIZE_8BIT, STYLE_UNSIGNED, {0, -1, 0x00FFFFFF}, std::string("\x80\x7F\x80", 3)},
        {SIZE_8BIT, STYLE_SIGNED, {INT32_MIN, 0x7FFFFFFF}, std::string("\x80\x7F", 2)},
        {SIZE_16BIT, STYLE_SIGNED, {0x12345678, -65536}, std::string("\x34\x12\xFF\xFF", 4)},
        {SIZE_16BIT, STYLE_UNSIGNED, {0, INT32_MIN}, std::string("\x00\x80\x00\x00", 4)},
        {SIZE_8BIT, STYLE_ULAW, {0, 100 * 65536}, std::string("\xFF\xF2", 2)},
    };
    for (const auto& c : cases) {
        outrec o;
        o.ft.size = c.size;
        o.ft.style = c.style;
        rawwrite(o.ft, c.in.data(), static_cast<int32_t>(c.in.size()));
        EXPECT_EQ(o.contents(), c.expect) << c.size << "/" << c.style;
    }
}

TEST(Raw, RefusedCombinations) {
    const char* const IEEE_MSG =
        "Sample size IEEE floats (-D) is not supported: use -f for 32-bit or -d for 64-bit floats";
    struct {
        int16_t size, style;
        const char* read_msg;
        const char* write_msg;
    } cases[] = {
        {SIZE_16BIT, STYLE_ULAW, "No U-Law support for shorts", "No U-Law support for shorts"},
        {SIZE_16BIT, STYLE_ALAW, "No A-Law support", "No A-Law support"},
        {SIZE_24BIT, STYLE_ULAW, "No U-Law support for 24-bit words",
         "No U-Law support for 24-bit words"},
        {SIZE_32BIT, STYLE_ALAW, "No A-Law support for longs", "No A-Law support for longs"},
        {SIZE_FLOAT64, STYLE_ULAW, "No U-Law support for 64-bit floats",
         "No U-Law support for 64-bit floats"},
        {SIZE_IEEE, STYLE_SIGNED, IEEE_MSG, IEEE_MSG},
        {SIZE_8BIT, 9, "Drop through in rawread!", "Drop through in rawwrite!"},
        {SIZE_24BIT, -1, "Drop through in rawread!", "Drop through in rawwrite!"},
        {8, STYLE_SIGNED, "Drop through in rawread!", "Drop through in rawwrite!"},
    };
    for (const auto& c : cases) {
        signalspec g;
        g.rate = 8000;
        g.size = c.size;
        g.style = c.style;
        try {
            tst::read_with_library("raw", "abcd", 512, g);
            ADD_FAILURE() << "no failure for read " << c.size << "/" << c.style;
        } catch (const tst::fatal_error& e) {
            EXPECT_EQ(e.message, c.read_msg);
        }
        outrec o;
        o.ft.size = c.size;
        o.ft.style = c.style;
        sample one = 0;
        set_fail_handler([](const char* m) { throw tst::fatal_error{m}; });
        try {
            rawwrite(o.ft, &one, 1);
            ADD_FAILURE() << "no failure for write " << c.size << "/" << c.style;
        } catch (const tst::fatal_error& e) {
            EXPECT_EQ(e.message, c.write_msg);
        }
        set_fail_handler(nullptr);
    }
}

// 24-bit values of every count up to past a block (whole groups of four
// and every remainder), both byte orders, signed and unsigned, written and
// read back: the bytes are the upper three of each sample, in order.
TEST(Raw, TwentyFourBitCountsAndOrders) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<int32_t> counts;
    for (int32_t n = 1; n <= 40; n++) counts.push_back(n);
    for (int32_t n : {511, 512, 513, 1027, 1600}) counts.push_back(n);
    for (int16_t style : {STYLE_SIGNED, STYLE_UNSIGNED})
        for (char swap : {0, 1})
            for (int32_t n : counts) {
                std::vector<sample> in(static_cast<size_t>(n));
                for (auto& v : in) v = static_cast<sample>(next() & 0xFFFFFF00u);
                const bool le = host_little_endian() != (swap != 0);
                const uint32_t flip = style == STYLE_UNSIGNED ? 0x80000000u : 0;
                std::string want;
                for (sample v : in) {
                    uint32_t u = static_cast<uint32_t>(v) ^ flip;
                    char b[3] = {static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                                 static_cast<char>(u >> 24)};
                    if (!le) std::swap(b[0], b[2]);
                    want.append(b, 3);
                }
                outrec o;
                o.ft.size = SIZE_24BIT;
                o.ft.style = style;
                o.ft.byteswap = swap;
                rawwrite(o.ft, in.data(), n);
                ASSERT_EQ(o.contents(), want) << n << " " << style << " " << int(swap);
                memrec m(want);
                m.ft.size = SIZE_24BIT;
                m.ft.style = style;
                m.ft.byteswap = swap;
                std::vector<sample> back(static_cast<size_t>(n) + 1);
                ASSERT_EQ(rawread(m.ft, back.data(), n + 1), n);
                back.pop_back();
                ASSERT_EQ(back, in) << n << " " << style << " " << int(swap);
            }
}

// The same file read in requests of different sizes gives the same samples.
TEST(Raw, RequestSizesDoNotMatter) {
    auto sig = tst::test_signal(3000);
    std::string bytes = tst::s16le(sig);
    auto whole = tst::read_with_library("sw", bytes, 512).samples;
    ASSERT_EQ(whole.size(), sig.size());
    for (size_t i = 0; i < sig.size(); i++) ASSERT_EQ(whole[i], sig[i] * 65536);
    for (int chunk : {1, 7, 511, 513, 2000})
        EXPECT_EQ(tst::read_with_library("sw", bytes, chunk).samples, whole);
}

// Chunk headers: identifier, size in either order, the pad of an odd size,
// and the two ways a file can end (between chunks, or inside a header).
TEST(Chunks, HeaderFields) {
    struct {
        std::string bytes;
        byte_order order;
        bool after_odd;
        bool ended, cut;
        const char* id;
        uint32_t size;
        bool pad;
    } cases[] = {
        {tst::Bytes().tag("fmt ").le32(16), byte_order::little, false, false, false, "fmt ", 16,
         false},
        {tst::Bytes().tag("COMM").be32(0x12345), byte_order::big, false, false, false, "COMM",
         0x12345, true},
        {tst::Bytes().tag("data").le32(0xFFFFFFFF), byte_order::little, false, false, false, "data",
         0xFFFFFFFF, true},
        // After an odd body: a zero byte is the pad ...
        {tst::Bytes().u8(0).tag("LIST").le32(2), byte_order::little, true, false, false, "LIST", 2,
         false},
        // ... any other byte begins the identifier (the pad was left out).
        {tst::Bytes().tag("LIST").le32(2), byte_order::little, true, false, false, "LIST", 2,
         false},
        {"", byte_order::little, false, true, false, "", 0, false},
        {std::string(1, '\0'), byte_order::little, true, true, false, "", 0, false},
        {"d", byte_order::little, false, true, true, "", 0, false},
        {tst::Bytes().tag("data").le16(4), byte_order::big, false, true, true, "", 0, false},
        {tst::Bytes().u8(0).tag("da"), byte_order::big, true, true, true, "", 0, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        memrec m(c.bytes);
        chunk_header ch = read_chunk_header(m.ft, c.order, c.after_odd);
        EXPECT_EQ(ch.ended, c.ended) << "case " << i;
        EXPECT_EQ(ch.cut, c.cut) << "case " << i;
        if (!c.ended) {
            EXPECT_TRUE(ch.is(c.id)) << "case " << i;
            EXPECT_EQ(ch.size, c.size) << "case " << i;
            EXPECT_EQ(ch.pad, c.pad) << "case " << i;
            EXPECT_EQ(ch.span(), uint64_t{c.size} + c.pad) << "case " << i;
            EXPECT_EQ(m.s.getc(), EOF) << "case " << i;
        }
        i++;
    }
}

// Chunk headers of the other layouts: a GUID identifier, a 64-bit size in
// either order, a size that counts its own 24 header bytes (Wave64), and
// bodies padded to 8.  The 32-bit RIFF layout reads as above.
TEST(Chunks, HeaderLayouts) {
    const std::string guid("data\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
    constexpr chunk_layout BE64{.size_bytes = 8, .order = byte_order::big, .align = 8};
    struct {
        std::string bytes;
        chunk_layout layout;
        bool ended, cut, bad;
        uint64_t size, pad;
    } cases[] = {
        // Wave64: 24 header bytes and 5 of body, padded to 8.
        {tst::Bytes().raw(guid).le32(29).le32(0), W64_CHUNKS, false, false, false, 5, 3},
        {tst::Bytes().raw(guid).le32(24).le32(0), W64_CHUNKS, false, false, false, 0, 0},
        {tst::Bytes().raw(guid).le32(24 + 0x10).le32(2), W64_CHUNKS, false, false, false,
         0x200000010, 0},
        // A size below its own header's 24 bytes.
        {tst::Bytes().raw(guid).le32(23).le32(0), W64_CHUNKS, false, false, true, 0, 0},
        // The largest size is held where its pad still fits in 64 bits.
        {tst::Bytes().tag("data").be32(0xFFFFFFFF).be32(0xFFFFFFFF), BE64, false, false, false,
         0xFFFFFFFFFFFFFFF8, 0},
        {tst::Bytes().raw(guid).le32(0xFFFFFFFF).le32(0xFFFFFFFF), W64_CHUNKS, false, false, false,
         0xFFFFFFFFFFFFFFE7, 1},
        {tst::Bytes().tag("desc").be32(1).be32(2), BE64, false, false, false, 0x100000002, 6},
        {tst::Bytes().tag("fmt ").le32(17), RIFF_CHUNKS, false, false, false, 17, 1},
        {tst::Bytes().tag("COMM").be32(18), IFF_CHUNKS, false, false, false, 18, 0},
        {"", W64_CHUNKS, true, false, false, 0, 0},
        {guid, W64_CHUNKS, true, true, false, 0, 0},
        {tst::Bytes().raw(guid).le32(40), W64_CHUNKS, true, true, false, 0, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        memrec m(c.bytes);
        const wide_chunk_header ch = read_chunk_header(m.ft, c.layout);
        EXPECT_EQ(ch.ended, c.ended) << "case " << i;
        EXPECT_EQ(ch.cut, c.cut) << "case " << i;
        EXPECT_EQ(ch.bad, c.bad) << "case " << i;
        if (!c.ended) {
            EXPECT_TRUE(
                ch.is(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.layout.id_bytes))
                << "case " << i;
            EXPECT_EQ(ch.size, c.size) << "case " << i;
            EXPECT_EQ(ch.pad, c.pad) << "case " << i;
            EXPECT_EQ(m.s.getc(), EOF) << "case " << i;
        }
        i++;
    }
}

// A bounded read stops at the chunk's count, whatever follows; a file that
// ends first gives what it has and one warning naming frames.
TEST(Chunks, BoundedSampleRead) {
    memrec m(tst::s16le({1, 2, 3, 4, 5, 6, 7}));
    m.ft.size = SIZE_16BIT;
    m.ft.style = STYLE_SIGNED;
    m.ft.channels = 2;
    m.ft.path = "in.wav";
    chunk_samples c;
    c.expect(4);
    sample buf[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_chunk_samples(m.ft, c, buf, 3), 3);
    EXPECT_EQ(read_chunk_samples(m.ft, c, buf + 3, 8), 1);
    EXPECT_EQ(read_chunk_samples(m.ft, c, buf, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::vector<sample>(buf, buf + 4), tst::widen16({1, 2, 3, 4}));
    EXPECT_EQ(c.left, 0u);
    EXPECT_FALSE(c.ended_early);

    // 9 samples promised (4 frames), 3 there (1 frame): warned once.
    c.expect(9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_chunk_samples(m.ft, c, buf, 8), 3);
    EXPECT_EQ(read_chunk_samples(m.ft, c, buf, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), tst::premature_end("in.wav", 4, 1));
    EXPECT_TRUE(c.ended_early);
    EXPECT_EQ(c.left, 6u);

    // No count: to the end of the file, silently.
    memrec n(tst::s16le({9, 8, 7}));
    n.ft.size = SIZE_16BIT;
    n.ft.style = STYLE_SIGNED;
    c.expect(chunk_samples::TO_END);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_chunk_samples(n.ft, c, buf, 8), 3);
    EXPECT_EQ(read_chunk_samples(n.ft, c, buf, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A header the stream cannot take: the disk-space message, or the
// format's own where it names one.
TEST(HeaderBuilder, FailedWriteSaysSo) {
    tst::tempdir d;
    if (!tst::make_full_device(d / "full")) GTEST_SKIP() << "mknod is not permitted here";
    header_builder h;
    h.zeros(bstream::BUFSIZE + 1); // more than the buffer holds: written at once
    for (const char* own : {static_cast<const char*>(nullptr), "write error in TEST header"}) {
        bstream full;
        ASSERT_TRUE(full.open_write((d / "full").c_str()));
        audiostream ft;
        ft.stream = &full;
        std::string message;
        try {
            tst::fail_guard guard;
            if (own)
                h.write(ft, own);
            else
                h.write(ft);
        } catch (const tst::fatal_error& e) {
            message = e.message;
        }
        EXPECT_EQ(message,
                  own ? own : "Error writing sample file.  You are probably out of disk space.");
    }
}

// The rewrite at the end: a pipe keeps its provisional header and nothing
// is said; a file gets the bytes at the offset asked, the rest untouched.
TEST(Chunks, RewriteHeader) {
    header_builder h;
    h.tag("NEW!");

    outrec o;
    o.ft.canseek = 1;
    tst::Bytes old = tst::Bytes().tag("old header").tag("samples");
    o.s.write(old.str().data(), old.size());
    EXPECT_TRUE(rewrite_header(o.ft, h, "no rewind", 3));
    EXPECT_EQ(o.s.tell(), 7);
    EXPECT_EQ(o.contents(), "oldNEW!dersamples");

    outrec p;
    p.ft.canseek = 0;
    p.s.write("abc", 3);
    EXPECT_FALSE(rewrite_header(p.ft, h, "no rewind"));
    EXPECT_EQ(p.contents(), "abc");

    // A stream that says it can seek but cannot: the caller's message.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        bstream s;
        s.attach(fds[1]);
        audiostream ft;
        ft.stream = &s;
        ft.canseek = 1;
        s.write("abc", 3);
        tst::fail_guard guard;
        try {
            rewrite_header(ft, h, "can't rewind output file to rewrite TEST header");
            ADD_FAILURE() << "no failure";
        } catch (const tst::fatal_error& e) {
            EXPECT_EQ(e.message, "can't rewind output file to rewrite TEST header");
        }
    }
    close(fds[0]);
    close(fds[1]);
}

} // namespace

// The block kernels: every build this processor runs gives, on tables of
// edge values, exactly what the plain build gives (and that, for floats,
// is float_to_sample's answer and count), at every length from 0 to 67
// (the vector loops' tails) and at unaligned starts.
namespace kern {

// The builds to check against the plain one.
std::vector<kernel_level> vector_levels() {
    std::vector<kernel_level> out;
    if (kernel_level_available(kernel_level::avx2)) out.push_back(kernel_level::avx2);
    return out;
}

// Runs `check(start, n)` for every unaligned start 0..3 and length 0..67,
// then once over the whole table from start 0.
template <typename F> void each_window(size_t values, F check) {
    for (size_t start = 0; start < 4; start++)
        for (size_t n = 0; n <= 67 && start + n <= values; n++) check(start, n);
    check(0, values);
}

// Bytes of `count` words of `width` bytes, the word i holding bits taken
// from `word(i)` low byte first, behind `lead` bytes (an unaligned start).
template <typename W>
std::vector<unsigned char> word_bytes(size_t count, size_t width, size_t lead, W word) {
    std::vector<unsigned char> out(lead + count * width + 8, 0xA5);
    for (size_t i = 0; i < count; i++) {
        uint64_t v = word(i);
        for (size_t b = 0; b < width; b++) out[lead + i * width + b] = (v >> (8 * b)) & 0xFF;
    }
    return out;
}

// Samples covering every 16-bit top half, with low bits that the writers
// drop, and the limits.
std::vector<sample> edge_samples() {
    std::vector<sample> s;
    for (uint32_t v = 0; v < 65536; v++)
        s.push_back(static_cast<sample>((v << 16) | ((v * 2654435761u) >> 16)));
    for (sample v : {0, 1, -1, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 0x00FFFFFF,
                     -0x01000000, 0x7FFF8000, 0x12345678})
        s.push_back(v);
    return s;
}

uint64_t bits_of(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}
uint32_t bits_of(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Doubles at the edges of float_to_sample: NaNs, infinities, zeros, full
// scale and just beyond, the rounding limits (x * 2^31 at +-2^31 - 1/2
// and around), halves that round to even, subnormals, and every 16-bit
// top pattern of a double (every exponent, both signs).
std::vector<double> edge_doubles() {
    const double s = 2147483648.0;
    std::vector<double> d = {std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             std::nextafter(1.0, 2.0),
                             std::nextafter(1.0, 0.0),
                             std::nextafter(-1.0, -2.0),
                             std::nextafter(-1.0, 0.0),
                             2147483647.5 / s,
                             std::nextafter(2147483647.5 / s, 0.0),
                             -2147483648.5 / s,
                             std::nextafter(-2147483648.5 / s, -1.0),
                             2147483646.5 / s,
                             -2147483647.5 / s,
                             0.5 / s,
                             1.5 / s,
                             2.5 / s,
                             -0.5 / s,
                             -1.5 / s,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             1e300,
                             0.25,
                             -0.75};
    for (uint64_t top = 0; top < 65536; top++) {
        uint64_t bits = (top << 48) | (top * 0x9E3779B97F4Aull & 0xFFFFFFFFFFFFull);
        double v;
        std::memcpy(&v, &bits, 8);
        d.push_back(v);
    }
    return d;
}

// The same for floats: every 16-bit top pattern of a float.
std::vector<float> edge_floats() {
    std::vector<float> f;
    for (double d : edge_doubles())
        if (!(std::fabs(d) > 1e30)) f.push_back(static_cast<float>(d));
    for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                    std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                    std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), 0x1p96f, -0x1p97f,
                    0x1p-31f, 0x1.8p-31f, 0x1.4p-30f, -0x1.8p-31f, -0x1p-32f})
        f.push_back(v);
    for (uint32_t top = 0; top < 65536; top++) {
        uint32_t bits = (top << 16) | ((top * 40503u) & 0xFFFF);
        float v;
        std::memcpy(&v, &bits, 4);
        f.push_back(v);
    }
    return f;
}

// A reader kernel: (level, swap, bytes, samples, n, held) -> void.
template <typename Read>
void check_reader(const std::vector<unsigned char>& all, size_t width, size_t values, Read read) {
    for (kernel_level level : vector_levels())
        for (bool swap : {false, true})
            each_window(values, [&](size_t start, size_t n) {
                for (size_t lead = 0; lead < 4; lead++) {
                    // The n words from `start`, behind `lead` extra bytes,
                    // and nothing after them.
                    std::vector<unsigned char> bytes(lead, 0x5A);
                    bytes.insert(bytes.end(), all.begin() + static_cast<long>(start * width),
                                 all.begin() + static_cast<long>((start + n) * width));
                    std::vector<sample> want(n + 1, 0x0BADF00D), got(n + 1, 0x0BADF00D);
                    uint64_t held_want = 3, held_got = 3;
                    read(kernel_level::plain, swap, bytes.data() + lead, want.data(),
                         static_cast<int32_t>(n), held_want);
                    read(level, swap, bytes.data() + lead, got.data(), static_cast<int32_t>(n),
                         held_got);
                    ASSERT_EQ(got, want)
                        << "swap " << swap << " start " << start << " n " << n << " lead " << lead;
                    ASSERT_EQ(held_got, held_want) << "swap " << swap << " n " << n;
                }
            });
}

// A writer kernel: (level, swap, samples, bytes, n) -> void.
template <typename Write>
void check_writer(const std::vector<sample>& in, size_t width, Write write) {
    for (kernel_level level : vector_levels())
        for (bool swap : {false, true})
            each_window(in.size(), [&](size_t start, size_t n) {
                for (size_t lead = 0; lead < 4; lead++) {
                    std::vector<unsigned char> want(lead + n * width + 8, 0xC3), got = want;
                    write(kernel_level::plain, swap, in.data() + start, want.data() + lead,
                          static_cast<int32_t>(n));
                    write(level, swap, in.data() + start, got.data() + lead,
                          static_cast<int32_t>(n));
                    ASSERT_EQ(got, want)
                        << "swap " << swap << " start " << start << " n " << n << " lead " << lead;
                }
            });
}

} // namespace kern

TEST(Kernels, IntegerReadersAgree) {
    if (kern::vector_levels().empty()) GTEST_SKIP() << "no vector build runs here";
    auto all16 = kern::word_bytes(65536, 2, 0, [](size_t i) { return i; });
    auto all8 = kern::word_bytes(256, 1, 0, [](size_t i) { return i; });
    auto longs = kern::word_bytes(65536 + 8, 4, 0, [](size_t i) -> uint64_t {
        static const uint32_t edges[] = {0,          1,          0xFFFFFFFF, 0x80000000,
                                         0x7FFFFFFF, 0x80000001, 0x01020304, 0xFF00FF00};
        return i < 8 ? edges[i] : ((i - 8) << 16) | ((i * 40503u) & 0xFFFF);
    });
    for (uint16_t flip : {uint16_t{0}, uint16_t{0x8000}}) {
        kern::check_reader(all16, 2, 65536,
                           [&](kernel_level l, bool swap, auto p, auto b, int n, uint64_t&) {
                               words_to_samples(l, swap, p, b, n, flip);
                           });
        kern::check_reader(longs, 4, 65536 + 8,
                           [&](kernel_level l, bool swap, auto p, auto b, int n, uint64_t&) {
                               longs_to_samples(l, swap, p, b, n, uint32_t{flip} << 16);
                           });
        kern::check_reader(all8, 1, 256,
                           [&](kernel_level l, bool, auto p, auto b, int n, uint64_t&) {
                               bytes_to_samples(l, p, b, n, static_cast<uint8_t>(flip >> 8));
                           });
    }
}

TEST(Kernels, IntegerWritersAgree) {
    if (kern::vector_levels().empty()) GTEST_SKIP() << "no vector build runs here";
    const auto in = kern::edge_samples();
    for (uint16_t flip : {uint16_t{0}, uint16_t{0x8000}}) {
        kern::check_writer(in, 2, [&](kernel_level l, bool swap, auto b, auto p, int n) {
            samples_to_words(l, swap, b, p, n, flip);
        });
        kern::check_writer(in, 4, [&](kernel_level l, bool swap, auto b, auto p, int n) {
            samples_to_longs(l, swap, b, p, n, uint32_t{flip} << 16);
        });
        kern::check_writer(in, 1, [&](kernel_level l, bool, auto b, auto p, int n) {
            samples_to_bytes(l, b, p, n, static_cast<uint8_t>(flip >> 8));
        });
    }
}

TEST(Kernels, FloatReadersAgree) {
    if (kern::vector_levels().empty()) GTEST_SKIP() << "no vector build runs here";
    const auto fl = kern::edge_floats();
    const auto db = kern::edge_doubles();
    auto fbytes = kern::word_bytes(fl.size(), 4, 0, [&](size_t i) { return kern::bits_of(fl[i]); });
    auto dbytes = kern::word_bytes(db.size(), 8, 0, [&](size_t i) { return kern::bits_of(db[i]); });
    kern::check_reader(fbytes, 4, fl.size(), floats_to_samples);
    kern::check_reader(dbytes, 8, db.size(), doubles_to_samples);
}

TEST(Kernels, FloatWritersAgree) {
    if (kern::vector_levels().empty()) GTEST_SKIP() << "no vector build runs here";
    const auto in = kern::edge_samples();
    kern::check_writer(in, 4, samples_to_floats);
    kern::check_writer(in, 8, samples_to_doubles);
}

// Known answers for every build: the float readers round to nearest (ties
// to even), hold at the limits and read NaN as 0, counting each value held
// or NaN; the values are in the file's order (swapped when asked).
TEST(Kernels, FloatReadKnownAnswers) {
    const double s = 2147483648.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double x;
        sample expect;
        bool held;
    } cases[] = {
        {0.5, 0x40000000, false},
        {-1.0, INT32_MIN, false},
        {1.0, INT32_MAX, true},
        {nan, 0, true},
        {-nan, 0, true},
        {inf, INT32_MAX, true},
        {-inf, INT32_MIN, true},
        {2147483647.5 / s, INT32_MAX, true},
        {2147483647.25 / s, INT32_MAX, false},
        {-2147483648.5 / s, INT32_MIN, false},
        {2.5 / s, 2, false},
        {3.5 / s, 4, false},
        {-2.5 / s, -2, false},
        {0.5 / s, 0, false},
        {-0.0, 0, false},
        {-1.25, INT32_MIN, true},
    };
    std::vector<double> xs;
    std::vector<sample> expect;
    uint64_t held_expect = 0;
    for (int round = 0; round < 5; round++) // 80 values: vector blocks and a tail
        for (const auto& c : cases) {
            xs.push_back(c.x);
            expect.push_back(c.expect);
            held_expect += c.held;
        }
    std::vector<kernel_level> levels = {kernel_level::plain};
    for (kernel_level l : kern::vector_levels()) levels.push_back(l);
    const int32_t n = static_cast<int32_t>(xs.size());
    for (kernel_level level : levels)
        for (bool swap : {false, true}) {
            auto order = [&](uint64_t v, int w) {
                uint64_t r = 0;
                for (int b = 0; b < w; b++) r |= ((v >> (8 * b)) & 0xFF) << (8 * (w - 1 - b));
                return swap ? r : v;
            };
            // Doubles as they are; floats where the value is one (all but
            // the limits between two floats).
            auto dbytes = kern::word_bytes(
                xs.size(), 8, 0, [&](size_t i) { return order(kern::bits_of(xs[i]), 8); });
            std::vector<sample> got(xs.size());
            uint64_t held = 0;
            doubles_to_samples(level, swap, dbytes.data(), got.data(), n, held);
            EXPECT_EQ(got, expect) << "doubles, swap " << swap;
            EXPECT_EQ(held, held_expect) << "doubles, swap " << swap;
            std::vector<size_t> exact;
            for (size_t i = 0; i < xs.size(); i++)
                if (std::isnan(xs[i]) || static_cast<double>(static_cast<float>(xs[i])) == xs[i])
                    exact.push_back(i);
            auto fbytes = kern::word_bytes(exact.size(), 4, 0, [&](size_t i) {
                return order(kern::bits_of(static_cast<float>(xs[exact[i]])), 4);
            });
            std::vector<sample> fgot(exact.size()), fexpect;
            uint64_t fheld = 0, fheld_expect = 0;
            for (size_t i : exact) {
                fexpect.push_back(expect[i]);
                fheld_expect += cases[i % std::size(cases)].held;
            }
            floats_to_samples(level, swap, fbytes.data(), fgot.data(),
                              static_cast<int32_t>(exact.size()), fheld);
            EXPECT_EQ(fgot, fexpect) << "floats, swap " << swap;
            EXPECT_EQ(fheld, fheld_expect) << "floats, swap " << swap;
        }
}

// The writers fill the stream's buffer to its end: a full buffer goes out
// as 64 KiB, so the file's offsets stay page-aligned.  (The 24-bit packing
// keeps 4 bytes of slack and is not held to this.)
TEST(Raw, WritesGoOutInWholeBuffers) {
    for (int16_t size : {SIZE_8BIT, SIZE_16BIT, SIZE_32BIT, SIZE_FLOAT32, SIZE_FLOAT64}) {
        outrec o;
        o.ft.size = size;
        o.ft.style = STYLE_SIGNED;
        const int32_t per_buffer = static_cast<int32_t>(bstream::BUFSIZE / sample_bytes(size));
        std::vector<sample> block(BLOCKLEN, 0x12345678);
        for (int32_t done = 0; done < per_buffer + BLOCKLEN; done += BLOCKLEN)
            rawwrite(o.ft, block.data(), BLOCKLEN);
        struct stat st;
        ASSERT_EQ(fstat(o.s.fd(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(bstream::BUFSIZE)) << size;
    }
}
