// sf.cpp - IRCAM SoundFiles.
//
// A fixed 1024-byte header, numbers in the byte order of the machine that
// wrote it, then raw interleaved samples:
//   0   magic 0x0001A364 (32-bit)
//   4   sample rate (32-bit float)
//   8   channel count (32-bit)
//   12  sample format: 2 = 16-bit signed integers, 4 = 32-bit floats
//   16  code records, each: code (16-bit), block size counting these four
//       bytes (16-bit), data; code 0 ends the list, code 2 is a comment
//   ... zero bytes up to 1024
// The header holds no length, so nothing is rewritten at the end and the
// output may be a pipe.  Samples go through the raw reader and writer; the
// handler keeps no state of its own.
// With -x the whole file is in the other byte order, header and samples
// alike, as a file from a machine of the other order would be: the reader
// with -x takes what the writer with -x wrote.
#include <cmath>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr uint32_t SF_MAGIC = 0x0001A364;
constexpr int SF_HEADER = 1024;
constexpr int CODES_AT = 16;
constexpr uint16_t SF_END = 0;
constexpr uint16_t SF_COMMENT = 2;
constexpr uint32_t SF_SHORT = 2;
constexpr uint32_t SF_FLOAT = 4;
// Fixed fields, the comment record's own four bytes and the end record.
constexpr size_t MAX_COMMENT = SF_HEADER - CODES_AT - 4 - 4;

// Whether the header's numbers are big-endian: the machine's own order,
// or the other one with -x.
bool big_endian_file(const audiostream& ft) {
    return host_little_endian() == (ft.byteswap != 0);
}

// The header's numbers, in the order big_endian_file() gives.
struct field_reader {
    bool big;
    uint16_t u16(const unsigned char* at) const { return big ? be16_at(at) : le16_at(at); }
    uint32_t u32(const unsigned char* at) const { return big ? be32_at(at) : le32_at(at); }
};

// Walks the code records of the header in memory and takes the last comment
// record as the stream's comment, cut at its first newline.  The walk must
// stay inside the header: a record that would leave it, or whose block size
// does not even cover its own four bytes, makes the file unreadable.
void sf_scancodes(audiostream& ft, const unsigned char* header) {
    const char* comment = nullptr;
    const field_reader field{big_endian_file(ft)};
    size_t pos = CODES_AT;
    for (;;) {
        if (pos + 4 > SF_HEADER) fail("SF %s file: can't read, bad code record in header", ft.path);
        uint16_t code = field.u16(header + pos);
        uint16_t bsize = field.u16(header + pos + 2);
        if (code == SF_END) break;
        if (bsize < 4 || pos + bsize > SF_HEADER)
            fail("SF %s file: can't read, bad code record in header", ft.path);
        const char* data = reinterpret_cast<const char*>(header + pos + 4);
        size_t len = bsize - 4u;
        if (code == SF_COMMENT) {
            report("IRCAM comment: %.*s", static_cast<int>(len), data);
            size_t keep = 0;
            while (keep < len && data[keep] != '\0' && data[keep] != '\n') keep++;
            comment = keep_text(data, keep);
        }
        pos += bsize;
    }
    if (comment) ft.comment = comment;
}

// The rate as a whole number, truncated toward zero.  A value no 32-bit
// number can hold becomes -2^31, which the parameter check refuses.
int32_t rate_of(float f) {
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(f);
}

void sf_begin_read(audiostream& ft) {
    unsigned char header[SF_HEADER];
    if (ft.stream->read(header, SF_HEADER) != SF_HEADER) fail("unexpected EOF in SF header");
    const field_reader field{big_endian_file(ft)};
    uint32_t idword = field.u32(header);
    if (idword != SF_MAGIC) {
        if (idword == swap32(SF_MAGIC))
            fail("SF %s file: can't read, it is probably byte-swapped", ft.path);
        fail("SF %s file: can't read, it is not an IRCAM SoundFile", ft.path);
    }
    uint32_t rate_bits = field.u32(header + 4);
    float frate;
    std::memcpy(&frate, &rate_bits, 4);
    ft.rate = rate_of(frate);
    uint32_t format = field.u32(header + 12);
    if (format == SF_SHORT) {
        ft.size = SIZE_16BIT;
        ft.style = STYLE_SIGNED;
    } else if (format == SF_FLOAT) {
        ft.size = SIZE_FLOAT32;
        ft.style = STYLE_SIGNED;
    } else {
        fail("Soundfile input: unknown format 0x%x\n", format);
    }
    // The record holds 16 bits; a count it cannot hold is refused as the
    // parameter check refuses a count below 1.  The field is a signed
    // number in the format.
    int32_t chans = static_cast<int32_t>(field.u32(header + 8));
    if (chans < 1 || chans > 32767)
        fail("Channel count %d for %s file is bogus\n", static_cast<int>(chans), ft.path);
    ft.channels = static_cast<int16_t>(chans);
    sf_scancodes(ft, header);
}

void sf_begin_write(audiostream& ft) {
    const float frate = static_cast<float>(ft.rate);
    uint32_t format;
    if (ft.size == SIZE_FLOAT32) {
        format = SF_FLOAT; // the raw writer decides whether it can write these
    } else {
        format = SF_SHORT;
        ft.size = SIZE_16BIT;
        ft.style = STYLE_SIGNED;
    }

    const bool big = big_endian_file(ft);
    header_builder h;
    auto w16 = [&](uint16_t v) { big ? h.be16(v) : h.le16(v); };
    auto w32 = [&](uint32_t v) { big ? h.be32(v) : h.le32(v); };
    uint32_t rate_bits;
    std::memcpy(&rate_bits, &frate, 4);
    w32(SF_MAGIC);
    w32(rate_bits);
    w32(static_cast<uint32_t>(static_cast<int32_t>(ft.channels)));
    w32(format);
    // A comment longer than the header can hold is cut; without a comment
    // only the end record is written.
    if (ft.comment) {
        size_t len = std::strlen(ft.comment);
        if (len > MAX_COMMENT) len = MAX_COMMENT;
        w16(SF_COMMENT);
        w16(static_cast<uint16_t>(len + 4));
        h.bytes(ft.comment, len);
    }
    w16(SF_END);
    w16(4);
    h.zeros(SF_HEADER - h.size());
    h.write(ft);
}

constexpr const char* names[] = {"sf", nullptr};

} // namespace

const formatdef sf_format = {
    .aliases = names,
    .description = "IRCAM SoundFile, 16-bit signed",
    .begin_read = sf_begin_read,
    .read = rawread,
    .end_read = no_op,
    .begin_write = sf_begin_write,
    .write = rawwrite,
    .end_write = no_op,
};
