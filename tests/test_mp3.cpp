// MP3 through libmpg123 and LAME.  Files that `lame`, ffmpeg and libsndfile
// encode read to exactly the samples encoded (their LAME tag's delay and
// padding dropped) and within one 16-bit step of ffmpeg's decoding, from
// files and pipes, named or found by auto; what tep writes reads back to
// the same length with ffmpeg and libsndfile, as good as `lame -V 2`; -C
// is judged before any work; damaged, cut and changing streams end as the
// program's rules say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "formats/formats.h"
#include "support.h"

namespace {

using tst::Bytes;

constexpr long RATE = 44100;

// A WAV file of 16-bit values.
std::string wav_of(const std::vector<int16_t>& v, int channels, uint32_t rate) {
    return tst::wav_file(Bytes()
                             .raw(tst::fmt_chunk(1, static_cast<uint16_t>(channels), rate, 16))
                             .raw(tst::riff_chunk("data", tst::s16le(v))));
}

// The source of the encoders: one second of the test signal, at half its
// level, so that no decoder's values go beyond full scale.
std::vector<int16_t> source(int channels) {
    auto v = tst::test_signal(RATE, channels, 7);
    for (auto& x : v) x = static_cast<int16_t>(x / 2);
    return v;
}

// The offsets of the MPEG frames of a layer III stream, behind an ID3v2
// tag, walked by the sizes their headers state; the walk stops at the
// first bytes that are no frame header.
std::vector<size_t> frame_offsets(const std::string& b) {
    auto u = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    size_t i = 0;
    if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0)
        i = 10 + (u(6) << 21 | u(7) << 14 | u(8) << 7 | u(9));
    static const unsigned mpeg1[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
    static const unsigned mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const unsigned rates[] = {44100, 48000, 32000, 0};
    std::vector<size_t> at;
    while (i + 4 <= b.size() && u(i) == 0xFF && (u(i + 1) & 0xE0) == 0xE0) {
        const unsigned version = (u(i + 1) >> 3) & 3, index = u(i + 2) >> 4;
        const unsigned rate = rates[(u(i + 2) >> 2) & 3], pad = (u(i + 2) >> 1) & 1;
        if (index == 15 || index == 0 || rate == 0) break;
        const size_t size = version == 3
                                ? 144000 * mpeg1[index] / rate + pad
                                : 72000 * mpeg2[index] / (rate >> (version == 2 ? 1 : 2)) + pad;
        at.push_back(i);
        i += size;
    }
    return at;
}

// 16-bit values read by tep (to headerless words), with its run.
struct decoding {
    tst::run_result run;
    std::vector<int16_t> values;
};

decoding tep_decode(std::vector<std::string> args, const std::string& out,
                    const std::string& input = "") {
    args.insert(args.end(), {"-t", "sw", out});
    decoding d;
    d.run = tst::tep(args, input);
    d.values = tst::from_s16le(tst::read_file(out));
    return d;
}

std::vector<int16_t> ffmpeg_decode(const std::string& path) {
    auto r = tst::run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return tst::from_s16le(r.out);
}

int max_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return 1 << 20;
    int most = 0;
    for (size_t i = 0; i < a.size(); i++) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// The signal-to-noise ratio of a decoding against its source, in dB.
double snr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < source.size() && i < decoded.size(); i++) {
        signal += static_cast<double>(source[i]) * source[i];
        const double e = static_cast<double>(source[i]) - decoded[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / noise);
}

bool have_tools() {
    return tst::have_program("lame") && tst::have_program("ffmpeg") && tst::have_program("ffprobe");
}

// An encoder of the world: makes `out` from the WAV `in`.
struct maker {
    const char* name;
    std::vector<std::string> (*argv)(const std::string& in, const std::string& out);
};

const maker MAKERS[] = {
    {"lame",
     [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"lame", "--quiet", "-V", "2", in, out};
     }},
    {"ffmpeg",
     [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"ffmpeg", "-v",         "error", "-y", "-i", in,
                                         "-c:a",   "libmp3lame", "-q:a",  "2",  out};
     }},
    {"libsndfile",
     [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"/usr/bin/python3", "-c",
                                         "import sys, soundfile as sf\n"
                                         "x, r = sf.read(sys.argv[1])\n"
                                         "sf.write(sys.argv[2], x, r, format='MP3')\n",
                                         in, out};
     }},
};

// A lame-made file of one second of the test signal.
std::string lame_file(const tst::tempdir& d, int channels, const std::string& name = "l.mp3") {
    tst::write_file(d / "src.wav", wav_of(source(channels), channels, RATE));
    auto r = tst::run({"lame", "--quiet", "-V", "2", d / "src.wav", d / name});
    EXPECT_EQ(r.status, 0) << r.err;
    return tst::read_file(d / name);
}

// ------------------------------------------------------------------ no tools

// The probe on headers made by hand: an ID3v2 tag is a magic, a frame header
// only sync bits; a field at a reserved value is no frame.
TEST(Mp3Probe, HandmadeHeaders) {
    const formatdef* row = find_format("mp3");
    ASSERT_NE(row, nullptr);
    struct probe_case {
        std::string head;
        int score;
    };
    const probe_case cases[] = {
        {std::string("ID3\x03\0\0\0\0\x02\x01", 10), PROBE_MAGIC},
        {std::string("ID3\x04\0\x10\0\0\0\0", 10), PROBE_MAGIC},
        {std::string("ID3\x04\0\0\0\x80\0\0", 10), 0}, // a size byte of 8 bits
        {std::string("ID3\xff\0\0\0\0\0\0", 10), 0},   // version 255
        {std::string("ID3\x04\0\0\0\0\0", 9), 0},      // cut short
        {"\xff\xfb\x90\x64", PROBE_SYNC},              // MPEG-1 layer III
        {"\xff\xf3\x14\xc4", PROBE_SYNC},              // MPEG-2
        {"\xff\xe3\x18\xc4", PROBE_SYNC},              // MPEG-2.5
        {"\xff\xfd\x90\x04", PROBE_SYNC},              // layer II
        {"\xff\xff\x90\x04", PROBE_SYNC},              // layer I
        {"\xff\xf1\x50\x80", 0},                       // layer 00: ADTS AAC
        {"\xff\xeb\x90\x64", 0},                       // version 01
        {"\xff\xfb\xf0\x64", 0},                       // bit rate index 15
        {std::string("\xff\xfb\x00\x64", 4), 0},       // free format
        {"\xff\xfb\x9c\x64", 0},                       // rate index 3
        {"\xff\xfb\x90\x66", 0},                       // emphasis 2
        {"\xff\xfb\x90", 0},                           // cut short
        {"\xfe\xfb\x90\x64", 0},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> head(c.head.begin(), c.head.end());
        EXPECT_EQ(row->probe(head), c.score) << testing::PrintToString(c.head);
    }
}

// -C: a VBR quality from 0 to 9 (fractions allowed) or an MPEG bit rate in
// kb/s.  A value refused ends the run before the input is read (here an
// input that would fail), with nothing written.
TEST(Mp3Compression, ParsedBeforeTheInput) {
    const std::string quality_message =
        " is not from 0 (best) to 9 (smallest), nor a bit rate such as 128k\n";
    const std::string rate_message = " is not one of 8k 16k 24k 32k 40k 48k 56k 64k 80k 96k 112k "
                                     "128k 144k 160k 192k 224k 256k 320k\n";
    struct value {
        std::string text;
        std::string refusal; // "" for a value taken
    };
    const value values[] = {
        {"0", ""},
        {"2.5", ""},
        {"9", ""},
        {"9.0", ""},
        {"8k", ""},
        {"144k", ""},
        {"320k", ""},
        {"10", "MP3 quality 10" + quality_message},
        {"9.5", "MP3 quality 9.5" + quality_message},
        {"9.01", "MP3 quality 9.01" + quality_message},
        {"-1", "MP3 quality -1" + quality_message},
        {"-0", "MP3 quality -0" + quality_message},
        {"0k", "MP3 bit rate 0k" + rate_message},
        {"7k", "MP3 bit rate 7k" + rate_message},
        {"100k", "MP3 bit rate 100k" + rate_message},
        {"384k", "MP3 bit rate 384k" + rate_message},
        {"2.5k", "MP3 bit rate 2.5k" + rate_message},
        {"-128k", "MP3 bit rate -128k" + rate_message},
        {"99999999999k", "MP3 bit rate 99999999999k" + rate_message},
    };
    tst::tempdir d;
    tst::write_file(d / "bad.wav", "RIFX");
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(2000, 1)));
    for (const auto& v : values) {
        SCOPED_TRACE(v.text);
        auto r = tst::tep({d / "bad.wav", "-C", v.text, d / "out.mp3"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, v.refusal.empty() ? "Sorry, not a RIFF file\n" : v.refusal);
        r = tst::tep({"-t", "sw", "-r", "8000", d / "in.sw", "-C", v.text, d / "out.mp3"});
        if (v.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, v.refusal);
            EXPECT_FALSE(tst::file_exists(d / "out.mp3"));
        }
        std::remove((d / "out.mp3").c_str());
    }
    auto r = tst::tep({"--help", "mp3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Type mp3: MPEG audio: reads layers I-III (libmpg123), writes MP3 (LAME); -C "
                     "quality or kb/s\n-C QUALITY or RATEk: LAME's VBR quality, 0 (best) to 9 "
                     "(smallest), decimals allowed, default 2; or a constant bit rate in kb/s, 8k "
                     "to 320k\n");
}

TEST(Mp3Write, MoreThanTwoChannelsAreRefused) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(300, 3)));
    auto r = tst::tep({"-t", "sw", "-r", "8000", "-c", "3", d / "in.sw", d / "out.mp3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, MP3 holds 1 or 2 channels, not 3: give the output -c 2\n");
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
}

// On a file the LAME tag gives the length back to the frame, at every MPEG
// rate; another rate becomes the nearest MPEG rate.  The comment (here the
// input's name) is an ID3v2 tag at the start, and the LAME tag's frame
// follows it.
TEST(Mp3Write, ExactLengthAtEveryRate) {
    tst::tempdir d;
    struct rate_case {
        long in, out;
    };
    const rate_case rates[] = {{8000, 8000},   {11025, 11025}, {12000, 12000}, {16000, 16000},
                               {22050, 22050}, {24000, 24000}, {32000, 32000}, {44100, 44100},
                               {48000, 48000}, {25000, 24000}, {96000, 48000}, {9000, 8000}};
    for (const auto& c : rates)
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.in) + " Hz, " + std::to_string(channels) + " channels");
            const size_t frames = static_cast<size_t>(c.in) / 3 + 7;
            tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(frames, channels, 3)));
            auto r = tst::tep({"-t", "sw", "-r", std::to_string(c.in), "-c",
                               std::to_string(channels), d / "in.sw", d / "out.mp3"});
            ASSERT_EQ(r.status, 0) << r.err;
            // What the writer was handed, at the output's rate.
            r = tst::tep({"-t", "sw", "-r", std::to_string(c.in), "-c", std::to_string(channels),
                          d / "in.sw", "-r", std::to_string(c.out), d / "ref.sw"});
            ASSERT_EQ(r.status, 0) << r.err;
            const size_t want = tst::read_file(d / "ref.sw").size() / 2 / channels;
            r = tst::tep({"--info", d / "out.mp3"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("\nrate=" + std::to_string(c.out) +
                                 "\nchannels=" + std::to_string(channels) + "\n"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("\nframes=" + std::to_string(want) + "\n"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("\nstated_frames=" + std::to_string(want) + "\n"),
                      std::string::npos)
                << r.out;
            const std::string bytes = tst::read_file(d / "out.mp3");
            // A sound without tags gets no ID3 tag (its name is no tag).
            ASSERT_FALSE(bytes.starts_with("ID3"));
            const auto at = frame_offsets(bytes);
            ASSERT_FALSE(at.empty());
            // The side information of a frame: 32 or 17 bytes in MPEG-1
            // (stereo, mono), 17 or 9 in MPEG-2 and 2.5.
            const size_t side =
                c.out >= 32000 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
            EXPECT_EQ(bytes.substr(at[0] + 4 + side, 4), "Xing");
        }
}

// A pipe cannot go back to a LAME tag: the stream is whole frames only, and
// reads back as all of them, the encoder's delay and padding included.
TEST(Mp3Write, PipeHoldsWholeFramesWithoutTag) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(RATE, 2, 3)));
    auto r = tst::tep({"-t", "sw", "-r", "44100", "-c", "2", d / "in.sw", "-t", "mp3", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    tst::write_file(d / "pipe.mp3", r.out);
    const auto at = frame_offsets(r.out);
    ASSERT_GT(at.size(), 38u);
    EXPECT_EQ(r.out.find("Info"), std::string::npos);
    EXPECT_EQ(r.out.find("Xing"), std::string::npos);
    r = tst::tep({"--info", d / "pipe.mp3"});
    EXPECT_NE(r.out.find("\nframes=" + std::to_string(at.size() * 1152) + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("stated_frames"), std::string::npos) << r.out;
}

// Bytes that begin like an MP3 and go on at random: read cleanly or refused
// with the file's name, never a crash, nothing left after a refusal.
TEST(Mp3Read, RandomBytesBehindTheMagic) {
    tst::tempdir d;
    std::mt19937 rng(321);
    const std::string starts[] = {std::string("ID3\x03\0\0\0\0\x01\0", 10), "\xff\xfb\x90\x64",
                                  "\xff\xf3\x14\xc4", "\xff\xfd\x90\x04"};
    for (int i = 0; i < 40; i++) {
        std::string bytes = starts[i % 4];
        const size_t n = 200 + rng() % 6000;
        for (size_t k = 0; k < n; k++) bytes += static_cast<char>(rng() & 0xFF);
        // Frame headers planted at random, so that the decoder gets further.
        for (int k = 0; k < 20; k++)
            bytes.replace(rng() % (bytes.size() - 4), 4, starts[1 + k % 3]);
        tst::write_file(d / "in.mp3", bytes);
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::to_string(i) + (pipe ? " pipe" : " file"));
            auto r = pipe ? tst::tep({"-t", "mp3", "-", d / "out.sw"}, bytes)
                          : tst::tep({d / "in.mp3", d / "out.sw"});
            ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
            if (r.status == 2) {
                EXPECT_NE(r.err.find(pipe ? "'-'" : "'" + d / "in.mp3" + "'"), std::string::npos)
                    << r.err;
                EXPECT_FALSE(tst::file_exists(d / "out.sw"));
            }
            std::remove((d / "out.sw").c_str());
        }
    }
    tst::write_file(d / "none.mp3", std::string(5000, 'x'));
    auto r = tst::tep({d / "none.mp3", d / "out.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, '" + d / "none.mp3" + "' holds no MPEG audio frames\n");
}

// ------------------------------------------------------------------ tools

// Files of the world: each encoder's file, mono and stereo, reads to
// exactly the second encoded and within one 16-bit step of ffmpeg's
// decoding, as a file and from a pipe, named or found by auto.
TEST(Mp3Tools, FilesOfTheWorldReadExactly) {
    if (!have_tools()) GTEST_SKIP() << "lame or ffmpeg missing";
    for (const maker& m : MAKERS)
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(channels) + " channels");
            tst::tempdir d;
            tst::write_file(d / "src.wav", wav_of(source(channels), channels, RATE));
            auto made = tst::run(m.argv(d / "src.wav", d / "in.mp3"));
            ASSERT_EQ(made.status, 0) << made.err;
            const std::string bytes = tst::read_file(d / "in.mp3");
            tst::write_file(d / "noname", bytes);
            const auto want = ffmpeg_decode(d / "in.mp3");
            ASSERT_EQ(want.size(), static_cast<size_t>(RATE * channels));
            struct way {
                std::vector<std::string> args;
                std::string input;
            };
            const way ways[] = {{{d / "in.mp3"}, ""},
                                {{"-t", "mp3", "-"}, bytes},
                                {{d / "noname"}, ""},
                                {{"-"}, bytes}};
            for (const auto& w : ways) {
                SCOPED_TRACE(w.args.back());
                auto got = tep_decode(w.args, d / "out.sw", w.input);
                EXPECT_EQ(got.run.status, 0);
                EXPECT_EQ(got.run.err, "");
                EXPECT_LE(max_difference(got.values, want), 1);
            }
            auto r = tst::tep({"--info", d / "in.mp3"});
            EXPECT_NE(r.out.find("\nframes=44100\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\ncodec=MPEG-1 Layer III\nbitrate="), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nvbr=yes\nstated_frames=44100\n"), std::string::npos) << r.out;
        }
}

// What tep writes: ffmpeg and libsndfile read exactly the frames written,
// and it sounds as good as `lame -V 2` (its SNR within 0.1 dB).
TEST(Mp3Tools, WrittenFilesReadByFfmpegAndLibsndfile) {
    if (!have_tools()) GTEST_SKIP() << "lame or ffmpeg missing";
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        tst::tempdir d;
        const auto src = source(channels);
        tst::write_file(d / "src.wav", wav_of(src, channels, RATE));
        auto r = tst::tep({d / "src.wav", d / "tep.mp3"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::run({"lame", "--quiet", "-V", "2", d / "src.wav", d / "lame.mp3"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto ours = ffmpeg_decode(d / "tep.mp3");
        const auto theirs = ffmpeg_decode(d / "lame.mp3");
        EXPECT_EQ(ours.size(), src.size());
        EXPECT_NEAR(snr(src, ours), snr(src, theirs), 0.1);
        auto sf = tst::read_with_soundfile(d / "tep.mp3");
        EXPECT_EQ(sf.head, channels == 1 ? "44100 (44100,)" : "44100 (44100, 2)") << sf.run.err;
    }
}

// Each -C gives another stream: ffprobe sees the constant bit rates asked
// for, and the VBR qualities in their order.
TEST(Mp3Tools, CompressionChangesTheStream) {
    if (!have_tools()) GTEST_SKIP() << "ffprobe missing";
    tst::tempdir d;
    tst::write_file(d / "src.wav", wav_of(source(2), 2, RATE));
    auto bit_rate = [&](const std::string& c) {
        auto r = tst::tep({d / "src.wav", "-C", c, d / "o.mp3"});
        EXPECT_EQ(r.status, 0) << r.err;
        r = tst::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                      "stream=bit_rate", "-of", "csv=p=0", d / "o.mp3"});
        return std::atol(r.out.c_str());
    };
    for (long kbps : {32, 64, 128, 192, 320})
        EXPECT_EQ(bit_rate(std::to_string(kbps) + "k"), kbps * 1000) << kbps;
    long last = 1 << 30;
    for (const char* q : {"0", "2", "4.5", "7", "9"}) {
        const long now = bit_rate(q);
        EXPECT_LT(now, last) << q;
        last = now;
    }
}

// The tags go out as an ID3v2 tag, which ffprobe shows and tep reads
// back, in ASCII and beyond; the comment --info shows is the title.
TEST(Mp3Tools, TitleAndCommentRoundTrip) {
    if (!have_tools()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    for (const std::string title : {"Hello", "Ünïcode title ♪"}) {
        SCOPED_TRACE(title);
        tst::tempdir d;
        tst::write_file(d / "src.wav", wav_of(source(1), 1, RATE));
        auto r = tst::run({"ffmpeg", "-v", "error", "-i", d / "src.wav", "-metadata",
                           "title=" + title, "-metadata", "comment=c " + title, d / "in.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::tep({d / "in.wav", d / "out.mp3"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,comment", "-of",
                      "default=nw=1", d / "out.mp3"});
        // In the order of the WAV's INFO list, which ffmpeg writes sorted.
        EXPECT_EQ(r.out, "TAG:comment=c " + title + "\nTAG:title=" + title + "\n");
        r = tst::tep({"--info", d / "out.mp3"});
        EXPECT_NE(r.out.find("\ncomment=" + title + "\n"), std::string::npos) << r.out;
        // tep to tep keeps it.
        r = tst::tep({d / "out.mp3", d / "again.mp3"});
        r = tst::tep({"--info", d / "again.mp3"});
        EXPECT_NE(r.out.find("\ncomment=" + title + "\n"), std::string::npos) << r.out;
    }
}

// A stream written to a pipe reads back, as tep and ffmpeg see it, as its
// whole frames: the encoder's delay and padding stay in.
TEST(Mp3Tools, PipeWrittenStreamReadsAsWholeFrames) {
    if (!have_tools()) GTEST_SKIP() << "ffmpeg missing";
    tst::tempdir d;
    tst::write_file(d / "src.wav", wav_of(source(2), 2, RATE));
    auto r = tst::tep({d / "src.wav", "-t", "mp3", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    tst::write_file(d / "pipe.mp3", r.out);
    const size_t frames = frame_offsets(r.out).size() * 1152;
    EXPECT_GT(frames, static_cast<size_t>(RATE));
    EXPECT_EQ(ffmpeg_decode(d / "pipe.mp3").size(), frames * 2);
    auto got = tep_decode({d / "pipe.mp3"}, d / "back.sw");
    EXPECT_EQ(got.values.size(), frames * 2);
}

// Junk between frames is skipped, and said once with its count; the
// frames around it are all read.
TEST(Mp3Tools, JunkBetweenFramesIsCountedOnce) {
    if (!have_tools()) GTEST_SKIP() << "lame missing";
    tst::tempdir d;
    const std::string good = lame_file(d, 2);
    const auto at = frame_offsets(good);
    ASSERT_GT(at.size(), 30u);
    std::string junk = good;
    junk.insert(at[25], std::string(300, '\0'));
    junk.insert(at[20], "junk between frames, twice over. ");
    junk.insert(at[10], std::string(3000, 'j'));
    tst::write_file(d / "junk.mp3", junk);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        auto got = pipe ? tep_decode({"-t", "mp3", "-"}, d / "out.sw", junk)
                        : tep_decode({d / "junk.mp3"}, d / "out.sw");
        EXPECT_EQ(got.run.status, 0);
        EXPECT_EQ(got.run.err, "Warning: " + (pipe ? std::string("-") : d / "junk.mp3") +
                                   ": skipped 3 damaged or unreadable stretches between MPEG "
                                   "frames\n");
        EXPECT_EQ(got.values.size(), 2u * RATE);
    }
}

// A file cut short gives the frames it holds and a warning, exit 0: with a
// LAME tag against its length, without one (a pipe's stream) when it ends
// inside a frame.
TEST(Mp3Tools, CutFilesWarnAndKeepWhatTheyHold) {
    if (!have_tools()) GTEST_SKIP() << "lame missing";
    tst::tempdir d;
    const std::string good = lame_file(d, 2);
    const auto at = frame_offsets(good);
    ASSERT_GT(at.size(), 30u);
    for (size_t cut : {at[3] + 5, at[15], at[29] + 100, good.size() - 1}) {
        SCOPED_TRACE(cut);
        tst::write_file(d / "cut.mp3", good.substr(0, cut));
        for (bool pipe : {false, true}) {
            auto got = pipe ? tep_decode({"-t", "mp3", "-"}, d / "out.sw", good.substr(0, cut))
                            : tep_decode({d / "cut.mp3"}, d / "out.sw");
            EXPECT_EQ(got.run.status, 0);
            const size_t frames = got.values.size() / 2;
            EXPECT_LT(frames, static_cast<size_t>(RATE));
            EXPECT_EQ(got.run.err, tst::premature_end(pipe ? "-" : d / "cut.mp3", RATE, frames));
        }
    }
    auto r = tst::tep({d / "l.mp3", "-t", "mp3", "-"});
    ASSERT_EQ(r.status, 0);
    const std::string untagged = r.out;
    const auto frames_at = frame_offsets(untagged);
    ASSERT_GT(frames_at.size(), 20u);
    tst::write_file(d / "cut.mp3", untagged.substr(0, frames_at[20] + 50));
    auto got = tep_decode({d / "cut.mp3"}, d / "out.sw");
    EXPECT_EQ(got.run.status, 0);
    EXPECT_EQ(got.run.err, "Warning: premature end of file " + d / "cut.mp3" +
                               ": it ends inside a frame, " +
                               std::to_string(got.values.size() / 2) + " frames were read\n");
    // An ID3v1 tag after the frames is no cut.
    tst::write_file(d / "v1.mp3", untagged + "TAG" + std::string(125, ' '));
    got = tep_decode({"-t", "mp3", "-"}, d / "out.sw", tst::read_file(d / "v1.mp3"));
    EXPECT_EQ(got.run.status, 0);
    EXPECT_EQ(got.run.err, "");
}

// Two files one after the other: a second of another rate and channel
// count ends the run where it begins.
TEST(Mp3Tools, ChangeOfRateOrChannelsIsRefused) {
    if (!have_tools()) GTEST_SKIP() << "lame missing";
    tst::tempdir d;
    const std::string first = lame_file(d, 2);
    tst::write_file(d / "m.wav", wav_of(tst::test_signal(11025, 1, 2), 1, 22050));
    auto r = tst::run({"lame", "--quiet", "-V", "2", d / "m.wav", d / "m.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    tst::write_file(d / "both.mp3", first + tst::read_file(d / "m.mp3"));
    // The first file's frames but its LAME tag's, then the second's first.
    const std::string at = std::to_string(frame_offsets(first).size());
    for (bool pipe : {false, true}) {
        r = pipe ? tst::tep({"-t", "mp3", "-", d / "out.wav"}, tst::read_file(d / "both.mp3"))
                 : tst::tep({d / "both.mp3", d / "out.wav"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Sorry, the MP3 stream in '" + (pipe ? std::string("-") : d / "both.mp3") +
                             "' changes from 44100 Hz stereo to 22050 Hz mono at frame " + at +
                             "\n");
        EXPECT_FALSE(tst::file_exists(d / "out.wav"));
    }
}

// An ID3v2 tag longer than what a pipe keeps: auto recognises the frames
// behind it and the mp3 row reads from there; as a file the tag is read.
TEST(Mp3Tools, LongId3v2TagOnAPipe) {
    if (!have_tools()) GTEST_SKIP() << "lame or ffmpeg missing";
    tst::tempdir d;
    const std::string frames = lame_file(d, 2);
    const size_t body = 300000;
    std::string tag = std::string("ID3\x03\0\0", 6);
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
    const std::string title = "TIT2" + std::string("\0\0\0\x07\0\0\0", 7) + "Tagged";
    tag += title + std::string(body - title.size(), '\0');
    const std::string bytes = tag + frames;
    tst::write_file(d / "tagged", bytes);
    const auto want = ffmpeg_decode(d / "l.mp3");
    auto got = tep_decode({"-V", "-"}, d / "out.sw", bytes);
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    EXPECT_NE(got.run.err.find("Type AUTO changed to mp3\n"), std::string::npos);
    EXPECT_LE(max_difference(got.values, want), 1);
    got = tep_decode({d / "tagged"}, d / "out.sw");
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    EXPECT_LE(max_difference(got.values, want), 1);
    auto r = tst::tep({"--info", d / "tagged"});
    EXPECT_NE(r.out.find("\ncomment=Tagged\n"), std::string::npos) << r.out;
}

} // namespace
