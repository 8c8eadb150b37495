// sf.cpp - IRCAM SoundFiles.
//
// A fixed 1024-byte header, numbers in the byte order of the machine that
// wrote it, then raw interleaved samples:
//   0   magic: the bytes 64 A3 0N 00, N the kind of machine that wrote it:
//       1 VAX and 3 MIPS (little-endian), 2 Sun and 4 NeXT (big-endian).
//       The same four bytes reversed (00 0N A3 64) mark a file of that kind
//       whose numbers are all byte-swapped, so its order is the other one;
//       this program wrote kind 1 so with -x.
//   4   sample rate (32-bit float)
//   8   channel count (32-bit)
//   12  sample format: 1 signed 8-bit, 2 signed 16-bit, 3 signed 24-bit,
//       0x40004 signed 32-bit, 4 32-bit float, 8 64-bit float, 0x10001
//       A-law, 0x20001 u-law
//   16  code records, each: code (16-bit), block size counting these four
//       bytes (16-bit), data; code 0 ends the list, code 2 is a comment
//   ... zero bytes up to 1024
// The header holds no length, so nothing is rewritten at the end and the
// output may be a pipe.  Samples go through the raw reader and writer; the
// handler keeps no state of its own.
// The reader takes the byte order the magic implies.  With -x the file
// must be in the order opposite to the machine's (so a file in the
// machine's own order is refused as byte-swapped); the writer writes the
// machine's order, or with -x the other one, with kind 1's magic.
#include <cmath>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr uint32_t SF_MAGIC = 0x0001A364; // kind 1 in the order of the numbers
constexpr int SF_HEADER = 1024;
constexpr int CODES_AT = 16;
constexpr uint16_t SF_END = 0;
constexpr uint16_t SF_COMMENT = 2;
constexpr uint32_t SF_SHORT = 2;
constexpr uint32_t SF_FLOAT = 4;

// The sample formats: the size and style each stands for.
struct sample_format {
    uint32_t code;
    int16_t size;
    int16_t style;
};
constexpr sample_format FORMATS[] = {
    {1, SIZE_8BIT, STYLE_SIGNED},           {SF_SHORT, SIZE_16BIT, STYLE_SIGNED},
    {3, SIZE_24BIT, STYLE_SIGNED},          {0x40004, SIZE_32BIT, STYLE_SIGNED},
    {SF_FLOAT, SIZE_FLOAT32, STYLE_SIGNED}, {8, SIZE_FLOAT64, STYLE_SIGNED},
    {0x10001, SIZE_8BIT, STYLE_ALAW},       {0x20001, SIZE_8BIT, STYLE_ULAW},
};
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
void sf_scancodes(audiostream& ft, const unsigned char* header, const field_reader field) {
    const char* comment = nullptr;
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

// The byte order the magic implies: 1 big-endian, 0 little-endian, -1 no
// IRCAM magic.
int order_of_magic(const unsigned char* m) {
    bool standard = m[0] == 0x64 && m[1] == 0xA3 && m[3] == 0;
    bool reversed = m[0] == 0 && m[2] == 0xA3 && m[3] == 0x64;
    int kind = standard ? m[2] : reversed ? m[1] : 0;
    if (kind < 1 || kind > 4) return -1;
    bool big = kind % 2 == 0;
    return (big != reversed) ? 1 : 0;
}

void sf_begin_read(audiostream& ft) {
    unsigned char header[SF_HEADER];
    if (ft.stream->read(header, SF_HEADER) != SF_HEADER) fail("unexpected EOF in SF header");
    int order = order_of_magic(header);
    if (order < 0) fail("SF %s file: can't read, it is not an IRCAM SoundFile", ft.path);
    // With -x the file must be in the order opposite to the machine's.
    if (ft.byteswap && (order == 1) != host_little_endian())
        fail("SF %s file: can't read, it is probably byte-swapped", ft.path);
    const bool big = order == 1;
    const field_reader field{big};
    // The samples follow the header's order.
    ft.byteswap = big == host_little_endian() ? 1 : 0;
    uint32_t rate_bits = field.u32(header + 4);
    float frate;
    std::memcpy(&frate, &rate_bits, 4);
    uint32_t format = field.u32(header + 12);
    const sample_format* f = nullptr;
    for (const sample_format& e : FORMATS)
        if (e.code == format) f = &e;
    if (!f) fail("Soundfile input: unknown format 0x%x\n", format);
    ft.size = f->size;
    ft.style = f->style;
    // A rate no file can have is refused as the header states it; any other
    // is truncated toward zero.
    ft.rate = stated_rate(ft, frate);
    // The record holds 16 bits; a count it cannot hold is refused as the
    // parameter check refuses a count below 1.  The field is a signed
    // number in the format.
    int32_t chans = static_cast<int32_t>(field.u32(header + 8));
    if (chans < 1 || chans > 32767)
        fail("Channel count %d for %s file is bogus\n", static_cast<int>(chans), ft.path);
    ft.channels = static_cast<int16_t>(chans);
    sf_scancodes(ft, header, field);
}

void sf_begin_write(audiostream& ft) {
    const float frate = static_cast<float>(ft.rate);
    // 32-bit floats are written as such; every other kind of sample as
    // 16-bit signed integers.
    uint32_t format;
    if (ft.size == SIZE_FLOAT32) {
        format = SF_FLOAT;
        ft.style = STYLE_SIGNED;
    } else {
        format = SF_SHORT;
        if (ft.size != SIZE_16BIT || ft.style != STYLE_SIGNED)
            report("IRCAM SoundFile output: %s %s samples are written as 16-bit signed",
                   size_names(ft.size).word, style_names(ft.style).word);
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

namespace {

// IRCAM SoundFile magic numbers: the bytes 64 A3 0N 00, N = 1 to 4 for the
// kind of machine, or the same bytes reversed in a byte-swapped file.  The
// sf type reads every one of them.
int sf_probe(std::span<const unsigned char> head) {
    if (head.size() < 4) return 0;
    bool standard = head[0] == 0x64 && head[1] == 0xA3 && head[3] == 0;
    bool reversed = head[0] == 0 && head[2] == 0xA3 && head[3] == 0x64;
    unsigned kind = standard ? head[2] : reversed ? head[1] : 0;
    return kind >= 1 && kind <= 4 ? PROBE_MAGIC : 0;
}

} // namespace

const formatdef sf_format = {
    .aliases = names,
    .description = "IRCAM SoundFile, 16-bit signed or float",
    .begin_read = sf_begin_read,
    .read = rawread,
    .end_read = no_op,
    .begin_write = sf_begin_write,
    .write = rawwrite,
    .end_write = no_op,
    .probe = sf_probe,
};
