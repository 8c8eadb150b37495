// test_wav_hires.cpp - WAV beyond 8 and 16 bits: 24/32-bit PCM and float
// read and written (WAVE_FORMAT_EXTENSIBLE), A-law and u-law, IMA and
// Microsoft ADPCM, RF64, and WAV to a pipe; against files and decodes of
// ffmpeg, libsndfile (python3-soundfile) and libaudiofile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/headers.h"
#include "support.h"
#include "tool_files.h"

namespace {

// Reads `path` with tep as 32-bit signed raw samples.
std::string tep_samples(const std::string& path, const std::string& out) {
    auto r = tst::tep({path, "-t", "raw", "-l", "-s", out});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    // (Floats past full scale are held, with a warning.)
    EXPECT_EQ(r.err.find("Sorry"), std::string::npos) << r.err;
    return tst::read_file(out);
}

// The python prelude: `want(path, name)` stores libsndfile's decode of
// `path` as tep's samples: integers as libsndfile left-aligns them in 32
// bits, floats as x * 2^31 rounded to nearest (ties to even) and held.
const std::string PRELUDE = "import soundfile as sf, numpy as np, sys, os\n"
                            "def want(path, name, is_float):\n"
                            "    if is_float:\n"
                            "        d, _ = sf.read(path, dtype='float64', always_2d=True)\n"
                            "        v = np.clip(np.rint(d * 2.0**31), -2.0**31, 2.0**31 - 1)\n"
                            "        v = v.astype('<i4')\n"
                            "    else:\n"
                            "        v, _ = sf.read(path, dtype='int32', always_2d=True)\n"
                            "    open(name, 'wb').write(v.astype('<i4').tobytes())\n";

// Little-endian fields of a file's bytes.
uint32_t le16_of(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
uint32_t le32_of(const std::string& b, size_t at) {
    return le16_of(b, at) | le16_of(b, at + 2) << 16;
}

} // namespace

// Every 24-bit, 32-bit, float and double WAV file of the three tools, in
// 1, 2 and 6 channels at 44.1, 96 and 192 kHz, read to exactly the samples
// the tool itself decodes: libsndfile's WAV (the plain PCM and float
// format codes) and WAVEX (WAVE_FORMAT_EXTENSIBLE), ffmpeg's (all
// extensible) and libaudiofile's (plain codes).  (Asked for big-endian
// samples, libsndfile writes a RIFX file, which is not WAV as tep reads
// it; libaudiofile writes little-endian WAV whatever the byte order asked.)
TEST(WavHiresTools, ReadsEveryHighResolutionFileOfTheTools) {
    const std::vector<std::string> libsndfile = {"PCM_24", "PCM_32", "FLOAT", "DOUBLE"};
    tst::expect_tep_reads_tool_files(
        tst::concat({
            tst::every_layout("libsndfile", "WAV", libsndfile, {"FILE"}),
            tst::every_layout("libsndfile", "WAVEX", libsndfile, {"FILE"}),
            tst::every_layout("ffmpeg", "wav", {"pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"},
                              {"-"}),
            tst::every_layout("libaudiofile", "wave",
                              {"integer 24 2scomp", "integer 32 2scomp", "float 1.0", "double"},
                              {"little"}),
        }),
        ".wav");
}

// tep writes 24-bit (from a 24-bit input, whose size it keeps), 32-bit
// (-l) and float (-f, -d) as WAVE_FORMAT_EXTENSIBLE, in 1, 2, 3, 6 and 8
// channels at 44.1, 96 and 192 kHz.  It reads each back to the samples of
// its source (24-bit noise of libsndfile, the extremes first), and
// libsndfile, ffmpeg and libaudiofile decode exactly those samples,
// libsndfile naming the subtype.
TEST(WavHiresTools, ToolsReadWhatWeWrite) {
    tst::tempdir d;
    struct option_case {
        const char* opt;
        const char* subtype;
        bool is_float;
    };
    const option_case options[] = {{"", "PCM_24", false},
                                   {"-l", "PCM_32", false},
                                   {"-f", "FLOAT", true},
                                   {"-d", "DOUBLE", true}};
    const int channels[] = {1, 2, 3, 6, 8};
    const int rates[] = {44100, 96000, 192000};
    auto layout = [](int ch, int rate) { return std::to_string(ch) + "_" + std::to_string(rate); };
    std::string py = "import numpy as np, soundfile as sf\n"
                     "rng = np.random.default_rng(3)\n";
    for (int ch : channels)
        for (int rate : rates) {
            const std::string src = d / ("src_" + layout(ch, rate) + ".wav");
            py += "x = rng.integers(-2**23, 2**23, (300, " + std::to_string(ch) +
                  "))\n"
                  "x[0], x[1], x[2] = -2**23, 2**23 - 1, 0\n"
                  "x = (x * 256).astype(np.int32)\n"
                  "sf.write('" +
                  src + "', x, " + std::to_string(rate) +
                  ", 'PCM_24')\n"
                  "x.astype('<i4').tofile('" +
                  src + ".want')\n";
        }
    auto r = tst::python(py);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<tst::tep_file> files;
    for (int ch : channels)
        for (int rate : rates) {
            const std::string src = d / ("src_" + layout(ch, rate) + ".wav");
            const std::string want = tst::read_file(src + ".want");
            ASSERT_EQ(want.size(), 300u * 4 * static_cast<unsigned>(ch));
            EXPECT_EQ(tep_samples(src, d / "s.raw"), want) << src;
            for (const option_case& c : options) {
                const std::string name =
                    std::string("out") + c.opt + "_" + layout(ch, rate) + ".wav";
                SCOPED_TRACE(name);
                std::vector<std::string> args{src};
                if (*c.opt) args.push_back(c.opt);
                args.push_back(d / name);
                r = tst::tep(args);
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string out = tst::read_file(d / name);
                ASSERT_GE(out.size(), 68u);
                EXPECT_EQ(out.substr(20, 2), std::string("\xfe\xff", 2));
                EXPECT_EQ(tep_samples(d / name, d / "o.raw"), want);
                tst::write_file(d / (name + ".want"), want);
                files.push_back({name, c.subtype, ch, rate, c.is_float});
            }
        }
    tst::expect_tools_read_tep_files(d.path(), files);
}

// The extensible header, byte for byte: 6 channels of 24-bit PCM at 48 kHz
// (speaker mask 5.1), and mono float with its fact chunk.
TEST(WavHiresWrite, ExtensibleHeaderBytes) {
    tst::tempdir d;
    // 3 frames of 6 channels of 32-bit input, written as 32-bit.
    tst::write_file(d / "in.raw", std::string(72, '\x01'));
    auto r =
        tst::tep({"-r", "48000", "-c", "6", "-t", "raw", "-l", "-s", d / "in.raw", d / "o.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string guid_tail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    // After the tag and size of each chunk: WAVE_FORMAT_EXTENSIBLE, channels,
    // rate, bytes a second, block align, bits, extension size, valid bits,
    // speaker mask, and the format code that begins the GUID.
    std::string want =
        tst::wav_file(tst::Bytes()
                          .raw(tst::riff_chunk("fmt ", tst::fmt_body(0xFFFE, 6, 48000, 32)
                                                           .le16(22)
                                                           .le16(32)
                                                           .le32(0x3F)
                                                           .le16(1)
                                                           .raw(guid_tail)))
                          .raw(tst::riff_chunk("data", std::string(72, '\x01'))));
    EXPECT_EQ(tst::read_file(d / "o.wav"), want);

    tst::write_file(d / "in.raw", std::string(12, '\x00'));
    r = tst::tep(
        {"-r", "8000", "-c", "1", "-t", "raw", "-l", "-s", d / "in.raw", "-f", d / "f.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    want = tst::wav_file(tst::Bytes()
                             .raw(tst::riff_chunk("fmt ", tst::fmt_body(0xFFFE, 1, 8000, 32)
                                                              .le16(22)
                                                              .le16(32)
                                                              .le32(0x4)
                                                              .le16(3)
                                                              .raw(guid_tail)))
                             .raw(tst::riff_chunk("fact", tst::Bytes().le32(3))) // frames
                             .raw(tst::riff_chunk("data", std::string(12, '\0'))));
    EXPECT_EQ(tst::read_file(d / "f.wav"), want);
}

// WAV to a pipe: the lengths say 0xFFFFFFFF.  ffmpeg and libsndfile read
// the stream whole; libaudiofile's sfinfo does not end on such a stream
// (it is stopped after 5 seconds here), so it is left out.
TEST(WavHiresTools, PipeOutputReadWhole) {
    tst::tempdir d;
    std::string in;
    for (int i = 0; i < 4000; i++) in += static_cast<char>(i * 7);
    tst::write_file(d / "in.raw", in);
    for (const char* size : {"-w", "-l", "-f"}) {
        auto r =
            tst::tep({"-r", "22050", "-c", "2", "-t", "sw", d / "in.raw", size, "-t", "wav", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.substr(4, 4), "\xff\xff\xff\xff");
        EXPECT_EQ(r.out.substr(r.out.find("data") + 4, 4), "\xff\xff\xff\xff");
        tst::write_file(d / "p.wav", r.out);
        r = tst::python(PRELUDE + "d, _ = sf.read('" + d / "p.wav" + "', always_2d=True)\n" +
                        "print(d.shape[0])\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1000\n") << size;
        r = tst::run({"ffmpeg", "-v", "error", "-i", d / "p.wav", "-f", "s16le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, in) << size;
        // And tep reads it back.
        r = tst::tep({d / "p.wav", "-t", "sw", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, in) << size;
    }
}

// A-law and u-law of both tools (mono, stereo, and 6 channels, which
// ffmpeg writes as WAVE_FORMAT_EXTENSIBLE) read as libsndfile decodes them.
TEST(WavHiresTools, ALawAndULaw) {
    tst::tempdir d;
    for (const char* law : {"alaw", "mulaw"})
        for (int ch : {1, 2, 6}) {
            const std::string c = std::to_string(ch);
            const std::string sub = law == std::string("alaw") ? "ALAW" : "ULAW";
            auto r =
                tst::python(PRELUDE + "x = np.sin(np.arange(777 * " + c + ") * 0.05).reshape(-1, " +
                            c + ")\nsf.write('" + d / "sf.wav" + "', x, 8000, '" + sub +
                            "')\n"
                            "x.astype('<f8').tofile('" +
                            d / "src.f64" + "')\n");
            ASSERT_EQ(r.status, 0) << r.err;
            r = tst::run({"ffmpeg", "-v", "error", "-y", "-f", "f64le", "-ar", "8000", "-ac", c,
                          "-i", d / "src.f64", "-c:a", std::string("pcm_") + law, d / "ff.wav"});
            ASSERT_EQ(r.status, 0) << r.err;
            for (const char* f : {"sf.wav", "ff.wav"}) {
                r = tst::python(PRELUDE + "want('" + d / f + "', '" + d / "w" + "', False)\n");
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(tep_samples(d / f, d / "o.raw"), tst::read_file(d / "w"))
                    << law << ch << f;
            }
        }
}

// IMA and Microsoft ADPCM of both tools, mono and stereo, at block sizes
// they choose for 8 and 44.1 kHz: IMA equals libsndfile's decode, Microsoft
// ffmpeg's (the two tools round differently; each matches one exactly).
TEST(WavHiresTools, Adpcm) {
    tst::tempdir d;
    for (const char* kind : {"IMA_ADPCM", "MS_ADPCM"})
        for (int rate : {8000, 44100})
            for (int ch : {1, 2}) {
                const std::string c = std::to_string(ch), rs = std::to_string(rate);
                const bool ima = kind == std::string("IMA_ADPCM");
                auto r = tst::python(PRELUDE + "x = 0.8 * np.sin(np.arange(5003 * " + c +
                                     ") * 0.031).reshape(-1, " + c + ")\nsf.write('" +
                                     d / "sf.wav" + "', x, " + rs + ", '" + kind +
                                     "')\n"
                                     "x.astype('<f8').tofile('" +
                                     d / "src.f64" + "')\n");
                ASSERT_EQ(r.status, 0) << r.err;
                r = tst::run({"ffmpeg", "-v", "error", "-y", "-f", "f64le", "-ar", rs, "-ac", c,
                              "-i", d / "src.f64", "-c:a", ima ? "adpcm_ima_wav" : "adpcm_ms",
                              d / "ff.wav"});
                ASSERT_EQ(r.status, 0) << r.err;
                for (const char* f : {"sf.wav", "ff.wav"}) {
                    std::string want;
                    if (ima) {
                        r = tst::python(PRELUDE + "want('" + d / f + "', '" + d / "w" +
                                        "', False)\n");
                        ASSERT_EQ(r.status, 0) << r.err;
                        want = tst::read_file(d / "w");
                    } else {
                        r = tst::run({"ffmpeg", "-v", "error", "-i", d / f, "-f", "s32le", "-"});
                        ASSERT_EQ(r.status, 0) << r.err;
                        want = r.out;
                    }
                    EXPECT_GT(want.size(), 0u);
                    // The tools decode the last block whole; tep stops at the
                    // fact chunk's count.
                    const std::string ours = tep_samples(d / f, d / "o.raw");
                    EXPECT_GE(ours.size(), 5003u * 4 * static_cast<unsigned>(ch));
                    EXPECT_EQ(ours, want.substr(0, ours.size())) << kind << rate << ch << f;
                }
            }
}

// RF64 as ffmpeg writes it (forced on a small file) reads as the plain WAV
// of the same samples, through auto detection too.
TEST(WavHiresTools, FfmpegRf64) {
    tst::tempdir d;
    for (const char* mode : {"never", "always"}) {
        auto r =
            tst::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=f=440:d=0.1,aformat=sample_fmts=s32:channel_layouts=stereo", "-c:a",
                      "pcm_s24le", "-rf64", mode, "-f", "wav", d / (std::string(mode) + ".wav")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(tst::read_file(d / "always.wav").substr(0, 4), "RF64");
    EXPECT_EQ(tep_samples(d / "always.wav", d / "a.raw"),
              tep_samples(d / "never.wav", d / "n.raw"));
    EXPECT_EQ(tst::read_file(d / "a.raw").size(), 4410u * 2 * 4);
}

// ADPCM above 48 kHz as ffmpeg writes it, in WAVE_FORMAT_EXTENSIBLE with
// the ADPCM fields after the GUID.  Microsoft ADPCM reads as ffmpeg decodes
// it; IMA (which ffmpeg decodes with other roundings) as libsndfile decodes
// the same blocks under the classic tag, which is how libsndfile reads it.
TEST(WavHiresTools, FfmpegExtensibleAdpcm) {
    tst::tempdir d;
    for (const char* codec : {"adpcm_ima_wav", "adpcm_ms"})
        for (int ch : {1, 2}) {
            const bool ima = codec == std::string("adpcm_ima_wav");
            SCOPED_TRACE(std::string(codec) + std::to_string(ch));
            auto r = tst::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "sine=f=997:r=96000:d=0.2", "-ac", std::to_string(ch), "-c:a", codec,
                               d / "x.wav"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string x = tst::read_file(d / "x.wav");
            // "fmt " first, tag 0xFFFE, cbSize 22 + the ADPCM fields, the
            // sub-format GUID of the old tag.
            ASSERT_GT(x.size(), 80u);
            ASSERT_EQ(x.substr(12, 4), "fmt ");
            const uint32_t fmtlen = le32_of(x, 16);
            EXPECT_EQ(le16_of(x, 20), 0xFFFEu);
            EXPECT_EQ(le16_of(x, 36), fmtlen - 18);
            EXPECT_EQ(le16_of(x, 44), ima ? 0x11u : 2u);
            EXPECT_EQ(x.substr(46, 14),
                      std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14));
            std::string want;
            if (ima) {
                // The same chunk classic: the basic fields, cbSize 2, the
                // samples per block (after the GUID), the chunks after it.
                const std::string classic =
                    tst::Bytes()
                        .tag("RIFF")
                        .le32(0)
                        .tag("WAVE")
                        .raw(tst::riff_chunk("fmt ", tst::Bytes()
                                                         .le16(0x11)
                                                         .raw(x.substr(22, 14))
                                                         .le16(2)
                                                         .raw(x.substr(60, 2))))
                        .raw(x.substr(20 + fmtlen));
                tst::write_file(d / "classic.wav", classic);
                r = tst::python(PRELUDE + "want('" + d / "classic.wav" + "', '" + d / "w" +
                                "', False)\n");
                ASSERT_EQ(r.status, 0) << r.err;
                want = tst::read_file(d / "w");
            } else {
                r = tst::run({"ffmpeg", "-v", "error", "-i", d / "x.wav", "-f", "s32le", "-"});
                ASSERT_EQ(r.status, 0) << r.err;
                want = r.out;
            }
            const std::string ours = tep_samples(d / "x.wav", d / "o.raw");
            // (ffmpeg's fact chunk counts the last block whole.)
            EXPECT_GE(ours.size(), 19200u * 4 * static_cast<unsigned>(ch));
            EXPECT_EQ(ours, want.substr(0, ours.size()));
        }
}

// A Microsoft ADPCM file that lists 2000 coefficient sets (ffmpeg's own
// file with the seven standard sets followed by 1993 more) reads as
// ffmpeg decodes it.
TEST(WavHiresTools, FfmpegMsAdpcmWithManyCoefficientSets) {
    tst::tempdir d;
    auto r = tst::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "sine=f=440:r=22050:d=0.3", "-c:a", "adpcm_ms", d / "ff.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ff = tst::read_file(d / "ff.wav");
    ASSERT_EQ(ff.substr(12, 4), "fmt ");
    const uint32_t fmtlen = le32_of(ff, 16);
    ASSERT_EQ(fmtlen, 50u); // 16 + cbSize, samples per block, 7 sets
    ASSERT_EQ(le16_of(ff, 40), 7u);
    tst::Bytes fmt;
    fmt.raw(ff.substr(20, 16)).le16(4 + 4 * 2000).raw(ff.substr(38, 2)).le16(2000);
    fmt.raw(ff.substr(42, 28));
    for (int i = 7; i < 2000; i++) fmt.le16(256).le16(0);
    const std::string many =
        tst::wav_file(tst::Bytes().raw(tst::riff_chunk("fmt ", fmt)).raw(ff.substr(20 + fmtlen)));
    tst::write_file(d / "many.wav", many);
    r = tst::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of",
                  "csv=p=0", d / "many.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "adpcm_ms,22050\n");
    r = tst::run({"ffmpeg", "-v", "error", "-i", d / "many.wav", "-f", "s32le", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ours = tep_samples(d / "many.wav", d / "o.raw");
    EXPECT_GE(ours.size(), 6615u * 4);
    EXPECT_EQ(ours, r.out.substr(0, ours.size()));
}

// The encodings ffmpeg writes into WAV that are not read are named in the
// refusal, exit 2, no output left.
TEST(WavHiresTools, FfmpegEncodingsAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"gsm_ms", "GSM 6.10"},
        {"g722", "G.722 ADPCM"},
        {"g726", "G.726 ADPCM"},
        {"mp2", "MPEG"},
        {"libmp3lame", "MPEG layer 3"},
        {"aac", "AAC"},
        {"ac3", "AC-3"},
        {"eac3", "E-AC-3"},
        {"dca", "DTS"},
        {"flac", "FLAC"},
        {"wmav1", "Windows Media Audio 1"},
        {"wmav2", "Windows Media Audio 2"},
        {"adpcm_yamaha", "Yamaha ADPCM"},
        {"g723_1", "G.723.1"},
    };
    for (const auto& [codec, name] : cases) {
        tst::tempdir d;
        const bool narrow = codec == std::string("g723_1") || codec == std::string("gsm_ms") ||
                            codec == std::string("g722") || codec == std::string("g726");
        auto r = tst::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           std::string("sine=d=0.5:r=") + (narrow ? "8000" : "48000"), "-c:a",
                           codec, "-strict", "-2", d / "in.wav"});
        ASSERT_EQ(r.status, 0) << codec << r.err;
        r = tst::tep({"in.wav", "out.wav"}, "", d.path());
        EXPECT_EQ(r.status, 2) << codec;
        EXPECT_EQ(r.err, std::string("Sorry, this WAV file is in ") + name + " format.\n");
        EXPECT_EQ(d.list(), std::vector<std::string>{"in.wav"}) << codec;
    }
}

// ---- Known answers: speaker masks, the fact count, RF64 lengths ----

namespace {

const std::string GUID_TAIL("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);

// The extensible header of `channels` channels of `bits`-bit samples
// (PCM, or float with its fact chunk of `frames`) at 8000 Hz.
std::string extensible_header(unsigned channels, unsigned bits, bool is_float, uint32_t frames,
                              uint32_t mask) {
    const uint32_t data = frames * channels * bits / 8;
    tst::Bytes b;
    b.tag("RIFF").le32((is_float ? 72 : 60) + data).tag("WAVE");
    b.raw(tst::riff_chunk("fmt ", tst::fmt_body(0xFFFE, channels, 8000, bits)
                                      .le16(22)
                                      .le16(bits)
                                      .le32(mask)
                                      .le16(is_float ? 3 : 1)
                                      .raw(GUID_TAIL)));
    if (is_float) b.raw(tst::riff_chunk("fact", tst::Bytes().le32(frames)));
    return b.tag("data").le32(data);
}

} // namespace

// The speaker mask of each channel count: Microsoft's usual layouts (mono
// front centre 0x4, stereo 0x3, 3.0 0x7, quad 0x33, 5.0 0x37, 5.1 0x3F,
// 6.1 0x13F, 7.1 0x63F), and no speakers for 9.
TEST(WavHiresWrite, SpeakerMaskOfEachChannelCount) {
    const uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F, 0};
    for (unsigned n = 1; n <= 9; n++) {
        audiostream ft;
        ft.rate = 8000;
        ft.channels = static_cast<int16_t>(n);
        ft.size = SIZE_24BIT;
        ft.style = STYLE_SIGNED;
        EXPECT_EQ(tst::header_bytes(wav_header(ft, 2 * n)),
                  extensible_header(n, 24, false, 2, masks[n - 1]))
            << n;
    }
}

// A float file's fact chunk counts frames, not samples: three stereo
// frames of 32- and 64-bit floats, byte for byte.
TEST(WavHiresWrite, FloatFactCountsFrames) {
    tst::tempdir d;
    // 0.5, -1, 0, 0.25, -0.125, 0.0625 as 32-bit samples.
    tst::write_file(d / "in.raw", tst::Bytes()
                                      .le32(0x40000000)
                                      .le32(0x80000000)
                                      .le32(0)
                                      .le32(0x20000000)
                                      .le32(0xF0000000)
                                      .le32(0x08000000));
    struct {
        const char* opt;
        unsigned bits;
        std::string data;
    } cases[] = {
        {"-f", 32,
         tst::Bytes()
             .le32(0x3F000000)
             .le32(0xBF800000)
             .le32(0)
             .le32(0x3E800000)
             .le32(0xBE000000)
             .le32(0x3D800000)},
        {"-d", 64,
         tst::Bytes()
             .le32(0)
             .le32(0x3FE00000)
             .le32(0)
             .le32(0xBFF00000)
             .zeros(8)
             .le32(0)
             .le32(0x3FD00000)
             .le32(0)
             .le32(0xBFC00000)
             .le32(0)
             .le32(0x3FB00000)},
    };
    for (const auto& c : cases) {
        auto r = tst::tep(
            {"-r", "8000", "-c", "2", "-t", "raw", "-l", "-s", d / "in.raw", c.opt, d / "f.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / "f.wav"), extensible_header(2, c.bits, true, 3, 0x3) + c.data)
            << c.bits;
    }
}

// An RF64 (or BW64) file's data length is the one its ds64 chunk gives:
// the chunk after the data is not read as sound, and nothing is missing.
TEST(WavHiresRead, Rf64DataLengthFromDs64) {
    const std::string fmt = tst::fmt_chunk(1, 1, 8000, 16);
    tst::tempdir d;
    for (const char* magic : {"RF64", "BW64"}) {
        tst::Bytes b;
        b.tag(magic).le32(0xFFFFFFFF).tag("WAVE");
        // RIFF length, data length, sample count (64 bits each), no table.
        b.tag("ds64").le32(28).le32(4 + 36 + 24 + 8 + 6 + 12).le32(0).le32(6).le32(0);
        b.le32(3).le32(0).le32(0);
        b.raw(fmt).tag("data").le32(0xFFFFFFFF).s16le({1, -2, 3});
        b.tag("LIST").le32(4).tag("INFO");
        tst::write_file(d / "in.wav", b);
        auto r = tst::tep({d / "in.wav", "-t", "sw", d / "out.raw"});
        EXPECT_EQ(r.status, 0) << magic;
        EXPECT_EQ(r.err, "") << magic;
        EXPECT_EQ(tst::read_file(d / "out.raw"), tst::s16le({1, -2, 3})) << magic;
    }
}
