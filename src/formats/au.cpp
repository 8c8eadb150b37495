// au.cpp - the Sun/NeXT/DEC sound format.
//
// Layout: six 32-bit header words, then a free-text info field, then the
// samples up to the end of the file.
//   0  magic: ".snd" (Sun/NeXT) or ".sd\0" (DEC)
//   4  header size: offset of the first sample byte, at least 24
//   8  data size in bytes; 0xFFFFFFFF is the format's "size not known",
//      written to a pipe.  On input the data run to the end of the file
//      whatever it says, but a file that ends before it is reported.
//  12  encoding: 1 u-law, 2 signed 8-bit, 3 signed 16-bit, 4 signed 24-bit,
//      5 signed 32-bit, 6 32-bit float, 7 64-bit float, 27 A-law, 23/25/26
//      the G.721 / G.723 ADPCM codes
//  16  sample rate
//  20  channel count
// The words are big-endian as written; a file in the other byte order is
// recognised by its reversed magic word, and its 16-bit samples are then
// read in that order too (floats are scaled so that 1.0 is full scale).  ADPCM codes are packed
// least significant bit first and run across byte boundaries.  Written files always use ".snd",
// big-endian, with the comment as the info field (no NUL, no padding).
#include <cstring>
#include <string>

#include "formats/formats.h"
#include "codecs/g72x.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"au", nullptr};

constexpr uint32_t SUN_MAGIC = 0x2E736E64;    // ".snd"
constexpr uint32_t DEC_MAGIC = 0x2E736400;    // ".sd\0"
constexpr uint32_t SUN_INVERTED = 0x646E732E; // ".snd" read in the other order
constexpr uint32_t DEC_INVERTED = 0x0064732E; // ".sd\0" read in the other order
constexpr uint32_t SUN_HDRSIZE = 24;          // the six header words
constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFF; // the format's "size not known"

constexpr uint32_t SUN_ULAW = 1;
constexpr uint32_t SUN_LIN_8 = 2;
constexpr uint32_t SUN_LIN_16 = 3;
constexpr uint32_t SUN_LIN_24 = 4;
constexpr uint32_t SUN_LIN_32 = 5;
constexpr uint32_t SUN_FLOAT = 6;
constexpr uint32_t SUN_DOUBLE = 7;
constexpr uint32_t SUN_G721 = 23;
constexpr uint32_t SUN_G723_3 = 25;
constexpr uint32_t SUN_G723_5 = 26;
constexpr uint32_t SUN_ALAW = 27;

// The plain encodings: the size and style each stands for.
struct plain_encoding {
    uint32_t encoding;
    int16_t size;
    int16_t style;
};
constexpr plain_encoding PLAIN[] = {
    {SUN_ULAW, SIZE_8BIT, STYLE_ULAW},        {SUN_LIN_8, SIZE_8BIT, STYLE_SIGNED},
    {SUN_LIN_16, SIZE_16BIT, STYLE_SIGNED},   {SUN_LIN_24, SIZE_24BIT, STYLE_SIGNED},
    {SUN_LIN_32, SIZE_32BIT, STYLE_SIGNED},   {SUN_FLOAT, SIZE_FLOAT32, STYLE_SIGNED},
    {SUN_DOUBLE, SIZE_FLOAT64, STYLE_SIGNED}, {SUN_ALAW, SIZE_8BIT, STYLE_ALAW},
};

// The encoding that holds samples of this size and style, or 0 if none
// does.  A float has no style of its own: any style given with a float size
// is taken as float.
uint32_t encoding_for(int16_t size, int16_t style) {
    if (size == SIZE_FLOAT32) return SUN_FLOAT;
    if (size == SIZE_FLOAT64) return SUN_DOUBLE;
    for (const plain_encoding& e : PLAIN)
        if (e.size == size && e.style == style) return e.encoding;
    return 0;
}

struct aupriv {
    uint64_t data_bytes = 0; // output: bytes of sample data written
    adpcmstate state{};
    adpcm_decoder decoder = nullptr; // none for the plain encodings
    int16_t code_width = 0;          // bits per ADPCM code
    uint16_t bit_buffer = 0;         // input bits not yet handed out, next code lowest
    int16_t bit_count = 0;
    chunk_samples data; // input: the samples of the whole frames the data size counts
};

constexpr int16_t MAX_CHANNELS = INT16_MAX;

// A header word in the file's byte order; the header must hold it.
uint32_t header_word(audiostream& ft) {
    uint32_t v = read_w32(ft);
    if (ft.stream->eof()) fail("Unexpected EOF in Sun/NeXT header.");
    return v;
}

// Reads the info field of `len` bytes and returns its text (up to the first
// NUL), or nullptr when the field holds no text.  The length comes from the
// file, so nothing is allocated for it in advance: the text grows only as
// bytes really arrive, and the part after a NUL is skipped, not kept.
const char* read_info(audiostream& ft, uint32_t len) {
    std::string text;
    bool ended = false; // a NUL has been seen
    unsigned char chunk[4096];
    uint32_t left = len;
    while (left > 0) {
        size_t want = left < sizeof chunk ? left : sizeof chunk;
        size_t got = ft.stream->read(chunk, want);
        if (got < want) fail("Unexpected EOF in Sun/NeXT header info.");
        left -= static_cast<uint32_t>(got);
        if (ended) continue; // the text ended at a NUL: the rest is skipped
        size_t keep = got;
        if (const void* nul = std::memchr(chunk, 0, got)) {
            keep = static_cast<size_t>(static_cast<const unsigned char*>(nul) - chunk);
            ended = true;
        }
        text.append(reinterpret_cast<const char*>(chunk), keep);
    }
    return keep_text(text.data(), text.size());
}

// Reads the magic word and sets the byte order from it.  The word goes
// through the stream's byteswap flag, so that -x applies to this one read;
// the flag is then set from what was found.  A file too short for it is cut
// short if its bytes begin one of the four forms, else it is no au file.
void read_magic(audiostream& ft) {
    unsigned char first[4];
    size_t got = ft.stream->read(first, 4);
    if (got < 4) {
        for (const char* form : {".snd", "dns.", ".sd\0", "\0ds."})
            if (std::memcmp(first, form, got) == 0) fail("Unexpected EOF in Sun/NeXT header.");
        fail("Sun/NeXT/DEC header doesn't start with magic word\nTry the '.ul' file type with '-t "
             "ul -r 8000 filename'");
    }
    uint32_t magic;
    std::memcpy(&magic, first, 4);
    if (ft.byteswap) magic = swap32(magic);
    if (magic == DEC_INVERTED) {
        ft.byteswap = 1;
        report("Found inverted DEC magic word");
    } else if (magic == SUN_INVERTED) {
        ft.byteswap = 1;
        report("Found inverted Sun/NeXT magic word");
    } else if (magic == SUN_MAGIC) {
        ft.byteswap = 0;
        report("Found Sun/NeXT magic word");
    } else if (magic == DEC_MAGIC) {
        ft.byteswap = 0;
        report("Found DEC magic word");
    } else {
        fail("Sun/NeXT/DEC header doesn't start with magic word\nTry the '.ul' file type with '-t "
             "ul -r 8000 filename'");
    }
}

// The header words after the magic, as read; each is checked as soon as
// it is read, before the next.
struct au_fields {
    uint32_t hdr_size = 0;
    uint32_t data_size = 0;
    uint32_t encoding = 0;
    const plain_encoding* plain = nullptr; // none for the ADPCM encodings
    int32_t rate = 0;
    uint32_t channels = 0;
};

au_fields read_words(audiostream& ft) {
    au_fields f;
    f.hdr_size = header_word(ft);
    if (f.hdr_size < SUN_HDRSIZE) fail("Sun/NeXT header size too small.");
    // The data run to the end of the file; the size only tells how much
    // the file should hold.
    f.data_size = header_word(ft);

    f.encoding = header_word(ft);
    for (const plain_encoding& e : PLAIN)
        if (e.encoding == f.encoding) f.plain = &e;
    if (!f.plain && f.encoding != SUN_G721 && f.encoding != SUN_G723_3 &&
        f.encoding != SUN_G723_5) {
        report("encoding: 0x%lx", static_cast<unsigned long>(f.encoding));
        fail("Unsupported encoding in Sun/NeXT header.\nOnly U-law, signed bytes, and signed "
             "words are supported.");
    }

    f.rate = static_cast<int32_t>(header_word(ft));
    f.channels = header_word(ft);
    if (f.channels < 1 || f.channels > static_cast<uint32_t>(MAX_CHANNELS))
        fail("Channel count %lu for %s file is bogus\n", static_cast<unsigned long>(f.channels),
             ft.path);
    return f;
}

// Sets the record and the reader's state from the checked words.
void settle_au(audiostream& ft, aupriv& p, const au_fields& f) {
    if (f.plain) {
        ft.size = f.plain->size;
        ft.style = f.plain->style;
    } else {
        // The size and style describe the decoded samples.
        ft.size = SIZE_16BIT;
        ft.style = STYLE_SIGNED;
        adpcm_init(p.state);
        p.decoder = f.encoding == SUN_G721     ? decode_g721
                    : f.encoding == SUN_G723_3 ? decode_g723_24
                                               : decode_g723_40;
        p.code_width = f.encoding == SUN_G721 ? 4 : f.encoding == SUN_G723_3 ? 3 : 5;
    }
    ft.rate = f.rate;
    const uint32_t channels = f.channels;
    ft.channels = static_cast<int16_t>(channels);
    if (f.data_size != UNKNOWN_SIZE) {
        uint64_t per_frame = p.decoder ? 0 : sample_bytes(ft.size) * channels;
        const uint64_t frames = p.decoder ? uint64_t{f.data_size} * 8 / p.code_width / channels
                                          : f.data_size / per_frame;
        p.data.expect(frames * channels);
    } else {
        p.data.expect(chunk_samples::TO_END);
    }
}

void au_begin_read(audiostream& ft) {
    aupriv& p = init_priv<aupriv>(ft);
    read_magic(ft);
    const au_fields f = read_words(ft);
    settle_au(ft, p, f);

    // The whole info field is read, so that the data start at hdr_size.
    if (f.hdr_size > SUN_HDRSIZE) {
        ft.comment = read_info(ft, f.hdr_size - SUN_HDRSIZE);
        report("Input file %s: Sun header info: %s", ft.path, ft.comment);
    }
}

// The next ADPCM code, or false when the file holds no whole code more.
bool next_code(audiostream& ft, aupriv& p, int& code) {
    if (p.bit_count < p.code_width) {
        int c = ft.stream->getc();
        if (c == EOF) {
            code = 0;
            return false;
        }
        p.bit_buffer = static_cast<uint16_t>(p.bit_buffer | (c << p.bit_count));
        p.bit_count = static_cast<int16_t>(p.bit_count + 8);
    }
    code = p.bit_buffer & ((1 << p.code_width) - 1);
    p.bit_buffer = static_cast<uint16_t>(p.bit_buffer >> p.code_width);
    p.bit_count = static_cast<int16_t>(p.bit_count - p.code_width);
    return true;
}

int32_t decode(audiostream& ft, aupriv& p, sample* buf, int32_t n) {
    int32_t done = 0;
    int code;
    while (done < n && next_code(ft, p, code)) {
        int16_t v = static_cast<int16_t>(p.decoder(code, 3, p.state));
        buf[done++] = static_cast<sample>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
    }
    return done;
}

int32_t au_read(audiostream& ft, sample* buf, int32_t n) {
    aupriv& p = priv<aupriv>(ft);
    int32_t done = p.decoder ? decode(ft, p, buf, n) : rawread(ft, buf, n);
    // Fewer samples than asked for: the file has ended.  What it held is
    // kept, but a file cut short of its data size is reported, once.
    count_unbounded_read(ft, p.data, n, done);
    return done;
}

// The header for the stream.  Combinations the format cannot hold at all
// (unsigned data, u-law or A-law in more than 8 bits) become 8-bit u-law at
// 8012 samples per second; the driver then converts the rate like any other
// difference.
header_builder au_header(audiostream& ft, uint32_t data_size) {
    uint32_t encoding = encoding_for(ft.size, ft.style);
    if (encoding == 0) {
        report("SUN .AU format not specified.  Defaulting to 8khz u-law");
        ft.style = STYLE_ULAW;
        ft.size = SIZE_8BIT;
        ft.rate = 8012;
        encoding = SUN_ULAW;
    } else if (ft.size == SIZE_FLOAT32 || ft.size == SIZE_FLOAT64) {
        ft.style = STYLE_SIGNED;
    }
    // The header size is a 32-bit word; a comment too long for it is cut.
    size_t len = ft.comment ? std::strlen(ft.comment) : 0;
    if (len > UNKNOWN_SIZE - SUN_HDRSIZE) len = UNKNOWN_SIZE - SUN_HDRSIZE;
    header_builder h;
    h.be32(SUN_MAGIC).be32(static_cast<uint32_t>(SUN_HDRSIZE + len)).be32(data_size);
    h.be32(encoding).be32(static_cast<uint32_t>(ft.rate)).be32(static_cast<uint32_t>(ft.channels));
    if (len > 0) h.bytes(ft.comment, len);
    return h;
}

void au_begin_write(audiostream& ft) {
    init_priv<aupriv>(ft);
    // Until the end is reached the size is not known; a file gets the
    // real size then, a pipe keeps this value, which readers take as "to
    // the end of the stream".
    au_header(ft, UNKNOWN_SIZE).write(ft);
    // The samples are big-endian like the header, whatever the host.
    ft.byteswap = host_little_endian() ? 1 : 0;
}

void au_write(audiostream& ft, const sample* buf, int32_t n) {
    aupriv& p = priv<aupriv>(ft);
    p.data_bytes += static_cast<uint64_t>(n) * sample_bytes(ft.size);
    rawwrite(ft, buf, n);
}

// A pipe keeps "size not known"; a file gets its data size, where a size
// beyond the 32-bit word is written as "not known" too.
void au_end_write(audiostream& ft) {
    const uint64_t bytes = priv<aupriv>(ft).data_bytes;
    rewrite_header(
        ft, au_header(ft, bytes > UNKNOWN_SIZE ? UNKNOWN_SIZE : static_cast<uint32_t>(bytes)),
        "Can't rewind output file to rewrite Sun header.");
}

} // namespace

namespace {

// Sun/NeXT ".snd", its byte-reversed form, and DEC's "\0ds.".
int au_probe(std::span<const unsigned char> head) {
    bool dec = !head.empty() && head[0] == 0 && magic_at(head, 1, "ds.");
    return magic_at(head, 0, ".snd") || magic_at(head, 0, "dns.") || dec ? PROBE_HEADER : 0;
}

} // namespace

const formatdef au_format = {
    .aliases = names,
    .description = "Sun/NeXT/DEC sound, u-law, A-law, 8- to 32-bit signed, float",
    .begin_read = au_begin_read,
    .read = au_read,
    .end_read = no_op,
    .begin_write = au_begin_write,
    .write = au_write,
    .end_write = au_end_write,
    .probe = au_probe,
};
