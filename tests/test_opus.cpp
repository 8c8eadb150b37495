// Ogg Opus through libopusfile and libopusenc.  Files opusenc, ffmpeg and
// libsndfile encode read back at 48000 Hz to the exact length and to the
// floats opusdec decodes, from files and pipes, named or found by auto; what
// tep writes has that length for ffmpeg and libsndfile, the quality of
// opusenc's at the same bit rate, the bit rate of -C and the comment; -C
// values outside 6 to 510 kb/s are refused before the input is read;
// damaged, cut, chained and foreign streams end as the program's rules say.
//
// The hostile cases use streams tep itself writes, taken apart page by page
// here, so they need no tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "support.h"

namespace {

using tst::tempdir;

using Bytes = tst::Bytes;

// A WAV file of 16-bit values, made here.
std::string wav(uint16_t channels, uint32_t rate, const std::vector<int16_t>& v) {
    return tst::wav_file(Bytes()
                             .raw(tst::fmt_chunk(1, channels, rate, 16))
                             .raw(tst::riff_chunk("data", tst::s16le(v))));
}

std::vector<float> floats(const std::string& bytes) {
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// One Ogg page: where it starts, its length, flags, granule position.
struct page {
    size_t at = 0, len = 0;
    unsigned flags = 0;
    int64_t granule = 0;
};

// The pages of a stream written whole (the test's own files).
std::vector<page> pages_of(const std::string& f) {
    std::vector<page> out;
    size_t at = 0;
    while (at + 27 <= f.size() && f.compare(at, 4, "OggS") == 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(f.data() + at);
        size_t len = 27 + p[26];
        for (unsigned i = 0; i < p[26]; i++) len += p[27 + i];
        uint64_t g = 0;
        for (int i = 7; i >= 0; i--) g = g << 8 | p[6 + i];
        out.push_back({at, len, p[5], static_cast<int64_t>(g)});
        at += len;
    }
    return out;
}

// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, not reflected, over
// the page with its checksum field zeroed.
void fix_crc(std::string& f, const page& pg) {
    for (size_t i = 22; i < 26; i++) f[pg.at + i] = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < pg.len; i++) {
        crc ^= static_cast<uint32_t>(static_cast<unsigned char>(f[pg.at + i])) << 24;
        for (int b = 0; b < 8; b++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    for (size_t i = 0; i < 4; i++) f[pg.at + 22 + i] = static_cast<char>(crc >> (8 * i) & 0xFF);
}

// The pre-skip of the ID header on the first page.
unsigned pre_skip(const std::string& f) {
    return static_cast<unsigned char>(f[28 + 10]) | static_cast<unsigned char>(f[28 + 11]) << 8;
}

// The frames tep reads from a file, through --info.
long info_frames(const std::string& path) {
    auto r = tst::tep({"--info", path});
    const size_t at = r.out.find("\nframes=");
    return at == std::string::npos ? -1 : std::stol(r.out.substr(at + 8));
}

// --info's lines from "codec=" on.
std::string info_details(const std::string& path) {
    auto r = tst::tep({"--info", path});
    const size_t at = r.out.find("codec=");
    return at == std::string::npos ? r.out + r.err : r.out.substr(at);
}

// A stream tep writes from `seconds` of the test signal.
std::string tep_opus(const tempdir& d, const std::string& name, uint32_t rate, int channels,
                     double seconds, const std::vector<std::string>& opts = {}) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    tst::write_file(d / (name + ".wav"), wav(static_cast<uint16_t>(channels), rate,
                                             tst::test_signal(frames, channels, 3)));
    std::vector<std::string> args{d / (name + ".wav")};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back(d / name);
    auto r = tst::tep(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return tst::read_file(d / name);
}

// ------------------------------------------------------------ known answers

TEST(OpusProbe, HandmadeFirstPages) {
    const formatdef* row = find_format("opus");
    ASSERT_NE(row, nullptr);
    auto page_with = [](unsigned segments, const std::string& packet) {
        return std::string("OggS\0\x02", 6) + std::string(20, '\0') + static_cast<char>(segments) +
               std::string(segments, '\x13') + packet;
    };
    struct probe_case {
        std::string bytes;
        int score;
    };
    const probe_case cases[] = {
        {page_with(1, "OpusHead\x01\x02"), PROBE_MAGIC},
        {page_with(3, "OpusHead"), PROBE_MAGIC},           // the packet behind a longer table
        {page_with(1, "OpusHea"), 0},                      // cut before the whole magic
        {page_with(1, "OpusTags"), 0},                     // the comment header first
        {page_with(1, "\x01vorbis\x00"), 0},               // another codec
        {page_with(0, "OpusHead"), PROBE_MAGIC},           // an empty table: right behind
        {"OggS" + std::string(23, '\0') + "xOpusHead", 0}, // one segment not counted
        {"oggS" + page_with(1, "OpusHead").substr(4), 0},
        {"OggS", 0},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> head(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(row->probe(head), c.score) << c.bytes;
    }
}

// -C: kb/s from 6 to 510, whole or with a fraction, with or without k;
// everything else with the type's message.
TEST(OpusBitRate, ParserTable) {
    const formatdef* row = find_format("opus");
    ASSERT_NE(row, nullptr);
    struct rate_case {
        const char* text;
        bool ok;
    };
    const rate_case cases[] = {
        {"6", true},
        {"6k", true},
        {"510", true},
        {"510k", true},
        {"96", true},
        {"6.0", true},
        {"509.999", true},
        {"64.5k", true},
        {"0096", true},
        {"5", false},
        {"5.999", false},
        {"510.001", false},
        {"511", false},
        {"0", false},
        {"-96", false},
        {"", false},
        {"k", false},
        {"96kk", false},
        {"96.", false},
        {".5", false},
        {"1e2", false},
        {"96 ", false},
        {"99999999999999", false},
    };
    for (const auto& c : cases) {
        std::string message = "(no failure)";
        {
            tst::fail_guard guard;
            try {
                row->check_compression(c.text);
            } catch (const tst::fatal_error& e) {
                message = e.message;
            }
        }
        EXPECT_EQ(message,
                  c.ok ? "(no failure)"
                       : "Opus bit rate " + std::string(c.text) + " is not one of 6 to 510 kb/s")
            << c.text;
    }
}

TEST(OpusWrite, HelpLine) {
    auto r = tst::tep({"--help", "opus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Type opus: Ogg Opus (libopusfile, libopusenc), decoded at 48000 Hz; -C sets "
                     "the bit rate\n"
                     "-C KBPS: the bit rate in kb/s, 6 to 510, default 64 for mono, 96 for "
                     "stereo, libopusenc's choice for more channels\n");
    EXPECT_EQ(r.err, "");
}

// Refused before the input is read (a broken input does not get to speak),
// with status 2 and nothing left behind.
TEST(OpusWrite, RefusalsLeaveNoOutput) {
    tempdir d;
    tst::write_file(d / "in.wav", wav(1, 8000, tst::test_signal(800)));
    tst::write_file(d / "bad.wav", "RIFF junk, no sound at all");
    tst::write_file(d / "many.sw", tst::s16le(std::vector<int16_t>(256 * 4, 7)));
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const refusal cases[] = {
        {{d / "in.wav", "-C", "5", d / "o.opus"}, "Opus bit rate 5 is not one of 6 to 510 kb/s\n"},
        {{d / "in.wav", "-C", "511k", d / "o.opus"},
         "Opus bit rate 511k is not one of 6 to 510 kb/s\n"},
        {{d / "in.wav", "-C", "-1", d / "o.opus"},
         "Opus bit rate -1 is not one of 6 to 510 kb/s\n"},
        {{d / "bad.wav", "-C", "1000", d / "o.opus"},
         "Opus bit rate 1000 is not one of 6 to 510 kb/s\n"},
        {{d / "bad.wav", "-C", "5.5", "-t", "opus", "-"},
         "Opus bit rate 5.5 is not one of 6 to 510 kb/s\n"},
        {{"-t", "sw", "-r", "8000", "-c", "256", d / "many.sw", d / "o.opus"},
         "Sorry, Ogg Opus holds 1 to 255 channels, not 256\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = tst::tep(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(d.list(), (std::vector<std::string>{"bad.wav", "in.wav", "many.sw"}));
    }
}

// The defaults are the bit rates they are said to be: the same bytes as
// with the value given.  libopusenc's resampling is reported under -V.
TEST(OpusWrite, DefaultsAndReport) {
    tempdir d;
    tst::write_file(d / "m.wav", wav(1, 44100, tst::test_signal(22050, 1, 3)));
    tst::write_file(d / "s.wav", wav(2, 44100, tst::test_signal(22050, 2, 3)));
    auto opus = [&](const std::string& in, const std::vector<std::string>& opts) {
        std::vector<std::string> args{d / in};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(d / "o.opus");
        auto r = tst::tep(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return tst::read_file(d / "o.opus");
    };
    EXPECT_EQ(opus("m.wav", {}), opus("m.wav", {"-C", "64"}));
    EXPECT_NE(opus("m.wav", {}), opus("m.wav", {"-C", "96"}));
    EXPECT_EQ(opus("s.wav", {}), opus("s.wav", {"-C", "96k"}));
    EXPECT_NE(opus("s.wav", {}), opus("s.wav", {"-C", "64"}));
    auto r = tst::tep({"-V", d / "s.wav", d / "v.opus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\nOpus: libopusenc resamples 44100 Hz to 48000 Hz\n"), std::string::npos)
        << r.err;
    r = tst::tep({"-V", d / "s.wav", "-r", "48000", d / "w.opus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("resamples"), std::string::npos) << r.err;
}

// What tep writes reads back to the exact length at 48000 Hz, whatever the
// rate it was given and the channel count; --info tells the rest.
TEST(OpusWrite, LengthsAndDetails) {
    tempdir d;
    struct shape {
        uint32_t rate;
        int channels;
        long frames; // at 48000 Hz
    };
    const shape cases[] = {{44100, 2, 48000},
                           {8000, 1, 48000},
                           {22050, 3, 48000},
                           {48000, 8, 48000},
                           {96000, 1, 48000}};
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.rate) + "_" + std::to_string(c.channels) + ".opus";
        SCOPED_TRACE(name);
        const std::string f = tep_opus(d, name, c.rate, c.channels, 1.0);
        auto r = tst::tep({"--info", d / name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nrate=48000\nchannels=" + std::to_string(c.channels) +
                             "\nsize=16-bit\nstyle=signed\nframes=" + std::to_string(c.frames) +
                             "\n"),
                  std::string::npos)
            << r.out;
        const std::string details = info_details(d / name);
        const size_t b = details.find("bitrate="), s = details.find("stated_frames=");
        ASSERT_NE(b, std::string::npos) << details;
        EXPECT_EQ(details.substr(0, b), "codec=Opus\n");
        EXPECT_EQ(details.substr(s), "stated_frames=" + std::to_string(c.frames) +
                                         "\noriginal_rate=" + std::to_string(c.rate) + "\n");
    }
    // Beyond 8 channels the stream is written (mapping family 255), but
    // libopusfile does not decode that family.
    tep_opus(d, "nine.opus", 11025, 9, 0.2);
    auto r = tst::tep({"--info", d / "nine.opus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, d / "nine.opus" + ": Error reading Ogg Opus file '" + (d / "nine.opus") +
                         "': it uses a feature libopusfile does not implement\n");
    // The empty sound: headers and no audio.
    tst::write_file(d / "empty.wav", wav(2, 44100, {}));
    ASSERT_EQ(tst::tep({d / "empty.wav", d / "empty.opus"}).status, 0);
    EXPECT_EQ(info_frames(d / "empty.opus"), 0);
    // Its last page states the length: the granule position is the
    // pre-skip (libopusenc leaves it unset when no write came before).
    EXPECT_EQ(info_details(d / "empty.opus"), "codec=Opus\nstated_frames=0\noriginal_rate=44100\n");
}

// Values beyond full scale (an output gain in the header pushes them there)
// are held and counted; the reader gives them at full precision otherwise.
TEST(OpusRead, GainBeyondFullScaleIsHeld) {
    tempdir d;
    std::string f = tep_opus(d, "g.opus", 48000, 1, 0.5);
    const auto pages = pages_of(f);
    ASSERT_GE(pages.size(), 3u);
    f[28 + 16] = 0;
    f[28 + 17] = 24; // +24 dB, Q7.8
    fix_crc(f, pages[0]);
    tst::write_file(d / "loud.opus", f);
    auto r = tst::tep({d / "loud.opus", "-t", "sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    const std::string head = "Warning: " + (d / "loud.opus") + ": ";
    ASSERT_TRUE(r.err.starts_with(head)) << r.err;
    EXPECT_TRUE(r.err.ends_with(" floating-point samples beyond full scale were held at the "
                                "limits (NaN read as 0)\n"))
        << r.err;
    const auto v = tst::from_s16le(tst::read_file(d / "out.sw"));
    ASSERT_EQ(v.size(), 24000u);
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 32767);
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), -32768);
    const long held = std::stol(r.err.substr(head.size()));
    const long at_limits =
        std::count(v.begin(), v.end(), 32767) + std::count(v.begin(), v.end(), -32768);
    EXPECT_GT(held, 0);
    EXPECT_LE(held, at_limits);
}

// ------------------------------------------------------------ hostile input

// A stream cut short: in its headers or first audio page it fails; later,
// it gives the frames of the whole pages it holds and says so once.
TEST(OpusRead, CutStreams) {
    tempdir d;
    const std::string f = tep_opus(d, "whole.opus", 8000, 1, 5.0);
    const auto pages = pages_of(f);
    ASSERT_GE(pages.size(), 6u);
    const unsigned skip = pre_skip(f);
    struct cut {
        size_t at;
        long frames; // -1: refused
        std::string message;
    };
    const std::string c = d / "cut.opus";
    const cut cases[] = {
        {10, -1, "Sorry, '" + c + "' is not an Ogg Opus file\n"},
        {pages[1].at + 5, -1,
         "Error reading Ogg Opus file '" + c + "': it ends before its first audio page\n"},
        {pages[2].at + 100, -1,
         "Error reading Ogg Opus file '" + c + "': it ends before its first audio page\n"},
        {pages[3].at, static_cast<long>(pages[2].granule - skip), ""},
        {pages[3].at + 7, static_cast<long>(pages[2].granule - skip), ""},
        {pages[4].at + pages[4].len / 2, static_cast<long>(pages[3].granule - skip), ""},
        {f.size() - 1, static_cast<long>(pages[pages.size() - 2].granule - skip), ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.at);
        tst::write_file(c, f.substr(0, k.at));
        std::remove((d / "o.wav").c_str());
        auto r = tst::tep({c, d / "o.wav"});
        if (k.frames < 0) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, k.message);
            EXPECT_FALSE(tst::file_exists(d / "o.wav"));
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Warning: premature end of file " + c +
                             ": the Ogg Opus stream ends without its last page, " +
                             std::to_string(k.frames) + " frames were read\n");
        EXPECT_EQ(info_frames(d / "o.wav"), k.frames);
        // The same from a pipe.
        r = tst::tep({"-t", "opus", "-", "-t", "sw", "-"}, f.substr(0, k.at));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), static_cast<size_t>(k.frames) * 2);
        EXPECT_EQ(r.err, "Warning: premature end of file -: the Ogg Opus stream ends without its "
                         "last page, " +
                             std::to_string(k.frames) + " frames were read\n");
    }
}

// Bytes that are no page, between pages or after the last, are skipped and
// counted in one line; a page damaged inside is lost with its audio.
TEST(OpusRead, DamageIsSkippedAndCounted) {
    tempdir d;
    const std::string f = tep_opus(d, "whole.opus", 8000, 2, 5.0);
    const auto p = pages_of(f);
    ASSERT_GE(p.size(), 6u);
    const std::string junk = "junk that is no page";
    struct damage {
        std::string name, bytes;
        unsigned stretches;
        long frames;
    };
    std::string inner = f;
    inner[p[3].at + p[3].len / 2] ^= 0x55; // fails the page's checksum
    // The page's audio, and the 80 ms libopusfile decodes and drops after a
    // hole to settle the decoder again.
    const long lost = static_cast<long>(p[3].granule - p[2].granule) + 3840;
    const damage cases[] = {
        {"between", f.substr(0, p[2].at) + junk + f.substr(p[2].at), 1, 240000},
        {"three",
         f.substr(0, p[2].at) + junk + f.substr(p[2].at, p[4].at - p[2].at) + junk +
             f.substr(p[4].at) + junk,
         3, 240000},
        {"after", f + junk, 1, 240000},
        {"inner", inner, 1, 240000 - lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = d / (c.name + ".opus");
        tst::write_file(in, c.bytes);
        auto r = tst::tep({in, "-t", "sw", d / "o.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Warning: " + in + ": skipped " + std::to_string(c.stretches) +
                             " damaged or unreadable stretch" + (c.stretches == 1 ? "" : "es") +
                             "\n");
        EXPECT_EQ(tst::read_file(d / "o.sw").size(), static_cast<size_t>(c.frames) * 4);
    }
}

// Random bytes behind a good first page: a message naming the file and
// status 2, or a clean read; never a crash.
TEST(OpusRead, RandomBytesBehindTheMagic) {
    tempdir d;
    const std::string f = tep_opus(d, "whole.opus", 8000, 1, 1.0);
    const auto p = pages_of(f);
    std::mt19937 rng(7);
    for (int round = 0; round < 12; round++) {
        const size_t keep = round % 2 ? p[0].len : p[1].at + p[1].len;
        std::string bytes = f.substr(0, keep);
        for (int i = 0; i < 2000 + 300 * round; i++) bytes += static_cast<char>(rng());
        const std::string in = d / "r.opus";
        tst::write_file(in, bytes);
        auto r = tst::tep({in, d / "o.wav"});
        SCOPED_TRACE(r.err);
        ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status;
        if (r.status == 2) {
            EXPECT_NE(r.err.find(in), std::string::npos);
            EXPECT_FALSE(tst::file_exists(d / "o.wav"));
        }
    }
}

// Links of one channel count read on, whatever rate they were encoded
// from; a link that changes it is refused there.
TEST(OpusRead, ChainedStreams) {
    tempdir d;
    const std::string a = tep_opus(d, "a.opus", 44100, 2, 1.0);
    const std::string b = tep_opus(d, "b.opus", 22050, 2, 0.5);
    const std::string m = tep_opus(d, "m.opus", 22050, 1, 0.5);
    // Each of tep's streams has libopusenc's one serial number: give the
    // second link another, as a chain needs.
    std::string b2 = b;
    for (const auto& pg : pages_of(b2)) {
        b2[pg.at + 14] = 0x42;
        fix_crc(b2, pg);
    }
    std::string m2 = m;
    for (const auto& pg : pages_of(m2)) {
        m2[pg.at + 14] = 0x43;
        fix_crc(m2, pg);
    }
    tst::write_file(d / "same.opus", a + b2);
    auto r = tst::tep({d / "same.opus", "-t", "sw", d / "o.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tst::read_file(d / "o.sw").size(), (48000u + 24000u) * 4);
    // Two links state no single length.
    EXPECT_EQ(info_details(d / "same.opus").find("stated_frames"), std::string::npos);

    tst::write_file(d / "change.opus", a + m2);
    r = tst::tep({d / "change.opus", d / "o2.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, the Ogg Opus stream in " + (d / "change.opus") +
                         " changes from stereo to mono at link 2\n");
    EXPECT_FALSE(tst::file_exists(d / "o2.wav"));
    r = tst::tep({"-t", "opus", "-", "-t", "sw", "-"}, a + m2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, the Ogg Opus stream in - changes from stereo to mono at link 2\n");
}

// ------------------------------------------------------------ the tools

bool have(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
        if (!tst::have_program(t)) return false;
    return true;
}

// What opusdec (libopusfile) decodes at 48000 Hz, as floats.
std::vector<float> opusdec(const tempdir& d, const std::string& path) {
    auto r = tst::run({"opusdec", "--quiet", "--rate", "48000", "--float", path, d / "ref.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    return floats(tst::read_file(d / "ref.raw"));
}

// The largest difference between two float sequences of one length.
double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 1e9;
    double m = 0;
    for (size_t i = 0; i < a.size(); i++) m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
    return m;
}

// tep reads the file as a file and from a pipe, by its type and by auto,
// to exactly `frames` frames of what opusdec decodes (to the float's own
// rounding: the 32-bit sample keeps every bit of the decoder's float).
void expect_reads_like_opusdec(const tempdir& d, const std::string& path, int channels,
                               size_t frames) {
    const std::vector<float> ref = opusdec(d, path);
    ASSERT_EQ(ref.size(), frames * static_cast<size_t>(channels));
    const std::string bytes = tst::read_file(path);
    const std::vector<std::vector<std::string>> ways = {
        {path, "-t", "raw", "-f", "-"},
        {"-t", "auto", path, "-t", "raw", "-f", "-"},
        {"-t", "opus", "-", "-t", "raw", "-f", "-"},
        {"-t", "auto", "-", "-t", "raw", "-f", "-"}};
    for (const auto& w : ways) {
        SCOPED_TRACE(w[0] + " " + w[1]);
        const bool piped = std::find(w.begin(), w.end(), path) == w.end();
        auto r = tst::tep(w, piped ? bytes : "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto got = floats(r.out);
        EXPECT_EQ(got.size(), ref.size());
        EXPECT_LE(max_difference(got, ref), std::ldexp(1.0, -24));
    }
}

TEST(OpusTools, ReadsWhatOpusencFfmpegAndLibsndfileEncode) {
    if (!have({"opusenc", "opusdec", "ffmpeg"})) GTEST_SKIP() << "opus-tools or ffmpeg is missing";
    struct maker {
        std::string who;
        uint32_t rate;
    };
    for (int channels : {1, 2})
        for (const maker& m :
             {maker{"opusenc", 44100}, maker{"ffmpeg", 44100}, maker{"libsndfile", 48000}}) {
            SCOPED_TRACE(m.who + " " + std::to_string(channels));
            tempdir d;
            tst::write_file(d / "in.wav", wav(static_cast<uint16_t>(channels), m.rate,
                                              tst::test_signal(m.rate, channels, 11)));
            tst::run_result r;
            if (m.who == "opusenc")
                r = tst::run({"opusenc", "--quiet", d / "in.wav", d / "t.opus"});
            else if (m.who == "ffmpeg")
                r = tst::run(
                    {"ffmpeg", "-v", "error", "-i", d / "in.wav", "-c:a", "libopus", d / "t.opus"});
            else
                r = tst::python("import soundfile as sf\n"
                                "d, r = sf.read('" +
                                d / "in.wav" +
                                "')\n"
                                "sf.write('" +
                                d / "t.opus" +
                                "', d, r, format='OGG', "
                                "subtype='OPUS')\n");
            ASSERT_EQ(r.status, 0) << r.err;
            expect_reads_like_opusdec(d, d / "t.opus", channels, 48000);
            EXPECT_EQ(info_frames(d / "t.opus"), 48000);
        }
}

// ffmpeg's Opus decoder is its own, not libopus: it agrees on the length
// and within 1 at 16 bits.
TEST(OpusTools, FfmpegDecodesTepsFilesToTheLength) {
    if (!have({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is missing";
    tempdir d;
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        const std::string name = "c" + std::to_string(channels) + ".opus";
        tep_opus(d, name, 44100, channels, 1.0);
        auto r = tst::run({"ffmpeg", "-v", "error", "-i", d / name, "-f", "s16le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), 48000u * channels * 2);
        if (channels > 2) continue; // ffmpeg puts the channels in its own order
        auto t = tst::tep({d / name, "-t", "sw", "-"});
        const auto mine = tst::from_s16le(t.out), theirs = tst::from_s16le(r.out);
        ASSERT_EQ(mine.size(), theirs.size());
        int worst = 0;
        for (size_t i = 0; i < mine.size(); i++)
            worst = std::max(worst, std::abs(mine[i] - theirs[i]));
        EXPECT_LE(worst, 1);
    }
}

TEST(OpusTools, LibsndfileReadsTepsFilesToTheLength) {
    if (!have({"python3"})) GTEST_SKIP() << "python3 is missing";
    tempdir d;
    tep_opus(d, "s.opus", 44100, 2, 1.0);
    tep_opus(d, "m.opus", 8000, 1, 1.0);
    auto r = tst::python("import soundfile as sf\n"
                         "for n in ('s', 'm'):\n"
                         "    d, r = sf.read('" +
                         d.path() +
                         "/' + n + '.opus')\n"
                         "    print(r, d.shape)\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // libsndfile decodes at the rate the stream was encoded from where
    // Opus has it (8000), else at 48000.
    EXPECT_EQ(r.out, "48000 (48000, 2)\n8000 (8000,)\n");
}

// Signal to noise ratio of decoded floats against the 16-bit source.
double snr(const std::vector<float>& got, const std::vector<int16_t>& want) {
    double s = 0, n = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); i++) {
        const double w = want[i] / 32768.0;
        s += w * w;
        n += (got[i] - w) * (got[i] - w);
    }
    return 10 * std::log10(s / n);
}

TEST(OpusTools, QualityOfOpusencAtTheSameBitRate) {
    if (!have({"opusenc", "opusdec"})) GTEST_SKIP() << "opus-tools is missing";
    tempdir d;
    for (uint32_t rate : {48000u, 44100u})
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(channels));
            const auto v = tst::test_signal(rate, channels, 5);
            tst::write_file(d / "in.wav", wav(static_cast<uint16_t>(channels), rate, v));
            ASSERT_EQ(tst::tep({d / "in.wav", "-C", "96", d / "tep.opus"}).status, 0);
            auto r =
                tst::run({"opusenc", "--quiet", "--bitrate", "96", d / "in.wav", d / "tool.opus"});
            ASSERT_EQ(r.status, 0) << r.err;
            const auto mine = opusdec(d, d / "tep.opus"), theirs = opusdec(d, d / "tool.opus");
            // The same settings as opusenc's: the same audio, bit for bit.
            EXPECT_TRUE(mine == theirs);
            if (rate == 48000) {
                EXPECT_NEAR(snr(mine, v), snr(theirs, v), 0.1);
            }
        }
}

// Each -C value changes the bit rate ffprobe reports, upwards.
TEST(OpusTools, BitRateIsWhatFfprobeReports) {
    if (!have({"ffprobe"})) GTEST_SKIP() << "ffprobe is missing";
    tempdir d;
    long last = 0;
    for (const char* c : {"8", "24", "64k", "128", "256"}) {
        SCOPED_TRACE(c);
        tep_opus(d, "b.opus", 48000, 2, 2.0, {"-C", c});
        auto r = tst::run({"ffprobe", "-v", "error", "-show_entries", "format=bit_rate", "-of",
                           "csv=p=0", d / "b.opus"});
        ASSERT_EQ(r.status, 0) << r.err;
        const long rate = std::stol(r.out);
        EXPECT_GT(rate, last);
        EXPECT_LT(rate, std::stol(c) * 1000 * 2 + 8000); // an average: VBR spends as needed
        last = rate;
    }
}

// The comment: opusenc's TITLE read, and written back with the other tags,
// which ffprobe shows and tep reads.
TEST(OpusTools, CommentRoundTrip) {
    if (!have({"opusenc", "ffprobe"})) GTEST_SKIP() << "opus-tools or ffprobe is missing";
    tempdir d;
    tst::write_file(d / "in.wav", wav(1, 16000, tst::test_signal(8000)));
    ASSERT_EQ(tst::run({"opusenc", "--quiet", "--title", "A title", "--comment", "COMMENT=words",
                        d / "in.wav", d / "t.opus"})
                  .status,
              0);
    ASSERT_EQ(
        tst::run({"opusenc", "--quiet", "--comment", "COMMENT=words", d / "in.wav", d / "c.opus"})
            .status,
        0);
    auto r = tst::tep({"--info", d / "t.opus"});
    EXPECT_NE(r.out.find("\ncomment=A title\n"), std::string::npos) << r.out;
    r = tst::tep({"--info", d / "c.opus"});
    EXPECT_NE(r.out.find("\ncomment=words\n"), std::string::npos) << r.out;
    ASSERT_EQ(tst::tep({d / "t.opus", d / "back.opus"}).status, 0);
    r = tst::run({"ffprobe", "-v", "error", "-show_entries", "stream_tags=title,comment", "-of",
                  "default=nw=1", d / "back.opus"});
    EXPECT_EQ(r.out, "TAG:TITLE=A title\nTAG:COMMENT=words\n");
    r = tst::tep({"--info", d / "back.opus"});
    EXPECT_NE(r.out.find("\ncomment=A title\n"), std::string::npos) << r.out;
}

// Written to a pipe, the stream is the one written to a file.
TEST(OpusTools, WritesToAPipe) {
    if (!have({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is missing";
    tempdir d;
    const std::string file = tep_opus(d, "f.opus", 44100, 2, 1.0);
    auto r = tst::tep({d / "f.opus.wav", "-t", "opus", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file);
    tst::write_file(d / "p.opus", r.out);
    r = tst::run({"ffmpeg", "-v", "error", "-i", d / "p.opus", "-f", "s16le", "-"});
    EXPECT_EQ(r.out.size(), 48000u * 2 * 2);
}

} // namespace
