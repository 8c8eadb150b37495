// The IMA and Microsoft ADPCM block decoders: files written by ffmpeg and
// libsndfile decoded block by block to exactly the samples those tools
// decode, worked examples of single blocks, and malformed blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>

#include "codecs/ima_adpcm.h"
#include "codecs/ms_adpcm.h"
#include "support.h"

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

unsigned le16_at(const std::string& s, size_t i) {
    return static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8;
}
uint32_t le32_at(const std::string& s, size_t i) {
    return le16_at(s, i) | static_cast<uint32_t>(le16_at(s, i + 2)) << 16;
}
unsigned be16_at(const std::string& s, size_t i) {
    return static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[i + 1]);
}
uint32_t be32_at(const std::string& s, size_t i) {
    return static_cast<uint32_t>(be16_at(s, i)) << 16 | be16_at(s, i + 2);
}

// The chunks of a RIFF WAVE or an IFF AIFF-C file by identifier (the first
// of each), their bodies clipped to the file.
std::map<std::string, std::string> chunks_of(const std::string& file) {
    const bool riff = file.compare(0, 4, "RIFF") == 0;
    std::map<std::string, std::string> chunks;
    for (size_t i = 12; i + 8 <= file.size();) {
        const uint32_t size = riff ? le32_at(file, i + 4) : be32_at(file, i + 4);
        chunks.emplace(file.substr(i, 4), file.substr(i + 8, size));
        i += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return chunks;
}

struct wav_adpcm {
    int tag = 0;
    int channels = 0;
    size_t block_align = 0;
    std::vector<ms_coefficient_pair> coefficients; // Microsoft ADPCM only
    std::string data;
};

wav_adpcm parse_wav(const std::string& file) {
    auto chunks = chunks_of(file);
    const std::string& fmt = chunks.at("fmt ");
    wav_adpcm w;
    w.tag = static_cast<int>(le16_at(fmt, 0));
    w.channels = static_cast<int>(le16_at(fmt, 2));
    w.block_align = le16_at(fmt, 12);
    if (w.tag == 2)
        for (unsigned k = 0, n = le16_at(fmt, 20); k < n; k++)
            w.coefficients.push_back({static_cast<int16_t>(le16_at(fmt, 22 + 4 * k)),
                                      static_cast<int16_t>(le16_at(fmt, 24 + 4 * k))});
    w.data = chunks.at("data");
    return w;
}

// Every block of the data in turn (the last one may be short).
template <class Decode>
std::vector<int16_t> decode_blocks(const std::string& data, size_t block_align, int channels,
                                   Decode decode) {
    std::vector<int16_t> all, out(4 * block_align * static_cast<size_t>(channels) + 64);
    for (size_t at = 0; at < data.size(); at += block_align) {
        const std::string block = data.substr(at, block_align);
        const int frames = decode(bytes_of(block), std::span<int16_t>(out));
        EXPECT_GT(frames, 0) << "block at " << at;
        if (frames <= 0) break;
        all.insert(all.end(), out.begin(), out.begin() + frames * channels);
    }
    return all;
}

std::vector<int16_t> decode_wav(const wav_adpcm& w, ima_rounding ima, ms_rounding ms) {
    return decode_blocks(w.data, w.block_align, w.channels,
                         [&](std::span<const uint8_t> block, std::span<int16_t> out) {
                             if (w.tag == 0x11)
                                 return ima_wav_decode_block(block, w.channels, out, ima);
                             return ms_adpcm_decode_block(block, w.channels, w.coefficients, out,
                                                          ms);
                         });
}

// The ima4 packets of an AIFF-C file, decoded as one stream.
std::vector<int16_t> decode_aifc_ima4(const std::string& file, ima4_start start,
                                      int* channels_out = nullptr) {
    auto chunks = chunks_of(file);
    const std::string& comm = chunks.at("COMM");
    EXPECT_EQ(comm.substr(18, 4), "ima4");
    const int channels = static_cast<int>(be16_at(comm, 0));
    if (channels_out) *channels_out = channels;
    const std::string& ssnd = chunks.at("SSND");
    const std::string data = ssnd.substr(8 + be32_at(ssnd, 0));
    std::vector<ima_channel_state> state(static_cast<size_t>(channels));
    return decode_blocks(data, IMA4_PACKET_BYTES * static_cast<size_t>(channels), channels,
                         [&](std::span<const uint8_t> block, std::span<int16_t> out) {
                             return ima4_decode_block(block, state, out, start);
                         });
}

// The input the tools encode: the test signal, then a full-scale square
// wave (which drives the predictors into their limits and the step index
// to its top), then silence (which brings it down again).
constexpr size_t INPUT_FRAMES = 9000 + 3000 + 1500;
std::vector<int16_t> encoder_input(int channels) {
    std::vector<int16_t> v = tst::test_signal(9000, channels);
    for (size_t i = 0; i < 3000; i++)
        for (int c = 0; c < channels; c++)
            v.push_back(static_cast<int16_t>((i / (9 + c)) % 2 ? 32767 : -32768));
    v.insert(v.end(), 1500 * static_cast<size_t>(channels), 0);
    return v;
}

struct tool_case {
    std::string name;   // file name without suffix
    std::string writer; // "ffmpeg" or "libsndfile"
    std::string codec;  // ffmpeg's codec name, libsndfile's subtype
    int channels;
    int rate;
    int block_size; // ffmpeg's -block_size; 0 for its default
    std::string suffix;
};

// Writes every case's file with its tool and decodes each with both tools:
// <name><suffix>, <name>.ff (ffmpeg's decode), <name>.sf (libsndfile's).
// ffmpeg runs once to write all of its files and once to decode them all.
void make_files(const tst::tempdir& d, const std::vector<tool_case>& cases) {
    std::string script = "import numpy as np, soundfile as sf\n";
    std::vector<std::string> encode = {"ffmpeg", "-v", "error", "-y"};
    std::vector<std::string> decode = {"ffmpeg", "-v", "error", "-y"};
    std::vector<std::string> outputs;
    for (int ch : {1, 2}) {
        const std::string in = d / ("in" + std::to_string(ch));
        tst::write_file(in, tst::s16le(encoder_input(ch)));
        // Input 0 is mono, input 1 stereo; ffmpeg's files are all at 8000 Hz.
        encode.insert(encode.end(),
                      {"-f", "s16le", "-ar", "8000", "-ac", std::to_string(ch), "-i", in});
    }
    for (size_t k = 0; k < cases.size(); k++) {
        const tool_case& c = cases[k];
        const std::string file = d / (c.name + c.suffix);
        const std::string in = d / ("in" + std::to_string(c.channels));
        if (c.writer == "ffmpeg") {
            encode.insert(encode.end(), {"-map", std::to_string(c.channels - 1), "-c:a", c.codec});
            if (c.block_size)
                encode.insert(encode.end(), {"-block_size", std::to_string(c.block_size)});
            if (c.suffix == ".aiff") encode.insert(encode.end(), {"-f", "aiff"});
            encode.push_back(file);
        } else {
            script += "x = np.fromfile('" + in + "', dtype='<i2').reshape(-1, " +
                      std::to_string(c.channels) + ")\n" + "sf.write('" + file + "', x, " +
                      std::to_string(c.rate) + ", format='" +
                      (c.suffix == ".aiff" ? "AIFF" : "WAV") + "', subtype='" + c.codec + "')\n";
        }
        decode.insert(decode.end(), {"-i", file});
        outputs.insert(outputs.end(),
                       {"-map", std::to_string(k) + ":a", "-f", "s16le", d / (c.name + ".ff")});
        script += "y, rate = sf.read('" + file + "', dtype='int16')\ny.astype('<i2').tofile('" +
                  d / (c.name + ".sf") + "')\n";
    }
    auto r = tst::run(encode);
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::python(script);
    ASSERT_EQ(r.status, 0) << r.err;
    decode.insert(decode.end(), outputs.begin(), outputs.end());
    r = tst::run(decode);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Ours against a tool's decode: the same samples, all of them.  A tool may
// stop at the frame count of the header (libsndfile) where ours decodes
// the whole last block, so ours may go on for less than a block.
void expect_same_samples(const std::vector<int16_t>& ours, const std::string& tool_file,
                         size_t block_frames, int channels) {
    std::vector<int16_t> tool = tst::from_s16le(tst::read_file(tool_file));
    ASSERT_GE(ours.size(), tool.size());
    EXPECT_LT(ours.size() - tool.size(), block_frames * static_cast<size_t>(channels));
    ASSERT_GE(tool.size(), INPUT_FRAMES * static_cast<size_t>(channels)); // all the input
    EXPECT_TRUE(std::equal(tool.begin(), tool.end(), ours.begin())) << tool_file;
}

// WAV files of both tools, mono and stereo, in the block sizes each writes:
// ffmpeg's default (1024 bytes) and 256, libsndfile's by sample rate and
// channels (256 bytes for mono at 8000 Hz, 512 for stereo, 2048 at 44100).
//  - IMA ADPCM: the recommended practice's arithmetic gives libsndfile's
//    samples, ffmpeg's product arithmetic gives ffmpeg's.
//  - Microsoft ADPCM: division toward zero gives ffmpeg's samples, a shift
//    libsndfile's (files written by ffmpeg predict with the first
//    coefficient set only, whose sums are whole, so both tools agree there).
TEST(AdpcmWav, DecodesAsFfmpegAndLibsndfile) {
    tst::tempdir d;
    std::vector<tool_case> cases;
    for (std::string codec : {"adpcm_ima_wav", "adpcm_ms"})
        for (int ch : {1, 2}) {
            const std::string n = codec + std::to_string(ch);
            cases.push_back({"ff_" + n, "ffmpeg", codec, ch, 8000, 0, ".wav"});
            cases.push_back({"ff256_" + n, "ffmpeg", codec, ch, 8000, 256, ".wav"});
        }
    for (std::string subtype : {"IMA_ADPCM", "MS_ADPCM"})
        for (int ch : {1, 2})
            for (int rate : {8000, 44100})
                cases.push_back({"sf_" + subtype + std::to_string(ch) + "_" + std::to_string(rate),
                                 "libsndfile", subtype, ch, rate, 0, ".wav"});
    make_files(d, cases);
    std::map<std::string, std::set<size_t>> block_aligns;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wav_adpcm w = parse_wav(tst::read_file(d / (c.name + ".wav")));
        ASSERT_EQ(w.channels, c.channels);
        block_aligns[c.codec].insert(w.block_align);
        size_t frames;
        if (w.tag == 0x11) {
            frames = ima_wav_frames_per_block(w.block_align, w.channels);
        } else {
            ASSERT_EQ(w.tag, 2);
            frames = ms_adpcm_frames_per_block(w.block_align, w.channels);
            ASSERT_EQ(w.coefficients.size(), 7u);
            for (size_t k = 0; k < 7; k++) {
                EXPECT_EQ(w.coefficients[k].first, ms_adpcm_standard_coefficients[k].first);
                EXPECT_EQ(w.coefficients[k].second, ms_adpcm_standard_coefficients[k].second);
            }
        }
        expect_same_samples(decode_wav(w, ima_rounding::product, ms_rounding::toward_zero),
                            d / (c.name + ".ff"), frames, c.channels);
        expect_same_samples(decode_wav(w, ima_rounding::shifts, ms_rounding::floor),
                            d / (c.name + ".sf"), frames, c.channels);
    }
    // The block sizes the files had.
    for (std::string ffmpeg_codec : {"adpcm_ima_wav", "adpcm_ms"})
        EXPECT_EQ(block_aligns[ffmpeg_codec], (std::set<size_t>{256, 1024}));
    for (std::string subtype : {"IMA_ADPCM", "MS_ADPCM"})
        EXPECT_EQ(block_aligns[subtype], (std::set<size_t>{256, 512, 2048}));
}

// AIFF-C ima4 from both tools: carrying the predictor over from packet to
// packet gives ffmpeg's samples, starting each packet from its header
// libsndfile's.
TEST(AdpcmIma4, DecodesAsFfmpegAndLibsndfile) {
    tst::tempdir d;
    std::vector<tool_case> cases;
    for (int ch : {1, 2}) {
        cases.push_back(
            {"ff" + std::to_string(ch), "ffmpeg", "adpcm_ima_qt", ch, 8000, 0, ".aiff"});
        cases.push_back(
            {"sf" + std::to_string(ch), "libsndfile", "IMA_ADPCM", ch, 44100, 0, ".aiff"});
    }
    make_files(d, cases);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = tst::read_file(d / (c.name + ".aiff"));
        int channels = 0;
        std::vector<int16_t> continuing = decode_aifc_ima4(file, ima4_start::continuing, &channels);
        ASSERT_EQ(channels, c.channels);
        expect_same_samples(continuing, d / (c.name + ".ff"), IMA4_PACKET_FRAMES, channels);
        std::vector<int16_t> from_header = decode_aifc_ima4(file, ima4_start::from_header);
        expect_same_samples(from_header, d / (c.name + ".sf"), IMA4_PACKET_FRAMES, channels);
        EXPECT_NE(continuing, from_header); // the two ways do differ on these files
    }
}

// The last block of a file cut short: ffmpeg decodes the whole groups
// (IMA) or whole frames (Microsoft) it holds, and so do the decoders.
TEST(AdpcmWav, ShortLastBlockDecodesAsFfmpeg) {
    tst::tempdir d;
    std::vector<tool_case> cases = {{"ima", "ffmpeg", "adpcm_ima_wav", 2, 8000, 256, ".wav"},
                                    {"ms", "ffmpeg", "adpcm_ms", 2, 8000, 256, ".wav"}};
    make_files(d, cases);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wav_adpcm w = parse_wav(tst::read_file(d / (c.name + ".wav")));
        // Cut the data 43 bytes into its fifth block and rewrite the file
        // with that data.
        w.data.resize(4 * w.block_align + 43);
        const std::string original = tst::read_file(d / (c.name + ".wav"));
        const size_t at = original.find("data");
        std::string cut =
            original.substr(0, at) +
            tst::Bytes().tag("data").le32(static_cast<uint32_t>(w.data.size())).str() + w.data;
        cut.replace(4, 4, tst::Bytes().le32(static_cast<uint32_t>(cut.size() - 8)).str());
        tst::write_file(d / "cut.wav", cut);
        auto r = tst::run({"ffmpeg", "-v", "error", "-i", d / "cut.wav", "-f", "s16le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<int16_t> ours = decode_wav(w, ima_rounding::product, ms_rounding::toward_zero);
        EXPECT_EQ(ours, tst::from_s16le(r.out));
        const size_t last =
            w.tag == 0x11 ? ima_wav_frames_per_block(43, 2) : ms_adpcm_frames_per_block(43, 2);
        EXPECT_EQ(last, w.tag == 0x11 ? 1u + 8 * 4 : 2u + 29);
        const size_t full = w.tag == 0x11 ? ima_wav_frames_per_block(w.block_align, 2)
                                          : ms_adpcm_frames_per_block(w.block_align, 2);
        EXPECT_EQ(ours.size(), 2 * (4 * full + last));
    }
}

// A WAV ADPCM file whose data length is unknown (0xFFFFFFFF, as streaming
// writers leave it) reads to the end of the file: a short last block there
// is the end of the sound, not a file cut short of a stated length.  It
// converts silently to the samples of the same file with its real length;
// a stated length the file does not reach still gets its warning.
TEST(AdpcmWav, UnknownLengthEndsInAShortBlockSilently) {
    struct ucase {
        const char* what;
        int tag;
        int channels;
        size_t block_align;
        size_t last; // the bytes of the short last block
    };
    const ucase cases[] = {
        {"IMA mono", 0x11, 1, 36, 20},
        {"IMA stereo", 0x11, 2, 72, 40},
        {"MS mono", 2, 1, 32, 20},
        {"MS stereo", 2, 2, 64, 30},
    };
    tst::tempdir d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Block headers that the decoders take (IMA: step index 40; MS:
        // the first coefficient set), codes of a fixed pattern behind them.
        const size_t head = c.tag == 0x11 ? 4 : 7;
        std::string data;
        for (size_t block : {c.block_align, c.last}) {
            // IMA: predictor and step index per channel; MS: each field
            // (coefficient set, delta, second and first sample) for every
            // channel in turn.
            tst::Bytes h;
            for (int ch = 0; ch < c.channels; ch++)
                if (c.tag == 0x11) h.le16(1000 - 700 * static_cast<unsigned>(ch)).u8(40).u8(0);
            if (c.tag != 0x11) {
                for (int ch = 0; ch < c.channels; ch++) h.u8(0);
                for (unsigned field : {300u, 1200u, 900u})
                    for (int ch = 0; ch < c.channels; ch++) h.le16(field);
            }
            std::string b = h.str();
            ASSERT_EQ(b.size(), head * static_cast<size_t>(c.channels));
            for (size_t i = b.size(); i < block; i++)
                b += static_cast<char>((i * 37 + data.size() * 11 + 5) & 0xFF);
            data += b;
        }
        const auto wav = [&](uint32_t length, const std::string& body) {
            return tst::Bytes()
                .tag("RIFF")
                .le32(static_cast<uint32_t>(36 + body.size()))
                .tag("WAVE")
                .tag("fmt ")
                .le32(16)
                .le16(static_cast<unsigned>(c.tag))
                .le16(static_cast<unsigned>(c.channels))
                .le32(8000)
                .le32(4000 * static_cast<uint32_t>(c.channels))
                .le16(static_cast<unsigned>(c.block_align))
                .le16(4)
                .tag("data")
                .le32(length)
                .raw(body)
                .str();
        };
        tst::write_file(d / "known.wav", wav(static_cast<uint32_t>(data.size()), data));
        tst::write_file(d / "unknown.wav", wav(0xFFFFFFFF, data));
        auto r = tst::tep({d / "known.wav", d / "known.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        r = tst::tep({d / "unknown.wav", d / "unknown.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string known = tst::read_file(d / "known.sw");
        EXPECT_EQ(tst::read_file(d / "unknown.sw"), known);
        // Both blocks whole, as the decoders give them.
        wav_adpcm w;
        w.tag = c.tag;
        w.channels = c.channels;
        w.block_align = c.block_align;
        w.coefficients.assign(std::begin(ms_adpcm_standard_coefficients),
                              std::end(ms_adpcm_standard_coefficients));
        w.data = data;
        const std::vector<int16_t> samples =
            decode_wav(w, ima_rounding::shifts, ms_rounding::toward_zero);
        const size_t frames = c.tag == 0x11 ? ima_wav_frames_per_block(c.block_align, c.channels) +
                                                  ima_wav_frames_per_block(c.last, c.channels)
                                            : ms_adpcm_frames_per_block(c.block_align, c.channels) +
                                                  ms_adpcm_frames_per_block(c.last, c.channels);
        EXPECT_EQ(samples.size(), frames * static_cast<size_t>(c.channels));
        EXPECT_EQ(tst::from_s16le(known), samples);
        // A length past the end of the file: the same samples, and the
        // warning.
        tst::write_file(d / "cut.wav", wav(static_cast<uint32_t>(2 * c.block_align), data));
        r = tst::tep({d / "cut.wav", d / "cut.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Warning: " + d / "cut.wav" + ": the file ends " +
                             std::to_string(data.size()) +
                             " bytes into the data, before the length its header states\n");
        EXPECT_EQ(tst::read_file(d / "cut.sw"), known);
    }
}

TEST(Adpcm, FramesPerBlock) {
    struct fcase {
        size_t block_align;
        int channels;
        size_t ima, ms;
    };
    const fcase cases[] = {
        {256, 1, 505, 500},  {512, 2, 505, 500}, {1024, 1, 2041, 2036}, {2048, 2, 2041, 2036},
        {1024, 4, 505, 500}, {4, 1, 1, 0},       {3, 1, 0, 0},          {7, 1, 1, 2},
        {11, 1, 9, 10},      {12, 1, 17, 12},    {14, 2, 1, 2},         {15, 2, 1, 3},
        {0, 1, 0, 0},        {256, 0, 0, 0},     {256, -1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ima_wav_frames_per_block(c.block_align, c.channels), c.ima)
            << c.block_align << " " << c.channels;
        EXPECT_EQ(ms_adpcm_frames_per_block(c.block_align, c.channels), c.ms)
            << c.block_align << " " << c.channels;
    }
}

// A stereo WAV IMA block worked by hand: left starts at 1000, index 0
// (step 7), right at -5 with index 88 (step 32767).
TEST(AdpcmIma, WavBlockByHand) {
    const std::string block = tst::Bytes()
                                  .le16(1000)
                                  .u8(0)
                                  .u8(0)
                                  .le16(static_cast<uint16_t>(-5))
                                  .u8(88)
                                  .u8(0)
                                  // left: codes 7, 7, 0, 8, then 0 x 4
                                  .u8(0x77)
                                  .u8(0x80)
                                  .u8(0)
                                  .u8(0)
                                  // right: codes 7, F, then 0 x 6
                                  .u8(0xF7)
                                  .zeros(3);
    std::vector<int16_t> out(18, 12345);
    ASSERT_EQ(ima_wav_decode_block(bytes_of(block), 2, out), 9);
    // Left: step 7, code 7: 0 + 7 + 3 + 1 = 11, index 8 (step 16); code 7:
    // 2 + 16 + 8 + 4 = 30, index 16 (step 34); code 0: +4, index 15 (31);
    // code 8: -3, index 14 (28); codes 0 at steps 28, 25, 23, 21: +3, +3,
    // +2, +2.
    const int16_t left[9] = {1000, 1011, 1041, 1045, 1042, 1045, 1048, 1050, 1052};
    // Right: step 32767, code 7 adds 4095 + 32767 + 16383 + 8191 = 61436,
    // held at 32767 (the index stays at 88); code F subtracts as much; codes
    // 0 at steps 32767, 29794, 27086, 24623, 22385, 20350 add an eighth.
    const int16_t right[9] = {-5, 32767, -28669, -24574, -20850, -17465, -14388, -11590, -9047};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(out[2 * i], left[i]) << i;
        EXPECT_EQ(out[2 * i + 1], right[i]) << i;
    }
    EXPECT_EQ(out[17], right[8]);
    // ffmpeg's product arithmetic: (2 * 7 + 1) * 7 >> 3 = 13 for the first
    // left code where the shifts give 11.
    ASSERT_EQ(ima_wav_decode_block(bytes_of(block), 2, out, ima_rounding::product), 9);
    EXPECT_EQ(out[2], 1013);
}

// ima4: the predictor carried over, or taken from the header.  The first
// packet ends at predictor 1, index 0 (a code 1 at step 7, then zeros, which
// add nothing at that step); the second has only codes 0.
TEST(AdpcmIma, Ima4CarriesThePredictorOver) {
    const std::string first = tst::Bytes().be16(0x0000).u8(0x01).zeros(31);
    struct ccase {
        unsigned header;   // predictor's top 9 bits | index
        int16_t continued; // the last sample of the second packet when continuing
        int16_t fresh;     // ... when starting from the header
    };
    const ccase cases[] = {
        {0x0000, 1, 0},       // same index, 1 away: carried over
        {0x0080, 1, 128},     // 127 away: carried over
        {0xFF80, -128, -128}, // 129 away: the header
        {0x0100, 256, 256},   // 255 away: the header
        {0x0002, 2, 2},       // another index (step 9, then 8, then 7): the header
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string second = tst::Bytes().be16(c.header).zeros(32);
        for (ima4_start start : {ima4_start::continuing, ima4_start::from_header}) {
            std::vector<ima_channel_state> state(1);
            std::vector<int16_t> out(64);
            ASSERT_EQ(ima4_decode_block(bytes_of(first), state, out, start), 64);
            EXPECT_EQ(out[0], 1);
            EXPECT_EQ(out[63], 1);
            EXPECT_EQ(state[0].predictor, 1);
            EXPECT_EQ(state[0].step_index, 0);
            ASSERT_EQ(ima4_decode_block(bytes_of(second), state, out, start), 64);
            EXPECT_EQ(out[63], start == ima4_start::continuing ? c.continued : c.fresh);
        }
    }
}

// Microsoft ADPCM blocks worked by hand, mono.
TEST(AdpcmMs, BlocksByHand) {
    struct mcase {
        const char* what;
        std::vector<ms_coefficient_pair> coefficients;
        std::string block;
        ms_rounding rounding;
        std::vector<int16_t> samples;
    };
    const std::vector<ms_coefficient_pair> standard(std::begin(ms_adpcm_standard_coefficients),
                                                    std::end(ms_adpcm_standard_coefficients));
    std::vector<ms_coefficient_pair> eight = standard;
    eight.push_back({0, 256}); // predicts the sample before the previous one
    auto block = [](int predictor, int delta, int sample1, int sample2, std::string codes) {
        return tst::Bytes()
                   .u8(predictor)
                   .le16(static_cast<uint16_t>(delta))
                   .le16(static_cast<uint16_t>(sample1))
                   .le16(static_cast<uint16_t>(sample2))
                   .str() +
               codes;
    };
    const mcase cases[] = {
        // Set 0 (256, 0): 100 + 1 * 16, then 116 - 16; the delta 16 * 230 /
        // 256 = 14 is held at 16.
        {"first set",
         standard,
         block(0, 16, 100, 50, "\x1F"),
         ms_rounding::toward_zero,
         {50, 100, 116, 100}},
        // Set 5 (460, -208) on -3, 0: -1380 / 256 = -5 toward zero, -6
        // shifted; then -2300 + 624 = -1676 gives -6, or -2760 + 624 =
        // -2136 gives -9.
        {"toward zero",
         standard,
         block(5, 16, -3, 0, std::string(1, '\0')),
         ms_rounding::toward_zero,
         {0, -3, -5, -6}},
        {"floor",
         standard,
         block(5, 16, -3, 0, std::string(1, '\0')),
         ms_rounding::floor,
         {0, -3, -6, -9}},
        // A set of the file's own beyond the standard seven.
        {"eighth set",
         eight,
         block(7, 16, 10, 20, std::string(1, '\0')),
         ms_rounding::toward_zero,
         {20, 10, 20, 10}},
        // Code 7 at delta 5000 overshoots to 32767 and triples... the delta
        // grows by 614/256; the largest coefficients on the largest samples
        // need 33 bits and come out held at 32767.
        {"held",
         {{-32768, -32768}},
         block(0, 5000, -32768, -32768, "\x77"),
         ms_rounding::toward_zero,
         {-32768, -32768, 32767, 32767}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> out(c.samples.size(), 12345);
        ASSERT_EQ(ms_adpcm_decode_block(bytes_of(c.block), 1, c.coefficients, out, c.rounding),
                  static_cast<int>(c.samples.size()));
        EXPECT_EQ(out, c.samples);
    }
}

// The delta is held below INT_MAX / 768 however long a block pushes it
// up (under the sanitizers an overflow would stop the test).
TEST(AdpcmMs, DeltaStaysBounded) {
    const std::string block =
        tst::Bytes().u8(0).le16(32767).le16(0).le16(0).fill(2000, '\x88').u8(0x10).str();
    std::vector<int16_t> out(ms_adpcm_frames_per_block(block.size(), 1));
    ASSERT_EQ(ms_adpcm_decode_block(bytes_of(block), 1, ms_adpcm_standard_coefficients, out),
              static_cast<int>(out.size()));
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[out.size() - 3], -32768);
    // Code 1 after the run: -32768 + INT_MAX / 768; code 0 keeps it.
    EXPECT_EQ(out[out.size() - 2], 32767);
    EXPECT_EQ(out.back(), 32767);
}

// Malformed blocks fail with their code, before storing anything; a failed
// Apple block leaves the carried-over state alone.
TEST(Adpcm, MalformedBlocksFail) {
    const std::string ima_mono = tst::Bytes().le16(0).u8(0).u8(0).zeros(4).str();
    std::string ima_stereo_bad = tst::Bytes().le16(0).u8(88).u8(0).le16(0).u8(89).u8(0).zeros(8);
    std::string ms_stereo = tst::Bytes().u8(6).u8(7).zeros(12).zeros(4).str();
    const std::string ima4_good = tst::Bytes().be16(0x0000).zeros(32).str();
    const std::vector<ms_coefficient_pair> none;
    std::vector<ima_channel_state> state(2, ima_channel_state{1000, 10});
    std::vector<ima_channel_state> no_state;
    struct ecase {
        const char* what;
        std::function<int(std::span<int16_t>)> decode;
        int error;
    };
    const ecase cases[] = {
        {"IMA: short of the headers",
         [&](auto out) { return ima_wav_decode_block(bytes_of(ima_mono.substr(0, 7)), 2, out); },
         ADPCM_SHORT_BLOCK},
        {"IMA: empty",
         [&](auto out) { return ima_wav_decode_block(std::span<const uint8_t>(), 1, out); },
         ADPCM_SHORT_BLOCK},
        {"IMA: step index 89 in the second channel",
         [&](auto out) { return ima_wav_decode_block(bytes_of(ima_stereo_bad), 2, out); },
         ADPCM_BAD_STEP_INDEX},
        {"IMA: step index 255",
         [&](auto out) {
             std::string b = ima_mono;
             b[2] = '\xFF';
             return ima_wav_decode_block(bytes_of(b), 1, out);
         },
         ADPCM_BAD_STEP_INDEX},
        {"IMA: no channels",
         [&](auto out) { return ima_wav_decode_block(bytes_of(ima_mono), 0, out); },
         ADPCM_BAD_CHANNELS},
        {"IMA: too little room",
         [&](auto out) { return ima_wav_decode_block(bytes_of(ima_mono), 1, out.first(8)); },
         ADPCM_SHORT_OUTPUT},
        {"ima4: a packet short",
         [&](auto out) {
             return ima4_decode_block(bytes_of((ima4_good + ima4_good).substr(0, 67)), state, out);
         },
         ADPCM_SHORT_BLOCK},
        {"ima4: step index 89 in the second packet",
         [&](auto out) {
             std::string b = ima4_good + ima4_good;
             b[35] = 89;
             return ima4_decode_block(bytes_of(b), state, out);
         },
         ADPCM_BAD_STEP_INDEX},
        {"ima4: step index 127",
         [&](auto out) {
             std::string b = ima4_good + ima4_good;
             b[1] = '\xFF';
             return ima4_decode_block(bytes_of(b), state, out);
         },
         ADPCM_BAD_STEP_INDEX},
        {"ima4: no channels",
         [&](auto out) { return ima4_decode_block(bytes_of(ima4_good), no_state, out); },
         ADPCM_BAD_CHANNELS},
        {"ima4: too little room",
         [&](auto out) {
             return ima4_decode_block(bytes_of(ima4_good + ima4_good), state, out.first(127));
         },
         ADPCM_SHORT_OUTPUT},
        {"MS: short of the headers",
         [&](auto out) {
             return ms_adpcm_decode_block(bytes_of(ms_stereo.substr(0, 13)), 2,
                                          ms_adpcm_standard_coefficients, out);
         },
         ADPCM_SHORT_BLOCK},
        {"MS: predictor 7 of the standard seven",
         [&](auto out) {
             return ms_adpcm_decode_block(bytes_of(ms_stereo), 2, ms_adpcm_standard_coefficients,
                                          out);
         },
         ADPCM_BAD_PREDICTOR},
        {"MS: no coefficient sets",
         [&](auto out) {
             std::string b = ms_stereo;
             b[1] = 0;
             return ms_adpcm_decode_block(bytes_of(b), 2, none, out);
         },
         ADPCM_BAD_PREDICTOR},
        {"MS: no channels",
         [&](auto out) {
             return ms_adpcm_decode_block(bytes_of(ms_stereo), 0, ms_adpcm_standard_coefficients,
                                          out);
         },
         ADPCM_BAD_CHANNELS},
        {"MS: too little room",
         [&](auto out) {
             std::string b = ms_stereo;
             b[1] = 0;
             return ms_adpcm_decode_block(bytes_of(b), 2, ms_adpcm_standard_coefficients,
                                          out.first(2 * 6 - 1));
         },
         ADPCM_SHORT_OUTPUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> out(256, 12345);
        EXPECT_EQ(c.decode(out), c.error);
        EXPECT_EQ(out, std::vector<int16_t>(256, 12345));
    }
    for (const auto& s : state) {
        EXPECT_EQ(s.predictor, 1000);
        EXPECT_EQ(s.step_index, 10);
    }
}

// ---- Known answers without tools: every table entry reached ----
//
// Little models of the two decoders, written here from the public
// descriptions (the IMA/DVI recommended practice for 4-bit ADPCM and
// Microsoft's ADPCM description) with the tables typed from them, decode
// crafted blocks whose codes reach every entry of the tables in a way that
// shows in the samples.  A wrong entry in the program's tables then gives
// other samples, with no tool needed to say so.

// The recommendation's 89 step sizes and the index change of each
// magnitude.
constexpr int IMA_STEPS[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int IMA_INDEX_CHANGE[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ima_model {
    int predictor = 0;
    int index = 0;
    bool product = false; // (2m + 1) * step / 8 in one go, else the shifts
    int diff(unsigned mag) const {
        const int s = IMA_STEPS[index];
        if (product) return ((2 * static_cast<int>(mag) + 1) * s) >> 3;
        return (s >> 3) + (mag & 4 ? s : 0) + (mag & 2 ? s >> 1 : 0) + (mag & 1 ? s >> 2 : 0);
    }
    // One code; false when the predictor had to be held at a limit.
    bool step(unsigned code) {
        const int d = diff(code & 7);
        const int v = code & 8 ? predictor - d : predictor + d;
        predictor = std::clamp(v, -32768, 32767);
        index = std::clamp(index + IMA_INDEX_CHANGE[code & 7], 0, 88);
        return v == predictor;
    }
};

// A code of magnitude `mag` that moves the predictor toward 0, or away.
unsigned toward_zero(int predictor, unsigned mag) {
    return mag | (predictor > 0 ? 8u : 0u);
}
unsigned away_from_zero(int predictor, unsigned mag) {
    return mag | (predictor < 0 ? 8u : 0u);
}

// Codes that walk the step index from 0 up to 88 and down again.  Going
// up, a code of magnitude 4 (a whole step in the difference, index + 2) and
// one of magnitude 0 to 3 (index - 1) take turns, so that a whole step is
// added at every index; the signs are chosen so that the predictor is never
// held there (which would hide the step).  Going down, magnitudes 0 to 3
// visit every index again.  Then magnitudes 5 to 7 from the bottom, and a
// run that holds the predictor at both limits.
std::vector<unsigned> ima_walk() {
    ima_model m;
    std::vector<unsigned> codes;
    auto add = [&](unsigned c) {
        codes.push_back(c);
        m.step(c);
    };
    // Whether a whole step toward 0 from `s` (and, landing on 88, one more)
    // keeps the predictor in range.
    auto whole_step_fits = [](ima_model s) {
        if (!s.step(toward_zero(s.predictor, 4))) return false;
        return s.index != 88 || s.step(toward_zero(s.predictor, 4));
    };
    std::vector<bool> stepped(89, false);
    unsigned k = 0;
    while (std::find(stepped.begin(), stepped.end(), false) != stepped.end() &&
           codes.size() < 400) {
        const int at = m.index;
        const unsigned whole = toward_zero(m.predictor, 4);
        if (ima_model(m).step(whole)) stepped[static_cast<size_t>(at)] = true;
        add(whole);
        if (m.index == 88 && !stepped[88]) continue;
        const unsigned mag = k++ % 4;
        ima_model away = m;
        away.step(away_from_zero(m.predictor, mag));
        add(whole_step_fits(away) ? away_from_zero(m.predictor, mag)
                                  : toward_zero(m.predictor, mag));
    }
    while (m.index > 0) add(toward_zero(m.predictor, k++ % 4));
    for (unsigned c : {0u, 8u, 5u, 14u, 7u, 9u, 6u, 10u, 13u, 2u, 15u, 3u, 11u, 1u, 12u, 4u})
        add(c);
    for (int i = 0; i < 11; i++) add(7); // index 88, held at 32767
    for (int i = 0; i < 3; i++) add(15); // and at -32768
    while (codes.size() % 8) add(toward_zero(m.predictor, 0));
    return codes;
}

// The walk decoded as one mono WAV block, by the shifts and by the product:
// the samples of the model.  The walk must first be seen to do its job: a
// whole step added, with the predictor in range, at each of the 89 indexes.
TEST(AdpcmKnownAnswers, ImaBlockReachesEveryStepSize) {
    const std::vector<unsigned> codes = ima_walk();
    std::string block = tst::Bytes().le16(0).u8(0).u8(0);
    for (size_t i = 0; i < codes.size(); i += 2)
        block += static_cast<char>(codes[i] | codes[i + 1] << 4);
    for (bool product : {false, true}) {
        SCOPED_TRACE(product ? "product" : "shifts");
        ima_model m;
        m.product = product;
        std::vector<int16_t> want = {0};
        std::vector<bool> whole(89, false);
        std::set<unsigned> magnitudes;
        for (unsigned c : codes) {
            const int at = m.index;
            if (m.step(c) && (c & 4)) whole[static_cast<size_t>(at)] = true;
            magnitudes.insert(c & 7);
            want.push_back(static_cast<int16_t>(m.predictor));
        }
        for (size_t i = 0; i < whole.size(); i++) EXPECT_TRUE(whole[i]) << "index " << i;
        EXPECT_EQ(magnitudes.size(), 8u);
        std::vector<int16_t> out(want.size() + 8, 12345);
        ASSERT_EQ(ima_wav_decode_block(bytes_of(block), 1, out,
                                       product ? ima_rounding::product : ima_rounding::shifts),
                  static_cast<int>(want.size()));
        out.resize(want.size());
        EXPECT_EQ(out, want);
        EXPECT_EQ(*std::max_element(want.begin(), want.end()), 32767);
        EXPECT_EQ(*std::min_element(want.begin(), want.end()), -32768);
    }
}

// Microsoft's adaptation factors (in 1/256) and the seven standard
// coefficient pairs (in 1/256).
constexpr int MS_ADAPTATION[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                   768, 614, 512, 409, 307, 230, 230, 230};
constexpr int MS_STANDARD[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                   {240, 0}, {460, -208}, {392, -232}};

struct ms_model {
    int sample1, sample2, delta, first, second;
    // One code (the prediction divided toward zero); false when the sample
    // had to be held at a limit.
    bool step(unsigned code) {
        const int prediction = (sample1 * first + sample2 * second) / 256;
        const int correction = static_cast<int>(code & 7) - static_cast<int>(code & 8);
        const int v = prediction + correction * delta;
        sample2 = sample1;
        sample1 = std::clamp(v, -32768, 32767);
        delta = std::max(16, MS_ADAPTATION[code] * delta / 256);
        return v == sample1;
    }
};

std::string ms_block(int set, int delta, int sample1, int sample2,
                     const std::vector<unsigned>& codes) {
    tst::Bytes b;
    b.u8(static_cast<unsigned>(set)).le16(static_cast<uint16_t>(delta));
    b.le16(static_cast<uint16_t>(sample1)).le16(static_cast<uint16_t>(sample2));
    for (size_t i = 0; i < codes.size(); i += 2) b.u8(codes[i] << 4 | codes[i + 1]);
    return b;
}

// Every code, each with a delta of at least 256 (so that a factor one off
// gives another delta) and followed by a nonzero code whose sample is not
// held (so that the delta shows).  Set 2 predicts 0, so each sample is its
// code times the delta; codes 1 and 4 between the probes keep the delta
// between 400 and 2000.
TEST(AdpcmKnownAnswers, MsBlockReachesEveryAdaptationFactor) {
    ms_model m{0, 0, 1000, 0, 0};
    std::vector<unsigned> codes;
    std::vector<bool> shown(16, false);
    int probe_at = -1;
    unsigned probe = 0;
    auto add = [&](unsigned c) {
        const bool large = m.delta >= 256;
        const bool fits = m.step(c);
        if (probe_at >= 0 && fits && c != 0) shown[probe] = true;
        probe_at = large ? static_cast<int>(codes.size()) : -1;
        probe = c;
        codes.push_back(c);
    };
    for (unsigned round = 0; round < 2; round++)
        for (unsigned c = 0; c < 16; c++) {
            add(c);
            while (m.delta < 400 || m.delta > 2000) add(m.delta < 400 ? 4 : 1);
            add(round ? 9 : 1);
        }
    if (codes.size() % 2) add(1);
    for (size_t c = 0; c < 16; c++) EXPECT_TRUE(shown[c]) << "code " << c;

    ms_model replay{0, 0, 1000, 0, 0};
    std::vector<int16_t> want = {0, 0};
    for (unsigned c : codes) {
        replay.step(c);
        want.push_back(static_cast<int16_t>(replay.sample1));
    }
    const std::string block = ms_block(2, 1000, 0, 0, codes);
    std::vector<int16_t> out(want.size(), 12345);
    ASSERT_EQ(ms_adpcm_decode_block(bytes_of(block), 1, ms_adpcm_standard_coefficients, out),
              static_cast<int>(want.size()));
    EXPECT_EQ(out, want);
}

// Each standard pair predicts from two earlier samples large enough that a
// coefficient one off moves the prediction.
TEST(AdpcmKnownAnswers, MsStandardCoefficientPairs) {
    const std::vector<unsigned> codes = {1, 15, 2, 14, 0, 3};
    for (int set = 0; set < 7; set++) {
        SCOPED_TRACE(set);
        ms_model m{600, -400, 64, MS_STANDARD[set][0], MS_STANDARD[set][1]};
        std::vector<int16_t> want = {-400, 600};
        for (unsigned c : codes) {
            EXPECT_TRUE(m.step(c));
            want.push_back(static_cast<int16_t>(m.sample1));
        }
        std::vector<int16_t> out(want.size(), 12345);
        ASSERT_EQ(ms_adpcm_decode_block(bytes_of(ms_block(set, 64, 600, -400, codes)), 1,
                                        ms_adpcm_standard_coefficients, out),
                  static_cast<int>(want.size()));
        EXPECT_EQ(out, want);
    }
}

// A WAV file's own coefficient sets are read from its format chunk (after
// cbSize, the samples per block and the count of sets), and a file that
// lists none gets the standard ones.  Mono blocks of 10 bytes: 8 frames.
TEST(AdpcmKnownAnswers, MsWavCoefficientsFromTheFormatChunk) {
    const std::vector<unsigned> codes = {1, 15, 2, 14, 0, 3};
    const int own[3][2] = {{300, -50}, {100, 120}, {-200, 400}};
    auto wav = [](const tst::Bytes& extension, const std::string& data) {
        const tst::Bytes fmt =
            tst::Bytes().le16(2).le16(1).le32(8000).le32(8000).le16(10).le16(4).raw(extension);
        return tst::wav_file(tst::Bytes()
                                 .raw(tst::riff_chunk("fmt ", fmt))
                                 .raw(tst::riff_chunk("data", data)))
            .str();
    };
    tst::Bytes listed;
    listed.le16(4 + 4 * 3).le16(8).le16(3);
    for (const auto& pair : own)
        listed.le16(static_cast<uint16_t>(pair[0])).le16(static_cast<uint16_t>(pair[1]));
    struct {
        const char* what;
        std::string file;
        const int (*pairs)[2];
        int sets;
    } cases[] = {
        {"three of its own", "", own, 3},
        {"none listed", "", MS_STANDARD, 7},
    };
    std::string own_data, standard_data;
    for (int set = 0; set < 3; set++) own_data += ms_block(set, 64, 600, -400, codes);
    for (int set = 0; set < 7; set++) standard_data += ms_block(set, 64, 600, -400, codes);
    cases[0].file = wav(listed, own_data);
    cases[1].file = wav(tst::Bytes().le16(4).le16(8).le16(0), standard_data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<sample> want;
        for (int set = 0; set < c.sets; set++) {
            ms_model m{600, -400, 64, c.pairs[set][0], c.pairs[set][1]};
            want.push_back(-400 * 65536);
            want.push_back(600 * 65536);
            for (unsigned code : codes) {
                EXPECT_TRUE(m.step(code));
                want.push_back(m.sample1 * 65536);
            }
        }
        EXPECT_EQ(tst::read_with_library("wav", c.file).samples, want);
    }
}

// The fact count of an IMA ADPCM WAV file trims the padding off the last
// block, and only that.  A count that ends before the last block, or
// exactly where it begins, cannot be the length of the sound (no writer
// puts out a block without a frame of the sound in it): libsndfile writes
// half the frame count in its stereo files, which for a file of two blocks
// is exactly one block.  Such a count is not believed and every block is
// decoded whole, as libsndfile (which counts the frames from the blocks)
// and ffmpeg (which decodes every block) both read those files; ffprobe's
// stated duration, taken from the count, is the one to disagree.  Two
// stereo blocks of 24 bytes, 17 frames each, whose codes (all 0, at step
// 7) add nothing: each frame is its block's two header predictors.
TEST(AdpcmWav, FactCountTrimsOnlyTheLastBlock) {
    auto block = [](int left, int right) {
        return tst::Bytes()
            .le16(static_cast<uint16_t>(left))
            .u8(0)
            .u8(0)
            .le16(static_cast<uint16_t>(right))
            .u8(0)
            .u8(0)
            .zeros(16)
            .str();
    };
    const std::string data = block(100, -100) + block(200, -200);
    auto file = [&](const std::string& fact) {
        // IMA ADPCM, stereo, blocks of 24 bytes; cbSize 2, 17 frames a block.
        const tst::Bytes fmt = tst::Bytes()
                                   .le16(0x11)
                                   .le16(2)
                                   .le32(8000)
                                   .le32(8000 * 24 / 17)
                                   .le16(24)
                                   .le16(4)
                                   .le16(2)
                                   .le16(17);
        return tst::wav_file(tst::Bytes()
                                 .raw(tst::riff_chunk("fmt ", fmt))
                                 .raw(fact)
                                 .raw(tst::riff_chunk("data", data)))
            .str();
    };
    auto fact = [](uint32_t n) { return tst::Bytes().tag("fact").le32(4).le32(n).str(); };
    struct {
        std::string fact;
        size_t frames;
    } cases[] = {
        {"", 34},       {fact(0), 34},  {fact(16), 34}, {fact(17), 34},
        {fact(18), 18}, {fact(33), 33}, {fact(34), 34}, {fact(40), 34},
    };
    tst::tempdir d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fact.empty() ? std::string("no fact chunk")
                                    : "fact " + std::to_string(le32_at(c.fact, 8)));
        tst::write_file(d / "in.wav", file(c.fact));
        auto r = tst::tep({d / "in.wav", "-t", "sw", d / "out.raw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<int16_t> want;
        for (size_t f = 0; f < c.frames; f++) {
            const int16_t v = f < 17 ? 100 : 200;
            want.insert(want.end(), {v, static_cast<int16_t>(-v)});
        }
        EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.raw")), want);
    }
}

} // namespace
