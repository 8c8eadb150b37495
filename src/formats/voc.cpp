// voc.cpp - Creative Voice Files (.voc).
//
// A 26-byte header ("Creative Voice File", 0x1A, the offset of the first
// block, a version word and its check word), then a chain of blocks: one
// type byte, a 24-bit little-endian length, and that many body bytes.  A
// type byte 0 ends the chain and has no length.  Block types read here:
//   1  sound: rate code, packing byte (0 = 8-bit PCM), then the samples
//   2  continuation: more samples at the current rate code
//   3  silence: a 16-bit period (in samples) and a rate code
//   4, 5, 6, 7 and unknown types are skipped.
// The rate code is the Sound Blaster time constant: rate = 10^6 / (256 - code).
// Samples are 8-bit unsigned mono.  Only sound is written: one type-1 block
// whose length is patched at the end (continued by type-2 blocks when the
// 24-bit length would overflow), then the end byte.
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/sampleio.h"

namespace {

constexpr char MAGIC[] = "Creative Voice File";
constexpr int HEADER_LEN = 26;
constexpr uint32_t MAX_BODY = 0xFFFFFF; // the largest 24-bit block length

struct vocpriv {
    uint32_t rest;       // input: samples left in the current block
    int32_t rate_code;   // -1 while none is known (input)
    uint16_t silence;    // input: the current block is a silence block
    uint8_t started;     // output: a sound block has been opened
    int64_t block_pos;   // output: file position of the open block's type byte
    uint32_t block_body; // output: body bytes in the open block so far
};

int32_t rate_of_code(int32_t code) {
    return static_cast<int32_t>(1000000.0 / (256.0 - code));
}

int32_t code_of_rate(int32_t rate) {
    return static_cast<int32_t>(256.0 - 1000000.0 / rate);
}

uint32_t read_le24(audiostream& ft) {
    uint32_t b0 = static_cast<uint32_t>(ft.stream->getc()) & 0xFF;
    uint32_t b1 = static_cast<uint32_t>(ft.stream->getc()) & 0xFF;
    uint32_t b2 = static_cast<uint32_t>(ft.stream->getc()) & 0xFF;
    return b0 | (b1 << 8) | (b2 << 16);
}

void write_le24(audiostream& ft, uint32_t v) {
    ft.stream->putc(static_cast<int>(v & 0xFF));
    ft.stream->putc(static_cast<int>((v >> 8) & 0xFF));
    ft.stream->putc(static_cast<int>((v >> 16) & 0xFF));
}

// Reads and drops up to `len` bytes; stops early at the end of the file.
void skip_bytes(audiostream& ft, uint32_t len) {
    unsigned char scratch[512];
    while (len > 0) {
        size_t want = len < sizeof scratch ? len : sizeof scratch;
        size_t got = ft.stream->read(scratch, want);
        if (got < want) return;
        len -= static_cast<uint32_t>(got);
    }
}

// Reads block headers until a block that carries samples (sound,
// continuation or silence) or the end of the chain, and sets up the private
// record for it.  Returns with rest 0 at the end.
void next_block(audiostream& ft) {
    vocpriv& v = priv<vocpriv>(ft);
    v.silence = 0;
    while (v.rest == 0) {
        if (ft.stream->eof()) return;
        int type = ft.stream->getc();
        if (type == 0 || ft.stream->eof()) return;
        uint32_t len = read_le24(ft);
        switch (type) {
        case 1: {
            int32_t code = ft.stream->getc() & 0xFF;
            if (code == 0) fail("File %s: Sample rate is zero?", ft.path);
            if (v.rate_code != -1 && v.rate_code != code)
                fail("File %s: sample rate codes differ: %d != %d", ft.path, v.rate_code, code);
            v.rate_code = code;
            if ((ft.stream->getc() & 0xFF) != 0)
                fail("File %s: only interpret 8-bit data!", ft.path);
            // A block too short to hold its own two fields holds no samples.
            v.rest = len >= 2 ? len - 2 : 0;
            return;
        }
        case 2:
            v.rest = len;
            return;
        case 3: {
            uint32_t period = read_le16(ft);
            int32_t code = ft.stream->getc() & 0xFF;
            if (code == 0) fail("File %s: Silence sample rate is zero", ft.path);
            if (v.rate_code == -1 || v.rate_code == code) {
                v.rate_code = code;
            } else {
                // Rescale the period to the known rate; the product is kept
                // to 16 bits, as the original players compute it.
                uint32_t product = (static_cast<uint32_t>(256 - code) * period) & 0xFFFF;
                period = static_cast<uint32_t>(static_cast<int32_t>(product) / (256 - v.rate_code));
            }
            v.rest = period;
            v.silence = 1;
            return;
        }
        case 4:
        case 5:
            skip_bytes(ft, len);
            break;
        case 6:
        case 7:
            report("File %s: skipping repeat loop", ft.path);
            skip_bytes(ft, len);
            break;
        default:
            report("File %s: skipping unknown block code %d", ft.path, type);
            skip_bytes(ft, len);
            break;
        }
    }
}

void voc_begin_read(audiostream& ft) {
    if (!ft.canseek) fail("VOC input file must be a file, not a pipe");
    char header[20];
    if (ft.stream->read(header, sizeof header) != sizeof header)
        fail("unexpected EOF in VOC header");
    if (std::memcmp(header, MAGIC, 19) != 0) fail("VOC file header incorrect");
    uint16_t first = read_le16(ft);
    ft.stream->seek(first, SEEK_SET);

    vocpriv& v = init_priv<vocpriv>(ft);
    v.rest = 0;
    v.rate_code = -1;
    next_block(ft);
    if (v.rate_code == -1) fail("Input .voc file had no sound!");

    ft.rate = rate_of_code(v.rate_code);
    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    if (ft.channels == -1) ft.channels = 1;
}

// Delivers samples from the current block only; the next call moves on.
int32_t voc_read(audiostream& ft, sample* buf, int32_t n) {
    vocpriv& v = priv<vocpriv>(ft);
    if (v.rest == 0) {
        next_block(ft);
        if (v.rest == 0) return 0;
    }
    int32_t done = 0;
    if (v.silence) {
        while (v.rest > 0 && done < n) {
            buf[done++] = 0;
            v.rest--;
        }
        return done;
    }
    while (v.rest > 0 && done < n) {
        int c = ft.stream->getc();
        if (c == EOF) fail("VOC input: short file");
        buf[done++] = static_cast<sample>(static_cast<uint32_t>(c ^ 0x80) << 24);
        v.rest--;
    }
    return done;
}

// Writes the length of the open block into its header and comes back.
void patch_length(audiostream& ft) {
    vocpriv& v = priv<vocpriv>(ft);
    int64_t here = ft.stream->tell();
    ft.stream->seek(v.block_pos + 1, SEEK_SET);
    write_le24(ft, v.block_body);
    ft.stream->seek(here, SEEK_SET);
}

void voc_begin_write(audiostream& ft) {
    if (!ft.canseek) fail("Output .voc file must be a file, not a pipe");
    init_priv<vocpriv>(ft);
    ft.stream->write(MAGIC, 19);
    ft.stream->putc(0x1A);
    write_le16(ft, HEADER_LEN);
    write_le16(ft, 0x010A);
    write_le16(ft, 0x1129);
    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    ft.channels = 1;
}

void voc_write(audiostream& ft, const sample* buf, int32_t n) {
    vocpriv& v = priv<vocpriv>(ft);
    int32_t code = code_of_rate(ft.rate);
    if (!v.started) {
        v.started = 1;
        v.block_pos = ft.stream->tell();
        ft.stream->putc(1);
        write_le24(ft, 0); // patched by end_write
        ft.stream->putc(code & 0xFF);
        ft.stream->putc(0); // packing: 8-bit PCM
        v.block_body = 2;
    }
    unsigned char bytes[BLOCKLEN];
    int32_t i = 0;
    while (i < n) {
        if (v.block_body == MAX_BODY) {
            // The 24-bit length is full: close this block and go on in a
            // continuation block at the same rate.
            patch_length(ft);
            v.block_pos = ft.stream->tell();
            ft.stream->putc(2);
            write_le24(ft, 0);
            v.block_body = 0;
        }
        int32_t k = n - i;
        if (k > BLOCKLEN) k = BLOCKLEN;
        if (static_cast<uint32_t>(k) > MAX_BODY - v.block_body)
            k = static_cast<int32_t>(MAX_BODY - v.block_body);
        for (int32_t j = 0; j < k; j++)
            bytes[j] = static_cast<unsigned char>(((buf[i + j] >> 24) ^ 0x80) & 0xFF);
        ft.stream->write(bytes, static_cast<size_t>(k));
        v.block_body += static_cast<uint32_t>(k);
        i += k;
    }
}

void voc_end_write(audiostream& ft) {
    vocpriv& v = priv<vocpriv>(ft);
    ft.stream->putc(0); // end of the block chain
    if (v.started) patch_length(ft);
}

constexpr const char* names[] = {"voc", nullptr};

} // namespace

const formatdef voc_format = {
    .aliases = names,
    .begin_read = voc_begin_read,
    .read = voc_read,
    .end_read = no_op,
    .begin_write = voc_begin_write,
    .write = voc_write,
    .end_write = voc_end_write,
};
