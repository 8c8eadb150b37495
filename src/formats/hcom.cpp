// hcom.cpp - Macintosh HCOM sound files.
//
// An HCOM file is the data fork of a Macintosh file of type "FSSD", wrapped
// in a 128-byte MacBinary header and followed by zero padding.  All numbers
// are big-endian.  The data fork holds 8-bit unsigned mono sound whose
// byte-to-byte differences (or, in "value" mode, the bytes themselves) are
// Huffman coded:
//
//   0  "HCOM"
//   4  sample count (the first, uncoded byte included)
//   8  checksum: sum modulo 2^32 of all code words
//  12  compression type: 1 delta, 0 value
//  16  rate divisor 1..4 (rate = 22050 / divisor)
//  20  dictionary entry count n (16-bit)
//  22  n entries {son0, son1}, 16-bit signed: son0 < 0 marks a leaf whose
//      value is son1; otherwise the two indices reached by a 0 and a 1 bit
//  22+4n  a zero byte, then the first sound byte, uncoded
//  24+4n  32-bit code words, consumed from bit 31 down, codes running on
//      across words; the last word is filled up with 0 bits.
//
// Entry 0 is the root.  Reading decodes progressively; writing needs the
// statistics of the whole sound, so the samples are collected in memory and
// the whole file is built and written at end_write (without seeking, so the
// output may be a pipe).
//
// A sound whose differences are all equal (silence, for one) has a
// dictionary of a single leaf: its code has no bits, so every difference
// is that leaf's value and no code word follows.
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "formats/formats.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

// One node of the code tree.  `weight` is used only while building a code:
// the negated occurrence count of a leaf, or the sum of the sons' weights.
struct hnode {
    int32_t weight;
    int16_t son0;
    int16_t son1;
};

// 256 leaves give at most 511 nodes.
constexpr int MAXNODES = 511;

// The largest sound the writer collects: the reader's sample count is a
// 32-bit number, and every sound byte is held in memory until end_write.
constexpr uint32_t MAXSAMPLES = 0x7FFFFFFF;
constexpr uint32_t GROWSTEP = 5120;

using bytes = std::vector<uint8_t>;

struct hcompriv {
    // Reading.
    std::array<hnode, MAXNODES> nodes{}; // the dictionary
    uint32_t wantsum = 0;                // checksum from the header
    uint16_t usedelta = 0;               // 1 delta, 0 value
    uint16_t entries = 0;                // dictionary entry count
    uint32_t remaining = 0;              // sound bytes still to deliver
    uint32_t gotsum = 0;                 // running sum of the code words read so far
    uint16_t node = 0;                   // current node of the tree walk
    int16_t bitsleft = -1;               // unused bits of bitbuf; -1 before the first read
    uint32_t bitbuf = 0;                 // current code word; the next bit is bit 31
    uint16_t prev = 0;                   // the last sound byte delivered
    // Writing.
    bytes sound; // the collected sound bytes
};

constexpr size_t MACBINARY_LEN = 128;
constexpr size_t FORK_HEADER_LEN = 22; // the data fork's fields before the dictionary

// The walk must stay inside the table: every inner node's sons are entries
// of the dictionary, and the root is an inner node whenever a code has to be
// walked (a sound of two or more bytes) - or a leaf, whose code is empty.
bool dictionary_sound(const hnode* nodes, uint32_t entries, uint32_t count) {
    for (uint32_t i = 0; i < entries; i++) {
        if (nodes[i].son0 < 0) continue;
        if (static_cast<uint32_t>(nodes[i].son0) >= entries || nodes[i].son1 < 0 ||
            static_cast<uint32_t>(nodes[i].son1) >= entries)
            return false;
    }
    return count < 2 || entries > 0;
}

// Whether the `len` bytes at `p` agree with the tag as far as they go.
bool begins(const unsigned char* p, size_t len, const char (&tag)[5]) {
    return std::memcmp(p, tag, len < 4 ? len : 4) == 0;
}

// Each header is read whole; a file that ends inside one says so.  A tag
// that identifies the file is judged first, on the bytes there are.
void hcom_begin_read(audiostream& ft) {
    hcompriv& p = init_priv<hcompriv>(ft);

    // The MacBinary header: only the file type matters here.
    unsigned char mac[MACBINARY_LEN];
    size_t got = ft.stream->read(mac, sizeof mac);
    if (got > 65 && !begins(mac + 65, got - 65, "FSSD")) fail("Mac header type is not FSSD");
    if (got < sizeof mac) fail("unexpected EOF in Mac header");

    unsigned char head[FORK_HEADER_LEN];
    got = ft.stream->read(head, sizeof head);
    if (!begins(head, got, "HCOM")) fail("Mac data fork is not HCOM");
    if (got < sizeof head) fail("unexpected EOF in HCOM header");
    uint32_t count = be32_at(head + 4);
    uint32_t checksum = be32_at(head + 8);
    uint32_t comptype = be32_at(head + 12);
    if (comptype > 1) fail("Bad compression type in HCOM header");
    uint32_t divisor = be32_at(head + 16);
    if (divisor == 0 || divisor > 4) fail("Bad sampling rate divisor in HCOM header");
    uint32_t entries = be16_at(head + 20);
    if (entries > MAXNODES) fail("Bad Huffman dictionary in HCOM header");

    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    ft.rate = static_cast<int32_t>(22050 / divisor);
    ft.channels = 1;

    unsigned char dict[4 * MAXNODES];
    const size_t dict_len = 4 * static_cast<size_t>(entries);
    if (ft.stream->read(dict, dict_len) != dict_len) fail("unexpected EOF in HCOM header");
    for (uint32_t i = 0; i < entries; i++) {
        p.nodes[i].son0 = static_cast<int16_t>(be16_at(dict + 4 * i));
        p.nodes[i].son1 = static_cast<int16_t>(be16_at(dict + 4 * i + 2));
    }
    // The zero byte before the first sound byte.
    if (ft.stream->getc() == EOF) fail("unexpected EOF in Mac header");
    if (!dictionary_sound(p.nodes.data(), entries, count))
        fail("Bad Huffman dictionary in HCOM header");
    // A one-leaf code has no code words, so their checksum is 0: a file that
    // says otherwise fails now, not after delivering its whole count.
    if (count >= 2 && p.nodes[0].son0 < 0 && checksum != 0) fail("checksum error in HCOM data");

    p.wantsum = checksum;
    p.usedelta = static_cast<uint16_t>(comptype);
    p.entries = static_cast<uint16_t>(entries);
    if (comptype == 0) report("HCOM data using value compression");
    p.remaining = count;
}

// A sound byte (unsigned, offset by 128) as a sample: byte 0 is the most
// negative value wherever it stands, first or decoded, as the writer
// stores it.
sample byte_sample(unsigned b) {
    return static_cast<sample>((b - 128u) << 24);
}

int32_t hcom_read(audiostream& ft, sample* buf, int32_t len) {
    hcompriv& p = priv<hcompriv>(ft);
    int32_t done = 0;
    if (len <= 0) return 0;
    if (p.bitsleft < 0) {
        if (p.remaining == 0) return 0;
        int c = ft.stream->getc();
        if (c == EOF) fail("unexpected EOF at start of HCOM data");
        p.prev = static_cast<uint16_t>(c);
        buf[done++] = byte_sample(static_cast<unsigned>(c));
        p.remaining--;
        p.bitsleft = 0;
        if (done == len) return done;
    }
    const hnode* nodes = p.nodes.data();
    if (nodes[0].son0 < 0) {
        // A one-leaf code: every difference is the leaf's value, no bits.
        unsigned v = static_cast<uint16_t>(nodes[0].son1) & 0xFFu;
        while (p.remaining > 0 && done < len) {
            if (!p.usedelta) p.prev = 0;
            p.prev = static_cast<uint16_t>((p.prev + v) & 0xFF);
            p.remaining--;
            buf[done++] = byte_sample(p.prev);
        }
        return done;
    }
    while (p.remaining > 0) {
        if (p.bitsleft == 0) {
            p.bitbuf = read_be32(ft);
            if (ft.stream->eof()) fail("unexpected EOF in HCOM data");
            p.gotsum += p.bitbuf;
            p.bitsleft = 32;
        }
        // Indices were checked against the entry count at begin_read.
        p.node = static_cast<uint16_t>((p.bitbuf & 0x80000000u) ? nodes[p.node].son1
                                                                : nodes[p.node].son0);
        p.bitbuf <<= 1;
        p.bitsleft--;
        if (nodes[p.node].son0 < 0) {
            unsigned v = static_cast<uint16_t>(nodes[p.node].son1) & 0xFFu;
            if (!p.usedelta) p.prev = 0;
            p.prev = static_cast<uint16_t>((p.prev + v) & 0xFF);
            p.remaining--;
            buf[done++] = byte_sample(p.prev);
            p.node = 0;
            if (done == len) break;
        }
    }
    return done;
}

void hcom_end_read(audiostream& ft) {
    hcompriv& p = priv<hcompriv>(ft);
    if (p.remaining != 0) fail("not all HCOM data read");
    if (p.gotsum != p.wantsum) fail("checksum error in HCOM data");
}

void hcom_begin_write(audiostream& ft) {
    hcompriv& p = init_priv<hcompriv>(ft);
    if (ft.rate != 22050 && ft.rate != 11025 && ft.rate != 7350 && ft.rate != 5512)
        fail("unacceptable output rate for HCOM: try 5512, 7350, 11025 or 22050 hertz");
    ft.size = SIZE_8BIT;
    ft.style = STYLE_UNSIGNED;
    ft.channels = 1;

    try {
        p.sound.reserve(GROWSTEP);
    } catch (const std::bad_alloc&) {
        fail("can't malloc buffer for uncompressed HCOM data");
    }
}

void hcom_write(audiostream& ft, const sample* buf, int32_t len) {
    bytes& sound = priv<hcompriv>(ft).sound;
    if (len <= 0) return;
    uint64_t need = static_cast<uint64_t>(sound.size()) + static_cast<uint64_t>(len);
    if (need > MAXSAMPLES) fail("HCOM output is limited to %lu samples", 0x7FFFFFFFul);
    try {
        if (need > sound.capacity()) {
            // Grow geometrically, in whole steps, so that a long sound is
            // not copied over and over.
            uint64_t cap = static_cast<uint64_t>(sound.capacity()) * 2;
            if (cap < need) cap = need;
            cap = (cap / GROWSTEP + 1) * GROWSTEP;
            if (cap > MAXSAMPLES) cap = MAXSAMPLES;
            sound.reserve(static_cast<size_t>(cap));
        }
    } catch (const std::bad_alloc&) {
        fail("can't realloc buffer for uncompressed HCOM data");
    }
    for (int32_t i = 0; i < len; i++)
        sound.push_back(static_cast<uint8_t>(((buf[i] >> 24) ^ 0x80) & 0xFF));
}

void store_be32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void store_be16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

// The compressor's state for one call of hcom_pack.  Codes are held in 64
// bits: a Huffman code deeper than that needs more occurrences than the
// writer ever collects (the depth d needs about Fibonacci(d + 2) of them).
struct packer {
    hnode nodes[MAXNODES];
    int nextfree;
    uint32_t counts[256];
    uint64_t codes[256];
    uint32_t lengths[256];
    uint32_t word;
    uint32_t bits;
    uint32_t checksum;
};

// Assigns codes below a node: bit k of a code is the branch taken at depth
// k (the first branch in bit 0).
void hcom_assign(packer& pk, int node, uint64_t code, uint32_t length, uint64_t bitval) {
    const hnode& n = pk.nodes[node];
    if (n.son0 < 0) {
        pk.codes[n.son1] = code;
        pk.lengths[n.son1] = length;
        return;
    }
    if (length >= 64) fail("HCOM code too long");
    hcom_assign(pk, n.son0, code, length + 1, bitval << 1);
    hcom_assign(pk, n.son1, code + bitval, length + 1, bitval << 1);
}

// Appends the code of one value, storing each completed word at `pos`.
void hcom_emit(packer& pk, unsigned value, uint8_t*& pos) {
    uint64_t code = pk.codes[value];
    for (uint32_t k = 0; k < pk.lengths[value]; k++) {
        pk.word = (pk.word << 1) | static_cast<uint32_t>((code >> k) & 1);
        if (++pk.bits == 32) {
            store_be32(pos, pk.word);
            pos += 4;
            pk.checksum += pk.word;
            pk.word = 0;
            pk.bits = 0;
        }
    }
}

// Compresses the collected bytes (replacing them by their differences) into
// the data fork, which it returns.
bytes hcom_pack(uint8_t* b, uint32_t count, int32_t rate) {
    // About 8 KB; the tree, counts and codes of one call.
    packer pk{};

    // Differences, counted; the first byte stays as it is.
    uint8_t before = count > 0 ? b[0] : 0;
    for (uint32_t i = 1; i < count; i++) {
        uint8_t cur = b[i];
        b[i] = static_cast<uint8_t>(cur - before);
        before = cur;
        pk.counts[b[i]]++;
    }

    // One leaf per value that occurs, in increasing order of value.
    int m = 0;
    for (int v = 0; v < 256; v++)
        if (pk.counts[v] != 0)
            pk.nodes[m++] = hnode{-static_cast<int32_t>(pk.counts[v]), -1, static_cast<int16_t>(v)};
    pk.nextfree = m;

    // Exchange sort into ascending weight (most frequent first).  This exact
    // order decides among equal weights, and so decides the bytes written.
    for (int i = 0; i < m; i++)
        for (int j = i + 1; j < m; j++)
            if (pk.nodes[i].weight > pk.nodes[j].weight) {
                hnode t = pk.nodes[i];
                pk.nodes[i] = pk.nodes[j];
                pk.nodes[j] = t;
            }

    // Merge the two least frequent nodes (the last two of the active list)
    // until one is left.  The last one stays where it is, the one before is
    // copied to the next free node, and the new inner node is inserted
    // behind active nodes of equal weight.
    while (m > 1) {
        int j = m - 1;
        pk.nodes[pk.nextfree] = pk.nodes[j - 1];
        int32_t w = pk.nodes[j - 1].weight + pk.nodes[j].weight;
        int i = j - 2;
        while (i >= 0 && w < pk.nodes[i].weight) {
            pk.nodes[i + 1] = pk.nodes[i];
            i--;
        }
        pk.nodes[i + 1] = hnode{w, static_cast<int16_t>(j), static_cast<int16_t>(pk.nextfree)};
        pk.nextfree++;
        m--;
    }
    // Fewer than two bytes give no leaf and so no tree: the dictionary is
    // empty and there are no code words.
    uint32_t entries = static_cast<uint32_t>(pk.nextfree);
    if (entries > 0) hcom_assign(pk, 0, 0, 0, 1);

    uint64_t total_bits = 0;
    for (int v = 0; v < 256; v++) total_bits += static_cast<uint64_t>(pk.counts[v]) * pk.lengths[v];
    uint64_t size = 24 + 4 * static_cast<uint64_t>(entries) + 4 * ((total_bits + 31) / 32);
    if (size > 0xFFFFFFFFu) fail("can't malloc buffer for compressed HCOM data");
    report("  Original size: %6lu bytes", static_cast<unsigned long>(count));
    report("Compressed size: %6lu bytes", static_cast<unsigned long>(size));

    bytes fork;
    try {
        fork.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        fail("can't malloc buffer for compressed HCOM data");
    }
    uint8_t* block = fork.data();

    uint8_t* pos = block + 22;
    for (uint32_t i = 0; i < entries; i++) {
        store_be16(pos, static_cast<uint16_t>(pk.nodes[i].son0));
        store_be16(pos + 2, static_cast<uint16_t>(pk.nodes[i].son1));
        pos += 4;
    }
    *pos++ = 0;
    *pos++ = count > 0 ? b[0] : 0;

    for (uint32_t i = 1; i < count; i++) hcom_emit(pk, b[i], pos);
    while (pk.bits != 0) { // fill up the last word with 0 bits
        pk.word <<= 1;
        if (++pk.bits == 32) {
            store_be32(pos, pk.word);
            pos += 4;
            pk.checksum += pk.word;
            pk.bits = 0;
        }
    }

    std::memcpy(block, "HCOM", 4);
    store_be32(block + 4, count);
    store_be32(block + 8, pk.checksum);
    store_be32(block + 12, 1);
    store_be32(block + 16, static_cast<uint32_t>(22050 / rate));
    store_be16(block + 20, static_cast<uint16_t>(entries));
    return fork;
}

void hcom_end_write(audiostream& ft) {
    bytes& sound = priv<hcompriv>(ft).sound;
    const bytes fork = hcom_pack(sound.data(), static_cast<uint32_t>(sound.size()), ft.rate);
    bytes().swap(sound); // the differences are coded: give the memory back now
    auto length = static_cast<uint32_t>(fork.size());

    // MacBinary header: a one-letter file name, type "FSSD", the fork lengths.
    header_builder h;
    h.u8(0).u8(1).u8('A').zeros(62).tag("FSSD").zeros(14);
    h.be32(length).be32(0).zeros(37);
    h.write(ft, "write error in HCOM header");
    if (ft.stream->write(fork.data(), length) != length) fail("can't write compressed HCOM data");
    // The fork is padded to whole 128-byte blocks (a full one when it fits).
    static constexpr uint8_t zeros[128] = {};
    const size_t pad = 128 - length % 128;
    if (ft.stream->write(zeros, pad) != pad) fail_write();
}

constexpr const char* names[] = {"hcom", nullptr};

} // namespace

namespace {

// The MacBinary header's file type "FSSD" (at 65, behind the file name),
// and the data fork's own "HCOM" right behind that 128-byte header.
int hcom_probe(std::span<const unsigned char> head) {
    return magic_at(head, 65, "FSSD") && magic_at(head, 128, "HCOM") ? PROBE_INNER : 0;
}

} // namespace

const formatdef hcom_format = {
    .aliases = names,
    .description = "Macintosh HCOM, Huffman-coded 8-bit mono",
    .begin_read = hcom_begin_read,
    .read = hcom_read,
    .end_read = hcom_end_read,
    .begin_write = hcom_begin_write,
    .write = hcom_write,
    .end_write = hcom_end_write,
    .probe = hcom_probe,
};
