// voc.cpp - Creative Voice Files (.voc).
//
// A 26-byte header ("Creative Voice File", 0x1A, the offset of the first
// block, a version word and its check word), then a chain of blocks: one
// type byte, a 24-bit little-endian length, and that many body bytes.  A
// type byte 0 ends the chain and has no length.  Block types read here:
//   1  sound: rate code, packing byte (0 = 8-bit PCM), then the samples
//   2  continuation: more samples in the format of the sound before
//   3  silence: a 16-bit period (in sample frames) and a rate code
//   8  extended: a 16-bit time constant, a packing byte and a mode byte
//      that replace the rate code and packing of the type-1 block that
//      follows; the stereo VOC of the Sound Blaster Pro.  The mode is the
//      channel count less one: 0 mono, 1 stereo, and so on for the
//      multi-channel files other tools write (ffmpeg stores 3 for four
//      channels)
//   9  sound in the newer layout: rate (32-bit), bits per sample, channels,
//      a 16-bit codec (0 = 8-bit unsigned PCM, 4 = 16-bit signed
//      little-endian PCM, 6 = A-law, 7 = u-law, others compressed), four
//      reserved bytes, samples
//   4, 5, 6, 7 and unknown types are skipped.
// The rate code is the Sound Blaster time constant: rate = 10^6 / (256 - code);
// the 16-bit constant of type 8 counts in 256 MHz: 256*10^6 / (65536 - tc),
// shared by the channels.  A file whose header or block header ends early
// is refused, as is one whose sound data end early.  All sound blocks of a file must agree on rate,
// sample size and channel count.  Sound blocks that hold no samples are
// passed over.  Only 8-bit mono sound is written: one type-1 block whose
// length is patched at the end (continued by type-2 blocks when the 24-bit
// length would overflow), then the end byte.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/alaw.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr char MAGIC[] = "Creative Voice File";
constexpr int HEADER_LEN = 26;
constexpr uint32_t MAX_BODY = 0xFFFFFF; // the largest 24-bit block length
// The rates a rate code holds: code 1 is 1000000 / 255 = 3921.6 Hz, read
// as 3921 Hz; code 255 is 1000000 Hz.
constexpr int32_t MIN_CODE_RATE = 3921;
constexpr int32_t MAX_CODE_RATE = 1000000;
constexpr int32_t EXACT_ABOVE = 50000;
constexpr uint32_t EXTENDED_LEN = 4;     // type 8: time constant, packing, mode
constexpr uint32_t NEW_SOUND_LEN = 12;   // type 9: the fields before the samples
constexpr uint32_t MAX_SILENCE = 0xFFFF; // samples of one silence block
constexpr uint16_t CODEC_PCM_U8 = 0;
constexpr uint16_t CODEC_PCM_S16 = 4;
constexpr uint16_t CODEC_ALAW = 6;
constexpr uint16_t CODEC_ULAW = 7;

struct vocpriv {
    uint32_t rest = 0;       // input: bytes (sound) or samples (silence) left in the current block
    int32_t rate_code = -1;  // -1 while no type-1 or silence code is known (input)
    bool silence = false;    // input: the current block is a silence block
    bool started = false;    // output: a sound block has been opened
    bool extended = false;   // input: a type-8 block waits for its type-1 block
    int64_t block_pos = 0;   // output: file position of the open block's type byte
    uint32_t block_body = 0; // output: body bytes in the open block so far
    int32_t rate = 0;        // input: the sound's rate, 0 while none is known
    int32_t ext_rate = 0;    // input: rate and channels of the waiting type-8 block
    int16_t ext_channels = 0;
    int16_t channels = 0; // input: the sound's channel count, 0 while the file has not said
    uint8_t width = 0;    // input: bytes per sample, 0 while no sound block fixed it
    int32_t codec = -1;   // input: the sound's codec, -1 while no sound block fixed it
    bool locked = false;  // input: begin_read has fixed the format
};

int32_t rate_of_code(int32_t code) {
    return static_cast<int32_t>(1000000.0 / (256.0 - code));
}

// The code for a rate: 256 - 10^6 / rate, truncated.  A rate read from code
// c is 10^6 / (256 - c) truncated, a little below what c states whenever
// the division is not exact, and the formula alone would give it c - 1 (a
// file at 11025 Hz reads as 10989 Hz and would be copied at 10869 Hz).  So
// a rate that some code reads as is written with that code: every rate the
// reader gives goes back to the code it came from.
int32_t code_of_rate(int32_t rate) {
    int32_t code = static_cast<int32_t>(256.0 - 1000000.0 / rate);
    if (code < 255 && rate_of_code(code + 1) == rate) code++;
    return code;
}

const char* codec_name(uint16_t codec) {
    switch (codec) {
    case 1:
        return "Creative 4-bit ADPCM";
    case 2:
        return "Creative 3-bit ADPCM";
    case 3:
        return "Creative 2-bit ADPCM";
    case 6:
        return "A-law";
    case 7:
        return "u-law";
    case 0x200:
        return "Creative 16-bit ADPCM";
    default:
        return "unknown";
    }
}

// Skips the rest of a block body; a body cut short by the end of the file
// simply ends the chain at the next look.
void skip_body(audiostream& ft, uint32_t len) {
    (void)skip_bytes(ft, len);
}

// The samples of a silence of `frames` frames.  A silence block yields at
// most 65535 samples, as a 16-bit period does in mono: the seven bytes of
// the block must not stand for an unbounded amount of output.
uint32_t frames_to_samples(uint32_t frames, int channels) {
    uint32_t c = static_cast<uint32_t>(channels > 0 ? channels : 1);
    return std::min<uint32_t>(frames, MAX_SILENCE / c) * c;
}

// Takes the format of a sound block: the first one sets the file's; every
// later one must agree.  A channel count of 0 means the block does not say
// (type 1 alone, whose count comes from the command line or is 1).
void take_format(audiostream& ft, vocpriv& v, int32_t rate, int channels, uint16_t codec) {
    const int width = codec == CODEC_PCM_S16 ? 2 : 1;
    if (v.rate == 0) v.rate = rate;
    if (v.width == 0) v.width = static_cast<uint8_t>(width);
    if (v.codec == -1) v.codec = codec;
    if (v.channels == 0) v.channels = static_cast<int16_t>(channels);
    // The width is compared too: a file that starts with silence has its
    // format fixed as 8-bit before any sound block names a codec.
    if (v.rate != rate || v.codec != codec || v.width != width ||
        (channels != 0 && v.channels != channels))
        fail("File %s: sound blocks differ in rate, sample size or channels", ft.path);
}

// The fields of a block header must all be there: a header cut short is
// not taken for the end of the chain.
void check_block_header(audiostream& ft) {
    if (ft.stream->eof()) fail("File %s: unexpected EOF in VOC block header", ft.path);
}

// Type 1, sound: a rate code and a packing byte, then `len` - 2 bytes of
// samples.
void sound_block(audiostream& ft, vocpriv& v, uint32_t len) {
    int32_t code = ft.stream->getc() & 0xFF;
    int pack = ft.stream->getc() & 0xFF;
    check_block_header(ft);
    if (v.extended) {
        // The type-8 block before it states the format; this block's own
        // code and packing are not used.
        v.extended = false;
        take_format(ft, v, v.ext_rate, v.ext_channels, CODEC_PCM_U8);
    } else {
        if (code == 0) fail("File %s: Sample rate is zero?", ft.path);
        if (v.rate_code != -1 && v.rate_code != code)
            fail("File %s: sample rate codes differ: %d != %d", ft.path, v.rate_code, code);
        if (pack != 0) fail("File %s: only interpret 8-bit data!", ft.path);
        v.rate_code = code;
        take_format(ft, v, rate_of_code(code), 0, CODEC_PCM_U8);
    }
    // A block too short to hold its own two fields holds no samples.
    v.rest = len >= 2 ? len - 2 : 0;
}

// Type 3, silence: a 16-bit period and a rate code.
void silence_block(audiostream& ft, vocpriv& v) {
    uint32_t period = read_le16(ft);
    int32_t code = ft.stream->getc() & 0xFF;
    check_block_header(ft);
    if (code == 0) fail("File %s: Silence sample rate is zero", ft.path);
    if (v.rate == 0 || v.rate_code == code) {
        if (v.rate == 0) v.rate = rate_of_code(code);
        v.rate_code = code;
    } else if (v.rate_code != -1) {
        // kept: the period is rescaled to the known rate with its product
        // cut to 16 bits, as the original players compute it, so that a
        // file plays as long as it always has.
        uint32_t product = (static_cast<uint32_t>(256 - code) * period) & 0xFFFF;
        period = static_cast<uint32_t>(static_cast<int32_t>(product) / (256 - v.rate_code));
    } else {
        // The rate came from a type-8 or type-9 block: rescale by the two
        // rates, bounded to 16 bits as above.
        uint64_t scaled = static_cast<uint64_t>(period) * static_cast<uint64_t>(v.rate) /
                          static_cast<uint64_t>(rate_of_code(code));
        period = static_cast<uint32_t>(std::min<uint64_t>(scaled, MAX_SILENCE));
    }
    // The period counts frames; once the channel count is fixed it becomes
    // samples (begin_read does it for a leading silence).
    v.rest = v.locked ? frames_to_samples(period, v.channels) : period;
    v.silence = true;
}

// Type 8, extended: the format of the type-1 block that follows.
void extended_block(audiostream& ft, vocpriv& v, uint32_t len) {
    if (len < EXTENDED_LEN) {
        skip_body(ft, len);
        return;
    }
    uint32_t tc = read_le16(ft);
    int pack = ft.stream->getc() & 0xFF;
    int mode = ft.stream->getc() & 0xFF;
    check_block_header(ft);
    skip_body(ft, len - EXTENDED_LEN);
    if (pack != 0) fail("File %s: only interpret 8-bit data!", ft.path);
    int chans = mode + 1; // at most 256: the record holds any of them
    v.ext_rate = static_cast<int32_t>(256000000u / (65536u - tc) / static_cast<uint32_t>(chans));
    v.ext_channels = static_cast<int16_t>(chans);
    v.extended = true;
}

// Type 9, sound in the newer layout: its fields, then the samples.
void new_sound_block(audiostream& ft, vocpriv& v, uint32_t len) {
    if (len < NEW_SOUND_LEN) { // too short for its fields: no samples
        skip_body(ft, len);
        return;
    }
    uint32_t rate = read_le32(ft);
    int bits = ft.stream->getc() & 0xFF;
    int chans = ft.stream->getc() & 0xFF;
    uint16_t codec = read_le16(ft);
    (void)read_le32(ft); // reserved
    check_block_header(ft);
    if (codec != CODEC_PCM_U8 && codec != CODEC_PCM_S16 && codec != CODEC_ALAW &&
        codec != CODEC_ULAW)
        fail("File %s: can't read VOC codec %u (%s)", ft.path, static_cast<unsigned>(codec),
             codec_name(codec));
    int width = codec == CODEC_PCM_S16 ? 2 : 1;
    if (rate == 0) fail("File %s: Sample rate is zero?", ft.path);
    if (chans == 0) fail("File %s: sound block has no channels", ft.path);
    if (bits != 8 * width)
        fail("File %s: VOC codec %u with %d bits per sample", ft.path, static_cast<unsigned>(codec),
             bits);
    take_format(ft, v, static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX)), chans, codec);
    v.rest = len - NEW_SOUND_LEN;
}

// Reads the body of a block of `type` and `len` body bytes.
void take_block(audiostream& ft, vocpriv& v, int type, uint32_t len) {
    switch (type) {
    case 1:
        sound_block(ft, v, len);
        break;
    case 2:
        v.rest = len;
        break;
    case 3:
        silence_block(ft, v);
        break;
    case 8:
        extended_block(ft, v, len);
        break;
    case 9:
        new_sound_block(ft, v, len);
        break;
    case 4:
    case 5:
        skip_body(ft, len);
        break;
    case 6:
    case 7:
        report("File %s: skipping repeat loop", ft.path);
        skip_body(ft, len);
        break;
    default:
        report("File %s: skipping unknown block code %d", ft.path, type);
        skip_body(ft, len);
        break;
    }
}

// Reads block headers until a block that carries samples (sound,
// continuation or silence, not empty) or the end of the chain, and sets up
// the private record for it.  Returns with rest 0 at the end.
void next_block(audiostream& ft) {
    vocpriv& v = priv<vocpriv>(ft);
    while (v.rest == 0) {
        v.silence = false;
        if (ft.stream->eof()) return;
        int type = ft.stream->getc();
        if (type == 0 || ft.stream->eof()) return;
        uint32_t len = read_le24(ft);
        check_block_header(ft);
        take_block(ft, v, type, len);
    }
}

void voc_begin_read(audiostream& ft) {
    if (!ft.canseek) fail("VOC input file must be a file, not a pipe");
    unsigned char header[HEADER_LEN];
    size_t got = ft.stream->read(header, HEADER_LEN);
    // The magic is judged on the bytes there are; then the header must be
    // whole.
    if (std::memcmp(header, MAGIC, std::min<size_t>(got, 19)) != 0)
        fail("VOC file header incorrect");
    if (got < HEADER_LEN) fail("unexpected EOF in VOC header");
    // The offset of the first block; the version words are not used.
    uint16_t first = le16_at(header + 20);
    if (ft.stream->seek(first, SEEK_SET) != 0)
        fail("File %s: can't seek to the first VOC block", ft.path);

    vocpriv& v = init_priv<vocpriv>(ft);
    next_block(ft);
    if (v.rate == 0) fail("Input .voc file had no sound!");

    // The format is fixed now: the file's channel count where a block
    // states one, else the command line's, else mono.
    if (v.width == 0) v.width = 1;
    if (v.channels != 0) ft.channels = v.channels;
    if (ft.channels == -1) ft.channels = 1;
    v.channels = ft.channels > 0 ? ft.channels : 1;
    v.locked = true;
    if (v.silence) v.rest = frames_to_samples(v.rest, v.channels);

    ft.rate = v.rate;
    ft.size = v.width == 2 ? SIZE_16BIT : SIZE_8BIT;
    ft.style = v.codec == CODEC_PCM_S16 ? STYLE_SIGNED
               : v.codec == CODEC_ALAW  ? STYLE_ALAW
               : v.codec == CODEC_ULAW  ? STYLE_ULAW
                                        : STYLE_UNSIGNED;
}

// Delivers samples from the current block only; the next call moves on.
int32_t voc_read(audiostream& ft, sample* buf, int32_t n) {
    vocpriv& v = priv<vocpriv>(ft);
    while (v.rest == 0 || (!v.silence && v.rest < v.width)) {
        // A stray byte at the end of a 16-bit block is no sample.
        if (v.rest != 0 && skip_bytes(ft, v.rest) != v.rest) fail("VOC input: short file");
        v.rest = 0;
        next_block(ft);
        if (v.rest == 0) return 0;
    }
    if (v.silence) {
        int32_t k = static_cast<int32_t>(std::min<uint64_t>(v.rest, static_cast<uint64_t>(n)));
        std::fill(buf, buf + k, 0);
        v.rest -= static_cast<uint32_t>(k);
        return k;
    }
    unsigned char bytes[2 * BLOCKLEN];
    const uint32_t width = v.width;
    const int32_t per_chunk = static_cast<int32_t>(sizeof bytes / width);
    int32_t done = 0;
    while (done < n && v.rest >= width) {
        int32_t k = std::min<int32_t>(n - done, per_chunk);
        k = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(k), v.rest / width));
        size_t want = static_cast<size_t>(k) * width;
        if (ft.stream->read(bytes, want) != want) fail("VOC input: short file");
        if (v.codec == CODEC_ALAW || v.codec == CODEC_ULAW) {
            const int16_t* values = v.codec == CODEC_ALAW ? alaw_values.data() : ulaw_values.data();
            for (int32_t j = 0; j < k; j++) buf[done + j] = values[bytes[j]] * 65536;
        } else if (width == 1) {
            for (int32_t j = 0; j < k; j++)
                buf[done + j] = static_cast<sample>(static_cast<uint32_t>(bytes[j] ^ 0x80) << 24);
        } else {
            for (int32_t j = 0; j < k; j++) {
                uint32_t w = bytes[2 * j] | (static_cast<uint32_t>(bytes[2 * j + 1]) << 8);
                buf[done + j] = static_cast<sample>(w << 16);
            }
        }
        done += k;
        v.rest -= static_cast<uint32_t>(want);
    }
    return done;
}

constexpr const char* SEEK_FAILURE = "Can't seek in output .voc file to patch a block length";

// Writes the length of the open block into its header and leaves the
// stream behind those three bytes (the output is a file: begin_write let
// nothing else through).
void patch_length(audiostream& ft) {
    vocpriv& v = priv<vocpriv>(ft);
    header_builder h;
    h.le24(v.block_body);
    rewrite_header(ft, h, SEEK_FAILURE, v.block_pos + 1);
}

// Opens the type-1 sound block: type, a length patched later, the rate
// code and the packing byte (0: 8-bit PCM).
void open_sound_block(audiostream& ft, vocpriv& v) {
    v.started = true;
    v.block_pos = ft.stream->tell();
    header_builder h;
    h.u8(1).le24(0).u8(static_cast<uint8_t>(code_of_rate(ft.rate) & 0xFF)).u8(0);
    h.write(ft);
    v.block_body = 2;
}

void voc_begin_write(audiostream& ft) {
    if (!ft.canseek) fail("Output .voc file must be a file, not a pipe");
    // The rate code stores 256 - 10^6 / rate in a byte; below the range the
    // code wraps or becomes 0, which no reader accepts.
    if (ft.rate < MIN_CODE_RATE || ft.rate > MAX_CODE_RATE)
        fail("Output .voc file can't store the rate %d: its rate code holds %d to %d Hz",
             static_cast<int>(ft.rate), static_cast<int>(MIN_CODE_RATE),
             static_cast<int>(MAX_CODE_RATE));
    // Above 50000 Hz the codes lie far apart (52631, 55555, ... Hz): there
    // a rate is written only if it is a code's rate as the reader gives it,
    // never as a rate several per cent away.  The two suggested are the
    // nearest such rates below and above: the code found for a rate that is
    // not one reads as less than it, and the next code as more.
    const int32_t code = code_of_rate(ft.rate);
    if (ft.rate > EXACT_ABOVE && rate_of_code(code) != ft.rate)
        fail("Output .voc file can't store the rate %d: above %d Hz its rate code holds only "
             "1000000 / (256 - code) Hz, such as %d or %d",
             static_cast<int>(ft.rate), static_cast<int>(EXACT_ABOVE),
             static_cast<int>(rate_of_code(code)), static_cast<int>(rate_of_code(code + 1)));
    init_priv<vocpriv>(ft);
    header_builder h;
    h.bytes(MAGIC, 19).u8(0x1A).le16(HEADER_LEN).le16(0x010A).le16(0x1129);
    h.write(ft);
    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    ft.channels = 1;
}

void voc_write(audiostream& ft, const sample* buf, int32_t n) {
    vocpriv& v = priv<vocpriv>(ft);
    if (!v.started) open_sound_block(ft, v);
    int32_t i = 0;
    while (i < n) {
        if (v.block_body == MAX_BODY) {
            // The 24-bit length is full: close this block and go on in a
            // continuation block at the same rate.
            const int64_t here = ft.stream->tell();
            patch_length(ft);
            if (ft.stream->seek(here, SEEK_SET) != 0) fail("%s", SEEK_FAILURE);
            v.block_pos = here;
            header_builder h;
            h.u8(2).le24(0);
            h.write(ft);
            v.block_body = 0;
        }
        // As much as the open block still holds, as unsigned bytes
        // (begin_write set them).
        int32_t k = n - i;
        if (static_cast<uint32_t>(k) > MAX_BODY - v.block_body)
            k = static_cast<int32_t>(MAX_BODY - v.block_body);
        rawwrite(ft, buf + i, k);
        v.block_body += static_cast<uint32_t>(k);
        i += k;
    }
}

void voc_end_write(audiostream& ft) {
    vocpriv& v = priv<vocpriv>(ft);
    // Without samples an empty sound block still states the rate, so that
    // the file reads back (as no samples) rather than as "no sound".
    if (!v.started) open_sound_block(ft, v);
    if (ft.stream->putc(0) == EOF) fail_write(); // end of the block chain
    patch_length(ft);
}

constexpr const char* names[] = {"voc", nullptr};

} // namespace

namespace {

int voc_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "Creative Voice File") ? PROBE_HEADER : 0;
}

} // namespace

const formatdef voc_format = {
    .aliases = names,
    .description = "Creative Voice File, 8-bit unsigned mono",
    .begin_read = voc_begin_read,
    .read = voc_read,
    .end_read = no_op,
    .begin_write = voc_begin_write,
    .write = voc_write,
    .end_write = voc_end_write,
    .probe = voc_probe,
};
