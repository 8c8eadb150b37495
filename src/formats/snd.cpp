// snd.cpp - two 8-bit mono PC sound formats: Soundtool and short-header SND.
//
// Both hold one unsigned (offset binary) byte per sample right behind the
// header; all header numbers are little-endian.
//
// Soundtool, 124 bytes:
//    0  "SOUND" 0x1A, then 16-bit 0
//    8  32-bit sample count, 32-bit 0, 32-bit sample count again
//   20  16-bit sample rate, then 16-bit 0, 10, 4
//   28  96 bytes of name text, ended by a zero byte
// Short header, 8 bytes: 16-bit 0 (how it is recognised), the 16-bit rate
// (4000 to 25000), 16-bit 10, 4.
//
// The header reader recognises either kind under either type name, and
// hands a Sun/NeXT/DEC au file (named .snd as often as .au) to the au type;
// a file
// that ends inside its header is refused.  The samples run to the end of
// the file whatever the Soundtool count says, but a file that ends before
// the count is reported.  "sndt" (also "snd") writes the Soundtool header with a count of 0 and
// rewrites it at the end with the true count, so its output must be a file; "sndr" writes the short
// header once, and only at the rates its reader takes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr int NAMELEN = 96;
// The rates a short header may state.
constexpr int32_t SNDR_MIN_RATE = 4000;
constexpr int32_t SNDR_MAX_RATE = 25000;
// The Soundtool header's rate field is 16 bits.
constexpr int32_t SNDT_MAX_RATE = 65535;
constexpr uint64_t MAX_COUNT = 0xFFFFFFFFu;

constexpr size_t SNDT_HEADER = 124;
constexpr size_t SNDR_HEADER = 8;

struct sndpriv {
    uint64_t written = 0; // output: samples passed to write so far
    chunk_samples count;  // input: the Soundtool count (0: none)
};

[[noreturn]] void cut_header() {
    fail("SND: unexpected EOF in SND header");
}

// The au magic words, in either byte order.  None of them begins with two
// zero bytes or with "SOUND", so they cannot be taken for an SND header.
bool au_magic(const unsigned char* m) {
    for (const char* form : {".snd", "dns.", ".sd\0", "\0ds."})
        if (std::memcmp(m, form, 4) == 0) return true;
    return false;
}

void snd_begin_read(audiostream& ft) {
    unsigned char head[SNDT_HEADER];
    size_t first = ft.stream->read(head, 4);
    if (first == 4 && au_magic(head)) {
        // Back to the start (on a pipe the stream still holds these bytes),
        // and the au type reads the file.
        if (ft.stream->seek(-4, SEEK_CUR) != 0)
            fail("SND: can't go back to read %s as an au file", ft.path);
        report("SND: %s is a Sun/NeXT/DEC au file, read as such", ft.path);
        return read_as(ft, "au");
    }
    sndpriv& p = init_priv<sndpriv>(ft);
    if (first < 2) fail("SND: unexpected EOF");
    uint16_t rate;
    if (head[0] == 0 && head[1] == 0) {
        if (first + ft.stream->read(head + first, SNDR_HEADER - first) != SNDR_HEADER) cut_header();
        rate = le16_at(head + 2);
        if (rate < SNDR_MIN_RATE || rate > SNDR_MAX_RATE) fail("SND: sample rate out of range");
    } else {
        size_t got = first + (first < 4 ? 0 : ft.stream->read(head + 4, SNDT_HEADER - 4));
        // Bytes that are there and are not "SOUND" make another format;
        // a file that ends inside the header is a Soundtool file cut short.
        if (std::memcmp(head, "SOUND", std::min<size_t>(got, 5)) != 0)
            fail("SND: unrecognized SND format");
        if (got < SNDT_HEADER) cut_header();
        p.count.expect(le32_at(head + 8));
        rate = le16_at(head + 20);
        const char* name = reinterpret_cast<const char*>(head + 28);
        const char* end = static_cast<const char*>(std::memchr(name, 0, NAMELEN));
        int len = end ? static_cast<int>(end - name) : NAMELEN;
        report("%.*s", len, name);
    }
    ft.rate = rate;
    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    ft.channels = 1;
}

// The samples, to the end of the file.  Fewer than asked for means the
// file has ended: a Soundtool file that holds fewer samples than its count
// is reported once, and what it holds is kept.
int32_t snd_read(audiostream& ft, sample* buf, int32_t len) {
    int32_t done = rawread(ft, buf, len);
    count_unbounded_read(ft, priv<sndpriv>(ft).count, len, done);
    return done;
}

void force_format(audiostream& ft) {
    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    ft.channels = 1;
}

// The complete Soundtool header.  The name text is the output path with a
// fixed suffix; it is cut to fit the field with its terminating zero (a path
// of at most 62 characters fits whole), and the rest of the field is zero.
header_builder sndt_header(audiostream& ft, uint32_t count) {
    char name[NAMELEN] = {};
    std::snprintf(name, sizeof name, "%s - File created by Audiomorphizer", ft.path ? ft.path : "");
    header_builder h;
    h.bytes("SOUND\x1A", 6).le16(0);
    h.le32(count).le32(0).le32(count);
    h.le16(static_cast<uint16_t>(ft.rate)).le16(0).le16(10).le16(4);
    h.bytes(name, NAMELEN);
    return h;
}

void sndt_begin_write(audiostream& ft) {
    // The count is completed after a rewind.
    if (!ft.canseek) fail("Output Soundtool file must be a file, not a pipe");
    if (ft.rate > SNDT_MAX_RATE)
        fail("SND: can't write rate %ld; a Soundtool header holds at most %ld Hz",
             static_cast<long>(ft.rate), static_cast<long>(SNDT_MAX_RATE));
    force_format(ft);
    init_priv<sndpriv>(ft);
    sndt_header(ft, 0).write(ft);
}

void sndt_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len <= 0) return;
    priv<sndpriv>(ft).written += static_cast<uint64_t>(len);
    rawwrite(ft, buf, len);
}

void sndt_end_write(audiostream& ft) {
    // A count beyond 32 bits cannot be stored; it is kept at the largest one.
    // (begin_write let only a rewindable output through.)
    uint64_t written = priv<sndpriv>(ft).written;
    rewrite_header(ft, sndt_header(ft, static_cast<uint32_t>(std::min(written, MAX_COUNT))),
                   "can't rewind output file to rewrite SND header");
    if (written > MAX_COUNT)
        warn_length("Soundtool", written, "its counts are written at their largest values");
}

void sndr_begin_write(audiostream& ft) {
    if (ft.rate < SNDR_MIN_RATE || ft.rate > SNDR_MAX_RATE)
        fail("SND: can't write rate %ld; a short header holds %ld to %ld Hz",
             static_cast<long>(ft.rate), static_cast<long>(SNDR_MIN_RATE),
             static_cast<long>(SNDR_MAX_RATE));
    force_format(ft);
    header_builder h;
    h.le16(0).le16(static_cast<uint16_t>(ft.rate)).le16(10).le16(4);
    h.write(ft);
}

constexpr const char* sndt_names[] = {"sndt", "snd", nullptr};
constexpr const char* sndr_names[] = {"sndr", nullptr};

} // namespace

namespace {

int sndt_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "SOUND") ? PROBE_MAGIC : 0;
}

// The short header has no magic: a zero word, then a rate that a file of
// the time could have (a little-endian signed word, 4000 to 25000).
int sndr_probe(std::span<const unsigned char> head) {
    if (head.size() < 4 || head[0] != 0 || head[1] != 0) return 0;
    int16_t rate = static_cast<int16_t>(le16_at(head.data() + 2));
    return rate >= 4000 && rate <= 25000 ? PROBE_PLAUSIBLE : 0;
}

} // namespace

const formatdef sndt_format = {
    .aliases = sndt_names,
    .description = "Soundtool, 8-bit unsigned mono",
    .begin_read = snd_begin_read,
    .read = snd_read,
    .end_read = no_op,
    .begin_write = sndt_begin_write,
    .write = sndt_write,
    .end_write = sndt_end_write,
    .probe = sndt_probe,
};

const formatdef sndr_format = {
    .aliases = sndr_names,
    .description = "short-header SND, 8-bit unsigned mono",
    .begin_read = snd_begin_read,
    .read = snd_read,
    .end_read = no_op,
    .begin_write = sndr_begin_write,
    .write = rawwrite,
    .end_write = no_op,
    .probe = sndr_probe,
};
