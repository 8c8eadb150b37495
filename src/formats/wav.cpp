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

// Samples still unread in the data chunk (input) or written so far
// (output).  Kept unsigned and wide: a data length of 2^31 or more is
// legal and must not turn negative, and an output may pass 2^32 bytes.
struct wavpriv {
    uint64_t samples;
    // Output: the samples of a frame not yet complete, held back until it
    // is (a frame's room; none for mono).
    std::vector<sample> part;
    size_t part_len;
};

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

// Reads the identifier of the next chunk.  After a chunk of odd length the
// RIFF rule puts a pad byte, which some writers leave out; so the byte that
// follows is taken as the pad only when it is zero (chunk identifiers are
// printable characters).  False if the file ends first.
bool next_chunk_id(audiostream& ft, bool after_odd, char id[4]) {
    if (after_odd) {
        int c = ft.stream->getc();
        if (c == EOF) return false;
        if (c != 0) {
            id[0] = static_cast<char>(c);
            return ft.stream->read(id + 1, 3) == 3;
        }
    }
    return read_tag(ft, id);
}

// Skips chunks until one called `want` and leaves the stream after its
// identifier; false if the file ends first.  The skips read what they pass
// (so this works on pipes) and stop at the end of the file, so a hostile
// length costs no more than the file holds.  A length with the top bit set
// skips nothing.  `after_odd` says whether the previous chunk had an odd
// length.
bool find_chunk(audiostream& ft, const char* want, bool after_odd) {
    for (;;) {
        if (ft.stream->eof()) return false;
        char id[4];
        if (!next_chunk_id(ft, after_odd, id)) return false;
        if (std::memcmp(id, want, 4) == 0) return true;
        int32_t len = static_cast<int32_t>(read_le32(ft));
        after_odd = false;
        if (len > 0) {
            if (skip_bytes(ft, static_cast<uint64_t>(len)) < static_cast<uint64_t>(len))
                return false;
            after_odd = (len & 1) != 0;
        }
    }
}

void wav_begin_read(audiostream& ft) {
    wavpriv& wav = init_priv<wavpriv>(ft);
    settle_byte_order(ft);

    if (!expect_tag(ft, "RIFF")) fail("Sorry, not a RIFF file");
    read_le32(ft); // RIFF length, not trusted
    if (!expect_tag(ft, "WAVE")) fail("Sorry, not a WAVE file");

    if (!find_chunk(ft, "fmt ", false)) fail("Sorry, missing fmt spec");

    const int32_t fmtlen = static_cast<int32_t>(read_le32(ft));
    const uint16_t tag = read_le16(ft);
    const bool extensible = tag == TAG_EXTENSIBLE && fmtlen >= FMT_EXTENSIBLE;
    if (tag != TAG_PCM && !extensible) refuse_encoding(tag);
    ft.channels = static_cast<int16_t>(read_le16(ft));
    ft.rate = static_cast<int32_t>(read_le32(ft));
    read_le32(ft); // bytes per second
    read_le16(ft); // block alignment
    const uint16_t bits = read_le16(ft);
    int32_t fields = FMT_BASIC;
    if (extensible) {
        // cbSize, the valid bits (the samples stay left-justified in their
        // containers, so they read as containers) and the speaker mask.
        read_le16(ft);
        read_le16(ft);
        read_le32(ft);
        unsigned char guid[16];
        if (ft.stream->read(guid, sizeof guid) != sizeof guid) fail("Sorry, missing data portion");
        check_subformat(guid);
        fields = FMT_EXTENSIBLE;
    }
    switch (bits) {
    case 8:
        ft.size = SIZE_8BIT;
        ft.style = STYLE_UNSIGNED;
        break;
    case 16:
        ft.size = SIZE_16BIT;
        ft.style = STYLE_SIGNED;
        break;
    case 32:
        ft.size = SIZE_32BIT;
        ft.style = STYLE_SIGNED;
        break;
    default:
        fail("Sorry, don't understand size");
    }
    // The fields above are always read, even when the chunk claims fewer;
    // anything beyond them (cbSize and the rest) is skipped.
    bool odd = false;
    if (fmtlen > fields) {
        const uint64_t rest = static_cast<uint64_t>(fmtlen - fields);
        if (skip_bytes(ft, rest) < rest) fail("Sorry, missing data portion");
        odd = (fmtlen & 1) != 0;
    }

    if (!find_chunk(ft, "data", odd)) fail("Sorry, missing data portion");
    const uint32_t datalen = read_le32(ft);
    // A trailing partial sample is never read.
    wav.samples = datalen == UNKNOWN_LENGTH ? UINT64_MAX : datalen / static_cast<uint32_t>(ft.size);
}

int32_t wav_read(audiostream& ft, sample* buf, int32_t len) {
    wavpriv& wav = priv<wavpriv>(ft);
    if (len <= 0) return 0;
    if (static_cast<uint64_t>(len) > wav.samples) len = static_cast<int32_t>(wav.samples);
    if (len == 0) return 0;
    int32_t done = rawread(ft, buf, len);
    if (done <= 0) {
        report("Premature EOF on .wav input file");
        return 0;
    }
    wav.samples -= static_cast<uint64_t>(done);
    return done;
}

// Fixes the codes the header can state and writes the 44 bytes at the
// stream's current position; true if the lengths had to be given as
// unknown.  8-bit PCM is always unsigned and 16-bit always signed, whatever
// style was asked for; any other size becomes 32-bit signed.
bool wav_write_header(audiostream& ft) {
    const wavpriv& wav = priv<wavpriv>(ft);
    int bits;
    if (ft.size == SIZE_8BIT) {
        ft.style = STYLE_UNSIGNED;
        bits = 8;
    } else if (ft.size == SIZE_16BIT) {
        ft.style = STYLE_SIGNED;
        bits = 16;
    } else {
        ft.size = SIZE_32BIT;
        ft.style = STYLE_SIGNED;
        bits = 32;
    }

    // The RIFF length counts the pad byte after odd data, the data length
    // does not.  Both are 32-bit fields: beyond them the length is unknown.
    const uint64_t size = static_cast<uint64_t>(ft.size);
    const bool too_long = wav.samples > (UNKNOWN_LENGTH - 37) / size;
    const uint64_t data = wav.samples * size;
    const uint32_t datalen = too_long ? UNKNOWN_LENGTH : static_cast<uint32_t>(data);
    const uint32_t riff = too_long ? UNKNOWN_LENGTH : static_cast<uint32_t>(36 + data + (data & 1));
    const int64_t chans = ft.channels;
    const uint32_t bytes_per_sec = static_cast<uint32_t>((ft.rate * chans * bits + 7) / 8);
    const uint16_t block_align = static_cast<uint16_t>((chans * bits + 7) / 8);

    header_builder h;
    h.tag("RIFF").le32(riff).tag("WAVE");
    h.tag("fmt ").le32(16).le16(TAG_PCM).le16(static_cast<uint16_t>(ft.channels));
    h.le32(static_cast<uint32_t>(ft.rate)).le32(bytes_per_sec).le16(block_align);
    h.le16(static_cast<uint16_t>(bits));
    h.tag("data").le32(datalen);
    h.write(ft);
    return too_long;
}

void wav_begin_write(audiostream& ft) {
    if (!ft.canseek) fail("Sorry, output .wav file must be a file, not a pipe");
    settle_byte_order(ft);
    wavpriv& wav = init_priv<wavpriv>(ft);
    if (ft.channels > 1) wav.part.resize(static_cast<size_t>(ft.channels));
    wav_write_header(ft);
}

void write_counted(audiostream& ft, const sample* buf, size_t len) {
    priv<wavpriv>(ft).samples += len;
    rawwrite(ft, buf, static_cast<int32_t>(len));
}

// Whole frames go out as they come; the samples of a frame that a block
// leaves incomplete wait in `part` for the rest of it.
void wav_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len <= 0) return;
    wavpriv& wav = priv<wavpriv>(ft);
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
    const wavpriv& wav = priv<wavpriv>(ft);
    if (wav.part_len > 0)
        warn("WAV: the input ended inside a frame; its %zu samples (of %d channels) were dropped",
             wav.part_len, ft.channels);
    if (!ft.canseek) return;
    // Odd data gets its pad byte (only 8-bit data can be odd).
    if (priv<wavpriv>(ft).samples * static_cast<uint64_t>(ft.size) % 2 != 0)
        header_builder().u8(0).write(ft);
    if (ft.stream->seek(0, SEEK_SET) != 0)
        fail("Sorry, can't rewind output file to rewrite .wav header.");
    if (wav_write_header(ft))
        warn_length(".wav", priv<wavpriv>(ft).samples,
                    "its lengths are written as unknown (0xFFFFFFFF)");
}

} // namespace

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
