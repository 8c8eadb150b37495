// The RIFF WAVE reader and writer: exact headers, malformed inputs, and
// round trips through libsndfile and ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/headers.h"
#include "sampleio/sampleio.h"
#include "support.h"

namespace {

using tst::Bytes;

// The 44-byte header of a PCM file as this program writes it.
std::string header(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t datalen) {
    return Bytes()
        .tag("RIFF")
        .le32(36 + datalen)
        .tag("WAVE")
        .raw(tst::fmt_chunk(1, channels, rate, bits))
        .tag("data")
        .le32(datalen);
}

// A format chunk of 16 bytes, as most writers make it.
using tst::fmt_chunk;

std::string riff(const std::string& body) {
    return tst::wav_file(body);
}

std::string message_of(const std::string& bytes) {
    return tst::read_failure("wav", bytes);
}

// The samples of a file as libsndfile reads them, as unsigned bytes.
std::string read_with_libsndfile_u8(const std::string& path) {
    auto r = tst::python("import soundfile as sf, sys, numpy as np\n"
                         "d, rate = sf.read('" +
                         path +
                         "', dtype='int16')\n"
                         "sys.stdout.buffer.write(((d >> 8) + 128).astype('u1').tobytes())\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// ---------------------------------------------------------------- writing

TEST(WavWrite, ExactHeaderAndData) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(1000, 2);
    tst::write_file(d / "in.raw", tst::s16le(v));

    // Stereo 16-bit at 44100: 176400 bytes per second, alignment 4.
    auto r = tst::tep({"-r", "44100", "-c", "2", "-w", "-s", d / "in.raw", d / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out = tst::read_file(d / "out.wav");
    EXPECT_EQ(out.substr(0, 44), header(2, 44100, 16, 4000));
    EXPECT_EQ(out.substr(16, 28), Bytes()
                                      .le32(16)
                                      .le16(1)
                                      .le16(2)
                                      .le32(44100)
                                      .le32(176400)
                                      .le16(4)
                                      .le16(16)
                                      .tag("data")
                                      .le32(4000)
                                      .str());
    EXPECT_EQ(out.substr(44), tst::s16le(v));

    // Mono 8-bit at 8000: 8000 bytes per second, alignment 1; the upper 8
    // bits of each sample, unsigned.
    r = tst::tep({"-r", "8000", "-w", "-s", d / "in.raw", "-b", d / "m.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    out = tst::read_file(d / "m.wav");
    ASSERT_EQ(out.size(), 44u + 2000);
    EXPECT_EQ(out.substr(0, 44), header(1, 8000, 8, 2000));
    EXPECT_EQ(out.substr(28, 6), Bytes().le32(8000).le16(1).str());
    for (size_t i = 0; i < v.size(); i++)
        ASSERT_EQ(static_cast<unsigned char>(out[44 + i]), ((v[i] >> 8) & 0xFF) ^ 0x80) << i;
}

TEST(WavWrite, StyleAndSizeAreForcedToWhatWavStores) {
    tst::tempdir d;
    // Signed bytes 0, -128, -1, 127.
    std::string in = Bytes().u8(0x00).u8(0x80).u8(0xFF).u8(0x7F);
    tst::write_file(d / "in.sb", in);
    struct Case {
        std::vector<std::string> outopts;
        std::string hdr;
        std::string data;
    };
    const std::vector<Case> cases = {
        // A u-law request yields unsigned 8-bit data.
        {{"-U"}, header(1, 8000, 8, 4), Bytes().u8(0x80).u8(0x00).u8(0x7F).u8(0xFF)},
        // Signed 8-bit becomes unsigned.
        {{"-s"}, header(1, 8000, 8, 4), Bytes().u8(0x80).u8(0x00).u8(0x7F).u8(0xFF)},
        // Unsigned 16-bit becomes signed.
        {{"-w", "-u"},
         header(1, 8000, 16, 8),
         Bytes().le16(0x0000).le16(0x8000).le16(0xFF00).le16(0x7F00)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{d / "in.sb"};
        args.insert(args.end(), c.outopts.begin(), c.outopts.end());
        args.push_back(d / "out.wav");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / "out.wav"), c.hdr + c.data) << c.outopts[0];
    }
}

// Sizes above 16 bits get WAVE_FORMAT_EXTENSIBLE (68 bytes), float also a
// fact chunk (80 bytes); -D (no float kind of its own) is 32-bit PCM as it
// always was.  Without samples the header alone is written and rewritten.
TEST(WavWrite, WideSizesGetTheExtensibleHeader) {
    tst::tempdir d;
    tst::write_file(d / "empty.sw", "");
    struct Case {
        const char* opt;
        size_t bytes;
        int bits;
        int sub;
    };
    for (const Case& c : {Case{"-l", 68, 32, 1}, Case{"-D", 68, 32, 1}, Case{"-f", 80, 32, 3},
                          Case{"-d", 80, 64, 3}}) {
        auto r = tst::tep({"-c", "2", d / "empty.sw", c.opt, d / "o.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string h = tst::read_file(d / "o.wav");
        ASSERT_EQ(h.size(), c.bytes) << c.opt;
        EXPECT_EQ(h.substr(4, 4), Bytes().le32(static_cast<uint32_t>(c.bytes - 8)).str());
        EXPECT_EQ(h.substr(16, 6), Bytes().le32(40).le16(0xFFFE).str()) << c.opt;
        EXPECT_EQ(h.substr(34, 8), Bytes().le16(c.bits).le16(22).le16(c.bits).le16(3).str());
        EXPECT_EQ(h.substr(44, 2), Bytes().le16(c.sub).str()) << c.opt;
        EXPECT_EQ(h.substr(h.size() - 8), Bytes().tag("data").le32(0).str()) << c.opt;
    }
    // A float request with a style (-u, -U, -A) is still float.
    tst::write_file(d / "in.sw", tst::s16le({0x4000, -0x8000}));
    auto r = tst::tep({d / "in.sw", "-f", "-U", d / "u.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "u.wav").substr(80),
              Bytes().le32(0x3F000000).le32(0xBF800000).str());
}

// On a little-endian host the writer leaves the swap flag as the command
// line set it: -x on the output stores the 16-bit samples byte-swapped.
TEST(WavWrite, SwapOptionOnOutputStaysInForce) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({0x0102, -2}));
    auto r = tst::tep({"-r", "8000", d / "in.sw", d / "plain.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "plain.wav"),
              header(1, 8000, 16, 4) + Bytes().le16(0x0102).le16(0xFFFE).str());
    r = tst::tep({"-r", "8000", d / "in.sw", "-x", d / "swapped.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // (A big-endian host sets the flag itself and stores little-endian.)
    const std::string samples = host_little_endian() ? Bytes().be16(0x0102).be16(0xFFFE).str()
                                                     : Bytes().le16(0x0102).le16(0xFFFE).str();
    EXPECT_EQ(tst::read_file(d / "swapped.wav"), header(1, 8000, 16, 4) + samples);
}

// Odd data is followed by a pad byte, counted in the RIFF length but not
// in the data length, as libsndfile writes it.
TEST(WavWrite, OddDataGetsPadByte) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", "abc");
    auto r = tst::tep({"-r", "8000", d / "in.ub", d / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = header(1, 8000, 8, 3);
    want.replace(4, 4, Bytes().le32(40).str());
    EXPECT_EQ(tst::read_file(d / "out.wav"), want + std::string("abc\0", 4));
    auto lib = tst::python("import soundfile as sf, numpy as np\n"
                           "sf.write('" +
                           d / "lib.wav" +
                           "', np.array([1, 2, 3], dtype='int16'), 8000, subtype='PCM_U8')\n");
    ASSERT_EQ(lib.status, 0) << lib.err;
    EXPECT_EQ(tst::read_file(d / "lib.wav").substr(0, 8), want.substr(0, 8));
    EXPECT_EQ(tst::read_file(d / "lib.wav").size(), want.size() + 4);
    // Both libraries read the three samples, libaudiofile without a word on
    // standard error.
    auto info = tst::run({"sfinfo", d / "out.wav"});
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("1 channel, 3 frames"), std::string::npos) << info.out;
    EXPECT_EQ(read_with_libsndfile_u8(d / "out.wav"), "abc");
}

// To a pipe the lengths are written as unknown from the start.
TEST(WavWrite, PipeOutputHasUnknownLengths) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    auto r = tst::tep({d / "in.sw", "-t", "wav", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = header(1, 8000, 16, 6) + tst::s16le({1, 2, 3});
    want.replace(4, 4, "\xff\xff\xff\xff");
    want.replace(40, 4, "\xff\xff\xff\xff");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------- reading

TEST(WavRead, ChunksBeforeFormatAreSkipped) {
    // An odd-length chunk is followed directly by the next one (no pad).
    std::string f = riff(Bytes()
                             .tag("JUNK")
                             .le32(3)
                             .tag("abc")
                             .tag("LIST")
                             .le32(4)
                             .tag("INFO")
                             .raw(fmt_chunk(1, 2, 11025, 16))
                             .tag("data")
                             .le32(8)
                             .s16le({1, -1, 300, -32768}));
    auto got = tst::read_with_library("wav", f, 3);
    EXPECT_EQ(got.spec.rate, 11025);
    EXPECT_EQ(got.spec.channels, 2);
    EXPECT_EQ(got.spec.size, SIZE_16BIT);
    EXPECT_EQ(got.spec.style, STYLE_SIGNED);
    EXPECT_EQ(got.samples, tst::widen16({1, -1, 300, -32768}));

    // A chunk length with the top bit set skips nothing: the next bytes are
    // taken as the following chunk.
    f = riff(Bytes()
                 .tag("JUNK")
                 .le32(0xFFFFFFF0)
                 .raw(fmt_chunk(1, 1, 8000, 8))
                 .tag("data")
                 .le32(2)
                 .u8(0x80)
                 .u8(0xFF));
    got = tst::read_with_library("wav", f);
    EXPECT_EQ(got.samples, (std::vector<sample>{0, 0x7F000000}));
}

TEST(WavRead, FormatChunkLengths) {
    // 18 bytes (with cbSize): the last two are skipped.
    std::string f = riff(Bytes()
                             .tag("fmt ")
                             .le32(18)
                             .le16(1)
                             .le16(1)
                             .le32(8000)
                             .le32(8000)
                             .le16(1)
                             .le16(8)
                             .le16(0xBEEF)
                             .tag("data")
                             .le32(1)
                             .u8(0x81));
    EXPECT_EQ(tst::read_with_library("wav", f).samples, (std::vector<sample>{0x01000000}));
    // 14 bytes claimed: the 16 bytes of fields are read all the same.
    f = riff(Bytes()
                 .tag("fmt ")
                 .le32(14)
                 .le16(1)
                 .le16(1)
                 .le32(8000)
                 .le32(8000)
                 .le16(1)
                 .le16(8)
                 .tag("data")
                 .le32(1)
                 .u8(0x7F));
    EXPECT_EQ(tst::read_with_library("wav", f).samples, (std::vector<sample>{-0x01000000}));
}

TEST(WavRead, DataLengths) {
    // 5 bytes of 16-bit data: two samples; the stray byte is never read.
    std::string f =
        riff(Bytes().raw(fmt_chunk(1, 1, 8000, 16)).tag("data").le32(5).s16le({7, 8, 9}));
    EXPECT_EQ(tst::read_with_library("wav", f).samples, tst::widen16({7, 8}));

    // A length beyond the file: everything there is, then the end.
    f = riff(Bytes().raw(fmt_chunk(1, 1, 8000, 16)).tag("data").le32(1000).s16le({7, 8, 9}));
    EXPECT_EQ(tst::read_with_library("wav", f, 2).samples, tst::widen16({7, 8, 9}));

    // The 0xFFFFFFFF of streaming writers: read to the end of the file.
    f = riff(Bytes().raw(fmt_chunk(1, 1, 8000, 8)).tag("data").le32(0xFFFFFFFF).u8(0x80).u8(0x90));
    EXPECT_EQ(tst::read_with_library("wav", f).samples, (std::vector<sample>{0, 0x10000000}));

    // An empty data chunk.
    f = riff(Bytes().raw(fmt_chunk(1, 1, 8000, 16)).tag("data").le32(0).s16le({7}));
    EXPECT_TRUE(tst::read_with_library("wav", f).samples.empty());
}

// Chunks between "fmt " and "data" are skipped like those before "fmt ".
// After an odd length the pad byte is skipped when it is there (a zero)
// and not missed when a writer left it out.
TEST(WavRead, ChunksBetweenFormatAndDataAndPadBytes) {
    const Bytes data = Bytes().tag("data").le32(3).u8(0x80).u8(0x90).u8(0xFF);
    const std::vector<sample> want = {0, 0x10000000, 0x7F000000};
    const std::vector<std::string> files = {
        riff(Bytes()
                 .raw(fmt_chunk(1, 1, 8000, 8))
                 .tag("LIST")
                 .le32(5)
                 .tag("INFO")
                 .u8('x')
                 .u8(0)
                 .tag("fact")
                 .le32(4)
                 .le32(3)
                 .raw(data)),
        riff(Bytes().tag("bext").le32(1).u8('b').u8(0).raw(fmt_chunk(1, 1, 8000, 8)).raw(data)),
        riff(Bytes().raw(fmt_chunk(1, 1, 8000, 8)).tag("JUNK").le32(1).u8('j').raw(data)),
        // An 18-byte format chunk, then a cue chunk; the data's final pad
        // is missing.
        riff(Bytes()
                 .tag("fmt ")
                 .le32(18)
                 .le16(1)
                 .le16(1)
                 .le32(8000)
                 .le32(8000)
                 .le16(1)
                 .le16(8)
                 .le16(0)
                 .tag("cue ")
                 .le32(0)
                 .raw(data)),
    };
    for (const auto& f : files) EXPECT_EQ(tst::read_with_library("wav", f, 1).samples, want);
}

// The format chunk of WAVE_FORMAT_EXTENSIBLE: the 16 usual bytes, cbSize
// 22, valid bits, channel mask, then the sub-format GUID.
Bytes extensible(uint16_t channels, uint16_t bits, const std::string& guid) {
    return Bytes()
        .tag("fmt ")
        .le32(40)
        .le16(0xFFFE)
        .le16(channels)
        .le32(48000)
        .le32(48000 * channels * bits / 8)
        .le16(channels * bits / 8)
        .le16(bits)
        .le16(22)
        .le16(bits)
        .le32(0x3F)
        .raw(guid);
}
std::string ks_guid(uint16_t tag) {
    return Bytes().le16(tag).raw(
        std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14));
}

TEST(WavRead, ExtensibleFormat) {
    const Bytes data = Bytes().tag("data").le32(8).s16le({1, -2, 3, -4});
    auto got =
        tst::read_with_library("wav", riff(Bytes().raw(extensible(2, 16, ks_guid(1))).raw(data)));
    EXPECT_EQ(got.spec.rate, 48000);
    EXPECT_EQ(got.spec.channels, 2);
    EXPECT_EQ(got.spec.size, SIZE_16BIT);
    EXPECT_EQ(got.spec.style, STYLE_SIGNED);
    EXPECT_EQ(got.samples, tst::widen16({1, -2, 3, -4}));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {ks_guid(2), "Sorry, this WAV file is in Microsoft ADPCM format with 16 bits per sample; "
                     "only 4 can be read."},
        {ks_guid(0x101), "Sorry, this WAV file is in IBM U-law format."},
        {ks_guid(0x55), "Sorry, this WAV file is in MPEG layer 3 format."},
        {ks_guid(0x1234),
         "Sorry, this WAV file is in extensible format with sub-format tag 0x1234."},
        // E-AC-3 in IEC 61937 bursts, as ffmpeg writes it.
        {std::string("\xAF\x87\xFB\xA7\x02\x2D\xFB\x42\xA4\xD4\x05\xCD\x93\x84\x3B\xDD", 16),
         "Sorry, this WAV file is in E-AC-3 format."},
        // The ambisonic B-format PCM GUID of the AMB files.
        {std::string("\x01\x00\x00\x00\x21\x07\xD3\x11\x86\x44\xC8\xC1\xCA\x00\x00\x00", 16),
         "Sorry, this WAV file is in extensible format with sub-format "
         "{00000001-0721-11D3-8644-C8C1CA000000}."},
    };
    for (const auto& [guid, msg] : refused)
        EXPECT_EQ(message_of(riff(Bytes().raw(extensible(2, 16, guid)).raw(data))), msg);
    // 20-bit containers are refused as with tag 1.
    EXPECT_EQ(message_of(riff(Bytes().raw(extensible(1, 20, ks_guid(1))).raw(data))),
              "Sorry, don't understand size");
}

// A file that ends before its data length: every sample it has, exit 0,
// and one warning without -V naming the frames promised and read; with -V
// the old report comes once as well.
TEST(WavRead, ShortFileWarnsOnceAndKeepsEverySample) {
    tst::tempdir d;
    const std::vector<int16_t> v = tst::test_signal(301, 2, 5); // 301 frames
    tst::write_file(d / "short.wav", riff(Bytes()
                                              .raw(fmt_chunk(1, 2, 8000, 16))
                                              .tag("data")
                                              .le32(4000) // 1000 frames
                                              .s16le(v)
                                              .u8(0x55))); // half a sample more
    const std::string warning = tst::premature_end(d / "short.wav", 1000, 301);
    auto r = tst::tep({d / "short.wav", "-t", "sw", d / "o.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));

    r = tst::tep({"-V", d / "short.wav", "-t", "sw", d / "o.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));
    for (const std::string& line : {warning, std::string("Premature EOF on .wav input file\n")}) {
        size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
    }

    // A file that holds its count says nothing, nor does one of unknown length.
    tst::write_file(
        d / "whole.wav",
        riff(Bytes().raw(fmt_chunk(1, 2, 8000, 16)).tag("data").le32(8).s16le({1, 2, 3, 4})));
    tst::write_file(d / "open.wav", riff(Bytes()
                                             .raw(fmt_chunk(1, 2, 8000, 16))
                                             .tag("data")
                                             .le32(0xFFFFFFFF)
                                             .s16le({1, 2, 3, 4})));
    for (const char* f : {"whole.wav", "open.wav"}) {
        r = tst::tep({d / f, "-t", "sw", d / "o.raw"});
        EXPECT_EQ(r.status, 0) << f;
        EXPECT_EQ(r.err, "") << f;
        EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le({1, 2, 3, 4})) << f;
    }
}

// A header cut anywhere says so.  The file ending between chunks, or in a
// chunk that is only skipped, lacks the chunk that was looked for.
TEST(WavRead, CutHeaders) {
    const std::string cut = "Sorry, unexpected end of file in the WAV header";
    const std::string whole =
        riff(Bytes().raw(fmt_chunk(1, 1, 8000, 16)).tag("data").le32(4).s16le({1, 2}));
    ASSERT_EQ(whole.size(), 48u);
    for (size_t n = 0; n < 44; n++) {
        std::string want = cut;
        if (n < 4)
            want = "Sorry, not a RIFF file";
        else if (n == 12)
            want = "Sorry, missing fmt spec";
        else if (n == 36)
            want = "Sorry, missing data portion";
        EXPECT_EQ(message_of(whole.substr(0, n)), want) << "cut at " << n;
    }
    // The extension of WAVE_FORMAT_EXTENSIBLE is read as header (36 .. 60);
    // the two bytes beyond the 16 usual ones of an 18-byte chunk are skipped.
    const std::string ext = riff(Bytes().raw(extensible(1, 16, ks_guid(1))));
    for (size_t n : {36, 38, 44, 51, 59}) EXPECT_EQ(message_of(ext.substr(0, n)), cut) << n;
    EXPECT_EQ(message_of(ext), "Sorry, missing data portion");
    const std::string f18 = riff(
        Bytes().tag("fmt ").le32(18).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16).le16(
            0));
    EXPECT_EQ(message_of(f18.substr(0, 37)), "Sorry, missing data portion");

    // Through the program: exit 2, the message alone, no output left.
    tst::expect_input_refused("cut.wav", whole.substr(0, 30), "o.au", cut);
}

// The record holds a signed 16-bit channel count: a larger count in the file
// is refused as the file states it, not read as negative or "not given".
TEST(WavRead, ChannelCountsBeyondTheRecord) {
    const Bytes data = Bytes().tag("data").le32(0);
    for (unsigned n : {32768u, 65535u})
        EXPECT_EQ(message_of(riff(Bytes().raw(fmt_chunk(1, n, 8000, 16)).raw(data))),
                  "Sorry, this WAV file has " + std::to_string(n) +
                      " channels; at most 32767 can be read");
    EXPECT_EQ(
        tst::read_with_library("wav", riff(Bytes().raw(fmt_chunk(1, 32767, 8000, 16)).raw(data)))
            .spec.channels,
        32767);
    tst::expect_input_refused("many.wav", riff(Bytes().raw(fmt_chunk(1, 65535, 8000, 8)).raw(data)),
                              "o.au",
                              "Sorry, this WAV file has 65535 channels; at most 32767 can be read");
}

// An odd-length format chunk (16 fields and one byte more) is followed by
// its pad byte, which must not be taken for the next chunk's identifier;
// a writer that left the pad out is read all the same.
TEST(WavRead, OddFormatChunkAndItsPad) {
    Bytes fmt17 =
        Bytes().tag("fmt ").le32(17).le16(1).le16(1).le32(8000).le32(8000).le16(1).le16(8).u8('x');
    const Bytes data = Bytes().tag("data").le32(2).u8(0x80).u8(0x81);
    const std::vector<sample> want = {0, 0x01000000};
    EXPECT_EQ(tst::read_with_library("wav", riff(Bytes(fmt17).u8(0).raw(data))).samples, want);
    EXPECT_EQ(tst::read_with_library("wav", riff(Bytes(fmt17).raw(data))).samples, want);
    // With a chunk between, the pad comes before that chunk.
    EXPECT_EQ(tst::read_with_library("wav",
                                     riff(Bytes(fmt17).u8(0).tag("fact").le32(4).le32(2).raw(data)))
                  .samples,
              want);
}

TEST(WavRead, RefusedHeaders) {
    const Bytes data = Bytes().tag("data").le32(2).le16(0);
    struct Case {
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases = {
        {Bytes().tag("RIFX").le32(4).tag("WAVE"), "Sorry, not a RIFF file"},
        {Bytes().tag("RIFF").le32(4).tag("AVI "), "Sorry, not a WAVE file"},
        {Bytes().tag("RIF"), "Sorry, not a RIFF file"},
        {riff(""), "Sorry, missing fmt spec"},
        {riff(Bytes().tag("JUNK").le32(2).tag("ab")), "Sorry, missing fmt spec"},
        // A hostile chunk length is skipped only as far as the file goes.
        {riff(Bytes().tag("JUNK").le32(0x7FFFFFF0).raw(fmt_chunk(1, 1, 8000, 8)).raw(data)),
         "Sorry, missing fmt spec"},
        {riff(Bytes().raw(fmt_chunk(1, 1, 8000, 8)).tag("LIST").le32(4).tag("INFO")),
         "Sorry, missing data portion"},
        {riff(Bytes().raw(fmt_chunk(1, 1, 8000, 8)).tag("LIST").le32(0x7FFFFFF0).raw(data)),
         "Sorry, missing data portion"},
        {riff(Bytes().raw(fmt_chunk(1, 1, 8000, 12)).raw(data)), "Sorry, don't understand size"},
        {riff(Bytes().raw(fmt_chunk(1, 1, 8000, 20)).raw(data)), "Sorry, don't understand size"},
        // A format chunk claiming 2 GiB: its skip ends at the end of the file.
        {riff(Bytes()
                  .tag("fmt ")
                  .le32(0x7FFFFFFF)
                  .le16(1)
                  .le16(1)
                  .le32(8000)
                  .le32(8000)
                  .le16(1)
                  .le16(8)
                  .raw(data)),
         "Sorry, missing data portion"},
    };
    const std::vector<std::pair<uint16_t, std::string>> tags = {
        {0, "Sorry, this WAV file is in Microsoft Official Unknown format."},
        {2, "Sorry, this WAV file is in Microsoft ADPCM format with 16 bits per sample; only 4 "
            "can be read."},
        {0x11, "Sorry, this WAV file is in IMA ADPCM format with 16 bits per sample; only 4 can "
               "be read."},
        // Float, A-law and u-law at a size they do not come in.
        {3, "Sorry, don't understand size"},
        {6, "Sorry, don't understand size"},
        {7, "Sorry, don't understand size"},
        {0x10, "Sorry, this WAV file is in OKI ADPCM format."},
        {0x15, "Sorry, this WAV file is in Digistd format."},
        {0x16, "Sorry, this WAV file is in Digifix format."},
        {0x101, "Sorry, this WAV file is in IBM U-law format."},
        {0x102, "Sorry, this WAV file is in IBM A-law format."},
        {0x103, "Sorry, this WAV file is in IBM ADPCM format."},
        // The registered tags are named; others are given in hex.
        {4, "Sorry, this WAV file is in VSELP format."},
        {0x22, "Sorry, this WAV file is in DSP Group TrueSpeech format."},
        {0x31, "Sorry, this WAV file is in GSM 6.10 format."},
        {0x40, "Sorry, this WAV file is in G.721 ADPCM format."},
        {0x45, "Sorry, this WAV file is in G.726 ADPCM format."},
        {0x50, "Sorry, this WAV file is in MPEG format."},
        {0x55, "Sorry, this WAV file is in MPEG layer 3 format."},
        {0x64, "Sorry, this WAV file is in G.726 ADPCM format."},
        {0x65, "Sorry, this WAV file is in G.722 ADPCM format."},
        {0xFF, "Sorry, this WAV file is in AAC format."},
        {0x160, "Sorry, this WAV file is in Windows Media Audio 1 format."},
        {0x161, "Sorry, this WAV file is in Windows Media Audio 2 format."},
        {0x28F, "Sorry, this WAV file is in G.722 ADPCM format."},
        {0x1610, "Sorry, this WAV file is in HE-AAC format."},
        {0x2000, "Sorry, this WAV file is in AC-3 format."},
        {0x2001, "Sorry, this WAV file is in DTS format."},
        {0x566F, "Sorry, this WAV file is in Vorbis format."},
        {0xA109, "Sorry, this WAV file is in Speex format."},
        {0xF1AC, "Sorry, this WAV file is in FLAC format."},
        {0x1234, "Sorry, don't understand format tag 0x1234"},
        {0xFFFF, "Sorry, don't understand format tag 0xFFFF"},
        {0xFFFE, "Sorry, this WAV file is in extensible format, but its format chunk holds only "
                 "16 bytes of the 40 it needs."},
    };
    for (const auto& [tag, msg] : tags)
        cases.push_back({riff(Bytes().raw(fmt_chunk(tag, 1, 8000, 16)).raw(data)), msg});
    for (const auto& c : cases) EXPECT_EQ(message_of(c.bytes), c.message) << c.message;
}

// The encodings beyond 8 and 16-bit PCM, one small file each: integers
// left-aligned, floats x * 2^31 rounded and held at the limits (NaN 0),
// A-law and u-law as their 16-bit values.
TEST(WavRead, WideFloatAndCompandedSamples) {
    struct Case {
        uint16_t tag;
        uint16_t bits;
        std::string data;
        int16_t size, style;
        std::vector<sample> want;
    };
    const std::vector<Case> cases = {
        {1,
         24,
         Bytes().le16(0x3456).u8(0x12).le16(0).u8(0x80).le16(0xFFFF).u8(0xFF).str(),
         SIZE_24BIT,
         STYLE_SIGNED,
         {0x12345600, INT32_MIN, -256}},
        {1,
         32,
         Bytes().le32(0x12345678).le32(0x80000000).str(),
         SIZE_32BIT,
         STYLE_SIGNED,
         {0x12345678, INT32_MIN}},
        // 0.5, -1, 2 (held), NaN (0)
        {3,
         32,
         Bytes().le32(0x3F000000).le32(0xBF800000).le32(0x40000000).le32(0x7FC00000).str(),
         SIZE_FLOAT32,
         STYLE_SIGNED,
         {0x40000000, INT32_MIN, INT32_MAX, 0}},
        // 0.25, 2^-32 (ties to even: 0), 3 * 2^-32 (2)
        {3,
         64,
         Bytes().le32(0).le32(0x3FD00000).le32(0).le32(0x3DF00000).le32(0).le32(0x3E080000).str(),
         SIZE_FLOAT64,
         STYLE_SIGNED,
         {0x20000000, 0, 2}},
        {6,
         8,
         Bytes().u8(0xD5).u8(0x55).u8(0x2A).str(),
         SIZE_8BIT,
         STYLE_ALAW,
         {8 << 16, -8 << 16, -32256 << 16}},
        {7,
         8,
         Bytes().u8(0xFF).u8(0x80).u8(0x00).str(),
         SIZE_8BIT,
         STYLE_ULAW,
         {0, 32124 << 16, -32124 << 16}},
    };
    for (const auto& c : cases) {
        auto got =
            tst::read_with_library("wav", riff(Bytes()
                                                   .raw(fmt_chunk(c.tag, 1, 8000, c.bits))
                                                   .tag("data")
                                                   .le32(static_cast<uint32_t>(c.data.size()))
                                                   .raw(c.data)));
        EXPECT_EQ(got.spec.size, c.size) << c.tag << " " << c.bits;
        EXPECT_EQ(got.spec.style, c.style) << c.tag << " " << c.bits;
        EXPECT_EQ(got.samples, c.want) << c.tag << " " << c.bits;
    }
}

TEST(WavRead, SwapOptionStaysInForce) {
    tst::tempdir d;
    tst::write_file(
        d / "in.wav",
        riff(Bytes().raw(fmt_chunk(1, 1, 8000, 16)).tag("data").le32(4).s16le({0x0102, 0x0304})));
    auto r = tst::tep({"-x", d / "in.wav", "-t", "sw", d / "o.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le({0x0201, 0x0403}));
}

TEST(WavRead, StandardInputPipe) {
    std::vector<int16_t> v = tst::test_signal(3000, 2);
    std::string f = riff(Bytes()
                             .tag("JUNK")
                             .le32(1001)
                             .fill(1001, 'j')
                             .raw(fmt_chunk(1, 2, 22050, 16))
                             .tag("data")
                             .le32(static_cast<uint32_t>(2 * v.size()))
                             .s16le(v));
    tst::tempdir d;
    auto r = tst::tep({"-t", "wav", "-", "-t", "sw", d / "o.raw"}, f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));
}

// ------------------------------------------------ independent implementations

// Reads a WAV file with libsndfile; returns "rate channels subtype" on the
// first line and the samples as 16-bit little-endian bytes after it.
struct sf_view {
    std::string info;
    std::string data;
};
sf_view read_with_libsndfile(const std::string& path) {
    auto r = tst::python("import soundfile as sf, sys\n"
                         "d, rate = sf.read('" +
                         path +
                         "', dtype='int16', always_2d=True)\n"
                         "i = sf.info('" +
                         path +
                         "')\n"
                         "sys.stdout.write('%d %d %s\\n' % (rate, d.shape[1], i.subtype))\n"
                         "sys.stdout.flush()\n"
                         "sys.stdout.buffer.write(d.astype('<i2').tobytes())\n");
    EXPECT_EQ(r.status, 0) << r.err;
    size_t nl = r.out.find('\n');
    if (nl == std::string::npos) return {r.out, ""};
    return {r.out.substr(0, nl), r.out.substr(nl + 1)};
}

TEST(WavInterop, LibsndfileReadsWhatWeWrite) {
    tst::tempdir d;
    struct Case {
        int channels;
        bool eight;
        int rate;
        std::string subtype;
    };
    for (const Case& c : {Case{1, false, 8000, "PCM_16"}, Case{2, false, 44100, "PCM_16"},
                          Case{1, true, 11025, "PCM_U8"}, Case{2, true, 22050, "PCM_U8"}}) {
        std::vector<int16_t> v = tst::test_signal(2500, c.channels, 7);
        tst::write_file(d / "in.raw", tst::s16le(v));
        std::string rate = std::to_string(c.rate), ch = std::to_string(c.channels);
        std::vector<std::string> args{"-r", rate, "-c", ch, "-w", "-s", d / "in.raw"};
        if (c.eight) args.push_back("-b");
        args.push_back(d / "out.wav");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;

        // 8-bit output keeps the upper 8 bits; libsndfile widens them back.
        std::vector<int16_t> want = v;
        if (c.eight)
            for (auto& x : want) x = static_cast<int16_t>((x >> 8) * 256);
        sf_view got = read_with_libsndfile(d / "out.wav");
        EXPECT_EQ(got.info, rate + " " + ch + " " + c.subtype);
        EXPECT_EQ(got.data, tst::s16le(want)) << got.info;
    }
}

TEST(WavInterop, WeReadWhatLibsndfileWrites) {
    tst::tempdir d;
    for (const char* subtype : {"PCM_16", "PCM_U8"})
        for (int channels : {1, 2}) {
            std::vector<int16_t> v = tst::test_signal(3001, channels, 3);
            bool eight = std::string(subtype) == "PCM_U8";
            if (eight)
                for (auto& x : v) x = static_cast<int16_t>((x >> 8) * 256);
            auto r =
                tst::python("import soundfile as sf, numpy as np, sys\n"
                            "v = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2')\n"
                            "sf.write('" +
                                d / "lib.wav" + "', v.reshape(-1, " + std::to_string(channels) +
                                "), 16000, subtype='" + subtype + "', format='WAV')\n",
                            tst::s16le(v));
            ASSERT_EQ(r.status, 0) << r.err;
            r = tst::tep({"-V", d / "lib.wav", "-t", "sw", d / "o.raw"});
            ASSERT_EQ(r.status, 0) << r.err;
            std::string want_in = std::string("Input file: using sample rate 16000\n\tsize ") +
                                  (eight ? "bytes, style unsigned, "
                                         : "shorts, style signed "
                                           "(2's complement), ") +
                                  std::to_string(channels) +
                                  (channels > 1 ? " channels\n" : " channel\n");
            EXPECT_TRUE(r.err.starts_with(want_in)) << r.err;
            EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v)) << subtype << channels;
        }
}

TEST(WavInterop, WeReadWhatFfmpegWrites) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(2000, 2, 5);
    tst::write_file(d / "in.raw", tst::s16le(v));
    // Bit-exact mode leaves out the LIST chunk that ffmpeg otherwise puts
    // between "fmt " and "data".
    auto r = tst::run({"ffmpeg", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "32000", "-ac",
                       "2", "-i", d / "in.raw", "-c:a", "pcm_s16le", "-fflags", "+bitexact",
                       "-flags:a", "+bitexact", d / "ff.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({"-V", d / "ff.wav", "-t", "sw", d / "o.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("Input file: using sample rate 32000\n\tsize shorts, style "
                                  "signed (2's complement), 2 channels\n"))
        << r.err;
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));

    // And ffmpeg reads ours back to the same samples.
    r = tst::tep({"-r", "32000", "-c", "2", "-w", "-s", d / "in.raw", d / "ours.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::run({"ffmpeg", "-loglevel", "error", "-i", d / "ours.wav", "-f", "s16le", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tst::s16le(v));
}

TEST(WavInterop, WavToWavIsByteExact) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(1500, 2, 9);
    auto r = tst::python("import soundfile as sf, numpy as np, sys\n"
                         "v = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2')\n"
                         "sf.write('" +
                             d / "lib.wav" +
                             "', v.reshape(-1, 2), 48000, subtype='PCM_16', format='WAV')\n",
                         tst::s16le(v));
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({d / "lib.wav", d / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.wav"),
              header(2, 48000, 16, static_cast<uint32_t>(2 * v.size())) + tst::s16le(v));
}

// Files as today's tools write them: ffmpeg's default output (a LIST chunk
// between "fmt " and "data", here with metadata), ffmpeg's six channels
// (WAVE_FORMAT_EXTENSIBLE), libsndfile with tags (a LIST chunk after the
// data) and libsndfile's WAVEX.  tep reads each to the samples the tool
// itself decodes.
TEST(WavInterop, WeReadTodaysToolFiles) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(1200, 6, 11);
    tst::write_file(d / "in6.raw", tst::s16le(v));
    std::vector<int16_t> st(v.begin(), v.begin() + 2400);
    tst::write_file(d / "in2.raw", tst::s16le(st));
    auto ff = [&](const std::string& ch, const std::string& in, const std::string& out,
                  std::vector<std::string> extra) {
        std::vector<std::string> a = {"ffmpeg", "-loglevel", "error", "-y", "-f", "s16le",
                                      "-ar",    "48000",     "-ac",   ch,   "-i", in};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(out);
        auto r = tst::run(a);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    ff("2", d / "in2.raw", d / "ff.wav", {});
    ff("2", d / "in2.raw", d / "ffmeta.wav", {"-metadata", "title=odd", "-metadata", "artist=x y"});
    ff("6", d / "in6.raw", d / "ff6.wav", {});
    auto py = tst::python("import soundfile as sf, numpy as np\n"
                          "v = np.fromfile('" +
                          d / "in2.raw" +
                          "', dtype='<i2').reshape(-1, 2)\n"
                          "f = sf.SoundFile('" +
                          d / "sf.wav" +
                          "', 'w', 22050, 2, 'PCM_16', format='WAV')\n"
                          "f.title = 'abc'\n"
                          "f.comment = 'a comment'\n"
                          "f.write(v)\n"
                          "f.close()\n"
                          "sf.write('" +
                          d / "sfx.wav" + "', v, 44100, subtype='PCM_16', format='WAVEX')\n");
    ASSERT_EQ(py.status, 0) << py.err;

    const std::string ffwav = tst::read_file(d / "ff.wav");
    EXPECT_EQ(ffwav.find("LIST"), 36u); // right after the format chunk
    EXPECT_EQ(tst::read_file(d / "ff6.wav").substr(20, 2), "\xFE\xFF");
    EXPECT_EQ(tst::read_file(d / "sfx.wav").substr(20, 2), "\xFE\xFF");
    EXPECT_NE(tst::read_file(d / "sf.wav").find("LIST"), std::string::npos);

    struct Case {
        std::string file;
        bool ffmpeg;
        std::string info;
    };
    for (const Case& c : {Case{"ff.wav", true, "48000 rate, 2 channels"},
                          Case{"ffmeta.wav", true, "48000 rate, 2 channels"},
                          Case{"ff6.wav", true, "48000 rate, 6 channels"},
                          Case{"sf.wav", false, "22050 rate, 2 channels"},
                          Case{"sfx.wav", false, "44100 rate, 2 channels"}}) {
        auto r = tst::tep({d / c.file, "-t", "sw", d / "o.raw"});
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<int16_t> want;
        if (c.ffmpeg) {
            auto dec =
                tst::run({"ffmpeg", "-loglevel", "error", "-i", d / c.file, "-f", "s16le", "-"});
            ASSERT_EQ(dec.status, 0) << dec.err;
            want = tst::from_s16le(dec.out);
        } else {
            auto sf = tst::read_with_soundfile(d / c.file);
            ASSERT_EQ(sf.run.status, 0) << sf.run.err;
            want = sf.values;
        }
        EXPECT_EQ(want, c.file == "ff6.wav" ? v : st) << c.file;
        EXPECT_TRUE(tst::from_s16le(tst::read_file(d / "o.raw")) == want) << c.file;
    }
}

// The lengths at the exact boundary of their 32-bit fields, in-process:
// the last count whose RIFF length (36 + data + pad, 60 + ... for the
// extensible header) still fits, and the first that is written as unknown,
// for each sample size.
TEST(WavWrite, LengthBoundaries) {
    struct {
        int16_t size;
        uint64_t last; // the largest count that is stated
        uint32_t head; // the header bytes the RIFF length counts
    } cases[] = {{SIZE_8BIT, 0xFFFFFFDA, 36},
                 {SIZE_16BIT, 0x7FFFFFED, 36},
                 {SIZE_24BIT, 0x55555540, 60},
                 {SIZE_32BIT, 0x3FFFFFF0, 60}};
    for (const auto& c : cases) {
        audiostream ft;
        ft.rate = 8000;
        ft.channels = 1;
        ft.size = c.size;
        const uint64_t bytes = c.last * static_cast<uint64_t>(c.size);
        const size_t at_data = c.head + 4;
        count_header at = wav_header(ft, c.last);
        EXPECT_FALSE(at.saturated) << c.size;
        const std::string head = tst::header_bytes(at);
        EXPECT_EQ(head.substr(4, 4),
                  Bytes().le32(static_cast<uint32_t>(c.head + bytes + (bytes & 1))).str());
        EXPECT_EQ(head.substr(at_data, 4), Bytes().le32(static_cast<uint32_t>(bytes)).str());
        count_header past = wav_header(ft, c.last + 1);
        EXPECT_TRUE(past.saturated) << c.size;
        const std::string p = tst::header_bytes(past);
        EXPECT_EQ(p.substr(4, 4), "\xFF\xFF\xFF\xFF");
        EXPECT_EQ(p.substr(at_data, 4), "\xFF\xFF\xFF\xFF");
        EXPECT_EQ(p.substr(8, at_data - 8), head.substr(8, at_data - 8));
    }
}

// A write that fails at the end (the last buffer goes out before the header
// is rewritten; here the file-size limit) is the usual write error, naming
// its reason, not a failed rewind; nothing is left.
TEST(WavWrite, FullDiskAtTheEndIsAWriteError) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(12000)));
    for (const char* out : {"o.wav", "o.aiff", "o.aifc"}) {
        auto r = tst::tep_with_small_file_limit({"-r", "8000", d / "in.sw", d / out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_EQ(r.err, "Error writing sample file: File too large\n") << out;
        EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"}) << out;
    }
}

// Past 4 GiB the 32-bit lengths cannot hold the data: they are written as
// 0xFFFFFFFF ("unknown", read to the end of the file), with one warning.
// Needs a file system with sparse files and room for the 4 GiB written.
TEST(WavWrite, LengthsPastFourGiB) {
    tst::tempdir d;
    const uint64_t n = (uint64_t{1} << 32) + 1;
    TST_LARGE_INPUT(d / "big.ub", n);
    auto r = tst::tep({"-r", "8000", d / "big.ub", d / "big.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: the .wav header cannot state the full length of this sound "
                     "(4294967297 samples); its lengths are written as unknown (0xFFFFFFFF)\n");
    EXPECT_EQ(std::filesystem::file_size(d / "big.wav"), 44 + n + 1); // with the pad byte
    std::string want = header(1, 8000, 8, 0xFFFFFFFF);
    want.replace(4, 4, Bytes().le32(0xFFFFFFFF).str());
    std::ifstream f(d / "big.wav", std::ios::binary);
    std::string head(44, '\0');
    f.read(head.data(), 44);
    EXPECT_EQ(head, want);
}

// ------------------------------------- ADPCM in WAVE_FORMAT_EXTENSIBLE and
// Microsoft ADPCM's coefficient sets

// The 16 basic bytes of an ADPCM format chunk: 4 bits a sample.
Bytes adpcm_basic(uint16_t tag, uint16_t align) {
    return Bytes().le16(tag).le16(1).le32(8000).le32(8000 * align / 9).le16(align).le16(4);
}

// A mono ADPCM file of blocks of `align` bytes: the format chunk classic
// (cbSize, then the ADPCM fields `fields`) or WAVE_FORMAT_EXTENSIBLE as
// ffmpeg writes it (cbSize 22 + the ADPCM fields, valid bits 4, speaker
// mask front centre, the sub-format GUID, then the ADPCM fields).
std::string adpcm_file(bool extensible, uint16_t tag, uint16_t align, const Bytes& fields,
                       const Bytes& blocks) {
    Bytes fmt;
    if (extensible)
        fmt.raw(adpcm_basic(0xFFFE, align))
            .le16(static_cast<uint16_t>(22 + fields.size()))
            .le16(4)
            .le32(4)
            .raw(ks_guid(tag));
    else
        fmt.raw(adpcm_basic(tag, align)).le16(static_cast<uint16_t>(fields.size()));
    fmt.raw(fields);
    return riff(Bytes().raw(tst::riff_chunk("fmt ", fmt)).raw(tst::riff_chunk("data", blocks)));
}

// Microsoft ADPCM's fields: samples per block, the number of sets, the sets;
// set 1 is (512, -256), which continues a straight line, and any others are
// zero.
Bytes ms_fields(uint16_t frames, size_t sets, size_t listed) {
    Bytes b;
    b.le16(frames).le16(static_cast<uint16_t>(sets));
    for (size_t i = 0; i < listed; i++)
        if (i == 1)
            b.le16(512).le16(static_cast<uint16_t>(-256));
        else
            b.le32(0);
    return b;
}

// One block of 8 bytes (4 frames): set 1, delta 16, the two first samples
// 1000 and 500 (written second and first), then two codes of 0, which add
// nothing to the prediction: 500, 1000, 1500, 2000.
const Bytes MS_BLOCK = Bytes().u8(1).le16(16).le16(1000).le16(500).u8(0x00);
const std::vector<sample> MS_SAMPLES = tst::widen16({500, 1000, 1500, 2000});

// One IMA block of 8 bytes (9 frames): predictor 0, step index 0, then
// eight codes 7, each adding 1 + 1/2 + 1/4 + 1/8 of its step and moving
// the step index up by 8: the recommended practice's sums.
const Bytes IMA_BLOCK = Bytes().le16(0).u8(0).u8(0).u8(0x77).u8(0x77).u8(0x77).u8(0x77);
const std::vector<sample> IMA_SAMPLES = tst::widen16({0, 11, 41, 104, 240, 533, 1164, 2521, 5431});

// ADPCM wrapped in WAVE_FORMAT_EXTENSIBLE reads as the classic tags do,
// its fields (samples per block, coefficient sets) after the GUID.
TEST(WavRead, ExtensibleAdpcm) {
    for (bool extensible : {false, true}) {
        SCOPED_TRACE(extensible);
        auto ima = tst::read_with_library(
            "wav", adpcm_file(extensible, 0x11, 8, Bytes().le16(9), IMA_BLOCK));
        EXPECT_EQ(ima.spec.size, SIZE_16BIT);
        EXPECT_EQ(ima.spec.style, STYLE_SIGNED);
        EXPECT_EQ(ima.samples, IMA_SAMPLES);
        auto ms = tst::read_with_library(
            "wav", adpcm_file(extensible, 2, 8, ms_fields(4, 2, 2), MS_BLOCK));
        EXPECT_EQ(ms.samples, MS_SAMPLES);
    }
}

// Microsoft ADPCM lists up to 65535 coefficient sets: as many as the
// format chunk holds are read, however many (the file bounds the chunk);
// a count beyond what the chunk holds is refused as such, a file that ends
// inside the sets as cut short.
TEST(WavRead, MsAdpcmCoefficientSets) {
    for (bool extensible : {false, true})
        for (size_t sets : {size_t{1019}, size_t{2000}, size_t{65535}}) {
            SCOPED_TRACE(sets);
            auto got = tst::read_with_library(
                "wav", adpcm_file(extensible, 2, 8, ms_fields(4, sets, sets), MS_BLOCK));
            EXPECT_EQ(got.samples, MS_SAMPLES);
        }
    EXPECT_EQ(message_of(adpcm_file(false, 2, 8, ms_fields(4, 2000, 1000), MS_BLOCK)),
              "Sorry, this WAV file's Microsoft ADPCM format chunk lists 2000 coefficient sets, "
              "but its 4022 bytes hold only 1000.");
    EXPECT_EQ(message_of(adpcm_file(true, 2, 8, ms_fields(4, 7, 6), MS_BLOCK)),
              "Sorry, this WAV file's Microsoft ADPCM format chunk lists 7 coefficient sets, but "
              "its 68 bytes hold only 6.");
    // The chunk claims the sets, the file ends inside them.
    std::string cut = adpcm_file(false, 2, 8, ms_fields(4, 2000, 2000), MS_BLOCK);
    cut.resize(12 + 8 + 22 + 4 * 1500);
    EXPECT_EQ(message_of(cut), "Sorry, unexpected end of file in the WAV header");
    // An extensible format chunk too long to be believed is named by its length.
    EXPECT_EQ(
        message_of(riff(
            Bytes().tag("fmt ").le32(0x80000000).raw(adpcm_basic(0xFFFE, 8)).tag("data").le32(0))),
        "Sorry, this WAV file is in extensible format with a format chunk of 2147483648 "
        "bytes.");
}

} // namespace
