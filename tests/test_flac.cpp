// FLAC through libFLAC.  Files the `flac` command and ffmpeg encode read to
// exactly the samples `flac -d` decodes; what tep writes decodes, with both
// tools, to exactly what tep was given and passes `flac -t`; STREAMINFO is
// completed on a file; damaged, cut and foreign streams end as the program's
// rules say; auto finds FLAC also behind an ID3v2 tag.
//
// 24-bit streams are checked in-process and FLAC to FLAC.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "support.h"

namespace {

using values = std::vector<int32_t>;

// A deterministic signal of `bits`-bit values: two sines and some noise per
// channel, with both extremes of the range at the start.
values make_signal(size_t frames, int channels, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    const double top = std::ldexp(1.0, bits - 1);
    const auto hi = static_cast<int64_t>(top) - 1, lo = -static_cast<int64_t>(top);
    values v(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; f++)
        for (int c = 0; c < channels; c++) {
            double x = 0.5 * top * std::sin(0.01 * (c + 1) * static_cast<double>(f)) +
                       0.2 * top * std::sin(0.137 * static_cast<double>(f) + c) +
                       top / 32 * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0);
            v[f * channels + c] =
                static_cast<int32_t>(std::clamp(static_cast<int64_t>(std::llround(x)), lo, hi));
        }
    if (v.size() >= 3) {
        v[1] = static_cast<int32_t>(hi);
        v[2] = static_cast<int32_t>(lo);
    }
    return v;
}

// Little-endian signed samples of bits / 8 bytes each, as the tools' raw
// formats hold them.
std::string raw_bytes(const values& v, int bits) {
    std::string out;
    for (int32_t x : v)
        for (int b = 0; b < bits / 8; b++)
            out += static_cast<char>((static_cast<uint32_t>(x) >> (8 * b)) & 0xFF);
    return out;
}

values from_raw(const std::string& bytes, int bits) {
    const size_t w = static_cast<size_t>(bits / 8);
    values v(bytes.size() / w);
    for (size_t i = 0; i < v.size(); i++) {
        uint32_t u = 0;
        for (size_t b = 0; b < w; b++)
            u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i * w + b])) << (8 * b);
        v[i] = static_cast<int32_t>(u << (32 - bits)) >> (32 - bits);
    }
    return v;
}

// Values as the program carries them: left-aligned in 32 bits.
std::vector<sample> aligned(const values& v, int bits) {
    std::vector<sample> out(v.size());
    for (size_t i = 0; i < v.size(); i++)
        out[i] = static_cast<sample>(static_cast<uint32_t>(v[i]) << (32 - bits));
    return out;
}

// The first difference between two sample sequences, or "".
template <class A, class B> std::string first_difference(const A& got, const B& want) {
    if (got.size() != want.size())
        return std::to_string(got.size()) + " samples, expected " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i++)
        if (static_cast<int64_t>(got[i]) != static_cast<int64_t>(want[i]))
            return "sample " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
                   std::to_string(want[i]);
    return "";
}

std::string flac_encode(const std::string& raw, const std::string& out, int bits, int channels,
                        long rate, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"flac",
                                  "-s",
                                  "-f",
                                  "--force-raw-format",
                                  "--endian=little",
                                  "--sign=signed",
                                  "--channels=" + std::to_string(channels),
                                  "--bps=" + std::to_string(bits),
                                  "--sample-rate=" + std::to_string(rate)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-o", out, raw});
    auto r = tst::run(argv);
    return r.status == 0 ? "" : "flac: " + r.err;
}

// ffmpeg has no 8-bit FLAC: 8-bit data becomes a 16-bit stream.
std::string ffmpeg_encode(const std::string& raw, const std::string& out, int bits, int channels,
                          long rate) {
    const char* fmt = bits == 8 ? "s8" : bits == 16 ? "s16le" : "s24le";
    std::vector<std::string> argv{"ffmpeg", "-v",
                                  "error",  "-y",
                                  "-f",     fmt,
                                  "-ar",    std::to_string(rate),
                                  "-ac",    std::to_string(channels),
                                  "-i",     raw,
                                  "-c:a",   "flac"};
    if (bits == 24) argv.insert(argv.end(), {"-sample_fmt", "s32"});
    argv.push_back(out);
    auto r = tst::run(argv);
    return r.status == 0 ? "" : "ffmpeg: " + r.err;
}

int stream_bits(const std::string& path) {
    auto r = tst::run({"metaflac", "--show-bps", path});
    return r.status == 0 ? std::atoi(r.out.c_str()) : 0;
}

// What `flac -d` decodes, as values of the stream's depth.
values flac_decode(const std::string& path, int bits, std::string& err) {
    const std::string raw = path + ".dec";
    auto r = tst::run({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little",
                       "--sign=signed", "-o", raw, path});
    if (r.status != 0) err = "flac -d: " + r.err;
    return from_raw(tst::read_file(raw), bits);
}

// What ffmpeg decodes, as 32-bit samples (its 8- and 16-bit output and its
// 24-bit output in 32 bits, shifted up as the program carries them).
std::vector<sample> ffmpeg_decode(const std::string& path, std::string& err) {
    auto r = tst::run({"ffmpeg", "-v", "error", "-i", path, "-f", "s32le", "-"});
    if (r.status != 0) err = "ffmpeg: " + r.err;
    values v = from_raw(r.out, 32);
    return {v.begin(), v.end()};
}

bool have_tools() {
    return tst::have_program("flac") && tst::have_program("metaflac") &&
           tst::have_program("ffmpeg");
}

// The offset of the first frame: after "fLaC" and the metadata blocks, each
// a byte of flags and type (0x80: the last) and a 24-bit length.
size_t first_frame(const std::string& f) {
    size_t at = 4;
    for (;;) {
        const auto* p = reinterpret_cast<const unsigned char*>(f.data() + at);
        const size_t len = (static_cast<size_t>(p[1]) << 16) | (p[2] << 8) | p[3];
        at += 4 + len;
        if (p[0] & 0x80) return at;
    }
}

// A FLAC stream made in memory by libFLAC, for what the tools cannot make:
// any depth, tags, a stream whose STREAMINFO states no count.
struct memory_flac {
    std::string bytes;
    size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus mem_write(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n,
                                         uint32_t, uint32_t, void* client) {
    auto& m = *static_cast<memory_flac*>(client);
    if (m.bytes.size() < m.pos + n) m.bytes.resize(m.pos + n);
    std::memcpy(m.bytes.data() + m.pos, b, n);
    m.pos += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
FLAC__StreamEncoderSeekStatus mem_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* client) {
    static_cast<memory_flac*>(client)->pos = static_cast<size_t>(to);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}
FLAC__StreamEncoderTellStatus mem_tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* client) {
    *at = static_cast<memory_flac*>(client)->pos;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::string libflac_encode(const values& v, int bits, int channels, unsigned rate,
                           const std::vector<std::string>& tags = {}, bool seekable = true) {
    memory_flac m;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, static_cast<uint32_t>(channels));
    FLAC__stream_encoder_set_bits_per_sample(e, static_cast<uint32_t>(bits));
    FLAC__stream_encoder_set_sample_rate(e, rate);
    FLAC__stream_encoder_set_streamable_subset(e, false);
    FLAC__StreamMetadata* vc = nullptr;
    if (!tags.empty()) {
        vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const auto& t : tags) {
            FLAC__StreamMetadata_VorbisComment_Entry entry{
                static_cast<FLAC__uint32>(t.size()),
                reinterpret_cast<FLAC__byte*>(const_cast<char*>(t.data()))};
            FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, true);
        }
        FLAC__stream_encoder_set_metadata(e, &vc, 1);
    }
    EXPECT_EQ(FLAC__stream_encoder_init_stream(e, mem_write, seekable ? mem_seek : nullptr,
                                               seekable ? mem_tell : nullptr, nullptr, &m),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(
        e, v.data(), static_cast<uint32_t>(v.size() / static_cast<size_t>(channels))));
    EXPECT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
    if (vc) FLAC__metadata_object_delete(vc);
    return m.bytes;
}

// ---------------------------------------------------------------- reading

struct read_case {
    const char* encoder; // "flac" or "ffmpeg"
    int bits;
    int channels;
    long rate;
};

std::string describe(const read_case& c) {
    return std::string(c.encoder) + " " + std::to_string(c.bits) + "-bit " +
           std::to_string(c.channels) + " ch " + std::to_string(c.rate) + " Hz";
}

// Every depth, channel count and rate of the table, encoded by each tool,
// reads to exactly what `flac -d` decodes, with the stream's parameters;
// through the program too where its checks allow the rate.
TEST(FlacTools, ReadsWhatFlacAndFfmpegEncodeAsFlacDecodes) {
    if (!have_tools()) GTEST_SKIP() << "flac, metaflac or ffmpeg is missing";
    std::vector<read_case> cases;
    for (const char* enc : {"flac", "ffmpeg"})
        for (int bits : {8, 16, 24})
            for (int ch : {1, 2, 6})
                for (long rate : {44100L, 96000L}) cases.push_back({enc, bits, ch, rate});
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        tst::tempdir d;
        const values in = make_signal(5000, c.channels, c.bits, seed++);
        tst::write_file(d / "in.raw", raw_bytes(in, c.bits));
        const std::string f = d / "in.flac";
        std::string why = std::strcmp(c.encoder, "flac") == 0
                              ? flac_encode(d / "in.raw", f, c.bits, c.channels, c.rate)
                              : ffmpeg_encode(d / "in.raw", f, c.bits, c.channels, c.rate);
        ASSERT_EQ(why, "");
        const int bits = stream_bits(f);
        const bool ffmpeg = std::strcmp(c.encoder, "ffmpeg") == 0;
        ASSERT_EQ(bits, c.bits == 8 && ffmpeg ? 16 : c.bits);
        std::string err;
        const values ref = flac_decode(f, bits, err);
        ASSERT_EQ(err, "");
        ASSERT_EQ(ref.size(), in.size());

        tst::decoded got = tst::read_with_library("flac", tst::read_file(f));
        EXPECT_EQ(got.spec.rate, c.rate);
        EXPECT_EQ(got.spec.channels, c.channels);
        EXPECT_EQ(got.spec.size, bits == 8 ? SIZE_8BIT : bits == 16 ? SIZE_16BIT : SIZE_24BIT);
        EXPECT_EQ(got.spec.style, STYLE_SIGNED);
        EXPECT_EQ(first_difference(got.samples, aligned(ref, bits)), "");

        // The whole program, to 8- or 16-bit headerless data of the same depth.
        if (bits <= 16) {
            const char* type = bits == 8 ? "sb" : "sw";
            auto r = tst::tep({f, "-t", type, d / "out.raw"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(tst::read_file(d / "out.raw"), raw_bytes(ref, bits));
        }
    }
}

// 32-bit streams (flac 1.4) and depths that are not whole bytes, which
// travel in the smallest size that holds them, left-aligned.
TEST(FlacTools, ThirtyTwoBitAndOddDepths) {
    if (!have_tools()) GTEST_SKIP() << "flac, metaflac or ffmpeg is missing";
    tst::tempdir d;
    const values in32 = make_signal(3000, 2, 32, 7);
    tst::write_file(d / "in.raw", raw_bytes(in32, 32));
    ASSERT_EQ(flac_encode(d / "in.raw", d / "in.flac", 32, 2, 44100), "");
    tst::decoded got = tst::read_with_library("flac", tst::read_file(d / "in.flac"));
    EXPECT_EQ(got.spec.size, SIZE_32BIT);
    EXPECT_EQ(first_difference(got.samples, in32), "");

    const struct {
        int bits;
        int16_t size;
    } depths[] = {{4, SIZE_8BIT}, {12, SIZE_16BIT}, {20, SIZE_24BIT}, {28, SIZE_32BIT}};
    for (const auto& depth : depths) {
        SCOPED_TRACE(std::to_string(depth.bits) + "-bit");
        const values v = make_signal(2000, 2, depth.bits, 9);
        got = tst::read_with_library("flac", libflac_encode(v, depth.bits, 2, 32000));
        EXPECT_EQ(got.spec.size, depth.size);
        EXPECT_EQ(first_difference(got.samples, aligned(v, depth.bits)), "");
    }
}

// ---------------------------------------------------------------- writing

struct write_case {
    int bits;
    int channels;
    long rate;
    std::vector<std::string> opts; // the output's options
};

// tep's output, from headerless 8- and 16-bit input and from 24- and 32-bit
// FLAC files, decodes with `flac -d` and with ffmpeg (which has no 32-bit
// FLAC) to exactly the input, at every level asked for, and passes
// `flac -t`; its STREAMINFO states the frame count and the MD5 signature
// that the flac command computes for the same samples.
TEST(FlacTools, OutputDecodesExactlyWithFlacAndFfmpeg) {
    if (!have_tools()) GTEST_SKIP() << "flac, metaflac or ffmpeg is missing";
    std::vector<write_case> cases;
    for (int bits : {8, 16, 24, 32})
        for (int ch : {1, 2, 6}) cases.push_back({bits, ch, 44100, {}});
    cases.push_back({16, 2, 44100, {"-C", "0"}});
    cases.push_back({16, 2, 44100, {"-C", "8"}});
    cases.push_back({8, 1, 8000, {"-C", "3"}});
    cases.push_back({24, 2, 48000, {"-C", "8"}});
    cases.push_back({16, 2, 96000, {}});
    cases.push_back({24, 6, 96000, {}});
    uint32_t seed = 100;
    for (const auto& c : cases) {
        std::string opts;
        for (const auto& o : c.opts) opts += " " + o;
        SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.channels) + " ch " +
                     std::to_string(c.rate) + " Hz" + opts);
        tst::tempdir d;
        const values in = make_signal(6000, c.channels, c.bits, seed++);
        tst::write_file(d / "in.raw", raw_bytes(in, c.bits));
        std::vector<std::string> args;
        if (c.bits <= 16) {
            args = {"-t", c.bits == 8 ? "sb" : "sw",  "-r",        std::to_string(c.rate),
                    "-c", std::to_string(c.channels), d / "in.raw"};
        } else {
            // No headerless 24- or 32-bit input: a FLAC file of that depth.
            ASSERT_EQ(flac_encode(d / "in.raw", d / "src.flac", c.bits, c.channels, c.rate), "");
            args = {d / "src.flac"};
        }
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back(d / "out.flac");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string out = d / "out.flac";
        EXPECT_EQ(stream_bits(out), c.bits);

        auto t = tst::run({"flac", "-s", "-t", out});
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.err, "");
        std::string err;
        EXPECT_EQ(first_difference(flac_decode(out, c.bits, err), in), "");
        EXPECT_EQ(err, "");
        if (c.bits < 32) {
            EXPECT_EQ(first_difference(ffmpeg_decode(out, err), aligned(in, c.bits)), "");
            EXPECT_EQ(err, "");
        }
        // FLAC's signature is the MD5 of the samples as little-endian bytes.
        auto m = tst::run({"metaflac", "--show-total-samples", "--show-md5sum", out});
        auto sum = tst::run({"md5sum", d / "in.raw"});
        EXPECT_EQ(m.out,
                  std::to_string(in.size() / c.channels) + "\n" + sum.out.substr(0, 32) + "\n");
    }
}

// The level is libFLAC's: level 5 by default gives what `flac -5` gives for
// the same samples, byte for byte (both write the same metadata: STREAMINFO
// and the vendor's VORBIS_COMMENT), and -C 0 to 8 what `flac -0` to `-8`
// give.  The noise comes in bursts, so that every level writes another
// stream (4 and 5 differ only in how finely the residual is partitioned).
TEST(FlacTools, LevelsAreFlacsLevels) {
    if (!have_tools()) GTEST_SKIP() << "flac, metaflac or ffmpeg is missing";
    tst::tempdir d;
    values in = make_signal(20000, 2, 16, 3);
    std::mt19937 rng(3);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = in[i] / 2 + ((i / 256) % 2 ? static_cast<int32_t>(rng() % 8001) - 4000 : 0);
    tst::write_file(d / "in.raw", raw_bytes(in, 16));
    std::vector<std::string> refs;
    for (int level = 0; level <= 8; level++) {
        SCOPED_TRACE(level);
        const std::string ref = d / ("ref" + std::to_string(level) + ".flac");
        ASSERT_EQ(flac_encode(d / "in.raw", ref, 16, 2, 44100,
                              {"-" + std::to_string(level), "--no-padding", "--no-seektable"}),
                  "");
        refs.push_back(tst::read_file(ref));
        std::vector<std::string> args{"-t", "sw", "-r", "44100", "-c", "2", d / "in.raw"};
        if (level != 5) args.insert(args.end(), {"-C", std::to_string(level)});
        args.push_back(d / "out.flac");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tst::read_file(d / "out.flac") == refs.back());
    }
    for (int level : {4, 6}) EXPECT_FALSE(refs[5] == refs[level]) << "-5 and -" << level;
}

// On a pipe libFLAC cannot go back: STREAMINFO states no count and no
// signature, and the stream still decodes exactly; a FLAC input on a pipe
// reads like the file.
TEST(FlacTools, PipesBothWays) {
    if (!have_tools()) GTEST_SKIP() << "flac, metaflac or ffmpeg is missing";
    tst::tempdir d;
    const values in = make_signal(10000, 2, 16, 5);
    tst::write_file(d / "in.sw", raw_bytes(in, 16));
    auto r = tst::tep({"-t", "sw", "-r", "22050", "-c", "2", d / "in.sw", "-t", "flac", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string piped = r.out;
    tst::write_file(d / "piped.flac", piped);
    auto m = tst::run({"metaflac", "--show-total-samples", "--show-md5sum", d / "piped.flac"});
    EXPECT_EQ(m.out, "0\n00000000000000000000000000000000\n");
    auto t = tst::run({"flac", "-s", "-t", d / "piped.flac"});
    EXPECT_EQ(t.status, 0) << t.err;
    std::string err;
    EXPECT_EQ(first_difference(flac_decode(d / "piped.flac", 16, err), in), "");

    // Read from standard input, by type and by auto, and described there.
    for (const std::vector<std::string>& opts :
         {std::vector<std::string>{"-t", "flac"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"-", "-t", "sw", "-"});
        r = tst::tep(args, piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == raw_bytes(in, 16));
    }
    r = tst::tep({"--info", "-"}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file=-\ntype=flac\nrate=22050\nchannels=2\nsize=16-bit\nstyle=signed\n"
                     "frames=10000\nduration=0.454\ncomment=\n");
}

// ----------------------------------------------------- without the tools

// A FLAC file written by tep from a test signal.
std::string tep_flac(const tst::tempdir& d, size_t frames, int channels, const char* name) {
    tst::write_file(d / "src.sw", raw_bytes(make_signal(frames, channels, 16, 11), 16));
    auto r = tst::tep(
        {"-t", "sw", "-r", "44100", "-c", std::to_string(channels), d / "src.sw", d / name});
    EXPECT_EQ(r.status, 0) << r.err;
    return tst::read_file(d / name);
}

// Every error of the decoder and a signature that does not match end the
// run with the file's name and the reason, exit status 2, and no output.
TEST(FlacRead, DamageEndsTheRunWithNoOutput) {
    tst::tempdir d;
    const std::string good = tep_flac(d, 30000, 2, "good.flac");
    std::string crc = good;
    crc.back() = static_cast<char>(crc.back() ^ 0x01); // the last frame's CRC-16
    std::string md5 = good;
    md5[26] = static_cast<char>(md5[26] ^ 0x80); // STREAMINFO's signature, first byte
    std::string junk = good + std::string(128, '\0');
    std::string wav = tst::read_file(std::string(TEP_SOURCE_DIR) + "/examples/hello.wav");
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"crc.flac", crc, "Error decoding FLAC file '@': a frame's CRC does not match its data"},
        {"md5.flac", md5,
         "FLAC file '@' is damaged: its MD5 signature does not match the decoded samples"},
        {"junk.flac", junk,
         "Error decoding FLAC file '@': lost sync (bytes that are not FLAC data)"},
        {"wav.flac", wav, "Sorry, '@' is not a FLAC file"},
        {"empty.flac", "", "Sorry, '@' is not a FLAC file"},
    };
    auto message_for = [](std::string text, const std::string& path) {
        return text.replace(text.find('@'), 1, path);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d / c.name;
        tst::write_file(path, c.bytes);
        auto r = tst::tep({path, "-t", "sw", d / "out.sw"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, message_for(c.message, path) + "\n");
        EXPECT_FALSE(tst::file_exists(d / "out.sw"));
        // The same through the library, where the handler's state is freed
        // after the failure (the sanitizers watch for leaks).
        EXPECT_EQ(tst::read_failure("flac", c.bytes), message_for(c.message, "input"));
    }
}

// A stream shorter than STREAMINFO says gives every whole frame it holds,
// with one warning and exit status 0, whether it ends between frames or
// inside one; a stream without a count (written to a pipe) that ends
// inside a frame is told too.
TEST(FlacRead, ShortStreamsGiveWhatTheyHoldAndSaySo) {
    tst::tempdir d;
    const std::string good = tep_flac(d, 30000, 1, "good.flac");
    auto full = tst::tep({d / "good.flac", "-t", "sw", d / "full.sw"});
    ASSERT_EQ(full.status, 0);
    const std::string all = tst::read_file(d / "full.sw");
    // The level 5 block is 4096 frames.  Cut at the start of the first FLAC
    // frame or 200 bytes into it, nothing is read; cut one byte short of the
    // end, all but the last FLAC frame (7 x 4096).
    const size_t start = first_frame(good);
    auto piped = tst::tep({"-t", "sw", "-r", "44100", d / "src.sw", "-t", "flac", "-"});
    ASSERT_EQ(piped.status, 0);
    const struct {
        std::string bytes;
        size_t frames;
        std::string warning;
    } cases[] = {
        {good.substr(0, start), 0, tst::premature_end(d / "cut.flac", 30000, 0)},
        {good.substr(0, good.size() - 1), 28672, tst::premature_end(d / "cut.flac", 30000, 28672)},
        {good.substr(0, start + 200), 0, tst::premature_end(d / "cut.flac", 30000, 0)},
        {piped.out.substr(0, piped.out.size() - 3), 28672,
         "Warning: premature end of file " + d / "cut.flac" +
             ": it ends inside a frame, 28672 frames were read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning + " (" + std::to_string(c.bytes.size()) + " bytes)");
        tst::write_file(d / "cut.flac", c.bytes);
        auto r = tst::tep({d / "cut.flac", "-t", "sw", d / "cut.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.warning);
        EXPECT_TRUE(tst::read_file(d / "cut.sw") == all.substr(0, c.frames * 2));
    }
}

// The comment is the first TITLE of the VORBIS_COMMENT block (any letter
// case), or else its first COMMENT; --info counts the frames by decoding,
// also when STREAMINFO states no count.
TEST(FlacRead, CommentAndFrameCount) {
    const values v = make_signal(1234, 1, 16, 2);
    const struct {
        std::vector<std::string> tags;
        std::string comment;
    } cases[] = {
        {{"ARTIST=someone", "COMMENT=a note", "title=Take 1", "TITLE=Take 2"}, "Take 1"},
        {{"COMMENT=line one\nline two", "Comment=later"}, "line one\nline two"},
        {{"TITLE=", "TITLEX=no", "DESCRIPTION=no", "COMMENT=the comment"}, "the comment"},
        {{"TITLEX=no", "DESCRIPTION=no"}, "input"},
        {{}, "input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        tst::decoded got = tst::read_with_library("flac", libflac_encode(v, 16, 1, 8000, c.tags));
        EXPECT_EQ(got.comment, c.comment);
        EXPECT_EQ(got.samples.size(), v.size());
    }
    tst::tempdir d;
    tst::write_file(d / "nocount.flac",
                    libflac_encode(v, 16, 1, 8000, {"TITLE=x\\y"}, /*seekable=*/false));
    auto r = tst::tep({"--info", d / "nocount.flac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file=" + d / "nocount.flac" +
                         "\ntype=flac\nrate=8000\nchannels=1\nsize=16-bit\nstyle=signed\n"
                         "frames=1234\nduration=0.154\ncomment=x\\\\y\n");
}

// An ID3v2 tag (as some taggers write) before the stream: `auto` looks
// behind it, on a file and on a pipe, for a tag within the first bytes and
// one far longer than the probe; the flac type reads such files itself.
TEST(FlacRead, AutoFindsFlacBehindId3v2) {
    tst::tempdir d;
    const std::string flac = tep_flac(d, 5000, 2, "plain.flac");
    auto ref = tst::tep({d / "plain.flac", "-t", "sw", d / "ref.sw"});
    ASSERT_EQ(ref.status, 0);
    auto id3 = [](size_t body, bool footer) {
        std::string tag = "ID3";
        tag += footer ? std::string("\x04\x00\x10", 3) : std::string("\x03\x00\x00", 3);
        for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
        tag += std::string(body, 'x');
        if (footer) tag += "3DI" + tag.substr(3, 7);
        return tag;
    };
    for (const auto& [body, footer] : {std::pair{40, false}, {300000, false}, {500, true}}) {
        SCOPED_TRACE(std::to_string(body) + (footer ? " bytes and a footer" : " bytes"));
        const std::string bytes = id3(static_cast<size_t>(body), footer) + flac;
        tst::write_file(d / "tagged", bytes);
        auto r = tst::tep({d / "tagged", "-t", "sw", d / "out.sw"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tst::read_file(d / "out.sw") == tst::read_file(d / "ref.sw"));
        r = tst::tep({"-", "-t", "sw", "-"}, bytes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == tst::read_file(d / "ref.sw"));
        if (!footer) {
            r = tst::tep({"-t", "flac", "-", "-t", "sw", "-"}, bytes);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == tst::read_file(d / "ref.sw"));
        }
    }
}

// What FLAC cannot hold is refused before anything is written: the
// floating-point sizes, more than 8 channels, a level outside 0 to 8; -C
// belongs to the output (before the input it is a usage error).
TEST(FlacWrite, RefusalsLeaveNoOutput) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", raw_bytes(make_signal(900, 9, 16, 4), 16));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"-t", "sw", "-r", "8000", "-c", "9", d / "in.sw", d / "out.flac"},
         2,
         "Sorry, FLAC holds 1 to 8 channels, not 9"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-f", d / "out.flac"},
         2,
         "Sorry, FLAC holds integer samples only: give the output -b, -w or -l"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-C", "9", d / "out.flac"},
         2,
         "FLAC compression level 9 is not one of 0 to 8"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-C", "5x", d / "out.flac"},
         2,
         "-C must be given a number (a level, a quality, or a bit rate such as 192k)"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-C", "", d / "out.flac"},
         2,
         "-C must be given a number (a level, a quality, or a bit rate such as 192k)"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-C", "4.5", d / "out.flac"},
         2,
         "FLAC compression level 4.5 is not one of 0 to 8"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-C", "-1", d / "out.flac"},
         2,
         "FLAC compression level -1 is not one of 0 to 8"},
        {{"-t", "sw", "-r", "8000", d / "in.sw", "-C", "192k", d / "out.flac"},
         2,
         "FLAC compression level 192k is not one of 0 to 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = tst::tep(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
    }
    // The level is judged before the input's header is read.
    tst::write_file(d / "bad.wav", "not a RIFF file");
    auto r = tst::tep({d / "bad.wav", "-C", "9", d / "out.flac"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "FLAC compression level 9 is not one of 0 to 8\n");
    EXPECT_EQ(d.list(), (std::vector<std::string>{"bad.wav", "in.sw"}));
    std::filesystem::remove(d / "bad.wav");
    r = tst::tep({"-C", "5", "-t", "sw", "-r", "8000", d / "in.sw", d / "out.flac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-C is an option of the output file"), std::string::npos) << r.err;
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
}

// Standard output appended to a file (`>>`) cannot go back to STREAMINFO:
// the stream is written as on a pipe, after what the file held.
TEST(FlacWrite, AppendedStandardOutputIsWrittenAsOnAPipe) {
    tst::tempdir d;
    const values in = make_signal(9000, 2, 16, 12);
    tst::write_file(d / "in.sw", raw_bytes(in, 16));
    tst::write_file(d / "out", "before");
    auto r = tst::run({"sh", "-c", "\"$0\" -t sw -r 8000 -c 2 in.sw -t flac - >> out", TEP_BINARY},
                      "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = tst::read_file(d / "out");
    ASSERT_EQ(out.substr(0, 6), "before");
    tst::write_file(d / "out.flac", out.substr(6));
    r = tst::tep({d / "out.flac", "-t", "sw", d / "back.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tst::read_file(d / "back.sw") == raw_bytes(in, 16));
}

// A write error on the output is the usual disk-full failure.
TEST(FlacWrite, FullDeviceFails) {
    tst::tempdir d;
    if (!tst::make_full_device(d / "full")) GTEST_SKIP() << "device nodes cannot be made here";
    tst::write_file(d / "in.sw", raw_bytes(make_signal(200000, 2, 16, 6), 16));
    auto r =
        tst::tep({"-t", "sw", "-r", "44100", "-c", "2", d / "in.sw", "-t", "flac", d / "full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error writing sample file.  You are probably out of disk space.\n");
}

// A signed 16-bit output `name` (which the record points into: it must
// outlive the session), opened as the program opens it, with the
// parameters it settles before begin_write.
void open_flac_output(output_session& out, const std::string& name, int32_t rate,
                      int16_t channels) {
    audiostream& ft = out.record();
    ft.rate = rate;
    ft.channels = channels;
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
    out.open_file(name.c_str());
}

// The writer takes samples in any split, frames across calls included; a
// partial frame left at the end is dropped with a warning.
TEST(FlacWrite, AnySplitOfTheSamples) {
    tst::tempdir d;
    const std::vector<sample> in = aligned(make_signal(3000, 3, 16, 13), 16);
    const std::string name = d / "x.flac";
    for (int32_t chunk : {1, 2, 7, 512, 1000}) {
        SCOPED_TRACE(chunk);
        {
            output_session out;
            tst::fail_guard guard;
            open_flac_output(out, name, 8000, 3);
            out.begin();
            for (size_t at = 0; at < in.size(); at += static_cast<size_t>(chunk)) {
                const auto n = std::min<size_t>(static_cast<size_t>(chunk), in.size() - at);
                out.write(in.data() + at, static_cast<int32_t>(n));
            }
            out.finish();
        }
        tst::decoded got = tst::read_with_library("flac", tst::read_file(name));
        EXPECT_EQ(got.spec.channels, 3);
        EXPECT_EQ(first_difference(got.samples, in), "");
    }
}

// A writer dropped before its end (a run failed elsewhere) is freed with
// its encoder and writes nothing more: the state's destructor completes
// no stream, and nothing is put in place.
TEST(FlacWrite, DroppedWriterWritesNothingMore) {
    tst::tempdir d;
    const std::string name = d / "x.flac";
    std::string temp, before;
    {
        output_session out;
        tst::fail_guard guard;
        open_flac_output(out, name, 44100, 2);
        out.begin();
        std::vector<sample> block = aligned(make_signal(BLOCKLEN / 2, 2, 16, 8), 16);
        for (int i = 0; i < 40; i++) out.write(block.data(), BLOCKLEN);
        ASSERT_TRUE(out.record().stream->flush());
        // Written under a temporary name until the run succeeds.
        ASSERT_EQ(d.list().size(), 1u);
        temp = d / d.list()[0];
        before = tst::read_file(temp);
        EXPECT_EQ(before.substr(0, 4), "fLaC");
    }
    EXPECT_TRUE(tst::read_file(temp) == before);
    ASSERT_EQ(d.list().size(), 1u);
    EXPECT_NE(d.list()[0], "x.flac");
}

} // namespace
