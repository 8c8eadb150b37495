// The Sun/NeXT/DEC au format: headers of both byte orders and both magic
// words, the info field, the ADPCM code packing, the header written, and
// round trips through libsndfile in both directions.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "codecs/g72x.h"
#include "sampleio/alaw.h"
#include "sampleio/sampleio.h"
#include "support.h"
#include "tool_files.h"

namespace {

// The six header words in either byte order.
struct header {
    // The defaults make the smallest big-endian file the reader accepts as 16-bit signed: a
    // 24-byte header with no info field, encoding 3, 8000 Hz and one channel. A data size of 0 is
    // not taken as a promise of an empty file; ShortDataIsKeptWithOneWarning reads 100 bytes after
    // it without a warning.
    std::string magic = ".snd";
    bool little = false; // words least significant byte first
    uint32_t hdr_size = 24;
    uint32_t data_size = 0;
    uint32_t encoding = 3;
    uint32_t rate = 8000;
    uint32_t channels = 1;

    // The magic word is written byte for byte and is never swapped, so a little-endian header must
    // also be given the reversed spelling ("dns.") by the caller. Only the five numeric words
    // follow `little`.
    tst::Bytes bytes() const {
        tst::Bytes b;
        b.tag(magic);
        for (uint32_t w : {hdr_size, data_size, encoding, rate, channels})
            little ? b.le32(w) : b.be32(w);
        return b;
    }
};

// Shared text for assertion messages, so that a failed run shows its exit status and everything it
// wrote to stderr.
std::string run_info(const tst::run_result& r) {
    return "status " + std::to_string(r.status) + "\nstderr: " + r.err;
}

// ---------------------------------------------------------------- reading

TEST(AuRead, BothMagicWordsInBothByteOrders) {
    struct order_case {
        std::string magic;
        bool little;
    };
    // The Sun/NeXT and DEC spellings, each paired with the byte order whose reversed spelling it
    // is. The DEC words hold a NUL, so they are built with an explicit length, because a plain
    // literal would stop at the NUL.
    const order_case cases[] = {{".snd", false},
                                {"dns.", true},
                                {std::string(".sd\0", 4), false},
                                {std::string("\0ds.", 4), true}};
    std::vector<int16_t> signal = tst::test_signal(700, 2);
    for (const auto& c : cases) {
        header h;
        h.magic = c.magic;
        h.little = c.little;
        // A header size of 28 leaves a 4-byte info field, filled by "abcd" below, so the samples
        // start at byte 28 in every case.
        h.hdr_size = 28;
        h.rate = 11025;
        h.channels = 2;
        tst::Bytes b = h.bytes();
        b.tag("abcd");
        c.little ? b.s16le(signal) : b.s16be(signal);
        // Each file is read with several chunk sizes, on both sides of 512 and also one byte at a
        // time. Every chunk size must give the same spec, comment and samples.
        for (int chunk : {1, 511, 512, 513}) {
            SCOPED_TRACE(std::to_string(c.little) + " chunk " + std::to_string(chunk));
            tst::decoded d = tst::read_with_library("au", b, chunk);
            EXPECT_EQ(d.spec.rate, 11025);
            EXPECT_EQ(d.spec.channels, 2);
            EXPECT_EQ(d.spec.size, SIZE_16BIT);
            EXPECT_EQ(d.spec.style, STYLE_SIGNED);
            EXPECT_EQ(d.comment, "abcd");
            // The 16-bit values come back widened to the library's sample type. This checks that
            // the byte order of the samples follows the header's byte order.
            EXPECT_EQ(d.samples, tst::widen16(signal));
        }
    }
}

TEST(AuRead, InfoField) {
    struct info_case {
        uint32_t hdr_size;
        std::string info;
        std::string comment;
    };
    // The info field is the part of the header beyond 24 bytes. A header size of 27 gives a 3-byte
    // field, and 32 gives an 8-byte field whose text ends at the first NUL, so "wxyz" after it is
    // dropped.
    const info_case cases[] = {
        {24, "", "input"}, // no field: the driver's default stays
        {28, "abcd", "abcd"},
        {32, std::string("ab\0\0wxyz", 8), "ab"}, // a NUL ends the text
        {28, std::string(4, '\0'), ""},
        {27, "odd", "odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hdr_size);
        header h;
        h.hdr_size = c.hdr_size;
        h.encoding = 2;
        tst::Bytes b = h.bytes();
        // Three signed bytes (encoding 2) follow the info field. Each byte is placed in the top 8
        // bits of a sample: 0x80 is -128, giving INT32_MIN; 0x7F gives 0x7F000000. Matching
        // samples show that the data start exactly at hdr_size.
        b.raw(c.info).u8(0x80).u8(0x7F).u8(0x01);
        tst::decoded d = tst::read_with_library("au", b);
        EXPECT_EQ(d.comment, c.comment);
        EXPECT_EQ(d.samples, (std::vector<sample>{INT32_MIN, 0x7F000000, 0x01000000}));
    }
}

TEST(AuRead, EightBitEncodings) {
    header h;
    h.encoding = 1;
    tst::Bytes ulaw = h.bytes();
    std::vector<sample> expected;
    // All 256 u-law codes in order. Each is expected as its 16-bit table value moved into the top
    // half of the sample (times 65536).
    for (int c = 0; c < 256; c++) {
        ulaw.u8(c);
        expected.push_back(ulaw_values[c] * 65536);
    }
    tst::decoded d = tst::read_with_library("au", ulaw);
    EXPECT_EQ(d.spec.size, SIZE_8BIT);
    EXPECT_EQ(d.spec.style, STYLE_ULAW);
    EXPECT_EQ(d.samples, expected);

    h.encoding = 2;
    // The bytes are read as two's complement: 0xFF is -1, giving -0x01000000, and 0x81 is -127,
    // giving -0x7F000000.
    d = tst::read_with_library("au", h.bytes().u8(0xFF).u8(0x00).u8(0x81));
    EXPECT_EQ(d.spec.style, STYLE_SIGNED);
    EXPECT_EQ(d.samples, (std::vector<sample>{-0x01000000, 0, -0x7F000000}));
}

// Codes packed least significant bits first, running across bytes.
std::string pack(const std::vector<int>& codes, int bits) {
    // Example: the 4-bit codes 7 and 8 pack into the single byte 0x87, with the first code in the
    // low nibble. This is the byte G721LowNibbleFirst reads.
    std::string out;
    uint32_t buffer = 0;
    int count = 0;
    for (int c : codes) {
        // `count` bits are pending in `buffer`. After each flush it is below 8, so with codes of
        // at most 5 bits it never exceeds 12 and fits the 32-bit buffer.
        buffer |= static_cast<uint32_t>(c) << count;
        count += bits;
        // Every whole byte pending is emitted, lowest first, and dropped from the buffer.
        for (; count >= 8; count -= 8, buffer >>= 8) out += static_cast<char>(buffer & 0xFF);
    }
    // A trailing partial byte is emitted with its unused high bits zero. The callers trim the
    // result with substr to the byte count they want.
    if (count > 0) out += static_cast<char>(buffer & 0xFF);
    return out;
}

std::vector<sample> decode_codes(adpcm_decoder decode, const std::vector<int>& codes) {
    // Each call starts from a freshly initialised state, so the result matches a reader decoding
    // the file from its first code.
    adpcmstate s;
    adpcm_init(s);
    std::vector<sample> out;
    // The decoded 16-bit value is scaled by 65536 into the top half, as the library returns
    // samples.
    for (int c : codes) out.push_back(decode(c, 3, s) * 65536);
    return out;
}

TEST(AuRead, G721LowNibbleFirst) {
    header h;
    h.encoding = 23;
    // The byte 0x87 carries code 7 in its low nibble and code 8 in its high nibble. The expected
    // decode of {7, 8}, in that order, confirms low-nibble-first.
    tst::decoded d = tst::read_with_library("au", h.bytes().u8(0x87));
    EXPECT_EQ(d.spec.size, SIZE_16BIT);
    EXPECT_EQ(d.spec.style, STYLE_SIGNED);
    // Code 7 first (88 from a fresh state), then code 8.
    ASSERT_EQ(d.samples.size(), 2u);
    EXPECT_EQ(d.samples[0], 88 * 65536);
    EXPECT_EQ(d.samples, decode_codes(decode_g721, {7, 8}));
}

TEST(AuRead, AdpcmCodesAcrossByteBoundaries) {
    struct adpcm_case {
        uint32_t encoding;
        int bits;
        adpcm_decoder decode;
        size_t bytes;   // of packed data
        size_t samples; // whole codes in them
    };
    // `samples` is the number of whole codes in `bytes` bytes, floor(bytes * 8 / bits). For
    // example, 4 bytes of 3-bit codes are 32 bits, which is 10 codes with 2 bits left over. 6
    // bytes of 5-bit codes are 48 bits, which is 9 codes with 3 left over. 1001 bytes at 3 bits
    // give 8008 / 3 = 2669.
    const adpcm_case cases[] = {
        {23, 4, decode_g721, 1, 2},          {23, 4, decode_g721, 1001, 2002},
        {25, 3, decode_g723_24, 3, 8},       {25, 3, decode_g723_24, 4, 10}, // 2 bits dropped
        {25, 3, decode_g723_24, 1001, 2669}, {26, 5, decode_g723_40, 5, 8},
        {26, 5, decode_g723_40, 6, 9}, // 3 bits dropped
        {26, 5, decode_g723_40, 1001, 1601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding) + ", " + std::to_string(c.bytes) +
                     " bytes");
        // Seeding with the byte count makes each case's codes reproducible.
        std::mt19937 rng(static_cast<unsigned>(c.bytes));
        // One code more than fits guarantees that the packed data reach at least `bytes` bytes
        // before being cut. For 1 byte of 4-bit codes, 3 codes pack into 2 bytes and the cut keeps
        // 1.
        std::vector<int> codes(c.bytes * 8 / c.bits + 1);
        for (int& code : codes) code = static_cast<int>(rng() % (1u << c.bits));
        std::string data = pack(codes, c.bits).substr(0, c.bytes);
        // Only the whole codes inside the kept bytes are expected. A partial code at the end must
        // be dropped by the reader, not decoded.
        codes.resize(c.samples);
        header h;
        h.encoding = c.encoding;
        std::string file = h.bytes().raw(data);
        // Reading 1 or 7 bytes at a time splits codes across reads, so the bit buffer must carry
        // over between reads.
        for (int chunk : {1, 7, 512}) {
            tst::decoded d = tst::read_with_library("au", file, chunk);
            EXPECT_EQ(d.samples, decode_codes(c.decode, codes)) << "chunk " << chunk;
        }
    }
}

TEST(AuRead, MalformedHeaders) {
    struct bad_case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // Each header differs from the defaults in one word: a header size of 23 is below the 24 fixed
    // bytes, encodings 8 and 0 are refused, an info field is cut short, and a header size near 4
    // GB cannot be satisfied by 5000 bytes.
    header small, enc0, enc8, short_info, huge_info;
    small.hdr_size = 23;
    enc8.encoding = 8;
    enc0.encoding = 0;
    short_info.hdr_size = 28;
    huge_info.hdr_size = 0xFFFFFFF0;
    const std::string magic_msg =
        "Sun/NeXT/DEC header doesn't start with magic word\nTry the '.ul' "
        "file type with '-t ul -r 8000 filename'";
    // Two bytes that do not start a magic word still get the magic-word message, not an EOF
    // message. HeaderCutShort shows that a cut prefix of a real magic word gives the EOF message
    // instead.
    const bad_case cases[] = {
        {"no magic", tst::Bytes().tag("RIFF").zeros(40), magic_msg},
        {"two bytes of no magic", "RI", magic_msg},
        {"header too small", small.bytes().zeros(8), "Sun/NeXT header size too small."},
        {"encoding 8", enc8.bytes().zeros(8),
         "Unsupported encoding in Sun/NeXT header.\nOnly U-law, signed bytes, and signed words "
         "are supported."},
        {"encoding 0", enc0.bytes().zeros(8),
         "Unsupported encoding in Sun/NeXT header.\nOnly U-law, signed bytes, and signed words "
         "are supported."},
        {"short info", short_info.bytes().tag("ab"), "Unexpected EOF in Sun/NeXT header info."},
        {"huge info", huge_info.bytes().fill(5000, 'x'), "Unexpected EOF in Sun/NeXT header info."},
    };
    for (const auto& c : cases) {
        // read_with_library reports refusal by throwing tst::fatal_error. If it returns, the case
        // is recorded as a failure and the loop goes on to the next case.
        try {
            tst::read_with_library("au", c.bytes);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const tst::fatal_error& e) {
            EXPECT_EQ(e.message, c.message) << c.name;
        }
    }
}

// A file that ends inside its header says so, wherever it is cut: in the
// magic word, the fixed words or the info field, in either byte order.
TEST(AuRead, HeaderCutShort) {
    for (bool little : {false, true}) {
        header h;
        h.magic = little ? "dns." : ".snd";
        h.little = little;
        h.hdr_size = 28;
        // The 24 fixed bytes, a 4-byte info field and one 16-bit sample (default encoding 3), 30
        // bytes in all.
        std::string file = h.bytes().tag("info").u8(1).u8(2);
        // Cuts 0 to 23 fall in the magic word or the fixed words and get the header message. Cuts
        // 24 to 27 fall in the info field and get the info message.
        for (size_t cut = 0; cut < 28; cut++) {
            EXPECT_EQ(tst::read_failure("au", file.substr(0, cut)),
                      cut < 24 ? "Unexpected EOF in Sun/NeXT header."
                               : "Unexpected EOF in Sun/NeXT header info.")
                << "little " << little << ", cut at " << cut;
        }
        // Uncut, the same bytes read cleanly to exactly one sample, so each failure above comes
        // from the cut alone.
        EXPECT_EQ(tst::read_with_library("au", file).samples.size(), 1u);
    }
    // DEC's magic word, cut: still an au file that ends early.
    EXPECT_EQ(tst::read_failure("au", std::string("\0ds", 3)),
              "Unexpected EOF in Sun/NeXT header.");

    // Through the program: the message alone, status 2, no output left.
    tst::expect_input_refused("trunc.au", header().bytes().str().substr(0, 16), "out.wav",
                              "Unexpected EOF in Sun/NeXT header.");
}

// The record holds 1 to 32767 channels; any other count is refused as the
// file states it (the word is unsigned), not cut to 16 bits.
TEST(AuRead, ChannelCountsTheRecordCannotHold) {
    // 32768 is the first count above the limit. 65536 and 65538 would become 0 and 2 if cut to 16
    // bits, and the message must show the full unsigned word instead.
    for (uint32_t channels : {0u, 32768u, 65535u, 65536u, 65538u, 0xFFFFFFFFu}) {
        header h;
        h.channels = channels;
        EXPECT_EQ(tst::read_failure("au", h.bytes().zeros(8)),
                  "Channel count " + std::to_string(channels) + " for input file is bogus\n");
    }
    // The largest count accepted. With signed bytes (encoding 2), 32767 zero bytes are exactly one
    // frame.
    header h;
    h.channels = 32767;
    h.encoding = 2;
    EXPECT_EQ(tst::read_with_library("au", h.bytes().zeros(32767)).spec.channels, 32767);
}

// A file that ends before its data size keeps every sample it holds and
// exit 0, with one warning (without -V) naming the whole frames promised
// and read.  A size of "not known", or a file holding as much or more,
// gives no warning.
TEST(AuRead, ShortDataIsKeptWithOneWarning) {
    struct short_case {
        uint32_t encoding;
        uint32_t channels;
        uint32_t data_size;
        size_t bytes; // of data in the file
        uint64_t promised, read;
    };
    // `promised` and `read` count whole frames: data bytes divided by bytes per frame, rounded
    // down. For 16-bit stereo, 2000 bytes promise 500 frames and 1501 bytes hold 375. For u-law
    // stereo, 601 bytes promise 300. For G.723 at 24 kbit/s, 30 bytes are 240 bits, which is 80
    // codes. A zero `promised` means no warning is expected.
    const short_case cases[] = {
        {3, 1, 2000, 1500, 1000, 750},
        {3, 2, 2000, 1501, 500, 375}, // a partial frame is not counted
        {2, 1, 600, 599, 600, 599},
        {1, 2, 601, 300, 300, 150},
        {23, 1, 100, 40, 200, 80}, // G.721: two codes a byte
        {25, 1, 30, 3, 80, 8},     // G.723 at 24 kbit/s: eight codes in three bytes
        {3, 1, 2000, 2000, 0, 0},
        {3, 1, 2000, 2600, 0, 0},
        {3, 1, 0xFFFFFFFF, 100, 0, 0},
        {3, 1, 0, 100, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding) + ", size " +
                     std::to_string(c.data_size) + ", bytes " + std::to_string(c.bytes));
        tst::tempdir dir;
        header h;
        h.encoding = c.encoding;
        h.channels = c.channels;
        h.data_size = c.data_size;
        std::string data;
        // The data bytes vary (i * 37 + 11), so a dropped or shifted byte changes the output.
        for (size_t i = 0; i < c.bytes; i++) data += static_cast<char>(i * 37 + 11);
        tst::write_file(dir / "in.au", h.bytes().raw(data));
        // The input type comes from the .au extension. `-t sw` writes 16-bit samples to out.raw.
        auto r = tst::tep({"in.au", "-t", "sw", "out.raw"}, "", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.promised == 0 ? std::string()
                                         : tst::premature_end("in.au", c.promised, c.read));
        // Every sample the file holds, as the library reads them.
        std::string samples;
        // The expected output is the library's own reading with a 7-byte chunk, reduced to the top
        // 16 bits as little-endian words. The program must therefore output every sample the
        // library can read, including those after the point the size word promised.
        for (sample x : tst::read_with_library("au", h.bytes().raw(data), 7).samples)
            samples += tst::Bytes().le16(static_cast<uint16_t>(x >> 16)).str();
        EXPECT_TRUE(tst::read_file(dir / "out.raw") == samples);
    }
}

TEST(AuRead, FailureThroughTheProgram) {
    tst::tempdir dir;
    header h;
    // Encoding 0x1c is refused, after the verbose magic-word and encoding lines have been written.
    h.encoding = 0x1c;
    tst::write_file(dir / "in.au", h.bytes().zeros(8));
    auto r = tst::tep({"-V", "in.au", "-t", "sw", "out.raw"}, "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Found inverted Sun/NeXT magic word\nencoding: 0x1c\nUnsupported encoding in "
              "Sun/NeXT header.\nOnly U-law, signed bytes, and signed words are supported.\n");
    // The refused run leaves no output file behind.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.au"});
}

// A header size near 4 GB on a small file: the info field must not be
// allocated from the header's word.  The program runs with 300 MB of
// address space (not under AddressSanitizer, which reserves far more).
TEST(AuRead, HugeInfoFieldIsNotAllocatedInAdvance) {
    tst::tempdir dir;
    header h;
    // The header size is near 4 GB, but the file is only 100000 bytes long, so the info field runs
    // out long before the size is reached.
    h.hdr_size = 0xFFFFFF00;
    tst::write_file(dir / "in.au", h.bytes().fill(100000, 'x'));
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> argv{TEP_BINARY};
#else
    // With `sh -c`, the word after the script becomes $0 and the rest become $@. The script
    // therefore limits virtual memory to 300000 KB and replaces the shell with the program and its
    // arguments. An allocation sized from the header word would fail under that limit instead of
    // reaching the EOF message.
    std::vector<std::string> argv{"sh", "-c", "ulimit -v 300000 && exec \"$0\" \"$@\"", TEP_BINARY};
#endif
    for (const char* a : {"in.au", "-t", "sw", "out.raw"}) argv.push_back(a);
    auto r = tst::run(argv, "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unexpected EOF in Sun/NeXT header info.\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.au"});
}

TEST(AuRead, VerboseReports) {
    struct report_case {
        std::string magic;
        bool little;
        const char* line;
    };
    // Big-endian ".snd" is reported as the inverted word, and its little-endian spelling as the
    // plain one. The DEC spellings follow the same rule.
    const report_case cases[] = {
        {".snd", false, "Found inverted Sun/NeXT magic word\n"},
        {"dns.", true, "Found Sun/NeXT magic word\n"},
        {std::string(".sd\0", 4), false, "Found inverted DEC magic word\n"},
        {std::string("\0ds.", 4), true, "Found DEC magic word\n"},
    };
    for (const auto& c : cases) {
        tst::tempdir dir;
        header h;
        h.magic = c.magic;
        h.little = c.little;
        h.hdr_size = 28;
        // 16 zero bytes of 16-bit samples, so out.raw must hold the same 16 zero bytes.
        tst::write_file(dir / "in.au", h.bytes().tag("abcd").zeros(16));
        auto r = tst::tep({"-V", "in.au", "-t", "sw", "out.raw"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        // rfind with position 0 matches only at the start. This checks that stderr begins with the
        // magic-word line, immediately followed by the info text.
        EXPECT_EQ(r.err.rfind(std::string(c.line) + "Input file in.au: Sun header info: abcd\n", 0),
                  0u)
            << r.err;
        EXPECT_EQ(tst::read_file(dir / "out.raw"), std::string(16, '\0'));
    }
}

// ---------------------------------------------------------------- writing

// The samples of `signal` as an au file stores them.
std::string stored(const std::vector<int16_t>& signal, uint32_t encoding) {
    // Encoding 1 stores the u-law code of each value, and 2 its top byte as a signed byte. Any
    // other value here is treated as 16-bit big-endian.
    tst::Bytes b;
    for (int16_t x : signal) {
        if (encoding == 1)
            b.u8(ulaw_encode(x));
        else if (encoding == 2)
            b.u8(static_cast<unsigned>(x >> 8));
        else
            b.be16(static_cast<uint16_t>(x));
    }
    return b;
}

TEST(AuWrite, HeaderAndSamplesExactly) {
    struct write_case {
        std::vector<std::string> options;
        uint32_t encoding;
        uint32_t channels;
        int bytes_per_sample;
    };
    const write_case cases[] = {
        {{"-t", "sw", "-r", "11025"}, 3, 1, 2},
        {{"-t", "sw", "-r", "11025", "-c", "2"}, 3, 2, 2},
        {{"-t", "sw", "-r", "11025", "-b"}, 3, 1, 2}, // -b is overridden by sw
    };
    std::vector<int16_t> signal = tst::test_signal(3000);
    for (const auto& c : cases) {
        tst::tempdir dir;
        tst::write_file(dir / "in.raw", tst::s16le(signal));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.raw", "out.au"});
        auto r = tst::tep(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        // The header size is 24 plus the six bytes of "in.raw": the info text written has no NUL
        // and no padding. The data size is two bytes a sample.
        std::string expected = tst::Bytes()
                                   .tag(".snd")
                                   .be32(24 + 6)
                                   .be32(static_cast<uint32_t>(signal.size() * 2))
                                   .be32(c.encoding)
                                   .be32(11025)
                                   .be32(c.channels)
                                   .tag("in.raw")
                                   .raw(stored(signal, 3));
        EXPECT_EQ(tst::read_file(dir / "out.au"), expected);
    }
}

TEST(AuWrite, EightBitEncodings) {
    std::vector<int16_t> signal = tst::test_signal(1000);
    struct eight_case {
        std::vector<std::string> out_options;
        uint32_t encoding;
    };
    // -U -b selects u-law (encoding 1) and -s -b signed bytes (encoding 2). Both store one byte a
    // sample, so the data size equals the sample count.
    const eight_case cases[] = {{{"-U", "-b"}, 1}, {{"-s", "-b"}, 2}};
    for (const auto& c : cases) {
        tst::tempdir dir;
        tst::write_file(dir / "a.raw", tst::s16le(signal));
        // Options before a file name apply to that file: the input is given here and the output's
        // options are appended after it.
        std::vector<std::string> args{"-t", "sw", "-r", "8000", "a.raw"};
        args.insert(args.end(), c.out_options.begin(), c.out_options.end());
        args.push_back("out.au");
        auto r = tst::tep(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        std::string expected = tst::Bytes()
                                   .tag(".snd")
                                   .be32(24 + 5)
                                   .be32(static_cast<uint32_t>(signal.size()))
                                   .be32(c.encoding)
                                   .be32(8000)
                                   .be32(1)
                                   .tag("a.raw")
                                   .raw(stored(signal, c.encoding));
        EXPECT_EQ(tst::read_file(dir / "out.au"), expected);
    }
}

// The samples follow the header's big-endian order whatever the host; a
// swap asked for on the output cannot turn them around.
TEST(AuWrite, SwapOptionDoesNotChangeSampleOrder) {
    tst::tempdir dir;
    // The input type comes from the .sw extension, so the two samples are read little-endian.
    tst::write_file(dir / "in.sw", tst::s16le({0x0102, -2}));
    for (const char* swap : {"", "-x"}) {
        std::vector<std::string> args{"-r", "8000", "in.sw"};
        if (*swap) args.push_back(swap);
        args.push_back("out.au");
        auto r = tst::tep(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        // 29 is 24 plus the five bytes of "in.sw". Both runs, with and without -x, must produce
        // the same big-endian bytes 01 02 FF FE.
        EXPECT_EQ(tst::read_file(dir / "out.au"), tst::Bytes()
                                                      .tag(".snd")
                                                      .be32(29)
                                                      .be32(4)
                                                      .be32(3)
                                                      .be32(8000)
                                                      .be32(1)
                                                      .tag("in.sw")
                                                      .be16(0x0102)
                                                      .be16(0xFFFE)
                                                      .str())
            << swap;
    }
}

// Standard output cannot be rewound: the data size stays the format's
// "size not known", 0xFFFFFFFF, which the independent readers take as "to
// the end of the file" (with a finite provisional size they would stop
// there).  tep reads it so too.
TEST(AuWrite, PipeWritesUnknownDataSize) {
    // 100000 samples are 200000 bytes, more than a 16-bit count could hold.
    std::vector<int16_t> signal = tst::test_signal(100000); // beyond 65535 bytes
    auto r = tst::tep({"-t", "sw", "-r", "8000", "-", "-t", "au", "-"}, tst::s16le(signal));
    ASSERT_EQ(r.status, 0) << run_info(r);
    // The header size is 25 because the info text is the input name "-".
    std::string expected = tst::Bytes()
                               .tag(".snd")
                               .be32(25)
                               .be32(0xFFFFFFFF)
                               .be32(3)
                               .be32(8000)
                               .be32(1)
                               .tag("-")
                               .raw(stored(signal, 3));
    EXPECT_EQ(r.out, expected);

    tst::tempdir d;
    tst::write_file(d / "pipe.au", r.out);
    auto sf = tst::read_with_soundfile(d / "pipe.au");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    // soundfile reports 8000 Hz and 100000 frames, so it read to the end of the file despite the
    // unknown size.
    EXPECT_EQ(sf.head, "8000 (100000,)");
    EXPECT_EQ(sf.values, signal);

    auto conv = tst::run({"sfconvert", d / "pipe.au", d / "af.wav", "format", "wave"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    // sfconvert must also convert without writing any warning.
    EXPECT_EQ(conv.err, "");
    EXPECT_TRUE(tst::wave_frames(d / "af.wav") == tst::s16le(signal));

    // The program reads its own piped file back to the full signal.
    auto back = tst::tep({d / "pipe.au", "-t", "sw", "-"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == tst::s16le(signal));
}

// Data the format cannot hold are written as u-law at 8012 Hz; from 8000 Hz
// that is within the driver's tolerance, so the samples are only encoded.
TEST(AuWrite, UnstorableDataBecomeUlawAt8012) {
    std::vector<int16_t> signal = tst::test_signal(2000);
    struct unstorable_case {
        const char* type;
        std::string input;
        std::vector<int16_t> values; // the 16-bit values the samples carry
    };
    std::string ub, uw;
    std::vector<int16_t> ub_values;
    // ub holds the top byte of each value with its sign bit flipped, as an unsigned byte. That
    // carries only (x >> 8) * 256 of the 16-bit value. uw flips the sign bit of the whole 16-bit
    // value, so it carries x unchanged.
    for (int16_t x : signal) {
        ub += static_cast<char>((x >> 8) ^ 0x80);
        ub_values.push_back(static_cast<int16_t>((x >> 8) * 256));
        uw += tst::Bytes().le16(static_cast<uint16_t>(x) ^ 0x8000).str();
    }
    const unstorable_case cases[] = {{"ub", ub, ub_values}, {"uw", uw, signal}};
    for (const auto& c : cases) {
        tst::tempdir dir;
        tst::write_file(dir / "in.raw", c.input);
        auto r = tst::tep({"-V", "-t", c.type, "-r", "8000", "in.raw", "out.au"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        EXPECT_NE(r.err.find("SUN .AU format not specified.  Defaulting to 8khz u-law\n"),
                  std::string::npos)
            << r.err;
        // Header size 30 for "in.raw", one u-law byte a sample, and 8012 Hz in the rate word. The
        // data are the u-law codes of exactly the values the input carried, with no resampling.
        std::string expected = tst::Bytes()
                                   .tag(".snd")
                                   .be32(30)
                                   .be32(static_cast<uint32_t>(signal.size()))
                                   .be32(1)
                                   .be32(8012)
                                   .be32(1)
                                   .tag("in.raw")
                                   .raw(stored(c.values, 1));
        EXPECT_EQ(tst::read_file(dir / "out.au"), expected) << c.type;
    }
}

// An au input's info text becomes the output's info field.
TEST(AuWrite, CommentCarriedFromAuInput) {
    tst::tempdir dir;
    header h;
    h.hdr_size = 24 + 16;
    h.encoding = 2;
    // A 16-byte info field holding "hello world" and five NULs, followed by two signed bytes of
    // data (encoding 2).
    tst::write_file(dir / "in.au",
                    h.bytes().raw(std::string("hello world\0\0\0\0\0", 16)).tag("\x10\x20"));
    auto r = tst::tep({"in.au", "out.au"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << run_info(r);
    // The output keeps signed bytes and carries the text only up to its NUL: 11 bytes, giving a
    // header size of 35.
    std::string expected =
        tst::Bytes().tag(".snd").be32(24 + 11).be32(2).be32(2).be32(8000).be32(1).tag(
            "hello world\x10\x20");
    EXPECT_EQ(tst::read_file(dir / "out.au"), expected);
}

// ------------------------------------------------------- libsndfile round trips

std::string py_str(const std::string& p) {
    // Wraps a path in single quotes for use as a literal in the generated Python scripts.
    return "'" + p + "'";
}

TEST(AuLibsndfile, ReadsWhatTepWrites) {
    struct lib_case {
        std::vector<std::string> out_options;
        int channels;
        uint32_t encoding;
    };
    const lib_case cases[] = {
        {{"-U", "-b"}, 1, 1}, {{"-s", "-b"}, 2, 2}, {{"-s", "-w"}, 1, 3}, {{"-s", "-w"}, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding) + ", channels " +
                     std::to_string(c.channels));
        std::vector<int16_t> signal = tst::test_signal(5000, c.channels);
        tst::tempdir dir;
        tst::write_file(dir / "tone.raw", tst::s16le(signal));
        std::vector<std::string> args{
            "-t", "sw", "-r", "22050", "-c", std::to_string(c.channels), "tone.raw"};
        args.insert(args.end(), c.out_options.begin(), c.out_options.end());
        args.push_back("out.au");
        auto r = tst::tep(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        // always_2d makes shape[1] the channel count for mono too. The script prints the rate and
        // channel count, then writes the samples as little-endian 16-bit.
        auto py = tst::python("import soundfile as sf\n"
                              "y, rate = sf.read(" +
                              py_str(dir / "out.au") +
                              ", dtype='int16', always_2d=True)\n"
                              "print(rate, y.shape[1])\n"
                              "y.astype('<i2').tofile(" +
                              py_str(dir / "back.raw") + ")\n");
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out, "22050 " + std::to_string(c.channels) + "\n");
        std::vector<int16_t> expected;
        // The expected values are what each encoding can carry: u-law round-trips through its
        // table, signed bytes keep the top 8 bits, and 16-bit samples come back exactly.
        for (int16_t x : signal) {
            if (c.encoding == 1)
                expected.push_back(ulaw_values[ulaw_encode(x)]);
            else if (c.encoding == 2)
                expected.push_back(static_cast<int16_t>((x >> 8) * 256));
            else
                expected.push_back(x);
        }
        EXPECT_EQ(tst::from_s16le(tst::read_file(dir / "back.raw")), expected);
    }
}

TEST(AuLibsndfile, TepReadsWhatLibsndfileWrites) {
    struct lib_case {
        const char* subtype;
        int channels;
    };
    const lib_case cases[] = {{"PCM_16", 1}, {"PCM_16", 2}, {"PCM_S8", 2}, {"ULAW", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subtype) + ", channels " + std::to_string(c.channels));
        tst::tempdir dir;
        tst::write_file(dir / "tone.raw", tst::s16le(tst::test_signal(6000, c.channels)));
        // libsndfile writes the file at 16000 Hz and then reads it back itself. The program's
        // output must match that reading byte for byte.
        auto py = tst::python(
            "import numpy as np, soundfile as sf\n"
            "x = np.fromfile(" +
            py_str(dir / "tone.raw") + ", dtype='<i2').reshape(-1, " + std::to_string(c.channels) +
            ")\n"
            "sf.write(" +
            py_str(dir / "lib.au") + ", x, 16000, format='AU', subtype='" + c.subtype +
            "')\n"
            "y, rate = sf.read(" +
            py_str(dir / "lib.au") +
            ", dtype='int16')\n"
            "y.astype('<i2').tofile(" +
            py_str(dir / "lib.raw") + ")\n");
        ASSERT_EQ(py.status, 0) << py.err;
        auto r = tst::tep({"-V", "lib.au", "-t", "sw", "tep.raw"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        // The verbose lines must report the rate and channel count that libsndfile wrote.
        EXPECT_NE(r.err.find("Input file: using sample rate 16000\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.channels == 1 ? "1 channel\n" : "2 channels\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(tst::read_file(dir / "tep.raw"), tst::read_file(dir / "lib.raw"));
    }
}

// The ADPCM files libsndfile writes: tep decodes their codes exactly as the
// decoders do on their own (libsndfile's own decoding differs by the
// rounding term of the predictor multiply; see test_g72x).
TEST(AuLibsndfile, TepReadsLibsndfileAdpcm) {
    struct adpcm_case {
        const char* subtype;
        int bits;
        adpcm_decoder decode;
    };
    const adpcm_case cases[] = {{"G721_32", 4, decode_g721},
                                {"G723_24", 3, decode_g723_24},
                                {"G723_40", 5, decode_g723_40}};
    // 8040 is a multiple of 8, so 3-, 4- and 5-bit codes all end on a byte boundary (3015, 4020
    // and 5025 bytes), and no padding bits become a code.
    std::vector<int16_t> signal = tst::test_signal(8040);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtype);
        tst::tempdir dir;
        tst::write_file(dir / "tone.raw", tst::s16le(signal));
        auto py = tst::python("import numpy as np, soundfile as sf\n"
                              "x = np.fromfile(" +
                              py_str(dir / "tone.raw") +
                              ", dtype='<i2')\n"
                              "sf.write(" +
                              py_str(dir / "lib.au") + ", x, 8000, format='AU', subtype='" +
                              c.subtype + "')\n");
        ASSERT_EQ(py.status, 0) << py.err;
        auto r = tst::tep({"lib.au", "-t", "sw", "tep.raw"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);

        // The data are taken to start at byte 24, right after a header with no info field. From
        // there they are unpacked least significant bits first, the inverse of pack.
        std::string file = tst::read_file(dir / "lib.au");
        ASSERT_GE(file.size(), 24u);
        adpcmstate s;
        adpcm_init(s);
        std::vector<int16_t> expected;
        uint32_t buffer = 0;
        int count = 0;
        for (size_t i = 24; i < file.size(); i++) {
            buffer |= static_cast<uint32_t>(static_cast<unsigned char>(file[i])) << count;
            // Each new byte goes above the pending bits. Codes are then taken from the low bits
            // for as long as a whole code is pending, so a code may span two bytes.
            for (count += 8; count >= c.bits; count -= c.bits, buffer >>= c.bits)
                expected.push_back(static_cast<int16_t>(
                    c.decode(static_cast<int>(buffer & ((1u << c.bits) - 1)), 3, s)));
        }
        // One code per input sample confirms that the file held no extra or missing codes.
        EXPECT_EQ(expected.size(), signal.size());
        EXPECT_EQ(tst::from_s16le(tst::read_file(dir / "tep.raw")), expected);
    }
}

} // namespace

namespace {

// Every layout of channels and rates for each encoding; ffmpeg, slow to
// start, gets each channel count at one rate.

TEST(AuLibsndfile, ReadsEveryKindItWrites) {
    // The 24-bit, 32-bit and float encodings get every layout in both byte orders. 16-bit, u-law
    // and A-law are added once each per byte order, as stereo at 8000 Hz.
    auto cases = tst::every_layout("libsndfile", "AU", {"PCM_24", "PCM_32", "FLOAT", "DOUBLE"},
                                   {"BIG", "LITTLE"});
    for (const char* e : {"PCM_16", "ULAW", "ALAW"})
        for (const char* o : {"BIG", "LITTLE"})
            cases.push_back({"libsndfile", "AU", e, o, 2, 8000});
    tst::expect_tep_reads_tool_files(cases, ".au");
}

TEST(AuFfmpeg, ReadsEveryKindItWrites) {
    // ffmpeg's larger encodings get the layouts of the diagonal option. A-law, u-law, 16-bit and
    // 8-bit are added once each, as stereo at 8000 Hz.
    auto cases =
        tst::every_layout("ffmpeg", "au", {"pcm_s24be", "pcm_s32be", "pcm_f32be", "pcm_f64be"},
                          {"-"}, {}, {.diagonal = true});
    for (const char* e : {"pcm_alaw", "pcm_mulaw", "pcm_s16be", "pcm_s8"})
        cases.push_back({"ffmpeg", "au", e, "-", 2, 8000});
    tst::expect_tep_reads_tool_files(cases, ".au");
}

TEST(AuLibaudiofile, ReadsEveryKindItWrites) {
    // libaudiofile's "next" files in big-endian order, for 24- and 32-bit integers and floats.
    auto cases = tst::every_layout(
        "libaudiofile", "next", {"integer 24 2scomp", "integer 32 2scomp", "float 1.0"}, {"big"});
    tst::expect_tep_reads_tool_files(cases, ".au");
}

} // namespace

namespace {

// tep's 24-bit, 32-bit, float, double and A-law au files: the header words,
// and libsndfile and ffmpeg decode exactly the samples tep meant.  The
// floats hold x / 2^31 rounded to the nearest float; read back as x * 2^31.
TEST(AuTools, ToolsReadTepsFilesExactly) {
    tst::tempdir d;
    // Edge values, such as both ends of the 32-bit range, 0 and -1, are included among noise
    // values. Read as 2 channels they give the 300 frames of 2 that the scripts expect.
    const std::vector<int32_t> v =
        tst::noise32({INT32_MIN, INT32_MAX, 0, -1, 1, 0x40, 0x12345678}, 12345, 600);
    tst::Bytes in;
    for (int32_t x : v) in.le32(static_cast<uint32_t>(x));
    tst::write_file(d / "in.raw", in);
    struct out_case {
        std::vector<std::string> options;
        uint32_t encoding;
        bool is_float;
        std::function<int32_t(int32_t)> decoded;
    };
    // Each case's function gives the sample the file should decode to. For 24-bit, the low 8 bits
    // are dropped. For 32-bit and double, x is kept. For float, tst::as_float applies. For A-law,
    // the code of the top 16 bits is taken, and its table value is placed back in the top half.
    const out_case cases[] = {
        {{"-3"}, 4, false, [](int32_t x) { return static_cast<int32_t>(x & ~0xFF); }},
        {{"-l"}, 5, false, [](int32_t x) { return x; }},
        {{"-f"}, 6, true, tst::as_float},
        {{"-d"}, 7, true, [](int32_t x) { return x; }},
        {{"-b", "-A"},
         27,
         false,
         [](int32_t x) {
             return alaw_values[alaw_code_of[static_cast<uint32_t>(x) >> 16]] * 65536;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = {"-t", "raw", "-r", "96000", "-c",
                                         "2",  "-l",  "-s", "in.raw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("out.au");
        auto r = tst::tep(args, "", d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string file = tst::read_file(d / "out.au");
        // Bytes a sample for each encoding: 3 for 24-bit, 8 for double, 1 for A-law, 4 for 32-bit
        // and float. The header's data size is 600 samples times this width.
        const uint32_t width = c.encoding == 4 ? 3 : c.encoding == 7 ? 8 : c.encoding == 27 ? 1 : 4;
        // Only the 30 header bytes are compared exactly here: 24 fixed bytes plus "in.raw". The
        // samples are checked through the two tools.
        EXPECT_EQ(file.substr(0, 30), tst::Bytes()
                                          .tag(".snd")
                                          .be32(30)
                                          .be32(static_cast<uint32_t>(v.size()) * width)
                                          .be32(c.encoding)
                                          .be32(96000)
                                          .be32(2)
                                          .tag("in.raw")
                                          .str());
        std::string want;
        for (int32_t x : v) want += " " + std::to_string(c.decoded(x));
        // Both soundfile and ffmpeg decode the file. Float results are scaled by 2^31, rounded and
        // clipped to the 32-bit range, so they print as the same integers as `want`. Both lines
        // must equal `want`.
        auto p = tst::python(
            "import subprocess, numpy as np, soundfile as sf\n"
            "f = '" +
            d / "out.au" +
            "'\n"
            "isfloat = " +
            (c.is_float ? "True" : "False") +
            "\n"
            "def show(x):\n"
            "    if isfloat: x = np.clip(np.rint(x * 2**31), -2**31, 2**31 - 1)\n"
            "    print(' ' + ' '.join(str(int(y)) for y in x.reshape(-1)))\n"
            "x, rate = sf.read(f, dtype='float64' if isfloat else 'int32')\n"
            "print(rate, x.shape)\n"
            "show(x)\n"
            "o = subprocess.run(['ffmpeg', '-v', 'error', '-i', f, '-f', 'f64le' if isfloat else "
            "'s32le', '-'], check=True, capture_output=True).stdout\n"
            "show(np.frombuffer(o, '<f8' if isfloat else '<i4'))\n");
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(p.out == "96000 (300, 2)\n" + want + "\n" + want + "\n")
            << p.out.substr(0, 300);
        // And tep reads its own file back to the same samples.
        r = tst::tep({"out.au", "-t", "raw", "-l", "-s", "back.raw"}, "", d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        tst::Bytes back;
        for (int32_t x : v) back.le32(static_cast<uint32_t>(c.decoded(x)));
        EXPECT_TRUE(tst::read_file(d / "back.raw") == back.str());
    }
}

// ---- Floats: known answers ----

// 32-bit floats are encoding 6 and 64-bit floats encoding 7, big-endian,
// four and eight bytes a sample, both written and read: 0.5, -1 and 2^-15
// (the 16-bit values 0x4000, -32768 and 1).
TEST(AuWrite, FloatEncodingsExactly) {
    // Big-endian bit patterns: 0.5 is 0x3F000000 as a float and 0x3FE00000 00000000 as a double.
    // -1 is 0xBF800000 and 0xBFF00000 00000000. 2^-15 has a float exponent field of 127 - 15 =
    // 112, giving 0x38000000, and a double exponent field of 1023 - 15 = 1008, giving 0x3F000000
    // 00000000.
    struct {
        const char* opt;
        uint32_t encoding;
        std::string data;
    } cases[] = {
        {"-f", 6, tst::Bytes().be32(0x3F000000).be32(0xBF800000).be32(0x38000000)},
        {"-d", 7,
         tst::Bytes().be32(0x3FE00000).be32(0).be32(0xBFF00000).be32(0).be32(0x3F000000).be32(0)},
    };
    tst::tempdir dir;
    tst::write_file(dir / "in.raw", tst::s16le({0x4000, -32768, 1}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opt);
        auto r = tst::tep({"-t", "sw", "-r", "8000", "in.raw", c.opt, "out.au"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << run_info(r);
        header h;
        h.hdr_size = 24 + 6;
        h.data_size = static_cast<uint32_t>(c.data.size());
        h.encoding = c.encoding;
        // The expected file is built with the same header struct the read tests use, so the
        // written file can also be fed straight back to the reader below.
        const std::string file = h.bytes().tag("in.raw").raw(c.data);
        EXPECT_EQ(tst::read_file(dir / "out.au"), file);
        const auto back = tst::read_with_library("au", file);
        // Reading back reports the float size that matches the encoding and recovers the three
        // 16-bit values exactly.
        EXPECT_EQ(back.spec.size, c.encoding == 6 ? SIZE_FLOAT32 : SIZE_FLOAT64);
        EXPECT_EQ(back.samples, tst::widen16({0x4000, -32768, 1}));
    }
}

} // namespace
