// 8svx.cpp - IFF 8SVX (Amiga "8-bit sampled voice", EA IFF 85).
//
// A "FORM" container of type "8SVX": a "VHDR" voice header (one-shot and
// repeat sample counts, samples per cycle, a 16-bit rate, octave count,
// compression, volume), optional "ANNO", "NAME" and "CHAN" chunks, and a
// "BODY" of 8-bit signed samples.  Numbers are big-endian; chunks are
// padded to an even length.  The CHAN chunk is a bit mask of speakers
// (2 left, 4 right, 6 stereo, 15 quadraphonic): the channel count is the
// number of bits set.
//
// Several channels are stored one after the other (all of channel 0, then
// all of channel 1 ...), while the program works in interleaved frames.
// The reader therefore opens the file once more for every further channel
// and places each handle at the start of its channel's part of BODY; the
// writer writes channel 0 straight into the output, every further channel
// into an unnamed temporary file, and appends those at the end.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/formats.h"
#include "sampleio/sampleio.h"

namespace {

// The CHAN chunk can describe at most four channels.
constexpr int MAX_CHANNELS = 4;

struct svxpriv {
    uint32_t count; // input: BODY length; output: bytes in the channel files
    int16_t nchan;  // channels being read or written
    bstream* extra; // the handles of channels 1 ... nchan-1 (heap array)
    // A frame cut by the caller's count: the samples not yet delivered
    // (input) or not yet written (output).
    sample part[MAX_CHANNELS];
    int16_t part_len;  // samples held in part
    int16_t part_next; // input: next sample of part to deliver
};

// Channel i's handle: the stream itself for 0, else a further handle.
bstream& channel(audiostream& ft, int i) {
    svxpriv& p = priv<svxpriv>(ft);
    return i == 0 ? *ft.stream : p.extra[i - 1];
}

void drop_extra(svxpriv& p) {
    delete[] p.extra;
    p.extra = nullptr;
}

bool read_tag(audiostream& ft, char tag[4]) {
    return ft.stream->read(tag, 4) == 4;
}

// ANNO and NAME: the text (pad byte included) is reported and dropped.  The
// length is not trusted: the text grows only as far as the file delivers.
void read_text(audiostream& ft, const char* eof_message) {
    uint64_t size = read_be32(ft);
    size += size & 1;
    std::string text;
    char piece[4096];
    while (size > 0) {
        size_t want = size < sizeof piece ? static_cast<size_t>(size) : sizeof piece;
        size_t got = ft.stream->read(piece, want);
        text.append(piece, got);
        if (got < want) fail("%s", eof_message);
        size -= got;
    }
    report("%s", text.c_str());
}

void svx_begin_read(audiostream& ft) {
    char tag[4];
    if (!read_tag(ft, tag) || std::memcmp(tag, "FORM", 4) != 0)
        fail("8SVX: header does not begin with magic word 'FORM'");
    read_be32(ft); // FORM size
    if (!read_tag(ft, tag) || std::memcmp(tag, "8SVX", 4) != 0)
        fail("8SVX: 'FORM' chunk does not specify '8SVX' as type");

    int channels = 1;
    int32_t rate = 0;
    bool body = false;
    while (read_tag(ft, tag)) {
        if (std::memcmp(tag, "BODY", 4) == 0) {
            body = true;
            break;
        }
        if (std::memcmp(tag, "VHDR", 4) == 0) {
            if (read_be32(ft) != 20) fail("8SVX: VHDR chunk has bad size");
            ft.stream->seek(12, SEEK_CUR); // one-shot, repeat, samples per cycle
            rate = read_be16(ft);
            ft.stream->seek(1, SEEK_CUR); // octave count
            if (ft.stream->getc() != 0) fail("8SVX: unsupported data compression");
            ft.stream->seek(4, SEEK_CUR); // volume
        } else if (std::memcmp(tag, "ANNO", 4) == 0) {
            read_text(ft, "8SVX: Unexpected EOF in ANNO header");
        } else if (std::memcmp(tag, "NAME", 4) == 0) {
            read_text(ft, "8SVX: Unexpected EOF in NAME header");
        } else if (std::memcmp(tag, "CHAN", 4) == 0) {
            if (read_be32(ft) != 4) fail("8SVX: Short channel chunk");
            uint32_t mask = read_be32(ft);
            channels = 0;
            for (int bit = 0; bit < 4; bit++) channels += (mask >> bit) & 1;
        } else {
            uint64_t size = read_be32(ft);
            size += size & 1;
            ft.stream->seek(static_cast<int64_t>(size), SEEK_CUR);
        }
    }
    if (rate == 0) fail("8SVX: invalid rate");
    if (!body) fail("8SVX: BODY chunk not found");

    svxpriv& p = init_priv<svxpriv>(ft);
    p.count = read_be32(ft);
    p.nchan = static_cast<int16_t>(channels);
    ft.channels = static_cast<int16_t>(channels);
    ft.rate = rate;
    ft.style = STYLE_SIGNED;
    ft.size = SIZE_8BIT;

    if (channels > 1) {
        // Standard input or a pipe cannot be opened a second time by name
        // (and a file named "-" would be the wrong one).
        if (!ft.canseek || std::strcmp(ft.path, "-") == 0)
            fail("Can't open channel file '%s': %s", ft.path,
                 "a multi-channel 8SVX input must be a named file, not a pipe");
        int64_t start = ft.stream->tell();
        int64_t share = p.count / static_cast<uint32_t>(channels);
        p.extra = new bstream[static_cast<size_t>(channels - 1)];
        for (int i = 1; i < channels; i++) {
            bstream& h = p.extra[i - 1];
            if (!h.open_read(ft.path)) {
                std::string err = std::strerror(errno);
                drop_extra(p);
                fail("Can't open channel file '%s': %s", ft.path, err.c_str());
            }
            if (h.seek(start, SEEK_SET) != 0) {
                std::string err = std::strerror(errno);
                drop_extra(p);
                fail("Can't position channel %d: %s", i, err.c_str());
            }
            if (h.seek(share * i, SEEK_CUR) != 0) {
                std::string err = std::strerror(errno);
                drop_extra(p);
                fail("Can't seek channel %d: %s", i, err.c_str());
            }
        }
    }
    if (host_little_endian()) ft.byteswap = 1;
}

sample from_byte(int b) {
    return static_cast<sample>(static_cast<uint32_t>(b) << 24);
}

// Reads one frame, one byte from each channel's handle; false (and nothing
// stored) if any handle is at its end.
bool read_frame(audiostream& ft, sample* out) {
    svxpriv& p = priv<svxpriv>(ft);
    for (int i = 0; i < p.nchan; i++) {
        int c = channel(ft, i).getc();
        if (c == EOF) return false;
        out[i] = from_byte(c);
    }
    return true;
}

// Delivers interleaved frames.  When the caller asks for a count that cuts a
// frame, the rest of that frame is held back and delivered first by the
// next call, so no sample is dropped and no call ends the input early.
int32_t svx_read(audiostream& ft, sample* buf, int32_t n) {
    svxpriv& p = priv<svxpriv>(ft);
    int ch = p.nchan;
    if (ch < 1 || n <= 0) return 0;
    int32_t done = 0;
    while (done < n && p.part_next < p.part_len) buf[done++] = p.part[p.part_next++];
    while (n - done >= ch) {
        if (!read_frame(ft, buf + done)) return done;
        done += ch;
    }
    if (done < n) {
        if (!read_frame(ft, p.part)) return done;
        p.part_len = static_cast<int16_t>(ch);
        p.part_next = 0;
        while (done < n) buf[done++] = p.part[p.part_next++];
    }
    return done;
}

void svx_end_read(audiostream& ft) {
    svxpriv& p = priv<svxpriv>(ft);
    if (p.extra)
        for (int i = 1; i < p.nchan; i++) p.extra[i - 1].close();
    drop_extra(p);
}

// The 100-byte header for `n` sample bytes.
void write_header(audiostream& ft, uint32_t n) {
    int ch = priv<svxpriv>(ft).nchan;
    uint32_t code = ch == 2 ? 6 : ch == 4 ? 15 : 2;
    write_be32(ft, 0x464F524D); // "FORM"
    write_be32(ft, 92 + n);
    ft.stream->write("8SVXVHDR", 8);
    write_be32(ft, 20);
    write_be32(ft, n); // one-shot samples: all channels together
    write_be32(ft, 0); // repeat samples
    write_be32(ft, 0); // samples per cycle
    write_be16(ft, static_cast<uint16_t>(ft.rate));
    ft.stream->putc(1); // octaves
    ft.stream->putc(0); // no compression
    write_be16(ft, 1);  // volume 1.0 in 16.16 fixed point
    write_be16(ft, 0);
    ft.stream->write("ANNO", 4);
    write_be32(ft, 32);
    ft.stream->write("File created by Audiomorphizer  ", 32);
    ft.stream->write("CHAN", 4);
    write_be32(ft, 4);
    write_be32(ft, code);
    ft.stream->write("BODY", 4);
    write_be32(ft, n);
}

void svx_begin_write(audiostream& ft) {
    svxpriv& p = init_priv<svxpriv>(ft);
    int ch = ft.channels;
    if (ch > MAX_CHANNELS)
        fail("8SVX: can't write %d channels; an 8SVX file holds at most %d", ch, MAX_CHANNELS);
    // A count below 1 is refused by the driver's parameter check next.
    p.nchan = static_cast<int16_t>(ch < 1 ? 1 : ch);
    if (p.nchan > 1) {
        p.extra = new bstream[static_cast<size_t>(p.nchan - 1)];
        for (int i = 1; i < p.nchan; i++)
            if (!p.extra[i - 1].open_temp()) {
                std::string err = std::strerror(errno);
                drop_extra(p); // the files opened so far vanish as they close
                fail("Can't open channel output file: %s", err.c_str());
            }
    }
    ft.style = STYLE_SIGNED;
    ft.size = SIZE_8BIT;
    p.count = 0;
    write_header(ft, 0);
    if (host_little_endian()) ft.byteswap = 1;
}

void write_frame(audiostream& ft, const sample* frame) {
    svxpriv& p = priv<svxpriv>(ft);
    for (int i = 0; i < p.nchan; i++) channel(ft, i).putc((frame[i] >> 24) & 0xFF);
    p.count += static_cast<uint32_t>(p.nchan);
}

// Splits frames into the channel files.  A frame cut by the caller's count
// is completed by the next call.
void svx_write(audiostream& ft, const sample* buf, int32_t n) {
    svxpriv& p = priv<svxpriv>(ft);
    int ch = p.nchan;
    int32_t i = 0;
    if (p.part_len > 0) {
        while (i < n && p.part_len < ch) p.part[p.part_len++] = buf[i++];
        if (p.part_len < ch) return;
        write_frame(ft, p.part);
        p.part_len = 0;
    }
    for (; n - i >= ch; i += ch) write_frame(ft, buf + i);
    while (i < n) p.part[p.part_len++] = buf[i++];
}

void svx_end_write(audiostream& ft) {
    svxpriv& p = priv<svxpriv>(ft);
    if (p.part_len > 0) {
        // The input ended inside a frame: complete it with silence rather
        // than drop the samples it has.
        report("8SVX: completing the last frame with %d silent samples", p.nchan - p.part_len);
        while (p.part_len < p.nchan) p.part[p.part_len++] = 0;
        write_frame(ft, p.part);
        p.part_len = 0;
    }
    for (int i = 1; i < p.nchan; i++) {
        bstream& t = p.extra[i - 1];
        if (t.seek(0, SEEK_SET) != 0) {
            drop_extra(p);
            fail("Can't rewind channel output file %d", i);
        }
        unsigned char block[512];
        for (;;) {
            size_t got = t.read(block, sizeof block);
            if (got > 0) ft.stream->write(block, got);
            if (got < sizeof block) break;
        }
        bool lost = t.error();
        t.close(); // an unnamed file: closing removes it
        if (lost) {
            drop_extra(p);
            fail_write();
        }
    }
    drop_extra(p);
    if (ft.stream->seek(0, SEEK_SET) != 0) fail("can't rewind output file to rewrite 8SVX header");
    write_header(ft, p.count);
}

constexpr const char* names[] = {"8svx", "iff", nullptr};

} // namespace

const formatdef svx_format = {
    .aliases = names,
    .begin_read = svx_begin_read,
    .read = svx_read,
    .end_read = svx_end_read,
    .begin_write = svx_begin_write,
    .write = svx_write,
    .end_write = svx_end_write,
};
