// smp.cpp - SampleVision sample files.
//
// Layout, all numbers little-endian:
//   0   18  "SOUND SAMPLE DATA " (magic, trailing space not checked on reading)
//   18   4  "2.1 " (version)
//   22  60  comment text, padded with spaces
//   82  30  sample name, padded with spaces
//   112  4  sample count N
//   116 2N  16-bit signed mono samples
//   then a 215-byte trailer: a reserved word, 8 loop records (start, end,
//   type byte, count), 8 marker records (10-character name, position), the
//   MIDI note, the sample rate and two more 32-bit numbers.
//
// The rate lives behind the samples and the count in front of them, so the
// reader seeks over the samples and back, and the writer seeks back to store
// the count: both need a real file.  Samples are always little-endian.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "formats/headers.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* SMP_MAGIC = "SOUND SAMPLE DATA ";
constexpr const char* SMP_VERSION = "2.1 ";
constexpr int HEADER_BYTES = 112;
constexpr int NAME_OFFSET = 82;
constexpr int NAME_LEN = 30;
constexpr int COMMENT_OFFSET = 22;
constexpr int COMMENT_LEN = 60;
constexpr int TRAILER_BYTES = 215;
constexpr const char* TRAILER_FAILURE = "SMP: Can't write trailer completely";
constexpr int LOOPS = 8;
constexpr int MARKERS = 8;
constexpr int MARKER_NAME_LEN = 10;
constexpr uint64_t MAX_COUNT = 0xFFFFFFFFu;
// The trailer as smp_puttail lays it out: the reserved word, the loop and
// marker records, the note, the rate and the two numbers after it.
static_assert(TRAILER_BYTES == 2 + LOOPS * 11 + MARKERS * (MARKER_NAME_LEN + 4) + 1 + 3 * 4);

// The reader's state: the samples between the header and the trailer.
struct smp_reader {
    chunk_samples samples;
};
// The writer's state: the samples written so far.
struct smp_writer {
    uint64_t count = 0;
};

struct smploop {
    uint32_t start;
    uint32_t end;
    uint8_t type;
    uint16_t count;
};

struct smpmarker {
    char name[MARKER_NAME_LEN];
    uint32_t position;
};

struct smptrailer {
    uint16_t reserved;
    smploop loops[LOOPS];
    smpmarker markers[MARKERS];
    uint8_t midinote;
    uint32_t rate;
    uint32_t smpte_offset;
    uint32_t cycle_size;
};

// Reads the trailer field by field.  Any field cut short by the end of the
// file is a failure: the values behind it would be undefined.
bool smp_gettail(audiostream& ft, smptrailer& t) {
    bstream& s = *ft.stream;
    t.reserved = read_le16(ft);
    for (smploop& l : t.loops) {
        l.start = read_le32(ft);
        l.end = read_le32(ft);
        l.type = static_cast<uint8_t>(s.getc());
        l.count = read_le16(ft);
    }
    if (s.eof()) return false;
    for (smpmarker& m : t.markers) {
        if (s.read(m.name, MARKER_NAME_LEN) != MARKER_NAME_LEN) return false;
        m.position = read_le32(ft);
    }
    t.midinote = static_cast<uint8_t>(s.getc());
    t.rate = read_le32(ft);
    t.smpte_offset = read_le32(ft);
    t.cycle_size = read_le32(ft);
    return !s.eof();
}

// The writer's trailer: no loops (the first record says so with start -1),
// unnamed unset markers, middle C.
void smp_deftail(smptrailer& t, uint32_t rate) {
    std::memset(&t, 0, sizeof t);
    t.loops[0].start = 0xFFFFFFFFu;
    for (smpmarker& m : t.markers) {
        std::memset(m.name, ' ', MARKER_NAME_LEN);
        m.position = 0xFFFFFFFFu;
    }
    t.midinote = 60;
    t.rate = rate;
    t.smpte_offset = 0;
    t.cycle_size = 0xFFFFFFFFu;
}

// Lays the trailer out in file order and writes it at once.  The stream
// is flushed, so that a full disk shows here and not only when the file is
// closed.
void smp_puttail(audiostream& ft, const smptrailer& t) {
    header_builder h;
    h.le16(t.reserved);
    for (const smploop& l : t.loops) h.le32(l.start).le32(l.end).u8(l.type).le16(l.count);
    for (const smpmarker& m : t.markers) h.bytes(m.name, MARKER_NAME_LEN).le32(m.position);
    h.u8(t.midinote).le32(t.rate).le32(t.smpte_offset).le32(t.cycle_size);
    h.write(ft, TRAILER_FAILURE);
    if (!ft.stream->flush()) fail("%s", TRAILER_FAILURE);
}

void smp_begin_read(audiostream& ft) {
    if (!ft.canseek) fail("SMP input file must be a file, not a pipe");
    bstream& s = *ft.stream;

    char header[HEADER_BYTES];
    if (s.read(header, HEADER_BYTES) != HEADER_BYTES) fail("unexpected EOF in SMP header");
    if (std::memcmp(header, SMP_MAGIC, 17) != 0)
        fail("SMP header does not begin with magic word %s\n", SMP_MAGIC);
    if (std::memcmp(header + 18, SMP_VERSION, 4) != 0)
        fail("SMP header is not version %s\n", SMP_VERSION);

    // The name field is space-padded; a zero byte ends it early.
    char smpname[NAME_LEN + 1] = {};
    const char* name = header + NAME_OFFSET;
    size_t len = 0;
    while (len < NAME_LEN && name[len] != '\0') len++;
    std::memcpy(smpname, name, len);
    // The trimming starts at the field's last character, so a zero byte that
    // ends the name early also ends the trimming: spaces before it stay.
    if (len == NAME_LEN)
        while (len > 0 && smpname[len - 1] == ' ') smpname[--len] = '\0';
    ft.comment = keep_text(smpname, len);
    report("SampleVision File name: %s", ft.comment);
    report("File comments: %.*s", COMMENT_LEN, header + COMMENT_OFFSET);

    unsigned char count_field[4];
    if (s.read(count_field, 4) != 4) fail("unexpected EOF in SMP header");
    const uint32_t count = le32_at(count_field);

    // The rate is in the trailer, behind the samples.  The count is not
    // trusted: a count beyond the end of the file leaves the trailer short.
    int64_t samples_at = s.tell();
    if (s.seek(samples_at + 2 * static_cast<int64_t>(count), SEEK_SET) != 0)
        fail("SMP unable to seek to trailer");
    smptrailer t;
    if (!smp_gettail(ft, t)) fail("unexpected EOF in SMP trailer");
    if (s.seek(samples_at, SEEK_SET) != 0) fail("SMP unable to seek back to start of sample data");

    ft.rate = static_cast<int32_t>(t.rate);
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
    ft.channels = 1;
    if (!host_little_endian()) ft.byteswap = 1;
    init_priv<smp_reader>(ft).samples.expect(count);
}

// The trailer was found behind the samples, so the file held them all when
// it was opened; one that shrinks while it is read gives what it still has,
// with one warning (read_chunk_samples).
int32_t smp_read(audiostream& ft, sample* buf, int32_t len) {
    return read_chunk_samples(ft, priv<smp_reader>(ft).samples, buf, len);
}

void smp_begin_write(audiostream& ft) {
    if (!ft.canseek) fail("Output .smp file must be a file, not a pipe");
    init_priv<smp_writer>(ft);
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
    ft.channels = 1;
    // The samples are little-endian whatever the host (and -x) say.
    ft.byteswap = host_little_endian() ? 0 : 1;

    // The magic and version, then the comment and the name, each padded
    // with spaces to its field.
    char text[HEADER_BYTES + 1];
    std::snprintf(text, sizeof text, "%s%s%-*s%-*.*s", SMP_MAGIC, SMP_VERSION, COMMENT_LEN,
                  "Converted using Tep.", NAME_LEN, NAME_LEN, ft.comment ? ft.comment : "");
    header_builder h;
    h.bytes(text, HEADER_BYTES).write(ft, "SMP: Can't write header completely");
    smp_count(0).bytes.write(ft);
}

void smp_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len <= 0) return;
    priv<smp_writer>(ft).count += static_cast<uint64_t>(len);
    rawwrite(ft, buf, len);
}

void smp_end_write(audiostream& ft) {
    const uint64_t count = priv<smp_writer>(ft).count;
    smptrailer t;
    smp_deftail(t, static_cast<uint32_t>(ft.rate));
    smp_puttail(ft, t);
    const count_header h = smp_count(count);
    rewrite_header(ft, h.bytes, "SMP unable to seek back to save size", HEADER_BYTES);
    if (h.saturated) warn_length("SMP", count, "its count is written at its largest value");
}

constexpr const char* names[] = {"smp", nullptr};

} // namespace

// A count beyond 32 bits cannot be stored; it is kept at the largest one.
count_header smp_count(uint64_t samples) {
    count_header out;
    out.saturated = samples > MAX_COUNT;
    out.bytes.le32(static_cast<uint32_t>(std::min(samples, MAX_COUNT)));
    return out;
}

namespace {

// Outranks Soundtool's "SOUND", with which it begins.
int smp_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "SOUND SAMPLE DATA") ? PROBE_LONG_MAGIC : 0;
}

} // namespace

const formatdef smp_format = {
    .aliases = names,
    .description = "SampleVision, 16-bit signed mono",
    .begin_read = smp_begin_read,
    .read = smp_read,
    .end_read = no_op,
    .begin_write = smp_begin_write,
    .write = smp_write,
    .end_write = smp_end_write,
    .probe = smp_probe,
};
