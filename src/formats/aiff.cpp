// aiff.cpp - Audio Interchange File Format (Apple AIFF 1.3) and AIFF-C.
//
// An IFF container: "FORM", a 32-bit size, the form type "AIFF", then
// chunks of a 4-byte identifier, a 32-bit size and the body, padded to an
// even length.  "COMM" holds the channel count, the frame count, the bits
// per sample and the sample rate as an 80-bit IEEE 754 extended number;
// "SSND" holds an offset, a block size and the samples, signed and
// big-endian.  Everything is big-endian.
//
// AIFF-C (form type "AIFC") adds a format version chunk "FVER" and, in
// COMM, a compression type and a Pascal-string name after the rate.  The
// types read here are "NONE" and "twos" (plain AIFF samples), "sowt"
// (the same, little-endian) and "ulaw"; others are refused by name.
//
// Reading stops at the first sample byte of SSND; the samples are then read
// up to the end of what the SSND size holds, so chunks after it (ID3 tags,
// annotations) are not taken for sound.  A size that cannot be right (below
// the 8 bytes of offset and block size, as a writer to a pipe leaves it) or
// 0xFFFFFFFF (a sound too long to state) reads to the end of the file, and
// so does any size beyond it.  A file that ends before its SSND size gives
// the samples it holds, with one warning; one that ends inside a header
// field is refused as cut short.  Writing produces a fixed header (54 bytes,
// or 86 for AIFF-C with its FVER chunk and compression "NONE") that
// end_write rewrites with the real counts.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "formats/headers.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr uint32_t LARGEST = 0xFFFFFFFF;
// AIFF-C version 1, as FVER states it (seconds since 1904: 23 May 1990).
constexpr uint32_t AIFC_VERSION1 = 0xA2805140;

// The reader's state: the samples of SSND.
struct aiff_reader {
    chunk_samples ssnd;
};
// The writer's state.
struct aiff_writer {
    uint64_t samples = 0; // written so far
    bool aifc = false;    // write AIFF-C
};

// The one message for a header that the end of the file cuts short (the
// rate and the chunks have their own).
constexpr const char* CUT_HEADER = "unexpected end of file in the AIFF header";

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

// The compression types of AIFF-C that are not read, with their usual
// names, for the refusal.
const char* compression_name(const char c[4]) {
    static const struct {
        char id[5];
        const char* name;
    } known[] = {
        {"fl32", "32-bit float"},
        {"FL32", "32-bit float"},
        {"fl64", "64-bit float"},
        {"FL64", "64-bit float"},
        {"alaw", "A-law"},
        {"ALAW", "A-law"},
        {"ima4", "IMA ADPCM"},
        {"MAC3", "MACE 3:1"},
        {"MAC6", "MACE 6:1"},
        {"GSM ", "GSM"},
        {"in24", "24-bit"},
        {"in32", "32-bit"},
        {"raw ", "8-bit offset binary"},
    };
    for (const auto& k : known)
        if (std::memcmp(k.id, c, 4) == 0) return k.name;
    return nullptr;
}

[[noreturn]] void refuse_compression(const char c[4]) {
    // The four bytes come from the file: anything unprintable as an escape.
    char shown[4 * 4 + 1];
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        const auto b = static_cast<unsigned char>(c[i]);
        if (b >= 0x20 && b < 0x7F && b != '\\')
            shown[at++] = static_cast<char>(b);
        else
            at += static_cast<size_t>(std::snprintf(shown + at, sizeof shown - at, "\\x%02X", b));
    }
    shown[at] = '\0';
    if (const char* name = compression_name(c))
        fail("Sorry, this AIFF-C file is in %s compression ('%s').", name, shown);
    fail("Sorry, this AIFF-C file is in compression '%s'.", shown);
}

enum class coding { big_endian, little_endian, ulaw };

void aiff_begin_read(audiostream& ft) {
    char tag[4];
    if (!read_tag(ft, tag) || std::memcmp(tag, "FORM", 4) != 0)
        fail("AIFF header does not begin with magic word 'FORM'");
    // The FORM size (not trusted) and the form type.
    unsigned char form[8];
    if (ft.stream->read(form, sizeof form) != sizeof form) fail("%s", CUT_HEADER);
    bool aifc = false;
    if (std::memcmp(form + 4, "AIFC", 4) == 0)
        aifc = true;
    else if (std::memcmp(form + 4, "AIFF", 4) != 0)
        fail("AIFF 'FORM' chunk does not specify 'AIFF' as type");

    bool have_comm = false;
    uint16_t channels = 0, bits = 0;
    double rate = 0;
    char compression[4] = {'N', 'O', 'N', 'E'};
    uint32_t ssnd_size = 0, offset = 0, blocksize = 0;
    for (;;) {
        const chunk_header ch = read_chunk_header(ft, byte_order::big);
        if (ch.cut) fail("%s", CUT_HEADER);
        if (ch.ended) fail("Missing SSND chunk in AIFF file");
        if (ch.is("COMM")) {
            // 18 bytes in AIFF; AIFF-C adds the compression type and its
            // name, a Pascal string padded to an even length.
            if (aifc ? ch.size < 22 : ch.size != 18) fail("AIFF COMM chunk has bad size");
            // Channels, frame count (the SSND size says how much to read),
            // bits per sample; then the rate.
            unsigned char f[8];
            if (ft.stream->read(f, sizeof f) != sizeof f) fail("%s", CUT_HEADER);
            channels = be16_at(f);
            bits = be16_at(f + 6);
            unsigned char ext[10];
            if (ft.stream->read(ext, sizeof ext) != sizeof ext)
                fail("EOF while reading IEEE extended number");
            rate = read_extended(ext);
            if (aifc) {
                if (!read_tag(ft, compression)) fail("unexpected EOF in AIFF chunk");
                const uint64_t rest = ch.span() - 22;
                if (skip_bytes(ft, rest) < rest) fail("unexpected EOF in AIFF chunk");
            }
            have_comm = true;
        } else if (ch.is("SSND")) {
            if (!have_comm) fail("AIFF SSND chunk comes before any COMM chunk");
            // The offset and block size.
            unsigned char f[8];
            if (ft.stream->read(f, sizeof f) != sizeof f) fail("%s", CUT_HEADER);
            ssnd_size = ch.size;
            offset = be32_at(f);
            blocksize = be32_at(f + 4);
            break;
        } else {
            // Any other chunk (FVER, NAME, MARK, INST, ...) is skipped with
            // its pad byte; a missing final pad is tolerated.
            if (skip_bytes(ft, ch.size) < ch.size) fail("unexpected EOF in AIFF chunk");
            if (ch.pad) skip_bytes(ft, 1);
        }
    }
    if (blocksize != 0) fail("AIFF header specifies nonzero blocksize?!?!");
    if (skip_bytes(ft, offset) < offset) fail("unexpected EOF while skipping AIFF offset");

    coding code = coding::big_endian;
    if (std::memcmp(compression, "NONE", 4) == 0 || std::memcmp(compression, "twos", 4) == 0)
        code = coding::big_endian;
    else if (std::memcmp(compression, "sowt", 4) == 0)
        code = coding::little_endian;
    else if (std::memcmp(compression, "ulaw", 4) == 0 || std::memcmp(compression, "ULAW", 4) == 0)
        code = coding::ulaw;
    else
        refuse_compression(compression);

    // The record holds a signed 16-bit count: the file's count is named as
    // it stands rather than taken as negative.
    if (channels > INT16_MAX)
        fail("AIFF header specifies %u channels; at most %d can be read",
             static_cast<unsigned>(channels), INT16_MAX);
    ft.channels = static_cast<int16_t>(channels);
    ft.rate = rate_from_double(rate);
    if (code == coding::ulaw) {
        // The sample size field gives the decoded width (16); the stored
        // bytes are 8-bit u-law whatever it says.
        ft.size = SIZE_8BIT;
        ft.style = STYLE_ULAW;
    } else {
        ft.style = STYLE_SIGNED;
        if (bits == 8)
            ft.size = SIZE_8BIT;
        else if (bits == 16)
            ft.size = SIZE_16BIT;
        else
            fail("unsupported sample size in AIFF header");
    }
    // rawread takes words in host order unless asked to swap.
    const bool file_little = code == coding::little_endian;
    ft.byteswap = host_little_endian() != file_little ? 1 : 0;

    aiff_reader& a = init_priv<aiff_reader>(ft);
    if (ssnd_size < 8 || ssnd_size == LARGEST) {
        a.ssnd.expect(chunk_samples::TO_END);
    } else {
        const uint32_t room = ssnd_size - 8;
        const uint32_t data = offset < room ? room - offset : 0;
        // A trailing partial sample is never read.
        a.ssnd.expect(data / static_cast<uint32_t>(ft.size));
    }
}

// A file shorter than its SSND size gives what it has, with one warning
// (read_chunk_samples).
int32_t aiff_read(audiostream& ft, sample* buf, int32_t len) {
    return read_chunk_samples(ft, priv<aiff_reader>(ft).ssnd, buf, len);
}

void begin_write(audiostream& ft, bool aifc) {
    init_priv<aiff_writer>(ft).aifc = aifc;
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
    aiff_header(ft, static_cast<uint32_t>(0x7F000000 / per_frame), aifc).bytes.write(ft);
    if (host_little_endian()) ft.byteswap = 1;
}

void aiff_begin_write(audiostream& ft) {
    begin_write(ft, false);
}

void aifc_begin_write(audiostream& ft) {
    begin_write(ft, true);
}

void aiff_write(audiostream& ft, const sample* buf, int32_t n) {
    if (n > 0) priv<aiff_writer>(ft).samples += static_cast<uint64_t>(n);
    rawwrite(ft, buf, n);
}

// A pipe keeps the provisional header (rewrite_header).
void aiff_end_write(audiostream& ft) {
    const aiff_writer& w = priv<aiff_writer>(ft);
    const uint64_t channels = ft.channels > 0 ? static_cast<uint64_t>(ft.channels) : 1;
    const count_header h = aiff_header(ft, w.samples / channels, w.aifc);
    if (rewrite_header(ft, h.bytes, "can't rewind output file to rewrite AIFF header") &&
        h.saturated)
        warn_length("AIFF", w.samples, "its counts are written at their largest values");
}

constexpr const char* names[] = {"aiff", "aif", nullptr};
constexpr const char* aifc_names[] = {"aifc", nullptr};

} // namespace

// The header for `frames` frames; a count beyond its 32-bit field is held at
// the largest value it holds.
count_header aiff_header(const audiostream& ft, uint64_t frames, bool aifc) {
    uint16_t bits;
    if (ft.style == STYLE_SIGNED && ft.size == SIZE_8BIT)
        bits = 8;
    else if (ft.style == STYLE_SIGNED && ft.size == SIZE_16BIT)
        bits = 16;
    else
        fail("unsupported output style/size for AIFF header");
    const uint64_t data = frames * static_cast<uint64_t>(ft.channels > 0 ? ft.channels : 0) *
                          static_cast<uint64_t>(ft.size);
    // What FORM holds besides the sound: the form type, COMM, the SSND
    // header, and for AIFF-C the FVER chunk and the compression fields.
    const uint64_t form_rest = aifc ? 78 : 46;
    const auto fit = [](uint64_t v) { return v > LARGEST ? LARGEST : static_cast<uint32_t>(v); };
    count_header out;
    out.saturated = frames > LARGEST || form_rest + data > LARGEST;

    unsigned char ext[10];
    write_extended(static_cast<double>(ft.rate), ext);
    header_builder& h = out.bytes;
    h.tag("FORM").be32(fit(form_rest + data)).tag(aifc ? "AIFC" : "AIFF");
    if (aifc) h.tag("FVER").be32(4).be32(AIFC_VERSION1);
    h.tag("COMM").be32(aifc ? 38 : 18).be16(static_cast<uint16_t>(ft.channels));
    h.be32(fit(frames)).be16(bits).bytes(ext, sizeof ext);
    if (aifc) {
        static constexpr char name[] = "not compressed";
        h.tag("NONE").u8(sizeof name - 1).bytes(name, sizeof name - 1).u8(0);
    }
    h.tag("SSND").be32(fit(8 + data));
    h.be32(0); // offset
    h.be32(0); // block size
    return out;
}

// Both rows read AIFF and AIFF-C; they differ in what they write.
const formatdef aiff_format = {
    .aliases = names,
    .description = "Audio IFF, 8- or 16-bit signed",
    .begin_read = aiff_begin_read,
    .read = aiff_read,
    .end_read = no_op,
    .begin_write = aiff_begin_write,
    .write = aiff_write,
    .end_write = aiff_end_write,
};

const formatdef aifc_format = {
    .aliases = aifc_names,
    .description = "AIFF-C: reads NONE, twos, sowt and ulaw; writes NONE",
    .begin_read = aiff_begin_read,
    .read = aiff_read,
    .end_read = no_op,
    .begin_write = aifc_begin_write,
    .write = aiff_write,
    .end_write = aiff_end_write,
};
