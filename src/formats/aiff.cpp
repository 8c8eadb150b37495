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
// types read here (READ_KINDS) are integers of either byte order under
// their several names ("NONE", "twos", "sowt", "in24", ...), floats, u-law,
// A-law, offset 8-bit ("raw ") and IMA4; others are refused by name.
//
// Reading stops at the first sample byte of SSND; the samples are then read
// up to the end of what the SSND size holds, so chunks after it (ID3 tags,
// annotations) are not taken for sound.  A size that cannot be right (below
// the 8 bytes of offset and block size, as a writer to a pipe leaves it) or
// 0xFFFFFFFF (a sound too long to state) reads to the end of the file, and
// so does any size beyond it.  The tags: NAME (title), AUTH (artist),
// "(c) " (copyright), ANNO (comment) and an ID3v2 tag in an "ID3 " chunk,
// before SSND or, in a file that can seek, after it; the text chunks come
// first, the ID3 tag adds the keys they lack and the pictures.  A file that ends before its SSND
// size gives the samples it holds, with one warning; one that ends inside a header field is refused
// as cut short.  Writing produces a fixed header (54 bytes, or 86 for AIFF-C with its FVER chunk
// and compression "NONE") that end_write rewrites with the real counts; an output with tags has its
// tag chunks between COMM and SSND (one without is as it always was).
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <vector>

#include "codecs/adpcm.h"
#include "codecs/ima_adpcm.h"
#include "formats/formats.h"
#include "formats/headers.h"
#include "sampleio/header.h"
#include "sampleio/id3.h"
#include "sampleio/sampleio.h"
#include "sampleio/tagchunks.h"

namespace {

constexpr uint32_t LARGEST = 0xFFFFFFFF;
// AIFF-C version 1, as FVER states it (seconds since 1904: 23 May 1990).
constexpr uint32_t AIFC_VERSION1 = 0xA2805140;

// The reader's state: the samples of SSND.
struct aiff_reader {
    chunk_samples ssnd;
    // ima4: the packets of a block, its decoded frames, the decoder's state.
    bool ima = false;
    std::vector<uint8_t> block;
    decoded_block decoded;
    std::vector<ima_channel_state> state;
    uint64_t blocks_left = 0; // UINT64_MAX: to the end of the file
    uint64_t frames_done = 0;
};
// The writer's state.
struct aiff_writer {
    uint64_t samples = 0;                  // written so far
    bool aifc = false;                     // write AIFF-C
    std::vector<unsigned char> tag_chunks; // whole chunks the header carries
};

// The text chunks of the tags (text in UTF-8 as ffmpeg writes it; ANNO may
// repeat); the rest of the tags, and the pictures, go in an "ID3 " chunk,
// as ffmpeg reads and writes it.
struct text_chunk {
    const char* id;
    const char* key;
};
constexpr text_chunk TEXT_CHUNKS[] = {
    {"NAME", "title"}, {"AUTH", "artist"}, {"(c) ", "copyright"}, {"ANNO", "comment"}};

bool is_tag_chunk(const char* id) {
    if (std::memcmp(id, "ID3 ", 4) == 0) return true;
    for (const text_chunk& t : TEXT_CHUNKS)
        if (std::memcmp(id, t.id, 4) == 0) return true;
    return false;
}

// What a tag chunk holds, into `text` (the text chunks) or `id3`.
void take_tag_chunk(const char* id, std::span<const unsigned char> body, tag_set& text,
                    tag_set& id3, const char* path) {
    if (std::memcmp(id, "ID3 ", 4) == 0) return read_id3v2(body, id3, path);
    const std::string value = chunk_text(body);
    if (value.empty()) return;
    for (const text_chunk& t : TEXT_CHUNKS)
        if (std::memcmp(id, t.id, 4) == 0) text.add(t.key, value);
}

void put_chunk(std::vector<unsigned char>& out, const char* id,
               std::span<const unsigned char> body) {
    header_builder h;
    h.tag(std::string_view(id, 4)).be32(static_cast<uint32_t>(body.size()));
    out.insert(out.end(), h.data().begin(), h.data().end());
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
}

std::vector<unsigned char> aiff_tag_chunks(const tag_set& tags) {
    std::vector<unsigned char> out;
    tag_set rest;
    rest.pictures = tags.pictures;
    for (const tag& t : tags.items) {
        const char* id = nullptr;
        for (const text_chunk& c : TEXT_CHUNKS)
            if (t.key == c.key) id = c.id;
        if (id)
            put_chunk(out, id,
                      {reinterpret_cast<const unsigned char*>(t.value.data()), t.value.size()});
        else
            rest.items.push_back(t);
    }
    if (!rest.empty()) put_chunk(out, "ID3 ", id3v2_tag(rest));
    return out;
}

// The one message for a header that the end of the file cuts short (the
// rate and the chunks have their own).
constexpr const char* CUT_HEADER = "unexpected end of file in the AIFF header";

// The 80-bit extended number: sign bit and a 15-bit exponent biased by
// 16383, then a 64-bit mantissa with an explicit integer bit, as two
// big-endian 32-bit words H and L.  The largest exponent, 0x7FFF, marks
// infinity (no fraction bits below the integer bit) or NaN.  Computed in
// long double, the value is exact where that is the 80-bit type itself
// (x86) and at least as wide as a double elsewhere.
long double read_extended(const unsigned char b[10]) {
    uint32_t e = (static_cast<uint32_t>(b[0] & 0x7F) << 8) | b[1];
    uint32_t hi = be32_at(b + 2);
    uint32_t lo = be32_at(b + 6);
    long double x;
    if (e == 0 && hi == 0 && lo == 0)
        x = 0.0L;
    else if (e == 0x7FFF)
        x = (hi & 0x7FFFFFFF) == 0 && lo == 0 ? HUGE_VALL : std::nanl("");
    else {
        int exp = static_cast<int>(e) - 16383;
        x = std::ldexp(static_cast<long double>(hi), exp - 31) +
            std::ldexp(static_cast<long double>(lo), exp - 63);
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

// The compression types of AIFF-C that are not read, with their usual
// names, for the refusal.
const char* compression_name(const char c[4]) {
    static const struct {
        char id[5];
        const char* name;
    } known[] = {
        {"MAC3", "MACE 3:1"},
        {"MAC6", "MACE 6:1"},
        {"GSM ", "GSM"},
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

// How SSND's bytes are coded, from the compression type.
enum class coding { pcm_big, pcm_little, float_big, ulaw, alaw, offset8, ima4 };

struct compression_kind {
    char id[5];
    coding code;
    int16_t size; // the sample size the type fixes; 0: COMM's bits give it
};
// The compression types read.  "in24"/"in32" are QuickTime's names for
// plain big-endian 24- and 32-bit samples, "42ni"/"23ni" their
// little-endian forms; libsndfile writes its little-endian 24-bit samples
// as "42n1" (a one for the i), and reads them so.  "sowt" is little-endian
// samples of any width the COMM chunk states.  Where the type fixes the
// size, COMM's bits field may say anything: the bits of a float file
// vary, u-law's and A-law's give the decoded width (16) of their 8-bit
// bytes, and ima4 is decoded to 16 bits (its COMM frame count counts
// packets).
constexpr compression_kind READ_KINDS[] = {
    {"NONE", coding::pcm_big, 0},
    {"twos", coding::pcm_big, 0},
    {"in24", coding::pcm_big, SIZE_24BIT},
    {"in32", coding::pcm_big, SIZE_32BIT},
    {"sowt", coding::pcm_little, 0},
    {"42ni", coding::pcm_little, SIZE_24BIT},
    {"42n1", coding::pcm_little, SIZE_24BIT},
    {"23ni", coding::pcm_little, SIZE_32BIT},
    {"fl32", coding::float_big, SIZE_FLOAT32},
    {"FL32", coding::float_big, SIZE_FLOAT32},
    {"fl64", coding::float_big, SIZE_FLOAT64},
    {"FL64", coding::float_big, SIZE_FLOAT64},
    {"ulaw", coding::ulaw, SIZE_8BIT},
    {"ULAW", coding::ulaw, SIZE_8BIT},
    {"alaw", coding::alaw, SIZE_8BIT},
    {"ALAW", coding::alaw, SIZE_8BIT},
    {"raw ", coding::offset8, SIZE_8BIT},
    {"ima4", coding::ima4, SIZE_16BIT},
};

// The sample size of big- or little-endian integers of `bits` bits.
int16_t integer_size(uint16_t bits) {
    switch (bits) {
    case 8:
        return SIZE_8BIT;
    case 16:
        return SIZE_16BIT;
    case 24:
        return SIZE_24BIT;
    case 32:
        return SIZE_32BIT;
    default:
        fail("unsupported sample size in AIFF header");
    }
}

// What SSND's sample data is, once the header has been read.
struct ssnd_place {
    uint32_t size = 0;   // the chunk's size field
    uint32_t offset = 0; // the offset field
    uint32_t blocksize = 0;
    int64_t data_at = -1; // where the offset field's count starts (a seekable input)
};

// Reads SSND's offset and block size; the stream is left at the first byte
// the offset counts.
ssnd_place read_ssnd_fields(audiostream& ft, uint32_t size) {
    unsigned char f[8];
    if (ft.stream->read(f, sizeof f) != sizeof f) fail("%s", CUT_HEADER);
    ssnd_place p;
    p.size = size;
    p.offset = be32_at(f);
    p.blocksize = be32_at(f + 4);
    return p;
}

// What the header's chunks state, as read: the walk fills it, the checks
// and the record's settings come after.
struct aiff_fields {
    bool aifc = false;
    bool have_comm = false;
    uint16_t channels = 0, bits = 0;
    long double rate = 0;
    char compression[4] = {'N', 'O', 'N', 'E'};
    ssnd_place ssnd;
    bool have_ssnd = false;
    int64_t ssnd_end = -1; // where the chunks after SSND begin, when known
    tag_set text, id3;     // the tag chunks met
};

// Reads COMM's body: 18 bytes in AIFF; AIFF-C adds the compression type and
// its name, a Pascal string padded to an even length.
void read_comm(audiostream& ft, const chunk_header& ch, aiff_fields& f) {
    if (f.aifc ? ch.size < 22 : ch.size != 18) fail("AIFF COMM chunk has bad size");
    // Channels, frame count (the SSND size says how much to read), bits per
    // sample; then the rate.
    unsigned char b[8];
    if (ft.stream->read(b, sizeof b) != sizeof b) fail("%s", CUT_HEADER);
    f.channels = be16_at(b);
    f.bits = be16_at(b + 6);
    unsigned char ext[10];
    if (ft.stream->read(ext, sizeof ext) != sizeof ext)
        fail("EOF while reading IEEE extended number");
    f.rate = read_extended(ext);
    if (f.aifc) {
        if (!read_tag(ft, f.compression)) fail("unexpected EOF in AIFF chunk");
        const uint64_t rest = ch.span() - 22;
        if (skip_bytes(ft, rest) < rest) fail("unexpected EOF in AIFF chunk");
    }
    f.have_comm = true;
}

// Walks FORM's chunks up to the first byte of sound: COMM read, SSND's
// offset and block size read and its offset skipped.
aiff_fields walk_aiff(audiostream& ft) {
    if (!expect_tag(ft, "FORM")) fail("AIFF header does not begin with magic word 'FORM'");
    // The FORM size (not trusted) and the form type.
    unsigned char form[8];
    if (ft.stream->read(form, sizeof form) != sizeof form) fail("%s", CUT_HEADER);
    aiff_fields f;
    if (std::memcmp(form + 4, "AIFC", 4) == 0)
        f.aifc = true;
    else if (std::memcmp(form + 4, "AIFF", 4) != 0)
        fail("AIFF 'FORM' chunk does not specify 'AIFF' as type");

    // SSND normally follows COMM.  Some writers put it first: on an input
    // that can seek, its place is noted, the chunk skipped, and the reader
    // comes back to it once COMM is read.
    for (;;) {
        const chunk_header ch = read_chunk_header(ft, byte_order::big);
        if (ch.cut) fail("%s", CUT_HEADER);
        if (ch.ended) {
            if (f.have_ssnd && !f.have_comm) fail("AIFF SSND chunk comes before any COMM chunk");
            fail("Missing SSND chunk in AIFF file");
        }
        if (ch.is("COMM")) {
            read_comm(ft, ch, f);
            if (f.have_ssnd) {
                // The chunks after COMM are still to be walked for tags.
                f.ssnd_end = ft.stream->tell();
                if (ft.stream->seek(f.ssnd.data_at, SEEK_SET) != 0)
                    fail("can't seek back to the AIFF SSND chunk");
                break;
            }
        } else if (ch.is("SSND") && !f.have_ssnd) {
            if (!f.have_comm && !ft.canseek) fail("AIFF SSND chunk comes before any COMM chunk");
            const int64_t body_at = ft.stream->tell();
            f.ssnd = read_ssnd_fields(ft, ch.size);
            f.have_ssnd = true;
            if (f.have_comm) {
                if (body_at >= 0 && ch.size >= 8 && ch.size != LARGEST)
                    f.ssnd_end = body_at + static_cast<int64_t>(ch.span());
                break;
            }
            f.ssnd.data_at = ft.stream->tell();
            // A size that states no end (a writer to a pipe) leaves nothing
            // to skip to.
            if (ch.size < 8 || ch.size == LARGEST)
                fail("AIFF SSND chunk comes before any COMM chunk");
            const uint64_t rest = ch.span() - 8;
            if (skip_bytes(ft, rest) < rest) fail("AIFF SSND chunk comes before any COMM chunk");
        } else if (is_tag_chunk(ch.id)) {
            std::vector<unsigned char> body;
            if (!read_chunk_body(ft, ch.size, body)) fail("unexpected EOF in AIFF chunk");
            take_tag_chunk(ch.id, body, f.text, f.id3, ft.path);
            if (ch.pad) skip_bytes(ft, 1);
        } else {
            // Any other chunk (FVER, MARK, INST, ...) is skipped with
            // its pad byte; a missing final pad is tolerated.
            if (skip_bytes(ft, ch.size) < ch.size) fail("unexpected EOF in AIFF chunk");
            if (ch.pad) skip_bytes(ft, 1);
        }
    }
    if (f.ssnd.blocksize != 0) fail("AIFF header specifies nonzero blocksize?!?!");
    if (skip_bytes(ft, f.ssnd.offset) < f.ssnd.offset)
        fail("unexpected EOF while skipping AIFF offset");
    return f;
}

// The coding the compression type names; a type not read is refused.
const compression_kind& parse_aiff(const aiff_fields& f) {
    const compression_kind* kind = nullptr;
    for (const auto& k : READ_KINDS)
        if (std::memcmp(k.id, f.compression, 4) == 0) kind = &k;
    if (!kind) refuse_compression(f.compression);
    // The record holds a signed 16-bit count: the file's count is named as
    // it stands rather than taken as negative.
    if (f.channels > INT16_MAX)
        fail("AIFF header specifies %u channels; at most %d can be read",
             static_cast<unsigned>(f.channels), INT16_MAX);
    return *kind;
}

// Sets the record and the reader's state from the checked fields.
void settle_aiff(audiostream& ft, const aiff_fields& f, const compression_kind& kind) {
    const coding code = kind.code;
    ft.channels = static_cast<int16_t>(f.channels);
    // A rate no file can have is refused as the header states it, in full;
    // any other is truncated toward zero from the double it rounds to.
    stated_rate(ft, f.rate);
    ft.rate = stated_rate(ft, static_cast<double>(f.rate));
    ft.size = kind.size != 0 ? kind.size : integer_size(f.bits);
    ft.style = code == coding::ulaw      ? STYLE_ULAW
               : code == coding::alaw    ? STYLE_ALAW
               : code == coding::offset8 ? STYLE_UNSIGNED
                                         : STYLE_SIGNED;
    const bool file_little = code == coding::pcm_little;
    // rawread takes words in host order unless asked to swap.
    ft.byteswap = host_little_endian() != file_little ? 1 : 0;

    aiff_reader& a = init_priv<aiff_reader>(ft);
    const ssnd_place& ssnd = f.ssnd;
    uint64_t data = chunk_samples::TO_END;
    if (ssnd.size >= 8 && ssnd.size != LARGEST) {
        const uint32_t room = ssnd.size - 8;
        data = ssnd.offset < room ? room - ssnd.offset : 0;
    }
    if (code == coding::ima4) {
        if (ft.channels < 1) fail("AIFF ima4 file has no channels");
        a.ima = true;
        const size_t ch = static_cast<size_t>(ft.channels);
        a.block.resize(IMA4_PACKET_BYTES * ch);
        a.decoded.values.resize(static_cast<size_t>(IMA4_PACKET_FRAMES) * ch);
        a.state.assign(ch, ima_channel_state{});
        a.blocks_left = data == chunk_samples::TO_END ? UINT64_MAX : data / a.block.size();
        return;
    }
    // A trailing partial sample is never read.
    a.ssnd.expect(data == chunk_samples::TO_END ? data : data / sample_bytes(ft.size));
}

void aiff_begin_read(audiostream& ft) {
    aiff_fields f = walk_aiff(ft);
    settle_aiff(ft, f, parse_aiff(f));
    // Tag chunks after the sound (ffmpeg puts its ID3 chunk there).
    chunks_after(ft, f.ssnd_end, IFF_CHUNKS, is_tag_chunk,
                 [&](const char* id, std::span<const unsigned char> body) {
                     take_tag_chunk(id, body, f.text, f.id3, ft.path);
                 });
    ft.tags = std::move(f.text);
    merge_tags(ft.tags, f.id3);
}

// Decodes the next ima4 block; false at the end of the sound.  A block the
// file cuts short ends the sound with one warning, like a short SSND.
bool next_ima4_block(audiostream& ft, aiff_reader& a) {
    if (a.blocks_left == 0) return false;
    const size_t got = ft.stream->read(a.block.data(), a.block.size());
    if (got < a.block.size()) {
        if (a.blocks_left != UINT64_MAX || got != 0)
            warn_short_input(ft.path,
                             a.blocks_left == UINT64_MAX
                                 ? a.frames_done + IMA4_PACKET_FRAMES
                                 : a.frames_done + a.blocks_left * IMA4_PACKET_FRAMES,
                             a.frames_done);
        a.blocks_left = 0;
        return false;
    }
    if (a.blocks_left != UINT64_MAX) a.blocks_left--;
    const int n = ima4_decode_block(a.block, a.state, a.decoded.values);
    if (n < 0) {
        if (n == ADPCM_BAD_STEP_INDEX)
            fail("%s: bad IMA ADPCM block in AIFF-C file (step index above 88)", ft.path);
        fail("%s: bad IMA ADPCM block in AIFF-C file", ft.path);
    }
    a.frames_done += static_cast<uint64_t>(n);
    a.decoded.count = static_cast<size_t>(n) * a.state.size();
    return true;
}

// A file shorter than its SSND size gives what it has, with one warning
// (read_chunk_samples).
int32_t aiff_read(audiostream& ft, sample* buf, int32_t len) {
    aiff_reader& a = priv<aiff_reader>(ft);
    if (!a.ima) return read_chunk_samples(ft, a.ssnd, buf, len);
    return read_decoded(a.decoded, buf, len, [&] { return next_ima4_block(ft, a); });
}

void begin_write(audiostream& ft, bool aifc) {
    aiff_writer& w = init_priv<aiff_writer>(ft);
    if (ft.size == SIZE_FLOAT32 || ft.size == SIZE_FLOAT64) {
        // Only AIFF-C holds floating point (fl32/fl64): what the other
        // tools write for a float .aiff too.
        if (!aifc) report("AIFF holds no floating point: writing AIFF-C");
        aifc = true;
        ft.style = STYLE_SIGNED;
    } else if (aifc && ft.size == SIZE_8BIT && (ft.style == STYLE_ULAW || ft.style == STYLE_ALAW)) {
        // AIFF-C stores 8-bit u-law and A-law as they are.
    } else if (ft.size == SIZE_8BIT && ft.style == STYLE_ULAW) {
        // Plain AIFF holds linear samples only: u-law is widened to the 16
        // bits its values need.
        report("expanding 8-bit u-law to 16 bits");
        ft.size = SIZE_16BIT;
        ft.style = STYLE_SIGNED;
    } else {
        // Any other style becomes signed at the size asked for: unsigned
        // data, and A-law, which gives 8-bit signed samples.
        ft.style = STYLE_SIGNED;
    }
    w.aifc = aifc;
    w.tag_chunks = aiff_tag_chunks(ft.tags);
    // On a pipe the header stays as first written: its counts say "to the
    // end of the stream" (no frames, sizes at their largest), which ffmpeg
    // and libsndfile read whole.
    aiff_header(ft, AIFF_PIPE_FRAMES, aifc, w.tag_chunks).bytes.write(ft);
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
    const count_header h = aiff_header(ft, w.samples / channels, w.aifc, w.tag_chunks);
    if (rewrite_header(ft, h.bytes, "can't rewind output file to rewrite AIFF header") &&
        h.saturated)
        warn_length("AIFF", w.samples, "its counts are written at their largest values");
}

constexpr const char* names[] = {"aiff", "aif", nullptr};
constexpr const char* aifc_names[] = {"aifc", nullptr};

} // namespace

// The header for `frames` frames; a count beyond its 32-bit field is held at
// the largest value it holds.  AIFF_PIPE_FRAMES gives the header of a stream of
// unknown length: no frames in COMM, FORM and SSND sizes at their largest.
count_header aiff_header(const audiostream& ft, uint64_t frames, bool aifc,
                         std::span<const unsigned char> tag_chunks) {
    uint16_t bits;
    // AIFF-C's compression type and its name (a Pascal string).
    const char* type = "NONE";
    const char* type_name = "not compressed";
    if (ft.size == SIZE_FLOAT32 || ft.size == SIZE_FLOAT64) {
        if (!aifc) fail("unsupported output style/size for AIFF header");
        const bool single = ft.size == SIZE_FLOAT32;
        bits = single ? 32 : 64;
        type = single ? "fl32" : "fl64";
        type_name = single ? "32-bit floating point" : "64-bit floating point";
    } else if (aifc && ft.size == SIZE_8BIT && ft.style == STYLE_ULAW) {
        bits = 16; // the decoded width, as Apple writes it
        type = "ulaw";
        type_name = "uLaw 2:1";
    } else if (aifc && ft.size == SIZE_8BIT && ft.style == STYLE_ALAW) {
        bits = 16;
        type = "alaw";
        type_name = "aLaw 2:1";
    } else if (ft.style == STYLE_SIGNED && ft.size >= SIZE_8BIT && ft.size <= SIZE_32BIT) {
        bits = static_cast<uint16_t>(8 * ft.size);
    } else {
        fail("unsupported output style/size for AIFF header");
    }
    const bool unknown = frames == AIFF_PIPE_FRAMES;
    if (unknown) frames = 0;
    const uint64_t data =
        frames * static_cast<uint64_t>(ft.channels > 0 ? ft.channels : 0) * sample_bytes(ft.size);
    // The Pascal string, padded to an even length.
    const size_t name_len = std::strlen(type_name);
    const size_t pstring = (1 + name_len + 1) & ~size_t{1};
    const uint32_t comm_size = aifc ? static_cast<uint32_t>(22 + pstring) : 18;
    // What FORM holds besides the sound: the form type, COMM, the SSND
    // header, and for AIFF-C the FVER chunk.
    const uint64_t form_rest = 4 + 8 + comm_size + 16 + (aifc ? 12 : 0) + tag_chunks.size();
    const auto fit = [](uint64_t v) { return v > LARGEST ? LARGEST : static_cast<uint32_t>(v); };
    count_header out;
    out.saturated = !unknown && (frames > LARGEST || form_rest + data > LARGEST);

    unsigned char ext[10];
    write_extended(static_cast<double>(ft.rate), ext);
    header_builder& h = out.bytes;
    h.tag("FORM").be32(unknown ? LARGEST : fit(form_rest + data)).tag(aifc ? "AIFC" : "AIFF");
    if (aifc) h.tag("FVER").be32(4).be32(AIFC_VERSION1);
    h.tag("COMM").be32(comm_size).be16(static_cast<uint16_t>(ft.channels));
    h.be32(fit(frames)).be16(bits).bytes(ext, sizeof ext);
    if (aifc) {
        h.tag(type).u8(static_cast<uint8_t>(name_len)).bytes(type_name, name_len);
        if ((1 + name_len) % 2) h.u8(0);
    }
    h.bytes(tag_chunks.data(), tag_chunks.size());
    h.tag("SSND").be32(unknown ? LARGEST : fit(8 + data));
    h.be32(0); // offset
    h.be32(0); // block size
    return out;
}

// Both rows read AIFF and AIFF-C; they differ in what they write.
namespace {

int aiff_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "FORM") && magic_at(head, 8, "AIFF") ? PROBE_HEADER : 0;
}

int aifc_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "FORM") && magic_at(head, 8, "AIFC") ? PROBE_HEADER : 0;
}

} // namespace

const formatdef aiff_format = {
    .aliases = names,
    .description = "Audio IFF, 8- to 32-bit signed (floats as AIFF-C)",
    .begin_read = aiff_begin_read,
    .read = aiff_read,
    .end_read = no_op,
    .begin_write = aiff_begin_write,
    .write = aiff_write,
    .end_write = aiff_end_write,
    .probe = aiff_probe,
};

const formatdef aifc_format = {
    .aliases = aifc_names,
    .description = "AIFF-C: 8- to 32-bit, float, u-law, A-law; reads sowt and ima4 too",
    .begin_read = aiff_begin_read,
    .read = aiff_read,
    .end_read = no_op,
    .begin_write = aifc_begin_write,
    .write = aiff_write,
    .end_write = aiff_end_write,
    .probe = aifc_probe,
};
