// Sony Wave64: exact headers, malformed inputs, and round trips through
// libsndfile and ffmpeg in every coding both sides handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using tst::Bytes;

const std::string GUID_TAIL("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
const std::string RIFF("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
const std::string WAVE = "wave" + GUID_TAIL;
const std::string FMT = "fmt " + GUID_TAIL;
const std::string FACT = "fact" + GUID_TAIL;
const std::string DATA = "data" + GUID_TAIL;
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its two tag bytes.
const std::string KS_TAIL("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);

Bytes& le64(Bytes& b, uint64_t v) {
    return b.le32(static_cast<uint32_t>(v)).le32(static_cast<uint32_t>(v >> 32));
}

// A chunk: its GUID, the size counting the 24 header bytes, the body and
// its pad to 8.
std::string chunk(const std::string& guid, const std::string& body) {
    Bytes b;
    b.raw(guid);
    le64(b, 24 + body.size()).raw(body).zeros((8 - body.size() % 8) % 8);
    return b;
}

// A file of these chunks, its size field right.
std::string w64(const std::string& chunks) {
    Bytes b;
    b.raw(RIFF);
    return le64(b, 40 + chunks.size()).raw(WAVE).raw(chunks);
}

std::string fmt16(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return chunk(
        FMT, Bytes().le16(tag).le16(channels).le32(rate).le32(rate * align).le16(align).le16(bits));
}

std::string message_of(const std::string& bytes) {
    return tst::read_failure("w64", bytes);
}

// A file as libsndfile reads it, as 16-bit values: read as floats and
// scaled back (from a float file libsndfile gives integers unscaled).
tst::soundfile_read read_scaled(const std::string& path) {
    tst::soundfile_read r;
    r.run = tst::python("import soundfile as sf, numpy as np, sys\n"
                        "x, r = sf.read('" +
                        path +
                        "')\n"
                        "print(r, x.shape)\n"
                        "sys.stdout.flush()\n"
                        "sys.stdout.buffer.write(np.round(x * 32768).astype('<i2').tobytes())\n");
    const size_t nl = r.run.out.find('\n');
    if (nl == std::string::npos) return r;
    r.head = r.run.out.substr(0, nl);
    r.values = tst::from_s16le(r.run.out.substr(nl + 1));
    return r;
}

// ---------------------------------------------------------------- writing

// Every byte of three files: 16-bit stereo, 8-bit mono (unsigned, a count
// that is no multiple of 8: the data is the last chunk and gets no pad),
// float (format tag 3, as libsndfile writes it, and a fact chunk with the
// 64-bit frame count).
TEST(W64Write, ExactFiles) {
    tst::tempdir d;
    const std::vector<int16_t> v = {0x0102, -2, 0x7F00, -32768, 3, 0x4000};
    tst::write_file(d / "in.sw", tst::s16le(v));
    struct row {
        std::vector<std::string> input, output;
        std::string expect;
    } rows[] = {
        {{"-c", "2"},
         {},
         w64(fmt16(1, 2, 8000, 16) + DATA + Bytes().le32(24 + 12).le32(0).s16le(v).str())},
        {{"-c", "1"},
         {"-b"},
         w64(fmt16(1, 1, 8000, 8) + DATA +
             Bytes().le32(24 + 6).le32(0).raw(std::string("\x81\x7f\xff\x00\x80\xc0", 6)).str())},
        {{"-c", "3"},
         {"-f"},
         w64(fmt16(3, 3, 8000, 32) + chunk(FACT, Bytes().le32(2).le32(0)) + DATA +
             Bytes().le32(24 + 24).le32(0).str() +
             Bytes()
                 .le32(0x3C010000)
                 .le32(0xB8800000)
                 .le32(0x3F7E0000)
                 .le32(0xBF800000)
                 .le32(0x38C00000)
                 .le32(0x3F000000)
                 .str())},
    };
    for (const row& w : rows) {
        std::vector<std::string> args{"-t", "sw", "-r", "8000"};
        args.insert(args.end(), w.input.begin(), w.input.end());
        args.push_back(d / "in.sw");
        args.insert(args.end(), w.output.begin(), w.output.end());
        args.push_back(d / "o.w64");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tst::read_file(d / "o.w64"), w.expect) << w.input.back();
    }
}

// To a pipe the sizes cannot be put right at the end: the file and data
// sizes say all ones from the start (libsndfile reads such a file; ffmpeg
// refuses any data size it cannot reach, its own 2^63 - 1 included).
TEST(W64Write, PipeOutputHasUnknownSizes) {
    const std::vector<int16_t> v = {1, -1, 2};
    auto r = tst::tep({"-t", "sw", "-r", "8000", "-", "-t", "w64", "-"}, tst::s16le(v));
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes want;
    want.raw(RIFF);
    le64(want, UINT64_MAX).raw(WAVE).raw(fmt16(1, 1, 8000, 16)).raw(DATA);
    le64(want, UINT64_MAX).s16le(v);
    EXPECT_EQ(r.out, want.str());
}

// ---------------------------------------------------------------- reading

// Chunks before and between "fmt " and "data" are skipped with their pads;
// a data size of all ones, or ffmpeg's 2^63 - 1, reads to the end.
TEST(W64Read, ChunkWalkAndDataSizes) {
    const std::vector<int16_t> v = {5, -6, 7, -8, 9};
    const std::string levl = chunk("levl" + GUID_TAIL, "abcde");
    const std::string body = tst::s16le(v);
    struct row {
        const char* name;
        std::string bytes;
        std::vector<int16_t> expect;
    } rows[] = {
        {"plain", w64(fmt16(1, 1, 8000, 16) + chunk(DATA, body)), v},
        {"skipped", w64(levl + fmt16(1, 1, 8000, 16) + levl + chunk(DATA, body) + levl), v},
        // A size that stops inside a sample: the whole samples only.
        {"odd size",
         w64(fmt16(1, 1, 8000, 16) + DATA + Bytes().le32(24 + 7).le32(0).raw(body).str()),
         {5, -6, 7}},
        {"all ones",
         w64(fmt16(1, 1, 8000, 16) + DATA + Bytes().le32(~0u).le32(~0u).raw(body).str()), v},
        {"2^63-1",
         w64(fmt16(1, 1, 8000, 16) + DATA + Bytes().le32(~0u).le32(0x7FFFFFFF).raw(body).str()), v},
    };
    for (const row& w : rows) {
        tst::decoded got = tst::read_with_library("w64", w.bytes);
        EXPECT_EQ(got.samples, tst::widen16(w.expect)) << w.name;
        EXPECT_EQ(got.spec.rate, 8000) << w.name;
        EXPECT_EQ(got.spec.channels, 1) << w.name;
    }
}

// A file that ends before its data size: every sample it has, exit 0, and
// one warning naming the frames promised and read; -V adds the old report.
TEST(W64Read, ShortDataWarnsOnce) {
    tst::tempdir d;
    const std::vector<int16_t> v = tst::test_signal(301, 2, 5);
    tst::write_file(d / "short.w64", w64(fmt16(1, 2, 8000, 16) + DATA +
                                         Bytes().le32(24 + 4000).le32(0).s16le(v).u8(0x55).str()));
    const std::string warning = tst::premature_end(d / "short.w64", 1000, 301);
    auto r = tst::tep({d / "short.w64", "-t", "sw", d / "o.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));
    r = tst::tep({"-V", d / "short.w64", "-t", "sw", d / "o.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(warning + "Premature EOF on .w64 input file\n"), std::string::npos)
        << r.err;
}

// A header cut at every byte says so; the file ending between chunks lacks
// the chunk that was looked for.
TEST(W64Read, CutHeaders) {
    const std::string cut = "Sorry, unexpected end of file in the Wave64 header";
    const std::string whole = w64(fmt16(1, 1, 8000, 16) + chunk(DATA, tst::s16le({1, 2, 3, 4})));
    ASSERT_EQ(whole.size(), 112u);
    for (size_t n = 0; n < 104; n++) {
        std::string want = cut;
        if (n < 16)
            want = "Sorry, not a Wave64 file";
        else if (n == 40)
            want = "Sorry, missing fmt spec";
        else if (n == 80)
            want = "Sorry, missing data portion";
        EXPECT_EQ(message_of(whole.substr(0, n)), want) << "cut at " << n;
    }
    // The extension of WAVE_FORMAT_EXTENSIBLE is header too.
    const std::string ext = w64(chunk(FMT, Bytes()
                                               .le16(0xFFFE)
                                               .le16(1)
                                               .le32(8000)
                                               .le32(16000)
                                               .le16(2)
                                               .le16(16)
                                               .le16(22)
                                               .le16(16)
                                               .le32(4)
                                               .le16(1)
                                               .raw(KS_TAIL)));
    for (size_t n : {80, 90, 103}) EXPECT_EQ(message_of(ext.substr(0, n)), cut) << n;
    EXPECT_EQ(message_of(ext), "Sorry, missing data portion");
    // Through the program: exit 2, the message alone, no output left.
    tst::expect_input_refused("cut.w64", whole.substr(0, 70), "o.wav", cut);
}

TEST(W64Read, RefusedHeaders) {
    const std::string data = chunk(DATA, "\1\2");
    struct row {
        std::string bytes;
        const char* message;
    } rows[] = {
        {std::string(40, 'x'), "Sorry, not a Wave64 file"},
        {RIFF + std::string(8, 0) + "WAVE" + GUID_TAIL, "Sorry, not a Wave64 file"},
        {w64(FMT + Bytes().le32(23).le32(0).str()),
         "Sorry, a chunk of this Wave64 file states a size below its own header"},
        {w64(chunk(FMT, Bytes().le16(1).le16(1).le32(8000).le32(16000).le16(2)) + data),
         "Sorry, this Wave64 file's format chunk holds 14 bytes of the 16 it needs"},
        {w64(fmt16(0x55, 1, 8000, 16) + data),
         "Sorry, this Wave64 file is in MPEG layer 3 format."},
        {w64(fmt16(0x1234, 1, 8000, 16) + data), "Sorry, don't understand format tag 0x1234"},
        {w64(fmt16(1, 1, 8000, 12) + data), "Sorry, don't understand size"},
        {w64(fmt16(0x11, 1, 8000, 8) + data),
         "Sorry, this Wave64 file is in IMA ADPCM format with 8 bits per sample; only 4 can be "
         "read."},
        {w64(fmt16(1, 1, 8000, 16)), "Sorry, missing data portion"},
    };
    for (const row& w : rows) EXPECT_EQ(message_of(w.bytes), w.message);
}

// An IMA ADPCM file's 64-bit fact count trims the padding off the last
// block; a 32-bit count is taken too.
TEST(W64Read, FactCountTrimsTheLastBlock) {
    // One mono block of 8 bytes: a 4-byte header (first sample 100, step
    // index 0) and 8 codes of 0, which each keep the sample: 9 frames.
    const std::string fmt = chunk(
        FMT, Bytes().le16(0x11).le16(1).le32(8000).le32(4000).le16(8).le16(4).le16(2).le16(9));
    const std::string block = Bytes().le16(100).u8(0).u8(0).zeros(4);
    for (uint32_t fact_bytes : {8u, 4u}) {
        Bytes fact;
        fact.le32(6);
        if (fact_bytes == 8) fact.le32(0);
        tst::decoded got =
            tst::read_with_library("w64", w64(fmt + chunk(FACT, fact) + chunk(DATA, block)));
        EXPECT_EQ(got.samples, tst::widen16({100, 100, 100, 100, 100, 100})) << fact_bytes;
    }
    tst::decoded got = tst::read_with_library("w64", w64(fmt + chunk(DATA, block)));
    EXPECT_EQ(got.samples.size(), 9u);
}

// ---------------------------------------------------------- with the tools

// The codings both tools write: tep reads each file to the samples the
// tools decode it to.  tep's IMA ADPCM follows libsndfile's arithmetic,
// so ffmpeg's IMA file is checked against libsndfile's decode of it.
TEST(W64Interop, WeReadFfmpegAndLibsndfileFiles) {
    tst::tempdir d;
    // ffmpeg counts its pad to 8 bytes in the data size (every reader gives
    // the pad as samples), so the frames fill whole 8-byte runs in every size.
    const std::vector<int16_t> v = tst::test_signal(3000, 2, 11);
    tst::write_file(d / "in.raw", tst::s16le(v));
    std::string script = "import numpy as np, soundfile as sf\n"
                         "x = np.fromfile('" +
                         d / "in.raw" + "', dtype='<i2').reshape(-1, 2)\n";
    std::vector<std::string> names;
    for (const char* sub : {"PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW",
                            "ALAW", "IMA_ADPCM", "MS_ADPCM"}) {
        const std::string n = std::string("sf_") + sub;
        // Floats from the 16-bit values scaled to full scale (1.0).
        const bool fl = n == "sf_FLOAT" || n == "sf_DOUBLE";
        script += "sf.write('" + d / (n + ".w64") + "', " + (fl ? "x / 32768.0" : "x") +
                  ", 16000, format='W64', subtype='" + sub + "')\n";
        names.push_back(n);
    }
    for (const char* codec : {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le",
                              "pcm_f64le", "pcm_mulaw", "pcm_alaw", "adpcm_ima_wav", "adpcm_ms"}) {
        const std::string n = std::string("ff_") + codec;
        auto r = tst::run({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "2",
                           "-i", d / "in.raw", "-c:a", codec, "-f", "w64", d / (n + ".w64")});
        ASSERT_EQ(r.status, 0) << codec << r.err;
        names.push_back(n);
    }
    // Read as floats (libsndfile gives integers from a float file
    // unscaled) and scaled back to 16 bits.
    for (const std::string& n : names)
        script += "try:\n    y, rate = sf.read('" + d / (n + ".w64") + "')\n" +
                  "    np.round(y * 32768).astype('<i2').tofile('" + d / (n + ".sf") + "')\n" +
                  "except sf.LibsndfileError:\n    pass\n";
    auto r = tst::python(script);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        r = tst::tep({d / (n + ".w64"), "-t", "sw", d / (n + ".tep")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string ours = tst::read_file(d / (n + ".tep"));
        // libsndfile takes ffmpeg's WAVE_FORMAT_EXTENSIBLE float for
        // integers, and refuses it at 64 bits.  tep's Microsoft ADPCM
        // follows ffmpeg's arithmetic, not libsndfile's.
        const bool ms = n.find("MS_ADPCM") != std::string::npos;
        if (n == "ff_pcm_f64le") {
            EXPECT_FALSE(tst::file_exists(d / (n + ".sf")));
        } else if (n != "ff_pcm_f32le" && !ms) {
            EXPECT_EQ(ours, tst::read_file(d / (n + ".sf")));
        }
        const bool lossless = n.starts_with("sf_PCM") || n == "sf_FLOAT" || n == "sf_DOUBLE" ||
                              n.starts_with("ff_pcm_s") || n.starts_with("ff_pcm_f") ||
                              n == "ff_pcm_u8";
        if (lossless) {
            EXPECT_EQ(ours.size(), v.size() * 2);
            if (n.find("U8") == std::string::npos && n.find("u8") == std::string::npos) {
                EXPECT_EQ(ours, tst::s16le(v));
            }
        }
        // tep's IMA ADPCM follows libsndfile's arithmetic, not ffmpeg's.
        if (n.find("ima") != std::string::npos || n.find("IMA") != std::string::npos) continue;
        r = tst::run({"ffmpeg", "-v", "error", "-i", d / (n + ".w64"), "-f", "s16le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ours, r.out);
    }
}

// What tep writes, in every size it writes, both tools read to the same
// samples; libsndfile also reads what went to a pipe.
TEST(W64Interop, FfmpegAndLibsndfileReadWhatWeWrite) {
    tst::tempdir d;
    const std::vector<int16_t> v = tst::test_signal(2001, 2, 13);
    tst::write_file(d / "in.raw", tst::s16le(v));
    std::vector<int16_t> v8 = v;
    for (auto& x : v8) x = static_cast<int16_t>((x >> 8) * 256);
    struct row {
        const char* option;
        const std::vector<int16_t>& expect;
    } rows[] = {{"-b", v8}, {"-w", v}, {"-3", v}, {"-l", v}, {"-f", v}, {"-d", v}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.option);
        auto r =
            tst::tep({"-t", "sw", "-r", "22050", "-c", "2", d / "in.raw", w.option, d / "o.w64"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::run({"ffmpeg", "-v", "error", "-i", d / "o.w64", "-f", "s16le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, tst::s16le(w.expect));
        tst::soundfile_read s = read_scaled(d / "o.w64");
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        EXPECT_EQ(s.head, "22050 (2001, 2)");
        EXPECT_EQ(s.values, w.expect);
    }
    auto r = tst::tep({"-t", "sw", "-r", "22050", "-c", "2", "-", "-t", "w64", "-"}, tst::s16le(v));
    ASSERT_EQ(r.status, 0) << r.err;
    tst::write_file(d / "pipe.w64", r.out);
    tst::soundfile_read s = read_scaled(d / "pipe.w64");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(s.values, v);
}

// ffmpeg's file without a suffix, and on standard input: auto hands it to
// the Wave64 reader.
TEST(W64Interop, FfmpegFileIsDetected) {
    tst::tempdir d;
    const std::vector<int16_t> v = tst::test_signal(800, 1, 3);
    tst::write_file(d / "in.raw", tst::s16le(v));
    auto r = tst::run({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "11025", "-ac", "1", "-i",
                       d / "in.raw", "-c:a", "pcm_s16le", "-f", "w64", d / "take"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({"-V", d / "take", "-t", "sw", d / "o.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        r.err.starts_with("Type AUTO changed to w64\nInput file: using sample rate 11025\n"))
        << r.err;
    EXPECT_EQ(tst::read_file(d / "o.raw"), tst::s16le(v));
    r = tst::tep({"-", "-t", "sw", "-"}, tst::read_file(d / "take"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tst::s16le(v));
}

} // namespace
