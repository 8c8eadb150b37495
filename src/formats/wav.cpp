// wav.cpp - RIFF WAVE files holding uncompressed PCM data.
//
// A WAVE file is a RIFF container: "RIFF", a 32-bit length, "WAVE", then
// chunks of a 4-byte identifier, a 32-bit length and that many bytes, all
// numbers little-endian; a chunk of odd length is followed by a pad byte.
// The "fmt " chunk describes the samples (format tag, channels, rate, bytes
// per second, block alignment, bits per sample); the "data" chunk holds
// them, channels interleaved.  8-bit PCM is unsigned, 16- and 32-bit PCM are
// signed two's complement.
//
// Reading: any other chunk before "fmt " and between "fmt " and "data" is
// skipped (LIST/INFO, fact, cue, bext, JUNK ...).  PCM comes as tag 1, or
// as WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE), whose format chunk carries the
// real encoding as a sub-format GUID; the better-known other encodings are
// named in the refusal.  A data length of 0xFFFFFFFF, which streaming
// writers leave when they cannot come back, reads to the end of the file.
// A file that ends before its data length gives the samples it holds, with
// one warning; one that ends inside a header field it needs is refused as
// cut short.
//
// Writing: a fixed 44-byte header with zero lengths first, rewritten in
// place with the real lengths at the end, so the output must be a file that
// can be rewound.  A sound too long for the 32-bit lengths gets 0xFFFFFFFF
// in both, the "unknown length" readers know.  The data holds whole frames
// only: samples that would leave the last frame incomplete (an input whose
// count is not a multiple of its channels) are dropped with a warning.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/formats.h"
#include "formats/headers.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"wav", nullptr};

constexpr uint16_t TAG_PCM = 0x0001;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
// The fields of the format chunk up to the bits per sample, and with the
// extension of WAVE_FORMAT_EXTENSIBLE (cbSize, valid bits, channel mask,
// sub-format GUID).
constexpr int32_t FMT_BASIC = 16;
constexpr int32_t FMT_EXTENSIBLE = 40;
constexpr uint32_t UNKNOWN_LENGTH = 0xFFFFFFFF;

// The reader's state: the samples of the data chunk.
struct wav_reader {
    chunk_samples data;
};
// The writer's state: the samples written so far (wide: an output may pass
// 2^32 bytes), and the samples of a frame that a block left incomplete,
// held back until the rest of it comes (a frame's room; none for mono).
struct wav_writer {
    uint64_t samples = 0;
    std::vector<sample> part;
    size_t part_len = 0;
};

// The one message for a header that the end of the file cuts short.
constexpr const char* CUT_HEADER = "Sorry, unexpected end of file in the WAV header";

// Sample words in a WAVE file are little-endian; on a big-endian host the
// native-order transfers must swap them.  On a little-endian host a swap
// requested on the command line stays in force.
void settle_byte_order(audiostream& ft) {
    if (!host_little_endian()) ft.byteswap = 1;
}

// The encodings refused by name.  IEEE float (tag 3) is named only when it
// arrives as an extensible sub-format; the plain tag keeps its old, general
// refusal.
const char* encoding_name(uint16_t tag, bool extensible) {
    switch (tag) {
    case 0x0000:
        return "Microsoft Official Unknown";
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0003:
        return extensible ? "IEEE float" : nullptr;
    case 0x0006:
        return "Microsoft A-law";
    case 0x0007:
        return "Microsoft U-law";
    case 0x0010:
        return "OKI ADPCM";
    case 0x0015:
        return "Digistd";
    case 0x0016:
        return "Digifix";
    case 0x0101:
        return "IBM U-law";
    case 0x0102:
        return "IBM A-law";
    case 0x0103:
        return "IBM ADPCM";
    default:
        return nullptr;
    }
}

[[noreturn]] void refuse_encoding(uint16_t tag) {
    const char* name = encoding_name(tag, false);
    if (name) fail("Sorry, this WAV file is in %s format.", name);
    fail("Sorry, don't understand format");
}

// The sub-format GUIDs of the standard encodings share these last 14 bytes
// (KSDATAFORMAT_SUBTYPE_*); their first two bytes are the old format tag.
constexpr unsigned char guid_base[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Checks the sub-format of WAVE_FORMAT_EXTENSIBLE: PCM passes, anything
// else is refused with its name, or its tag or GUID when it has no name.
void check_subformat(const unsigned char guid[16]) {
    const uint16_t sub = static_cast<uint16_t>(guid[0] | (guid[1] << 8));
    if (std::memcmp(guid + 2, guid_base, sizeof guid_base) == 0) {
        if (sub == TAG_PCM) return;
        if (const char* name = encoding_name(sub, true))
            fail("Sorry, this WAV file is in %s format.", name);
        fail("Sorry, this WAV file is in extensible format with sub-format tag 0x%04X.", sub);
    }
    // Printed as GUIDs are written: the first three groups little-endian.
    fail("Sorry, this WAV file is in extensible format with sub-format "
         "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}.",
         guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9],
         guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
}

// Skips chunks until one called `want` and returns its header, the stream
// at its body.  The skips read what they pass (so this works on pipes) and
// stop at the end of the file, so a hostile length costs no more than the
// file holds; a length with the top bit set skips nothing.  `after_odd`
// says whether the previous chunk had an odd length: its pad byte may be
// missing (see read_chunk_header).  A file that ends between chunks or in a
// skipped one lacks the chunk (`missing`); one that ends inside a chunk
// header is cut short.
chunk_header find_chunk(audiostream& ft, const char* want, bool after_odd, const char* missing) {
    for (;;) {
        const chunk_header ch = read_chunk_header(ft, byte_order::little, after_odd);
        if (ch.cut) fail("%s", CUT_HEADER);
        if (ch.ended) fail("%s", missing);
        if (ch.is(want)) return ch;
        const auto len = static_cast<int32_t>(ch.size);
        after_odd = false;
        if (len > 0) {
            if (skip_bytes(ft, static_cast<uint64_t>(len)) < static_cast<uint64_t>(len))
                fail("%s", missing);
            after_odd = ch.pad;
        }
    }
}

// Parse, check, then set: the fields of the format chunk are read whole
// (a file that ends inside them is cut short), then judged.  Bytes that are
// only skipped (the rest of a longer format chunk, other chunks) end in the
// message of the chunk that is then missing.
void wav_begin_read(audiostream& ft) {
    settle_byte_order(ft);

    if (!expect_tag(ft, "RIFF")) fail("Sorry, not a RIFF file");
    // The RIFF length is not trusted, but it is part of the header.
    char riff[8];
    const size_t got = ft.stream->read(riff, sizeof riff);
    if (got < sizeof riff) fail("%s", CUT_HEADER);
    if (std::memcmp(riff + 4, "WAVE", 4) != 0) fail("Sorry, not a WAVE file");

    const chunk_header fmt = find_chunk(ft, "fmt ", false, "Sorry, missing fmt spec");
    const auto fmtlen = static_cast<int32_t>(fmt.size);
    // Format tag, channels, rate, bytes per second, block alignment, bits.
    unsigned char f[FMT_BASIC];
    if (ft.stream->read(f, sizeof f) != sizeof f) fail("%s", CUT_HEADER);
    const uint16_t tag = le16_at(f);
    const uint16_t channels = le16_at(f + 2);
    const uint32_t rate = le32_at(f + 4);
    const uint16_t bits = le16_at(f + 14);
    const bool extensible = tag == TAG_EXTENSIBLE && fmtlen >= FMT_EXTENSIBLE;
    if (tag != TAG_PCM && !extensible) refuse_encoding(tag);
    int32_t fields = FMT_BASIC;
    if (extensible) {
        // cbSize, the valid bits (the samples stay left-justified in their
        // containers, so they read as containers), the speaker mask and
        // the sub-format GUID.
        unsigned char ext[FMT_EXTENSIBLE - FMT_BASIC];
        if (ft.stream->read(ext, sizeof ext) != sizeof ext) fail("%s", CUT_HEADER);
        check_subformat(ext + 8);
        fields = FMT_EXTENSIBLE;
    }
    // The record holds a signed 16-bit count: the file's count is named as
    // it stands rather than taken as negative.
    if (channels > INT16_MAX)
        fail("Sorry, this WAV file has %u channels; at most %d can be read",
             static_cast<unsigned>(channels), INT16_MAX);
    int16_t size, style;
    switch (bits) {
    case 8:
        size = SIZE_8BIT;
        style = STYLE_UNSIGNED;
        break;
    case 16:
        size = SIZE_16BIT;
        style = STYLE_SIGNED;
        break;
    case 32:
        size = SIZE_32BIT;
        style = STYLE_SIGNED;
        break;
    default:
        fail("Sorry, don't understand size");
    }
    // The fields above are always read, even when the chunk claims fewer;
    // anything beyond them (cbSize and the rest) is skipped, with the pad
    // of an odd length.
    bool odd = false;
    if (fmtlen > fields) {
        const uint64_t rest = static_cast<uint64_t>(fmtlen - fields);
        if (skip_bytes(ft, rest) < rest) fail("Sorry, missing data portion");
        odd = fmt.pad;
    }

    const chunk_header data = find_chunk(ft, "data", odd, "Sorry, missing data portion");

    ft.channels = static_cast<int16_t>(channels);
    ft.rate = static_cast<int32_t>(rate);
    ft.size = size;
    ft.style = style;
    // A trailing partial sample is never read.
    init_priv<wav_reader>(ft).data.expect(data.size == UNKNOWN_LENGTH
                                              ? chunk_samples::TO_END
                                              : data.size / static_cast<uint32_t>(size));
}

int32_t wav_read(audiostream& ft, sample* buf, int32_t len) {
    wav_reader& wav = priv<wav_reader>(ft);
    if (len <= 0 || wav.data.left == 0) return 0;
    // A file shorter than its data length gives what it has, with one
    // warning (read_chunk_samples), and this report with -V at the end.
    const int32_t done = read_chunk_samples(ft, wav.data, buf, len);
    if (done <= 0) report("Premature EOF on .wav input file");
    return done;
}

// Fixes the codes the header can state: 8-bit PCM is always unsigned and
// 16-bit always signed, whatever style was asked for; any other size
// becomes 32-bit signed.
void settle_codes(audiostream& ft) {
    if (ft.size == SIZE_8BIT) {
        ft.style = STYLE_UNSIGNED;
    } else if (ft.size == SIZE_16BIT) {
        ft.style = STYLE_SIGNED;
    } else {
        ft.size = SIZE_32BIT;
        ft.style = STYLE_SIGNED;
    }
}

void wav_begin_write(audiostream& ft) {
    if (!ft.canseek) fail("Sorry, output .wav file must be a file, not a pipe");
    settle_byte_order(ft);
    settle_codes(ft);
    wav_writer& wav = init_priv<wav_writer>(ft);
    if (ft.channels > 1) wav.part.resize(static_cast<size_t>(ft.channels));
    wav_header(ft, 0).bytes.write(ft);
}

void write_counted(audiostream& ft, const sample* buf, size_t len) {
    priv<wav_writer>(ft).samples += len;
    rawwrite(ft, buf, static_cast<int32_t>(len));
}

// Whole frames go out as they come; the samples of a frame that a block
// leaves incomplete wait in `part` for the rest of it.
void wav_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len <= 0) return;
    wav_writer& wav = priv<wav_writer>(ft);
    size_t n = static_cast<size_t>(len);
    const size_t frame = wav.part.size(); // 0 for mono: nothing is held
    if (frame == 0) return write_counted(ft, buf, n);
    if (wav.part_len > 0) {
        size_t take = std::min(frame - wav.part_len, n);
        std::copy_n(buf, take, wav.part.data() + wav.part_len);
        wav.part_len += take;
        buf += take;
        n -= take;
        if (wav.part_len < frame) return;
        write_counted(ft, wav.part.data(), frame);
        wav.part_len = 0;
    }
    size_t whole = n - n % frame;
    if (whole > 0) write_counted(ft, buf, whole);
    std::copy_n(buf + whole, n - whole, wav.part.data());
    wav.part_len = n - whole;
}

void wav_end_write(audiostream& ft) {
    const wav_writer& wav = priv<wav_writer>(ft);
    if (wav.part_len > 0)
        warn("WAV: the input ended inside a frame; its %zu samples (of %d channels) were dropped",
             wav.part_len, ft.channels);
    const uint64_t samples = wav.samples;
    // Odd data gets its pad byte (only 8-bit data can be odd).
    if (samples * static_cast<uint64_t>(ft.size) % 2 != 0) header_builder().u8(0).write(ft);
    const count_header h = wav_header(ft, samples);
    if (rewrite_header(ft, h.bytes, "Sorry, can't rewind output file to rewrite .wav header.") &&
        h.saturated)
        warn_length(".wav", samples, "its lengths are written as unknown (0xFFFFFFFF)");
}

} // namespace

// The 44 bytes of a header for `samples` samples of the settled codes.  The
// RIFF length counts the pad byte after odd data, the data length does not.
// Both are 32-bit fields: beyond them the length is unknown (0xFFFFFFFF).
count_header wav_header(const audiostream& ft, uint64_t samples) {
    const int bits = ft.size == SIZE_8BIT ? 8 : ft.size == SIZE_16BIT ? 16 : 32;
    const uint64_t size = static_cast<uint64_t>(bits / 8);
    count_header out;
    out.saturated = samples > (UNKNOWN_LENGTH - 37) / size;
    const uint64_t data = samples * size;
    const uint32_t datalen = out.saturated ? UNKNOWN_LENGTH : static_cast<uint32_t>(data);
    const uint32_t riff =
        out.saturated ? UNKNOWN_LENGTH : static_cast<uint32_t>(36 + data + (data & 1));
    const int64_t chans = ft.channels;
    const uint32_t bytes_per_sec = static_cast<uint32_t>((ft.rate * chans * bits + 7) / 8);
    const uint16_t block_align = static_cast<uint16_t>((chans * bits + 7) / 8);

    header_builder& h = out.bytes;
    h.tag("RIFF").le32(riff).tag("WAVE");
    h.tag("fmt ").le32(16).le16(TAG_PCM).le16(static_cast<uint16_t>(ft.channels));
    h.le32(static_cast<uint32_t>(ft.rate)).le32(bytes_per_sec).le16(block_align);
    h.le16(static_cast<uint16_t>(bits));
    h.tag("data").le32(datalen);
    return out;
}

const formatdef wav_format = {
    .aliases = names,
    .description = "RIFF WAVE PCM, 8-bit unsigned or 16-bit signed",
    .begin_read = wav_begin_read,
    .read = wav_read,
    .end_read = no_op,
    .begin_write = wav_begin_write,
    .write = wav_write,
    .end_write = wav_end_write,
};
