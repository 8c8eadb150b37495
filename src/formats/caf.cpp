// caf.cpp - Apple's Core Audio Format.
//
// Everything is big-endian.  An 8-byte file header: "caff", the version
// (16 bits, 1) and flags (16 bits, 0).  Then chunks of a 4-byte type, a
// signed 64-bit size and the body, with no padding.  "desc" (32 bytes,
// first in the file) describes the sound: the sample rate as an IEEE 754
// double, the coding ("lpcm", "ulaw", "alaw", "ima4", "aac ", "alac", ...),
// the coding's flags (for lpcm: bit 0 floating point, bit 1 little-endian),
// bytes per packet, frames per packet, channels per frame and bits per
// channel.  "data" holds a 32-bit edit count and the sound; a size of -1
// means the sound runs to the end of the file (a writer that could not come
// back), which only the last chunk may say.  "info" holds the tags: a
// 32-bit count, then pairs of NUL-ended UTF-8 strings, a key ("title",
// "artist", "track number", "year", "comments", ...) and its value; it is
// read before the data, or after it in a file that can seek.  Every other
// chunk ("chan", "free", "pakt", "kuki", ...) is skipped.
//
// Read: linear PCM of 8 (signed), 16, 24 and 32 bits in either byte order,
// floats of 32 and 64 bits in either order, u-law and A-law.  Codings that
// need a packet table or a decoder cookie are refused by name.  A data size
// beyond what the file holds gives the samples it holds, with one warning;
// a chunk header or field that the end of the file cuts is refused as a cut
// header, and so is a chunk to skip that runs past the end.
//
// Written: the 68 bytes of the file header, desc, and the data chunk's
// header with edit count 0, samples big-endian as Apple writes them; the
// data size is put in at the end, or left at -1 on a pipe.  An output with
// tags has an info chunk before the data chunk (pictures are not held).
#include <bit>
#include <span>
#include <vector>
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"
#include "sampleio/tagchunks.h"

namespace {

constexpr const char* CUT_HEADER = "unexpected end of file in the CAF header";
constexpr const char* BAD_OUTPUT = "unsupported output style/size for CAF header";
constexpr uint32_t FLAG_FLOAT = 1;
constexpr uint32_t FLAG_LITTLE = 2;
constexpr uint64_t TO_END_SIZE = UINT64_MAX; // -1 as the signed size

struct caf_reader {
    chunk_samples data;
};
struct caf_writer {
    uint64_t bytes = 0;                    // sample bytes written so far
    std::vector<unsigned char> tag_chunks; // the info chunk, if any
};

constexpr chunk_layout CAF_CHUNKS{.size_bytes = 8, .order = byte_order::big, .align = 1};

// The info chunk's keys of the common tags (Apple's names); "recorded
// date" is read as the date too.  Any other key is written as it is
// spelt and read back so.
struct info_key {
    const char* name;
    const char* key;
};
constexpr info_key INFO_KEYS[] = {
    {"title", "title"},
    {"artist", "artist"},
    {"album", "album"},
    {"track number", "track"},
    {"year", "date"},
    {"recorded date", "date"},
    {"genre", "genre"},
    {"composer", "composer"},
    {"comments", "comment"},
    {"copyright", "copyright"},
    {"encoding application", "encoder"},
};

// "info": a 32-bit count of entries, then each a key and a value, both
// NUL-ended UTF-8.  The count is not trusted beyond what the body holds.
void read_info(std::span<const unsigned char> body, tag_set& tags) {
    if (body.size() < 4) return;
    uint32_t count = be32_at(body.data());
    size_t at = 4;
    const auto next = [&](std::string& out) {
        const auto* start = body.data() + at;
        const auto* z = static_cast<const unsigned char*>(std::memchr(start, 0, body.size() - at));
        if (!z) return false;
        out = to_utf8(
            std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(z - start)));
        at += static_cast<size_t>(z - start) + 1;
        return true;
    };
    std::string key, value;
    for (; count > 0 && at < body.size(); count--) {
        if (!next(key) || !next(value)) return;
        if (key.empty() || value.empty()) continue;
        const char* common = nullptr;
        for (const info_key& k : INFO_KEYS)
            if (same_key(key, k.name)) common = k.key;
        tags.add(common ? std::string_view(common) : std::string_view(key), value);
    }
}

std::vector<unsigned char> caf_tag_chunks(const tag_set& tags) {
    std::vector<unsigned char> out;
    if (tags.items.empty()) return out;
    header_builder body;
    body.be32(static_cast<uint32_t>(tags.items.size()));
    for (const tag& t : tags.items) {
        const char* name = t.key.c_str();
        for (const info_key& k : INFO_KEYS)
            if (t.key == k.key) {
                name = k.name;
                break;
            }
        body.bytes(name, std::strlen(name) + 1).bytes(t.value.c_str(), t.value.size() + 1);
    }
    header_builder h;
    h.tag("info").be64(body.size()).bytes(body.data().data(), body.size());
    return h.data();
}

// A coding no row reads, by its usual name where it has one.
[[noreturn]] void refuse_coding(const unsigned char c[4]) {
    static const struct {
        char id[5];
        const char* name;
    } known[] = {
        {"ima4", "IMA4"},     {"aac ", "AAC"},       {"alac", "ALAC"}, {"MAC3", "MACE 3:1"},
        {"MAC6", "MACE 6:1"}, {".mp3", "MP3"},       {".mp2", "MP2"},  {".mp1", "MP1"},
        {"opus", "Opus"},     {"flac", "FLAC"},      {"samr", "AMR"},  {"ilbc", "iLBC"},
        {"QDMC", "QDesign"},  {"QDM2", "QDesign 2"}, {"agsm", "GSM"},
    };
    for (const auto& k : known)
        if (std::memcmp(k.id, c, 4) == 0) fail("Sorry, this CAF file is in %s coding.", k.name);
    // The four bytes come from the file: anything unprintable as an escape.
    char shown[4 * 4 + 1];
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        if (c[i] >= 0x20 && c[i] < 0x7F && c[i] != '\\')
            shown[at++] = static_cast<char>(c[i]);
        else
            at +=
                static_cast<size_t>(std::snprintf(shown + at, sizeof shown - at, "\\x%02X", c[i]));
    }
    shown[at] = '\0';
    fail("Sorry, this CAF file is in coding '%s'.", shown);
}

// The size, style and byte order of desc's coding, into the record.
void take_desc(audiostream& ft, const unsigned char d[32]) {
    const double rate = std::bit_cast<double>(be64_at(d));
    const unsigned char* id = d + 8;
    const uint32_t flags = be32_at(d + 12);
    const uint32_t packet_bytes = be32_at(d + 16);
    const uint32_t packet_frames = be32_at(d + 20);
    const uint32_t channels = be32_at(d + 24);
    const uint32_t bits = be32_at(d + 28);
    bool little = false;
    if (std::memcmp(id, "lpcm", 4) == 0) {
        little = (flags & FLAG_LITTLE) != 0;
        if (flags & FLAG_FLOAT) {
            if (bits == 32)
                ft.size = SIZE_FLOAT32;
            else if (bits == 64)
                ft.size = SIZE_FLOAT64;
            else
                fail("unsupported sample size in CAF header");
        } else if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
            ft.size = static_cast<int16_t>(bits / 8);
        } else {
            fail("unsupported sample size in CAF header");
        }
        ft.style = STYLE_SIGNED;
    } else if (std::memcmp(id, "ulaw", 4) == 0 || std::memcmp(id, "alaw", 4) == 0) {
        ft.size = SIZE_8BIT;
        ft.style = id[0] == 'u' ? STYLE_ULAW : STYLE_ALAW;
    } else {
        refuse_coding(id);
    }
    // The record holds a signed 16-bit count: the file's count is named as
    // it stands rather than taken as negative.
    if (channels > static_cast<uint32_t>(INT16_MAX))
        fail("CAF header specifies %u channels; at most %d can be read",
             static_cast<unsigned>(channels), INT16_MAX);
    // Samples packed one frame a packet, nothing between them: what every
    // writer of these codings does.  Anything else would be misread.
    if (packet_frames != 1 || packet_bytes != channels * sample_bytes(ft.size))
        fail("CAF header gives %u bytes in packets of %u frames for %u channels of %u bits",
             static_cast<unsigned>(packet_bytes), static_cast<unsigned>(packet_frames),
             static_cast<unsigned>(channels), static_cast<unsigned>(bits));
    ft.channels = static_cast<int16_t>(channels);
    // A rate no file can have is refused as the header states it; any
    // other is truncated toward zero.
    ft.rate = stated_rate(ft, rate);
    // rawread takes words in host order unless asked to swap.
    ft.byteswap = host_little_endian() != little ? 1 : 0;
}

void caf_begin_read(audiostream& ft) {
    unsigned char head[8];
    const size_t got = ft.stream->read(head, sizeof head);
    if (got < 4 || std::memcmp(head, "caff", 4) != 0)
        fail("CAF header does not begin with magic word 'caff'");
    if (got < sizeof head) fail("%s", CUT_HEADER);
    if (be16_at(head + 4) != 1) fail("CAF file version %u is not read", be16_at(head + 4));

    bool have_desc = false;
    uint64_t data = 0;
    std::vector<unsigned char> body;
    for (;;) {
        unsigned char ch[12];
        const size_t n = ft.stream->read(ch, sizeof ch);
        if (n == 0) fail("Missing data chunk in CAF file");
        if (n < sizeof ch) fail("%s", CUT_HEADER);
        const uint64_t size = be64_at(ch + 4);
        if (std::memcmp(ch, "desc", 4) == 0) {
            if (size != 32) fail("CAF desc chunk has bad size");
            unsigned char d[32];
            if (ft.stream->read(d, sizeof d) != sizeof d) fail("%s", CUT_HEADER);
            take_desc(ft, d);
            have_desc = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!have_desc) fail("CAF data chunk comes before the desc chunk");
            if (size != TO_END_SIZE && (size < 4 || size > INT64_MAX))
                fail("CAF data chunk has bad size");
            unsigned char edits[4];
            if (ft.stream->read(edits, sizeof edits) != sizeof edits) fail("%s", CUT_HEADER);
            data = size == TO_END_SIZE ? chunk_samples::TO_END : size - 4;
            // An info chunk after the sound, where a file that can seek has it.
            const int64_t at = ft.stream->tell();
            if (size != TO_END_SIZE && at >= 0 && data <= static_cast<uint64_t>(INT64_MAX - at))
                chunks_after(
                    ft, at + static_cast<int64_t>(data), CAF_CHUNKS,
                    [](const char* id) { return std::memcmp(id, "info", 4) == 0; },
                    [&](const char*, std::span<const unsigned char> b) { read_info(b, ft.tags); });
            break;
        } else if (std::memcmp(ch, "info", 4) == 0) {
            if (size > INT64_MAX || !read_chunk_body(ft, size, body)) fail("%s", CUT_HEADER);
            read_info(body, ft.tags);
        } else {
            // A size beyond the file (a negative one among them) cannot be
            // skipped: the header is cut or broken.
            if (size > INT64_MAX || skip_bytes(ft, size) < size) fail("%s", CUT_HEADER);
        }
    }
    caf_reader& c = init_priv<caf_reader>(ft);
    // A trailing partial sample is never read.
    c.data.expect(data == chunk_samples::TO_END ? data : data / sample_bytes(ft.size));
}

// A file shorter than its data size gives what it has, with one warning.
int32_t caf_read(audiostream& ft, sample* buf, int32_t len) {
    return read_chunk_samples(ft, priv<caf_reader>(ft).data, buf, len);
}

// The 68 bytes before the samples, and the tag chunks; `data` is the data
// chunk's size field.
header_builder caf_header(const audiostream& ft, uint64_t data,
                          std::span<const unsigned char> tag_chunks) {
    const char* id = "lpcm";
    uint32_t flags = 0, bits = 0;
    switch (ft.size) {
    case SIZE_8BIT:
        bits = 8;
        if (ft.style == STYLE_ULAW) id = "ulaw";
        if (ft.style == STYLE_ALAW) id = "alaw";
        break;
    case SIZE_16BIT:
    case SIZE_24BIT:
    case SIZE_32BIT:
        bits = static_cast<uint32_t>(8 * ft.size);
        break;
    case SIZE_FLOAT32:
    case SIZE_FLOAT64:
        bits = ft.size == SIZE_FLOAT32 ? 32 : 64;
        flags = FLAG_FLOAT;
        break;
    default:
        fail("%s", BAD_OUTPUT);
    }
    const uint32_t channels = ft.channels > 0 ? static_cast<uint32_t>(ft.channels) : 0;
    const uint64_t rate = std::bit_cast<uint64_t>(static_cast<double>(ft.rate));
    header_builder h;
    h.tag("caff").be16(1).be16(0);
    h.tag("desc").be32(0).be32(32);
    h.be64(rate);
    h.tag(id).be32(flags).be32(channels * (bits / 8)).be32(1).be32(channels).be32(bits);
    h.bytes(tag_chunks.data(), tag_chunks.size());
    h.tag("data").be64(data);
    h.be32(0); // edit count
    return h;
}

void caf_begin_write(audiostream& ft) {
    caf_writer& w = init_priv<caf_writer>(ft);
    w.tag_chunks = caf_tag_chunks(ft.tags);
    // CAF's 8-bit linear samples are signed; u-law and A-law are kept as
    // they are only as 8-bit codes.
    if (!(ft.size == SIZE_8BIT && (ft.style == STYLE_ULAW || ft.style == STYLE_ALAW)))
        ft.style = STYLE_SIGNED;
    // On a pipe the header stays as first written, with the data size -1:
    // "to the end of the file".
    caf_header(ft, TO_END_SIZE, w.tag_chunks).write(ft);
    ft.byteswap = host_little_endian() ? 1 : 0;
}

void caf_write(audiostream& ft, const sample* buf, int32_t n) {
    if (n > 0) priv<caf_writer>(ft).bytes += static_cast<uint64_t>(n) * sample_bytes(ft.size);
    rawwrite(ft, buf, n);
}

// A pipe keeps the provisional header (rewrite_header).
void caf_end_write(audiostream& ft) {
    const caf_writer& w = priv<caf_writer>(ft);
    rewrite_header(ft, caf_header(ft, 4 + w.bytes, w.tag_chunks),
                   "can't rewind output file to rewrite CAF header");
}

int caf_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "caff") && magic_at(head, 4, std::string_view("\0\1", 2))
               ? PROBE_LATE_MAGIC
               : 0;
}

constexpr const char* names[] = {"caf", nullptr};

} // namespace

const formatdef caf_format = {
    .aliases = names,
    .description = "Apple Core Audio Format: 8- to 32-bit, float, u-law, A-law",
    .begin_read = caf_begin_read,
    .read = caf_read,
    .end_read = no_op,
    .begin_write = caf_begin_write,
    .write = caf_write,
    .end_write = caf_end_write,
    .probe = caf_probe,
};
