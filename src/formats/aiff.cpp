// aiff.cpp - Audio Interchange File Format (Apple AIFF 1.3).
//
// An IFF container: "FORM", a 32-bit size, the form type "AIFF", then
// chunks of a 4-byte identifier, a 32-bit size and the body, padded to an
// even length.  "COMM" holds the channel count, the frame count, the bits
// per sample and the sample rate as an 80-bit IEEE 754 extended number;
// "SSND" holds an offset, a block size and the samples, signed and
// big-endian.  Everything is big-endian.
//
// Reading stops at the first sample byte of SSND; the samples are then read
// by rawread up to the end of the file.  Writing produces a fixed 54-byte
// header (FORM, COMM, SSND) that end_write rewrites with the real counts.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/sampleio.h"

namespace {

constexpr int HEADER_LEN = 54;

struct aiffpriv {
    uint32_t samples; // output: samples written so far (not frames)
};

// The 80-bit extended number: sign bit and a 15-bit exponent biased by
// 16383, then a 64-bit mantissa with an explicit integer bit, as two
// big-endian 32-bit words H and L.
double read_extended(const unsigned char b[10]) {
    uint32_t e = (static_cast<uint32_t>(b[0] & 0x7F) << 8) | b[1];
    uint32_t hi = (static_cast<uint32_t>(b[2]) << 24) | (static_cast<uint32_t>(b[3]) << 16) |
                  (static_cast<uint32_t>(b[4]) << 8) | b[5];
    uint32_t lo = (static_cast<uint32_t>(b[6]) << 24) | (static_cast<uint32_t>(b[7]) << 16) |
                  (static_cast<uint32_t>(b[8]) << 8) | b[9];
    double x;
    if (e == 0 && hi == 0 && lo == 0)
        x = 0.0;
    else if (e == 0x7FFF) // infinity or NaN
        x = DBL_MAX;
    else {
        int exp = static_cast<int>(e) - 16383;
        x = std::ldexp(static_cast<double>(hi), exp - 31) +
            std::ldexp(static_cast<double>(lo), exp - 63);
    }
    return (b[0] & 0x80) ? -x : x;
}

void write_extended(double x, unsigned char b[10]) {
    uint32_t sign = 0;
    if (x < 0) {
        sign = 0x8000;
        x = -x;
    }
    uint32_t expword = 0, hi = 0, lo = 0;
    if (x != 0) {
        int e;
        double f = std::frexp(x, &e);
        if (e > 16384 || !(f < 1)) {
            expword = sign | 0x7FFF; // infinity
        } else {
            int biased = e + 16382;
            if (biased < 0) {
                // Too small for a normal exponent: a denormal mantissa.
                f = std::ldexp(f, biased);
                biased = 0;
            }
            expword = static_cast<uint32_t>(biased) | sign;
            f = std::ldexp(f, 32);
            double fh = std::floor(f);
            hi = static_cast<uint32_t>(fh);
            f = std::ldexp(f - fh, 32);
            lo = static_cast<uint32_t>(std::floor(f));
        }
    } else {
        expword = 0;
    }
    b[0] = static_cast<unsigned char>(expword >> 8);
    b[1] = static_cast<unsigned char>(expword);
    for (int i = 0; i < 4; i++) {
        b[2 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
        b[6 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
    }
}

// The rate field is a double; the stream keeps a 32-bit integer, truncated
// toward zero (values out of range are pinned, and refused later as bogus).
int32_t rate_from_double(double r) {
    if (!(r > -2147483648.0)) return r < 0 ? INT32_MIN : 0;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(r);
}

bool read_tag(audiostream& ft, char tag[4]) {
    return ft.stream->read(tag, 4) == 4;
}

// Reads and drops `len` bytes; false if the file ends first.
bool skip_bytes(audiostream& ft, uint64_t len) {
    unsigned char scratch[512];
    while (len > 0) {
        size_t want = len < sizeof scratch ? static_cast<size_t>(len) : sizeof scratch;
        if (ft.stream->read(scratch, want) != want) return false;
        len -= want;
    }
    return true;
}

void aiff_begin_read(audiostream& ft) {
    char tag[4];
    if (!read_tag(ft, tag) || std::memcmp(tag, "FORM", 4) != 0)
        fail("AIFF header does not begin with magic word 'FORM'");
    read_be32(ft); // FORM size: the samples are read to the end of the file
    if (!read_tag(ft, tag) || std::memcmp(tag, "AIFF", 4) != 0)
        fail("AIFF 'FORM' chunk does not specify 'AIFF' as type");

    bool have_comm = false;
    uint16_t channels = 0, bits = 0;
    double rate = 0;
    uint32_t offset = 0, blocksize = 0;
    for (;;) {
        if (!read_tag(ft, tag)) fail("Missing SSND chunk in AIFF file");
        if (std::memcmp(tag, "COMM", 4) == 0) {
            if (read_be32(ft) != 18) fail("AIFF COMM chunk has bad size");
            channels = read_be16(ft);
            read_be32(ft); // frame count: the samples run to the end of the file
            bits = read_be16(ft);
            unsigned char ext[10];
            if (ft.stream->read(ext, sizeof ext) != sizeof ext)
                fail("EOF while reading IEEE extended number");
            rate = read_extended(ext);
            have_comm = true;
        } else if (std::memcmp(tag, "SSND", 4) == 0) {
            if (!have_comm) fail("AIFF SSND chunk comes before any COMM chunk");
            read_be32(ft); // chunk size
            offset = read_be32(ft);
            blocksize = read_be32(ft);
            break;
        } else {
            // Any other chunk is skipped with its pad byte (chunks are
            // padded to an even length; a missing final pad is tolerated).
            uint32_t size = read_be32(ft);
            if (!skip_bytes(ft, size)) fail("unexpected EOF in AIFF chunk");
            if (size & 1) skip_bytes(ft, 1);
        }
    }
    if (blocksize != 0) fail("AIFF header specifies nonzero blocksize?!?!");
    if (!skip_bytes(ft, offset)) fail("unexpected EOF while skipping AIFF offset");

    ft.channels = static_cast<int16_t>(channels);
    ft.rate = rate_from_double(rate);
    ft.style = STYLE_SIGNED;
    if (bits == 8)
        ft.size = SIZE_8BIT;
    else if (bits == 16)
        ft.size = SIZE_16BIT;
    else
        fail("unsupported sample size in AIFF header");
    if (host_little_endian()) ft.byteswap = 1;
}

void put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void put_be16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Writes the 54-byte header at the current position for `frames` frames.
void write_header(audiostream& ft, uint32_t frames) {
    uint16_t bits;
    if (ft.style == STYLE_SIGNED && ft.size == SIZE_8BIT)
        bits = 8;
    else if (ft.style == STYLE_SIGNED && ft.size == SIZE_16BIT)
        bits = 16;
    else
        fail("unsupported output style/size for AIFF header");
    // The size fields are 32-bit; larger counts keep their low 32 bits.
    uint64_t data = static_cast<uint64_t>(frames) * static_cast<uint64_t>(ft.channels) *
                    static_cast<uint64_t>(ft.size);
    unsigned char h[HEADER_LEN];
    std::memcpy(h, "FORM", 4);
    put_be32(h + 4, static_cast<uint32_t>(46 + data));
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    put_be32(h + 16, 18);
    put_be16(h + 20, static_cast<uint16_t>(ft.channels));
    put_be32(h + 22, frames);
    put_be16(h + 26, bits);
    write_extended(static_cast<double>(ft.rate), h + 28);
    std::memcpy(h + 38, "SSND", 4);
    put_be32(h + 42, static_cast<uint32_t>(8 + data));
    put_be32(h + 46, 0); // offset
    put_be32(h + 50, 0); // block size
    if (ft.stream->write(h, sizeof h) != sizeof h || ft.stream->error()) fail_write();
}

void aiff_begin_write(audiostream& ft) {
    init_priv<aiffpriv>(ft).samples = 0;
    if (ft.size == SIZE_8BIT && ft.style == STYLE_ULAW) {
        report("expanding 8-bit u-law to 16 bits");
        ft.size = SIZE_16BIT;
    }
    ft.style = STYLE_SIGNED;
    // A provisional count whose byte counts still fit in 31 bits, for an
    // output that cannot be rewound.  (A bogus channel count is refused
    // by the driver's parameter check right after this.)
    int32_t per_frame = static_cast<int32_t>(ft.size) * ft.channels;
    if (per_frame < 1) per_frame = 1;
    write_header(ft, static_cast<uint32_t>(0x7F000000 / per_frame));
    if (host_little_endian()) ft.byteswap = 1;
}

void aiff_write(audiostream& ft, const sample* buf, int32_t n) {
    priv<aiffpriv>(ft).samples += static_cast<uint32_t>(n);
    rawwrite(ft, buf, n);
}

void aiff_end_write(audiostream& ft) {
    if (!ft.canseek) return;
    if (ft.stream->seek(0, SEEK_SET) != 0) fail("can't rewind output file to rewrite AIFF header");
    uint32_t channels = ft.channels > 0 ? static_cast<uint32_t>(ft.channels) : 1;
    write_header(ft, priv<aiffpriv>(ft).samples / channels);
}

constexpr const char* names[] = {"aiff", "aif", nullptr};

} // namespace

const formatdef aiff_format = {
    .aliases = names,
    .begin_read = aiff_begin_read,
    .read = rawread,
    .end_read = no_op,
    .begin_write = aiff_begin_write,
    .write = aiff_write,
    .end_write = aiff_end_write,
};
