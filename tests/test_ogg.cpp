// Ogg Vorbis through libvorbisfile, libvorbisenc and libogg.  Files that
// oggenc, ffmpeg and libsndfile encode read, from files and pipes and
// through auto, to exactly their stated length and within one 16-bit step
// of what oggdec decodes; what tep writes is read by ffmpeg and libsndfile
// to the same length, as good as oggenc's at the same quality, with its
// comment; -C is judged before the input is read; cut, damaged, foreign
// and chained streams end as the program's rules say.
//
// Streams for the cases that need no tool are encoded here with
// libvorbisenc itself.
#include <gtest/gtest.h>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "formats/formats.h"
#include "support.h"

namespace {

using tst::tep;

constexpr double PI = 3.14159265358979323846;

// A sine per channel (440 Hz, 660 Hz, ...) at half scale, in 16-bit values.
std::vector<int16_t> sine(size_t frames, int channels, long rate) {
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; f++)
        for (int c = 0; c < channels; c++)
            v[f * channels + c] = static_cast<int16_t>(std::lround(
                16384.0 * std::sin(2 * PI * 220.0 * (c + 2) * static_cast<double>(f) / rate)));
    return v;
}

std::string wav_of(const std::vector<int16_t>& v, int channels, long rate) {
    return tst::wav_file(tst::Bytes()
                             .raw(tst::fmt_chunk(1, static_cast<uint16_t>(channels),
                                                 static_cast<uint32_t>(rate), 16))
                             .raw(tst::riff_chunk("data", tst::s16le(v))));
}

// An Ogg Vorbis stream made here by libvorbisenc from 16-bit values.
std::string vorbis_encode(const std::vector<int16_t>& v, int channels, long rate,
                          float quality = 0.5f, const std::vector<std::string>& tags = {},
                          int serial = 1234) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    ogg_packet pk, h1, h2, h3;
    ogg_page pg;
    std::string out;
    auto pages = [&](bool flush) {
        while ((flush ? ogg_stream_flush(&os, &pg) : ogg_stream_pageout(&os, &pg)) > 0) {
            out.append(reinterpret_cast<char*>(pg.header), static_cast<size_t>(pg.header_len));
            out.append(reinterpret_cast<char*>(pg.body), static_cast<size_t>(pg.body_len));
        }
    };
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, quality), 0);
    vorbis_comment_init(&vc);
    for (const auto& t : tags) vorbis_comment_add(&vc, t.c_str());
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_init(&os, serial);
    vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_stream_packetin(&os, &h3);
    pages(true);
    const size_t frames = v.size() / static_cast<size_t>(channels);
    for (size_t at = 0; at <= frames;) {
        const size_t n = std::min<size_t>(1024, frames - at);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** b = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (int c = 0; c < channels; c++)
                for (size_t i = 0; i < n; i++) b[c][i] = v[(at + i) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &pk)) {
                ogg_stream_packetin(&os, &pk);
                pages(false);
            }
        }
        if (n == 0) break;
        at += n;
    }
    pages(true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// What libvorbisfile decodes from a stream in memory, as floats,
// interleaved.
struct memory_source {
    const std::string* bytes;
    size_t at = 0;
};
size_t memory_read(void* p, size_t size, size_t n, void* src) {
    auto& m = *static_cast<memory_source*>(src);
    const size_t k = std::min(size * n, m.bytes->size() - m.at);
    std::memcpy(p, m.bytes->data() + m.at, k);
    m.at += k;
    return k / size;
}
std::vector<float> vorbisfile_floats(const std::string& bytes) {
    memory_source src{&bytes};
    OggVorbis_File vf;
    std::vector<float> out;
    if (ov_open_callbacks(&src, &vf, nullptr, 0, {memory_read, nullptr, nullptr, nullptr}) != 0)
        return out;
    const int channels = ov_info(&vf, -1)->channels;
    float** pcm;
    int link;
    for (long n; (n = ov_read_float(&vf, &pcm, 4096, &link)) != 0;) {
        if (n < 0) continue;
        for (long i = 0; i < n; i++)
            for (int c = 0; c < channels; c++) out.push_back(pcm[c][i]);
    }
    ov_clear(&vf);
    return out;
}

// Where the pages of a stream begin.
std::vector<size_t> page_starts(const std::string& s) {
    std::vector<size_t> at;
    for (size_t p = s.find("OggS"); p != std::string::npos; p = s.find("OggS", p + 1))
        at.push_back(p);
    return at;
}

size_t frames_of_sw(const std::string& bytes, int channels) {
    return bytes.size() / 2 / static_cast<size_t>(channels);
}

// The largest difference between two runs of 16-bit values of one length.
int max_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// The signal-to-noise ratio of a decode against its source, in dB.
double snr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    double s = 0, n = 0;
    for (size_t i = 0; i < std::min(source.size(), decoded.size()); i++) {
        s += static_cast<double>(source[i]) * source[i];
        const double e = static_cast<double>(decoded[i]) - source[i];
        n += e * e;
    }
    return 10 * std::log10(s / n);
}

bool have(std::initializer_list<const char*> tools) {
    return std::all_of(tools.begin(), tools.end(),
                       [](const char* t) { return tst::have_program(t); });
}

// What oggdec (libvorbisfile) decodes, as 16-bit values.
std::vector<int16_t> oggdec(const std::string& path, std::string& err) {
    auto r = tst::run({"oggdec", "-Q", "-R", "-o", path + ".dec", path});
    if (r.status != 0) err = "oggdec: " + r.err;
    return tst::from_s16le(tst::read_file(path + ".dec"));
}

// ------------------------------------------------------------ known answers

// The probe: "OggS" and a Vorbis identification header where the page's
// segment table ends.
TEST(OggProbe, KnownFirstBytes) {
    const formatdef* row = find_format("ogg");
    ASSERT_NE(row, nullptr);
    auto page = [](unsigned segments, const std::string& packet) {
        std::string p = std::string("OggS\0\x02", 6) + std::string(20, '\0');
        p += static_cast<char>(segments);
        p += std::string(segments, '\x1e');
        return p + packet;
    };
    auto score = [&](const std::string& s) {
        return row->probe({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
    };
    const struct {
        std::string head;
        int expect;
    } cases[] = {
        {page(1, "\x01vorbis"), PROBE_MAGIC},
        {page(3, "\x01vorbis\x00\x00"), PROBE_MAGIC},
        {page(0, "\x01vorbis"), PROBE_MAGIC},
        {page(1, "\x01vorbi"), 0}, // cut: not enough to tell
        {page(1, "\x03vorbis"), 0},
        {page(1, "OpusHead"), 0},
        {page(1, "\177FLAC\x01"), 0},
        {page(2, "\x01vorbis").substr(0, 27), 0},
        {"OggS", 0},
        {"oggs" + page(1, "\x01vorbis").substr(4), 0},
        {"RIFF\x01vorbis", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(score(c.head), c.expect) << testing::PrintToString(c.head);
}

TEST(OggHelp, HelpLine) {
    auto r = tep({"--help", "oga"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Type ogg oga: Ogg Vorbis (libvorbis), lossy; -C -1 to 10 sets the quality\n"
              "-C QUALITY: the Vorbis quality, -1 (smallest) to 10 (best), decimals allowed, "
              "default 5\n");
    EXPECT_EQ(r.err, "");
}

// -C: every value of the command line's number shape is taken or refused
// by the quality's range, before the input is read: a refused value wins
// over an input that is no sound; an accepted one meets it.
TEST(OggWrite, QualityTable) {
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"-1", true},    {"-1.0", true},   {"-0.5", true}, {"0", true},    {"5", true},
        {"2.75", true},  {"10", true},     {"10.0", true}, {"010", true},  {"-1.01", false},
        {"-2", false},   {"10.01", false}, {"11", false},  {"100", false}, {"5k", false},
        {"128k", false}, {"-1k", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        tst::tempdir d;
        tst::write_file(d / "bad.wav", "not a sound");
        auto r = tep({d / "bad.wav", "-C", c.value, d / "out.ogg"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.taken ? "Sorry, not a RIFF file\n"
                                 : "Ogg Vorbis quality " + std::string(c.value) +
                                       " is not a number from -1 to 10\n");
        EXPECT_EQ(d.list(), std::vector<std::string>{"bad.wav"});
    }
}

// What libvorbisenc cannot encode, and what Vorbis cannot hold, is refused
// with a message and leaves nothing.
TEST(OggWrite, RefusalsLeaveNoOutput) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(sine(3000, 1, 8000)));
    const struct {
        std::vector<std::string> in_opts, out_opts;
        std::string message; // OUT: the output's name
    } cases[] = {
        {{"-r", "768000", "-c", "1"},
         {},
         "Ogg Vorbis encoder for 'OUT' refuses mono at 768000 Hz, quality 5\n"},
        {{"-r", "768000", "-c", "2"},
         {"-C", "-0.5"},
         "Ogg Vorbis encoder for 'OUT' refuses stereo at 768000 Hz, quality -0.5\n"},
        {{"-r", "8000", "-c", "300"}, {}, "Sorry, Ogg Vorbis holds 1 to 255 channels, not 300\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"-t", "sw"};
        args.insert(args.end(), c.in_opts.begin(), c.in_opts.end());
        args.push_back(d / "in.sw");
        args.insert(args.end(), c.out_opts.begin(), c.out_opts.end());
        args.push_back(d / "out.ogg");
        auto r = tep(args);
        EXPECT_EQ(r.status, 2);
        std::string want = c.message;
        if (size_t at = want.find("OUT"); at != std::string::npos)
            want.replace(at, 3, d / "out.ogg");
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
    }
}

// ---------------------------------------------------------------- reading

// A stream read whole, in requests of any size (one sample, part of a
// frame, several frames), gives the same samples, as exactly many frames
// as were encoded, with the first TITLE as the comment.
TEST(OggRead, ExactLengthInRequestsOfAnySize) {
    for (int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        const std::string f = vorbis_encode(sine(5000, channels, 22050), channels, 22050, 0.4f,
                                            {"COMMENT=second", "title=first", "TITLE=third"});
        tst::decoded whole = tst::read_with_library("ogg", f);
        EXPECT_EQ(whole.spec.rate, 22050);
        EXPECT_EQ(whole.spec.channels, channels);
        EXPECT_EQ(whole.spec.size, SIZE_16BIT);
        EXPECT_EQ(whole.spec.style, STYLE_SIGNED);
        EXPECT_EQ(whole.comment, "first");
        EXPECT_EQ(whole.samples.size(), 5000u * channels);
        for (int chunk : {1, 2, 5, 7, 4096}) {
            tst::decoded part = tst::read_with_library("ogg", f, chunk);
            EXPECT_EQ(part.samples, whole.samples) << chunk;
        }
    }
    // COMMENT where there is no TITLE; the file's name where there is neither.
    EXPECT_EQ(tst::read_with_library("ogg", vorbis_encode(sine(100, 1, 8000), 1, 8000, 0.3f,
                                                          {"ARTIST=a", "comment=c"}))
                  .comment,
              "c");
    EXPECT_EQ(tst::read_with_library("ogg", vorbis_encode(sine(100, 1, 8000), 1, 8000)).comment,
              "input");
}

// Each decoded float x is carried as x * 2^31 rounded, at full precision;
// a full-scale square overshoots, and the values beyond full scale are
// held at the limits and counted in the run's one warning.
TEST(OggRead, FullPrecisionAndHeldValues) {
    std::vector<int16_t> square(20000);
    for (size_t i = 0; i < square.size(); i++) square[i] = (i / 50) % 2 ? 32767 : -32768;
    const std::string f = vorbis_encode(square, 1, 44100, 0.3f);
    const std::vector<float> ref = vorbisfile_floats(f);
    ASSERT_EQ(ref.size(), square.size());
    std::vector<sample> want;
    uint64_t beyond = 0;
    for (float x : ref) {
        const double v = std::nearbyint(static_cast<double>(x) * 2147483648.0);
        if (v > 2147483647.0 || v < -2147483648.0) beyond++;
        want.push_back(static_cast<sample>(std::clamp(v, -2147483648.0, 2147483647.0)));
    }
    ASSERT_GT(beyond, 0u);
    EXPECT_EQ(tst::read_with_library("ogg", f).samples, want);

    tst::tempdir d;
    tst::write_file(d / "sq.ogg", f);
    auto r = tep({d / "sq.ogg", "-t", "sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: " + d / "sq.ogg" + ": " + std::to_string(beyond) +
                         " floating-point samples beyond full scale were held at the limits (NaN "
                         "read as 0)\n");
}

// --info: the codec, the nominal bit rate the header states, and the
// length the last granule position states.
TEST(OggRead, InfoDetails) {
    tst::tempdir d;
    tst::write_file(d / "a.ogg", vorbis_encode(sine(44100, 2, 44100), 2, 44100, 0.5f));
    auto r = tep({"--info", d / "a.ogg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nframes=44100\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\ncodec=Vorbis\nbitrate=160000\nvbr=yes\nstated_frames=44100\n"))
        << r.out;
}

// A stream cut anywhere past its headers gives what it holds and one
// warning; the same from a pipe.  Cut inside the headers, it fails.
TEST(OggRead, CutStreams) {
    const std::string f = vorbis_encode(tst::test_signal(44100 * 4, 2), 2, 44100, 0.5f);
    const std::vector<size_t> pages = page_starts(f);
    ASSERT_GE(pages.size(), 6u);
    tst::tempdir d;
    const struct {
        size_t at;
        std::string why; // "" : a cut header
    } cases[] = {
        {pages[4], "the Ogg Vorbis stream has no last page"},
        {pages[4] + 1000, "it ends inside an Ogg page"},
        {f.size() - 1, "it ends inside an Ogg page"},
        {pages[1] + 100, ""},
        {30, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        tst::write_file(d / "cut.ogg", f.substr(0, c.at));
        for (bool pipe : {false, true}) {
            std::remove((d / "out.sw").c_str());
            const std::string name = pipe ? "-" : d / "cut.ogg";
            auto r = pipe ? tep({"-t", "ogg", "-", "-t", "sw", d / "out.sw"}, f.substr(0, c.at))
                          : tep({d / "cut.ogg", "-t", "sw", d / "out.sw"});
            if (c.why.empty()) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err,
                          "unexpected end of file in the Ogg Vorbis headers of '" + name + "'\n");
                EXPECT_FALSE(tst::file_exists(d / "out.sw"));
                continue;
            }
            EXPECT_EQ(r.status, 0);
            const size_t frames = frames_of_sw(tst::read_file(d / "out.sw"), 2);
            EXPECT_LT(frames, 44100u * 4);
            EXPECT_EQ(r.err, "Warning: premature end of file " + name + ": " + c.why + ", " +
                                 std::to_string(frames) + " frames were read\n");
        }
    }
}

// Bytes that are no page between pages, a page damaged, a page missing:
// the rest is read, and one warning counts the stretches skipped.
TEST(OggRead, DamagedStretchesAreCountedOnce) {
    const std::string f = vorbis_encode(tst::test_signal(44100 * 4, 1), 1, 44100, 0.5f);
    const std::vector<size_t> p = page_starts(f);
    ASSERT_GE(p.size(), 7u);
    std::string flipped = f;
    flipped[p[4] + 40] = static_cast<char>(flipped[p[4] + 40] ^ 0x55);
    const struct {
        std::string name, bytes;
        int stretches;
    } cases[] = {
        {"garbage", f.substr(0, p[3]) + std::string(77, 'x') + f.substr(p[3]), 1},
        {"garbage twice",
         f.substr(0, p[3]) + "junk" + f.substr(p[3], p[5] - p[3]) + "OggS but no page" +
             f.substr(p[5]),
         2},
        {"damaged page", flipped, 1},
        {"missing page", f.substr(0, p[4]) + f.substr(p[5]), 1},
    };
    tst::tempdir d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tst::write_file(d / "in.ogg", c.bytes);
        auto r = tep({d / "in.ogg", "-t", "sw", d / "out.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Warning: " + d / "in.ogg" + ": skipped " + std::to_string(c.stretches) +
                             (c.stretches == 1 ? " damaged or unreadable stretch"
                                               : " damaged or unreadable stretches") +
                             " of the Ogg stream\n");
        const size_t frames = frames_of_sw(tst::read_file(d / "out.sw"), 1);
        EXPECT_GT(frames, 44100u * 2);
        EXPECT_LE(frames, 44100u * 4);
    }
}

// Links of the same rate and channels are read one after the other; a
// link that changes either is refused where it starts, naming it.
TEST(OggRead, ChainedStreams) {
    const std::string a = vorbis_encode(sine(10000, 2, 44100), 2, 44100, 0.5f, {}, 1);
    const std::string b = vorbis_encode(sine(7000, 2, 44100), 2, 44100, 0.2f, {}, 2);
    const std::string mono = vorbis_encode(sine(7000, 1, 44100), 1, 44100, 0.5f, {}, 3);
    const std::string slow = vorbis_encode(sine(7000, 2, 22050), 2, 22050, 0.5f, {}, 4);
    tst::tempdir d;
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string name = pipe ? "-" : d / "in.ogg";
        auto convert = [&](const std::string& bytes) {
            tst::write_file(d / "in.ogg", bytes);
            return pipe ? tep({"-t", "ogg", "-", "-t", "sw", d / "out.sw"}, bytes)
                        : tep({d / "in.ogg", "-t", "sw", d / "out.sw"});
        };
        auto r = convert(a + b + a);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(frames_of_sw(tst::read_file(d / "out.sw"), 2), 27000u);
        std::remove((d / "out.sw").c_str());

        r = convert(a + b + mono);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Sorry, the Ogg Vorbis stream in " + name +
                             " changes from 44100 Hz stereo to 44100 Hz mono at link 3\n");
        EXPECT_FALSE(tst::file_exists(d / "out.sw"));
        r = convert(a + slow);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Sorry, the Ogg Vorbis stream in " + name +
                             " changes from 44100 Hz stereo to 22050 Hz stereo at link 2\n");
        EXPECT_FALSE(tst::file_exists(d / "out.sw"));
    }
}

// Foreign and random bytes: a message naming the file and status 2, or a
// clean read, never a crash; nothing is left behind after a failure.
TEST(OggRead, ForeignAndRandomBytes) {
    tst::tempdir d;
    tst::write_file(d / "in.ogg", wav_of(sine(100, 1, 8000), 1, 8000));
    auto r = tep({d / "in.ogg", d / "out.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, '" + d / "in.ogg" + "' is not an Ogg Vorbis file\n");
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.ogg"});

    const std::string f = vorbis_encode(sine(20000, 2, 44100), 2, 44100, 0.5f);
    std::mt19937 rng(42);
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        std::string bytes = f;
        // Random bytes after the magic, or random bytes over part of a real
        // stream (its headers too).
        const size_t from = i < 10 ? 4 : rng() % bytes.size();
        const size_t len = i < 10 ? bytes.size() - 4 : 1 + rng() % 64;
        for (size_t k = from; k < std::min(bytes.size(), from + len); k++)
            bytes[k] = static_cast<char>(rng());
        tst::write_file(d / "in.ogg", bytes);
        r = tep({d / "in.ogg", d / "out.wav"});
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
        if (r.status == 2) {
            EXPECT_NE(r.err.find(d / "in.ogg"), std::string::npos) << r.err;
            EXPECT_FALSE(tst::file_exists(d / "out.wav"));
        }
        std::remove((d / "out.wav").c_str());
    }
}

// ---------------------------------------------------------------- writing

// tep to tep: the length exact (the empty sound too), many channels; the
// input's name is no tag, so no comment is written; a pipe takes a stream
// that reads the same.
TEST(OggWrite, ReadsBackWithLengthAndComment) {
    tst::tempdir d;
    const struct {
        int channels;
        long rate;
        size_t frames;
    } cases[] = {
        {1, 8000, 0}, {1, 44100, 44100}, {2, 48000, 12345}, {6, 22050, 3000}, {9, 16000, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.frames));
        tst::write_file(d / "in.wav",
                        wav_of(sine(c.frames, c.channels, c.rate), c.channels, c.rate));
        auto r = tep({d / "in.wav", d / "out.ogg"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        tst::decoded got = tst::read_with_library("ogg", tst::read_file(d / "out.ogg"));
        EXPECT_EQ(got.spec.rate, c.rate);
        EXPECT_EQ(got.spec.channels, c.channels);
        EXPECT_EQ(got.samples.size(), c.frames * c.channels);
        EXPECT_EQ(got.comment, "input");

        auto p = tep({d / "in.wav", "-t", "ogg", "-"});
        ASSERT_EQ(p.status, 0) << p.err;
        got = tst::read_with_library("ogg", p.out);
        EXPECT_EQ(got.samples.size(), c.frames * c.channels);
    }
    // Through tep again, with a title given: the comment read is the one
    // written.
    ASSERT_EQ(tep({d / "out.ogg", "--tag", "title=Again", d / "again.ogg"}).status, 0);
    EXPECT_EQ(tst::read_with_library("ogg", tst::read_file(d / "again.ogg")).comment, "Again");
}

// ---------------------------------------------------------------- the tools

struct tool_file {
    const char* tool; // "oggenc", "ffmpeg", "libsndfile"
    int channels;
};

std::string make_with_tool(const tool_file& t, const std::string& wav, const std::string& out) {
    tst::run_result r;
    if (std::strcmp(t.tool, "oggenc") == 0)
        r = tst::run({"oggenc", "-Q", "-q", "5", "-o", out, wav});
    else if (std::strcmp(t.tool, "ffmpeg") == 0)
        r = tst::run(
            {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis", "-f", "ogg", out});
    else
        r = tst::python("import soundfile as sf\n"
                        "x, rate = sf.read('" +
                        wav +
                        "', dtype='int16')\n"
                        "sf.write('" +
                        out + "', x, rate, format='OGG', subtype='VORBIS')\n");
    return r.status == 0 ? "" : std::string(t.tool) + ": " + r.err;
}

// One second at 44100 Hz, mono and stereo, from each encoder: exactly
// 44100 frames from a file and a pipe, by name and through auto, each
// value within one 16-bit step of oggdec's (libvorbisfile's own 16-bit
// decode; ffmpeg's decoder is its own and drops the first frames).
TEST(OggInteropTools, ReadsWhatTheToolsEncode) {
    if (!have({"oggenc", "oggdec", "ffmpeg"})) GTEST_SKIP() << "vorbis-tools or ffmpeg missing";
    const tool_file cases[] = {{"oggenc", 1}, {"oggenc", 2},     {"ffmpeg", 1},
                               {"ffmpeg", 2}, {"libsndfile", 1}, {"libsndfile", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.channels));
        tst::tempdir d;
        tst::write_file(d / "in.wav", wav_of(sine(44100, c.channels, 44100), c.channels, 44100));
        ASSERT_EQ(make_with_tool(c, d / "in.wav", d / "take.ogg"), "");
        std::string err;
        const std::vector<int16_t> ref = oggdec(d / "take.ogg", err);
        ASSERT_EQ(err, "");
        ASSERT_EQ(ref.size(), 44100u * c.channels);
        const std::string bytes = tst::read_file(d / "take.ogg");
        tst::write_file(d / "take", bytes);
        const std::vector<std::vector<std::string>> ways = {
            {d / "take.ogg"}, {"-t", "ogg", "-"}, {d / "take"}, {"-"}};
        for (const auto& way : ways) {
            SCOPED_TRACE(way.back());
            std::vector<std::string> args = way;
            args.insert(args.end(), {"-t", "sw", "-"});
            auto r = tep(args, way.back() == "-" ? bytes : "");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::vector<int16_t> got = tst::from_s16le(r.out);
            EXPECT_EQ(got.size(), ref.size());
            EXPECT_LE(max_difference(got, ref), 1);
        }
    }
}

// tep's file at the default quality: ffmpeg and libsndfile read it to the
// exact length; it is as faithful as oggenc -q 5's (SNR within 0.1 dB);
// ffprobe shows no tags (the input's name is none); -C values change the
// nominal bit rate ffprobe reports; written to a pipe it reads back whole.
TEST(OggInteropTools, WrittenFilesAsTheToolsSeeThem) {
    if (!have({"oggenc", "oggdec", "ffprobe"})) GTEST_SKIP() << "vorbis-tools or ffmpeg missing";
    tst::tempdir d;
    const std::vector<int16_t> src = sine(44100, 2, 44100);
    tst::write_file(d / "in.wav", wav_of(src, 2, 44100));
    ASSERT_EQ(tep({d / "in.wav", d / "tep.ogg"}).status, 0);
    ASSERT_EQ(tst::run({"oggenc", "-Q", "-q", "5", "-o", d / "tool.ogg", d / "in.wav"}).status, 0);

    auto probe = [&](const std::string& path, const std::string& entries) {
        auto r = tst::run({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                           "default=noprint_wrappers=1", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(probe(d / "tep.ogg", "stream=sample_rate,channels,duration_ts"),
              "sample_rate=44100\nchannels=2\nduration_ts=44100\n");
    EXPECT_EQ(probe(d / "tep.ogg", "stream_tags"), "");
    auto sf = tst::read_with_soundfile(d / "tep.ogg");
    ASSERT_EQ(sf.run.status, 0) << sf.run.err;
    EXPECT_EQ(sf.head, "44100 (44100, 2)");

    std::string err;
    const double ours = snr(src, oggdec(d / "tep.ogg", err));
    const double theirs = snr(src, oggdec(d / "tool.ogg", err));
    EXPECT_EQ(err, "");
    EXPECT_NEAR(ours, theirs, 0.1);
    EXPECT_GT(ours, 20.0);

    // Each quality its own nominal bit rate, rising with the quality.
    long last = 0;
    for (const char* q : {"-1", "0", "2.5", "5", "7", "10"}) {
        SCOPED_TRACE(q);
        ASSERT_EQ(tep({d / "in.wav", "-C", q, d / "q.ogg"}).status, 0);
        const std::string rate = probe(d / "q.ogg", "stream=bit_rate");
        ASSERT_TRUE(rate.starts_with("bit_rate=")) << rate;
        const long bps = std::stol(rate.substr(9));
        EXPECT_GT(bps, last);
        last = bps;
    }

    auto p = tep({d / "in.wav", "-t", "ogg", "-"});
    ASSERT_EQ(p.status, 0) << p.err;
    tst::write_file(d / "pipe.ogg", p.out);
    EXPECT_EQ(probe(d / "pipe.ogg", "stream=duration_ts"), "duration_ts=44100\n");
}

} // namespace
