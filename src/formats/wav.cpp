// wav.cpp - RIFF WAVE files holding uncompressed PCM data.
//
// A WAVE file is a RIFF container: "RIFF", a 32-bit length, "WAVE", then
// chunks of a 4-byte identifier, a 32-bit length and that many bytes, all
// numbers little-endian.  The "fmt " chunk describes the samples (format
// tag, channels, rate, bytes per second, block alignment, bits per sample);
// the "data" chunk holds them, channels interleaved.  8-bit PCM is unsigned,
// 16- and 32-bit PCM are signed two's complement.
//
// Reading: chunks before "fmt " are skipped; "data" must follow "fmt "
// directly.  Only PCM (tag 1) is accepted; the better-known other encodings
// are named in the refusal.  Writing: a fixed 44-byte header with zero
// lengths first, rewritten in place with the real lengths at the end, so
// the output must be a file that can be rewound.
#include <array>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"wav", nullptr};

constexpr int HEADER_LEN = 44;

// Samples still unread in the data chunk (input) or written so far
// (output).  Kept unsigned and wide: a data length of 2^31 or more is
// legal (streaming writers put 0xFFFFFFFF there) and must not turn
// negative, and an output may pass 2^31 samples.
struct wavpriv {
    uint64_t samples;
};

// Sample words in a WAVE file are little-endian; on a big-endian host the
// native-order transfers must swap them.  On a little-endian host a swap
// requested on the command line stays in force.
void settle_byte_order(audiostream& ft) {
    if (!host_little_endian()) ft.byteswap = 1;
}

bool read_tag(audiostream& ft, const char* tag) {
    char got[4];
    if (ft.stream->read(got, 4) != 4) return false;
    return std::memcmp(got, tag, 4) == 0;
}

// Skips n bytes by reading them, so that this also works on a pipe; stops
// early at the end of the file (the stream's end-of-file state is then
// set).  A hostile length thus never costs more than the file holds.
void skip_bytes(audiostream& ft, uint32_t n) {
    unsigned char scratch[512];
    while (n > 0) {
        size_t want = n < sizeof scratch ? n : sizeof scratch;
        size_t got = ft.stream->read(scratch, want);
        n -= static_cast<uint32_t>(got);
        if (got < want) return;
    }
}

const char* encoding_refusal(uint16_t tag) {
    switch (tag) {
    case 0x0000:
        return "Sorry, this WAV file is in Microsoft Official Unknown format.";
    case 0x0002:
        return "Sorry, this WAV file is in Microsoft ADPCM format.";
    case 0x0006:
        return "Sorry, this WAV file is in Microsoft A-law format.";
    case 0x0007:
        return "Sorry, this WAV file is in Microsoft U-law format.";
    case 0x0010:
        return "Sorry, this WAV file is in OKI ADPCM format.";
    case 0x0015:
        return "Sorry, this WAV file is in Digistd format.";
    case 0x0016:
        return "Sorry, this WAV file is in Digifix format.";
    case 0x0101:
        return "Sorry, this WAV file is in IBM U-law format.";
    case 0x0102:
        return "Sorry, this WAV file is in IBM A-law format.";
    case 0x0103:
        return "Sorry, this WAV file is in IBM ADPCM format.";
    default:
        return "Sorry, don't understand format";
    }
}

void wav_begin_read(audiostream& ft) {
    wavpriv& wav = init_priv<wavpriv>(ft);
    settle_byte_order(ft);

    if (!read_tag(ft, "RIFF")) fail("Sorry, not a RIFF file");
    read_le32(ft); // RIFF length, not trusted
    if (!read_tag(ft, "WAVE")) fail("Sorry, not a WAVE file");

    // Skip whatever chunks come before the format chunk.  No pad byte is
    // skipped after an odd length, and a length with the top bit set skips
    // nothing.
    for (;;) {
        if (ft.stream->eof()) fail("Sorry, missing fmt spec");
        char id[4];
        size_t got = ft.stream->read(id, 4);
        if (got == 4 && std::memcmp(id, "fmt ", 4) == 0) break;
        if (got < 4) fail("Sorry, missing fmt spec");
        int32_t len = static_cast<int32_t>(read_le32(ft));
        if (len > 0) skip_bytes(ft, static_cast<uint32_t>(len));
    }

    int32_t fmtlen = static_cast<int32_t>(read_le32(ft));
    uint16_t tag = read_le16(ft);
    if (tag != 1) fail("%s", encoding_refusal(tag));
    ft.channels = static_cast<int16_t>(read_le16(ft));
    ft.rate = static_cast<int32_t>(read_le32(ft));
    read_le32(ft); // bytes per second
    read_le16(ft); // block alignment
    switch (read_le16(ft)) {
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
    // The 16 bytes of fields above are always read, even when the chunk
    // claims fewer; any extension (cbSize and beyond) is skipped.
    if (fmtlen > 16) skip_bytes(ft, static_cast<uint32_t>(fmtlen - 16));

    if (!read_tag(ft, "data")) fail("Sorry, missing data portion");
    uint32_t datalen = read_le32(ft);
    // A trailing partial sample is never read.
    wav.samples = datalen / static_cast<uint32_t>(ft.size);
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
// stream's current position.  8-bit PCM is always unsigned and 16-bit
// always signed, whatever style was asked for; any other size becomes
// 32-bit signed.
void wav_write_header(audiostream& ft) {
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

    // The lengths are 32-bit fields; an output beyond 4 GiB cannot be
    // described, so the data length stops at the largest whole number of
    // samples that still fits beside the 36 other header bytes.
    const uint64_t size = static_cast<uint64_t>(ft.size);
    const uint64_t maxdata = (0xFFFFFFFFull - 36) / size * size;
    const uint64_t data = wav.samples > maxdata / size ? maxdata : wav.samples * size;
    const int64_t chans = ft.channels;
    const uint32_t bytes_per_sec = static_cast<uint32_t>((ft.rate * chans * bits + 7) / 8);
    const uint16_t block_align = static_cast<uint16_t>((chans * bits + 7) / 8);

    std::array<unsigned char, HEADER_LEN> h{};
    size_t at = 0;
    auto tag = [&](const char* s) {
        std::memcpy(h.data() + at, s, 4);
        at += 4;
    };
    auto le16 = [&](uint16_t v) {
        h[at++] = static_cast<unsigned char>(v);
        h[at++] = static_cast<unsigned char>(v >> 8);
    };
    auto le32 = [&](uint32_t v) {
        le16(static_cast<uint16_t>(v));
        le16(static_cast<uint16_t>(v >> 16));
    };
    tag("RIFF");
    le32(static_cast<uint32_t>(36 + data));
    tag("WAVE");
    tag("fmt ");
    le32(16);
    le16(1); // PCM
    le16(static_cast<uint16_t>(ft.channels));
    le32(static_cast<uint32_t>(ft.rate));
    le32(bytes_per_sec);
    le16(block_align);
    le16(static_cast<uint16_t>(bits));
    tag("data");
    le32(static_cast<uint32_t>(data));

    if (ft.stream->write(h.data(), h.size()) != h.size() || ft.stream->error()) fail_write();
}

void wav_begin_write(audiostream& ft) {
    if (!ft.canseek) fail("Sorry, output .wav file must be a file, not a pipe");
    settle_byte_order(ft);
    init_priv<wavpriv>(ft);
    wav_write_header(ft);
}

void wav_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len > 0) priv<wavpriv>(ft).samples += static_cast<uint64_t>(len);
    rawwrite(ft, buf, len);
}

void wav_end_write(audiostream& ft) {
    if (!ft.canseek) return;
    if (ft.stream->seek(0, SEEK_SET) != 0)
        fail("Sorry, can't rewind output file to rewrite .wav header.");
    wav_write_header(ft);
}

} // namespace

const formatdef wav_format = {
    .aliases = names,
    .begin_read = wav_begin_read,
    .read = wav_read,
    .end_read = no_op,
    .begin_write = wav_begin_write,
    .write = wav_write,
    .end_write = wav_end_write,
};
