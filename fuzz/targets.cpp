// targets.cpp - the fuzz targets: one input run as the program runs it.
//
// A fatal error would end the program; here fail_to_exception turns it into
// an exception that is caught below, and what the handler holds is released
// as the end of the program would release it, so that the leak checks of
// the fuzzer stay meaningful and the next input starts clean.
#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/run.h"
#include "app/session.h"
#include "codecs/g72x.h"
#include "codecs/ima_adpcm.h"
#include "codecs/ms_adpcm.h"
#include "formats/formats.h"

namespace fuzz {

namespace {

// No file of a type is longer than this many samples per byte of input,
// plus a little for a header: 8-bit data gives one per byte, compressed
// formats a few more, and a VOC silence block stands for up to 65535
// samples in 7 bytes (type, 24-bit length, 16-bit period, rate code).  The
// cap keeps a reader that never returns 0 from hanging the fuzzer.
// A FLAC frame of constant subframes stands for up to 65536 frames of 8
// channels in 16 bytes or more (an 8-byte header, a byte and a few bits per
// channel, the 2-byte CRC).
constexpr size_t SAMPLES_PER_BYTE = 64;
constexpr size_t VOC_SAMPLES_PER_BYTE = 65535 / 7 + 1;
constexpr size_t FLAC_SAMPLES_PER_BYTE = 65536 * 8 / 16;
// An MPEG audio frame of the free bit rate stands for up to 1152 frames of
// 2 channels in as few bytes as its 4-byte header and what follows.
constexpr size_t MP3_SAMPLES_PER_BYTE = 1152 * 2 / 4;
constexpr size_t SLACK_BYTES = 16;

size_t sample_limit(const formatdef* handler, size_t bytes) {
    const size_t per_byte = handler == &voc_format    ? VOC_SAMPLES_PER_BYTE
                            : handler == &flac_format ? FLAC_SAMPLES_PER_BYTE
                            : handler == &mp3_format  ? MP3_SAMPLES_PER_BYTE
                                                      : SAMPLES_PER_BYTE;
    return (bytes + SLACK_BYTES) * per_byte;
}

// A multi-channel 8SVX input opens its file once more per channel, by name,
// so for that format the input is also written to a scratch file whose name
// becomes the stream's path.  It is removed when the program exits.  It goes
// to /dev/shm where there is one: rewriting a file on a disk file system may
// flush it to the disk each time, which slows the fuzzer down a hundredfold.
std::string scratch_path;

void remove_scratch() {
    if (!scratch_path.empty()) unlink(scratch_path.c_str());
}

const char* input_path(std::string_view type, std::span<const uint8_t> bytes) {
    if (type != "8svx") return "input";
    if (scratch_path.empty()) {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/fuzz8svxXXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        close(fd);
        scratch_path = name;
        std::atexit(remove_scratch);
    }
    std::FILE* f = std::fopen(scratch_path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::abort();
    return scratch_path.c_str();
}

} // namespace

std::vector<std::string_view> read_type_list() {
    std::vector<std::string_view> names;
    for (const formatdef* row : format_rows()) names.emplace_back(row->aliases[0]);
    return names;
}

bool is_read_type(std::string_view name) {
    return std::find(read_types.begin(), read_types.end(), name) != read_types.end();
}

outcome read_target(std::string_view type, std::span<const uint8_t> bytes) {
    static sample block[BLOCKLEN];
    const std::string type_name(type);
    outcome result;
    input_options options;
    options.type_name = type_name.c_str();
    if (type == "raw") {
        // Headerless data needs its parameters from the command line; the
        // length picks them, so that every conversion of the raw reader
        // (and the float one's NaN and infinities) meets the fuzzer.
        static constexpr int16_t kinds[][2] = {
            {SIZE_8BIT, STYLE_SIGNED},    {SIZE_16BIT, STYLE_SIGNED},
            {SIZE_8BIT, STYLE_ALAW},      {SIZE_24BIT, STYLE_SIGNED},
            {SIZE_32BIT, STYLE_UNSIGNED}, {SIZE_FLOAT32, STYLE_SIGNED},
            {SIZE_FLOAT64, STYLE_SIGNED}, {SIZE_24BIT, STYLE_UNSIGNED},
        };
        const auto& kind = kinds[bytes.size() % std::size(kinds)];
        options.given.rate = 8000;
        options.given.size = kind[0];
        options.given.style = kind[1];
    }
    fail_to_exception guard;
    try {
        input_session session(options);
        session.record().comment = "input";
        session.open_memory(bytes, input_path(type, bytes));
        session.begin();
        const formatdef* handler = session.record().handler;
        const size_t limit = sample_limit(handler, bytes.size());
        size_t total = 0;
        for (;;) {
            int32_t n = session.read(block, BLOCKLEN);
            if (n <= 0) break;
            if (n > BLOCKLEN) {
                result.violation = "a read delivered more samples than asked for";
                break;
            }
            total += static_cast<size_t>(n);
            if (total > limit) {
                // An HCOM sound coded by a one-leaf dictionary (a constant
                // difference, e.g. silence) uses no bits per sample: its
                // length is the header's count, which ends the reading.
                if (handler == &hcom_format) break;
                result.violation = "more samples than the file can hold";
                break;
            }
        }
        session.finish();
    } catch (const run_failed& e) {
        result.failure = e.message.empty() ? "(empty message)" : e.message;
    }
    forget_texts();
    return result;
}

// The second byte: bit 0 stereo input; bit 7 four input channels; bit 2 one
// output channel, or two from four with bit 0; bit 1 another output rate,
// chosen by bits 5 and 6; bits 3 and 4 the input rate.  The rest is split at
// newlines into words; the first word is ignored, the others are the
// effect's arguments ("\n-n\n1000\n" gives the two arguments -n 1000).  The
// effect then runs as the driver would run it on a short signal, through
// options, start, flow in blocks, drain (capped) and stop.
outcome effect_target(std::span<const uint8_t> bytes) {
    outcome result;
    if (bytes.size() < 2) return result;
    std::vector<std::string> words;
    std::string word;
    for (uint8_t c : bytes.subspan(2)) {
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != 0)
            word += static_cast<char>(c);
    }
    // A newline ends a word, so a final newline adds no empty argument
    // (an empty argument is still there between two newlines).
    if (!word.empty()) words.push_back(word);
    if (words.size() > 64) return result;
    std::vector<const char*> argv;
    for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].c_str());

    fail_to_exception guard;
    const effectdef* def = effect_rows()[bytes[0] % effect_rows().size()];
    const uint8_t shape = bytes[1];
    effectinst effp;
    effp.name = def->name;
    // Rates from the ends of the range the driver accepts (100 to 768000).
    static constexpr int32_t in_rates[] = {8000, 100, 44100, 768000};
    static constexpr int32_t out_rates[] = {16000, 100, 44100, 768000};
    int channels = (shape & 0x80) ? 4 : 1 + (shape & 1);
    int32_t rate = in_rates[(shape >> 3) & 3];
    effp.insig = signalspec{rate, SIZE_16BIT, STYLE_SIGNED, static_cast<int16_t>(channels)};
    effp.outsig = effp.insig;
    // As the driver does, only an effect that can change the rate or the
    // channel count gets an output that differs in it.
    if ((shape & 2) && (def->flags & CHGRATE)) effp.outsig.rate = out_rates[(shape >> 5) & 3];
    if ((shape & 4) && (def->flags & CHGCHAN))
        effp.outsig.channels = channels == 4 && (shape & 1) ? 2 : 1;
    static sample in[BLOCKLEN], out[BLOCKLEN];
    try {
        attach_effect(effp);
        effp.handler->options(effp, static_cast<int>(argv.size()), argv.data());
        effp.handler->start(effp);
        for (int block = 0; block < 8 && result.violation.empty(); block++) {
            // 16-bit values in the even blocks, full 32-bit ones (24-bit and
            // float inputs) in the odd blocks.
            const uint32_t mask = block & 1 ? 0xFFFFFFFFu : 0xFFFF0000u;
            for (int i = 0; i < BLOCKLEN; i++)
                in[i] = static_cast<sample>((i * 2654435761u + block * 40503u) & mask);
            int32_t pos = 0, guard_calls = 0;
            while (pos < BLOCKLEN && guard_calls++ < 4 * BLOCKLEN) {
                int32_t isamp = BLOCKLEN - pos, osamp = BLOCKLEN;
                effp.handler->flow(effp, in + pos, out, isamp, osamp);
                if (isamp < 0 || isamp > BLOCKLEN - pos || osamp < 0 || osamp > BLOCKLEN) {
                    result.violation = "flow consumed or produced outside its bounds";
                    break;
                }
                if (isamp == 0) break;
                pos += isamp;
            }
        }
        // Each drain call keeps to its room.  How long a tail runs is the
        // effect's own matter (an echo may run for minutes); a few dozen
        // blocks of it are enough here and keep the fuzzer fast.
        for (int i = 0; i < 64 && result.violation.empty(); i++) {
            int32_t osamp = BLOCKLEN;
            effp.handler->drain(effp, out, osamp);
            if (osamp < 0 || osamp > BLOCKLEN) result.violation = "drain produced outside its room";
            if (osamp < BLOCKLEN) break;
        }
        effp.handler->stop(effp);
    } catch (const run_failed& e) {
        result.failure = e.message.empty() ? "(empty message)" : e.message;
    }
    // What the effect holds is its state's: released here on every path.
    effp.state.reset();
    forget_texts();
    return result;
}

namespace {

// What a decoder's output holds where it must not store.
constexpr int16_t CANARY = 0x5A5A;

bool untouched(const std::vector<int16_t>& v, size_t from) {
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(),
                       [](int16_t x) { return x == CANARY; });
}

enum class block_codec { ima_wav, ima4, ms };

} // namespace

// Byte 0: bits 0-1 the decoder (IMA WAV, Apple ima4, Microsoft, G.72x);
// bit 2 the variant (IMA WAV: ffmpeg's product arithmetic; ima4: every
// packet from its header; Microsoft: the shift), for G.72x bits 2-3 the code
// width (3, 4, 5, 4).  Byte 1: channels, 1 + (byte & 7).  Bytes 2-3: the
// block size, little-endian (IMA WAV and Microsoft; 0 stands for 256).  For
// Microsoft a count of coefficient sets follows, then as many 16-bit
// little-endian pairs as there are bytes for; 0 stands for the standard
// seven.  The rest is the data, cut into blocks (the last one may be short)
// and decoded block after block; G.72x reads the data as codes of its
// width, lowest bits first.
// Each block and each output is a vector of its own exact size (with a few
// canary samples after the output) so that the sanitizers see any access
// outside them.
outcome codec_target(std::span<const uint8_t> bytes) {
    outcome result;
    if (bytes.size() < 4) return result;
    const unsigned pick = bytes[0];
    const int channels = 1 + (bytes[1] & 7);
    const size_t ch = static_cast<size_t>(channels);
    const size_t block_align = (bytes[2] | bytes[3] << 8) ? (bytes[2] | bytes[3] << 8) : 256;
    std::span<const uint8_t> data = bytes.subspan(4);
    const bool variant = (pick & 4) != 0;

    if ((pick & 3) == 3) {
        static constexpr struct {
            adpcm_decoder decode;
            int bits;
        } decoders[] = {
            {decode_g723_24, 3}, {decode_g721, 4}, {decode_g723_40, 5}, {decode_g721, 4}};
        const auto [decode, bits] = decoders[(pick >> 2) & 3];
        adpcmstate state;
        adpcm_init(state);
        // The data as a stream of codes of the decoder's width, packed as an
        // au file packs them: lowest bits first, a code may straddle two
        // bytes, and the bits of a last partial code are left over.
        unsigned held = 0;
        int count = 0;
        for (uint8_t b : data) {
            held |= unsigned{b} << count;
            count += 8;
            for (; count >= bits; count -= bits) {
                decode(static_cast<int>(held & ((1u << bits) - 1)), 3, state);
                held >>= bits;
            }
        }
        return result;
    }

    const block_codec codec = (pick & 3) == 0   ? block_codec::ima_wav
                              : (pick & 3) == 1 ? block_codec::ima4
                                                : block_codec::ms;
    std::vector<ms_coefficient_pair> coefficients(std::begin(ms_adpcm_standard_coefficients),
                                                  std::end(ms_adpcm_standard_coefficients));
    if (codec == block_codec::ms && !data.empty()) {
        const size_t count = std::min<size_t>(data[0], (data.size() - 1) / 4);
        if (data[0] != 0) coefficients.clear();
        for (size_t k = 0; k < count; k++) {
            const uint8_t* p = data.data() + 1 + 4 * k;
            coefficients.push_back(
                {static_cast<int16_t>(p[0] | p[1] << 8), static_cast<int16_t>(p[2] | p[3] << 8)});
        }
        data = data.subspan(1 + 4 * count);
    }

    std::vector<ima_channel_state> state(ch);
    const size_t unit = codec == block_codec::ima4 ? IMA4_PACKET_BYTES * ch : block_align;
    for (size_t at = 0; at < data.size() && result.violation.empty(); at += unit) {
        const std::vector<uint8_t> block(
            data.begin() + static_cast<std::ptrdiff_t>(at),
            data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + unit)));
        size_t frames;
        int n;
        const std::vector<ima_channel_state> before = state;
        std::vector<int16_t> out;
        switch (codec) {
        case block_codec::ima_wav:
            frames = ima_wav_frames_per_block(block.size(), channels);
            out.assign(frames * ch + 8, CANARY);
            n = ima_wav_decode_block(block, channels, out,
                                     variant ? ima_rounding::product : ima_rounding::shifts);
            break;
        case block_codec::ima4:
            frames = block.size() == unit ? IMA4_PACKET_FRAMES : 0;
            out.assign(frames * ch + 8, CANARY);
            n = ima4_decode_block(block, state, out,
                                  variant ? ima4_start::from_header : ima4_start::continuing);
            break;
        case block_codec::ms:
        default:
            frames = ms_adpcm_frames_per_block(block.size(), channels);
            out.assign(frames * ch + 8, CANARY);
            n = ms_adpcm_decode_block(block, channels, coefficients, out,
                                      variant ? ms_rounding::floor : ms_rounding::toward_zero);
            break;
        }
        if (n < 0) {
            const bool known =
                n == ADPCM_SHORT_BLOCK ||
                (codec == block_codec::ms ? n == ADPCM_BAD_PREDICTOR : n == ADPCM_BAD_STEP_INDEX);
            if (!known || (frames != 0) != (n != ADPCM_SHORT_BLOCK))
                result.violation = "a decoder failed with a code it may not return here";
            else if (!untouched(out, 0))
                result.violation = "a decoder stored samples and failed";
            else if (codec == block_codec::ima4 &&
                     !std::equal(state.begin(), state.end(), before.begin(),
                                 [](const ima_channel_state& a, const ima_channel_state& b) {
                                     return a.predictor == b.predictor &&
                                            a.step_index == b.step_index;
                                 }))
                result.violation = "a failed Apple block changed the state";
            if (result.failure.empty()) result.failure = "decoder error " + std::to_string(n);
            continue;
        }
        if (static_cast<size_t>(n) != frames)
            result.violation = "a decoder returned another count than its block holds";
        else if (!untouched(out, frames * ch))
            result.violation = "a decoder stored beyond the samples it returned";
        for (const ima_channel_state& s : state)
            if (s.predictor < -32768 || s.predictor > 32767 || s.step_index < 0 ||
                s.step_index > 88)
                result.violation = "an Apple state out of range";
    }
    return result;
}

} // namespace fuzz
