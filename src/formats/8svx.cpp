// 8svx.cpp - IFF 8SVX (Amiga "8-bit sampled voice", EA IFF 85).
//
// A "FORM" container of type "8SVX": a "VHDR" voice header (one-shot and
// repeat sample counts, samples per cycle, a 16-bit rate, octave count,
// compression, volume), optional "ANNO", "NAME" and "CHAN" chunks, and a
// "BODY" of 8-bit signed samples.  Numbers are big-endian; chunks are
// padded to an even length.  The CHAN chunk is a bit mask of speakers
// (2 left, 4 right, 6 stereo, 15 quadraphonic): the channel count is the
// number of bits set.
// "16SV" is the same form with 16-bit big-endian samples; it is read.
//
// Several channels are stored one after the other (all of channel 0, then
// all of channel 1 ...), while the program works in interleaved frames.
// The reader therefore opens the file once more for every further channel
// and places each handle at the start of its channel's part of BODY; the
// writer writes channel 0 straight into the output, every further channel
// into an unnamed temporary file, and appends those at the end.  Samples
// move a block per channel at a time: a frame's bytes are scattered over
// the handles, so byte-at-a-time transfers would cost a call per sample.
//
// The BODY length places the channels' handles and bounds the samples: the
// pad byte after an odd length and any chunk after BODY are not sound.  A
// mono BODY of length 0xFFFFFFFF (what the writer gives a sound too long
// for the field) runs to the end of the file.  A file that ends before
// the frames BODY promises gives what it holds, with one warning; one that
// ends inside a header field is refused as cut short.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "formats/formats.h"
#include "formats/headers.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

// The CHAN chunk can describe at most four channels.
constexpr int MAX_CHANNELS = 4;
// Frames moved per channel at a time: each channel's bytes are gathered in
// a block and pass to or from its handle in one call.
constexpr int32_t FRAMES = 4096;
// The largest length a 32-bit header field can state.
constexpr uint64_t MAX_FIELD = 0xFFFFFFFFu;
// FORM size = the header after the first eight bytes, plus the samples.
constexpr uint32_t FORM_OVERHEAD = 92;

// The one message for a header that the end of the file cuts short.
constexpr const char* CUT_HEADER = "8SVX: unexpected end of file in the header";

struct svxpriv {
    uint64_t count = 0; // input: BODY length; output: bytes in the channel files
    int16_t nchan = 0;  // channels being read or written
    int16_t width = 1;  // input: bytes per sample (1, or 2 for 16SV)
    // The handles of channels 1 ... nchan-1: further read handles on the
    // input, or unnamed temporary files (gone when closed) for the output.
    std::unique_ptr<bstream[]> extra;
    // A frame cut by the caller's count: the samples not yet delivered
    // (input) or not yet written (output).
    sample part[MAX_CHANNELS] = {};
    int16_t part_len = 0;  // samples held in part
    int16_t part_next = 0; // input: next sample of part to deliver
    bool ended = false;    // input: a channel's handle has reached its end
    chunk_samples body;    // input: the samples of the whole frames BODY holds
};

// Channel i's handle: the stream itself for 0, else a further handle.
bstream& channel(audiostream& ft, int i) {
    svxpriv& p = priv<svxpriv>(ft);
    return i == 0 ? *ft.stream : p.extra[i - 1];
}

std::string error_text() {
    return std::strerror(errno);
}

// ANNO and NAME: the text (pad byte included) is reported and dropped.  The
// length is not trusted: the text grows only as far as the file delivers.
void read_text(audiostream& ft, const chunk_header& ch, const char* eof_message) {
    uint64_t size = ch.span();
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

// What the header's chunks state, as read.
struct svx_fields {
    bool wide = false; // "16SV": 16-bit samples
    int channels = 1;
    int32_t rate = 0;
    bool body = false;
    uint32_t body_size = 0;
};

// Walks FORM's chunks up to BODY's first sample (or the end of the file),
// reading VHDR and CHAN and reporting ANNO and NAME.
svx_fields walk_svx(audiostream& ft) {
    if (!expect_tag(ft, "FORM")) fail("8SVX: header does not begin with magic word 'FORM'");
    // The FORM size (not used) and the form type.
    unsigned char form[8];
    if (ft.stream->read(form, sizeof form) != sizeof form) fail("%s", CUT_HEADER);
    svx_fields f;
    // "16SV" is the same form with 16-bit big-endian samples.
    f.wide = std::memcmp(form + 4, "16SV", 4) == 0;
    if (!f.wide && std::memcmp(form + 4, "8SVX", 4) != 0)
        fail("8SVX: 'FORM' chunk does not specify '8SVX' as type");

    for (;;) {
        const chunk_header ch = read_chunk_header(ft, byte_order::big);
        if (ch.cut) fail("%s", CUT_HEADER);
        if (ch.ended) break;
        if (ch.is("BODY")) {
            f.body = true;
            f.body_size = ch.size;
            break;
        }
        if (ch.is("VHDR")) {
            if (ch.size != 20) fail("8SVX: VHDR chunk has bad size");
            // One-shot, repeat and per-cycle counts, the rate, the octave
            // count, the compression and the volume.
            unsigned char v[20];
            if (ft.stream->read(v, sizeof v) != sizeof v) fail("%s", CUT_HEADER);
            f.rate = be16_at(v + 12);
            if (v[15] != 0) fail("8SVX: unsupported data compression");
        } else if (ch.is("ANNO")) {
            read_text(ft, ch, "8SVX: Unexpected EOF in ANNO header");
        } else if (ch.is("NAME")) {
            read_text(ft, ch, "8SVX: Unexpected EOF in NAME header");
        } else if (ch.is("CHAN")) {
            if (ch.size != 4) fail("8SVX: Short channel chunk");
            unsigned char m[4];
            if (ft.stream->read(m, sizeof m) != sizeof m) fail("%s", CUT_HEADER);
            const uint32_t mask = be32_at(m);
            f.channels = 0;
            for (int bit = 0; bit < 4; bit++) f.channels += (mask >> bit) & 1;
        } else {
            // Skipped by a relative seek (on a pipe, by reading); a chunk
            // that runs past the end of the file ends the search.
            if (ft.stream->seek(static_cast<int64_t>(ch.span()), SEEK_CUR) != 0) break;
        }
    }
    return f;
}

// Opens a further handle on the file for each channel after the first,
// placed at the start of that channel's part of BODY.
void open_channel_handles(audiostream& ft, svxpriv& p, int channels) {
    // Standard input or a pipe cannot be opened a second time by name
    // (and a file named "-" would be the wrong one).
    if (!ft.canseek || std::strcmp(ft.path, "-") == 0)
        fail("Can't open channel file '%s': %s", ft.path,
             "a multi-channel 8SVX input must be a named file, not a pipe");
    int64_t start = ft.stream->tell();
    // Each channel's part holds whole samples.
    const uint64_t samples = p.count / static_cast<uint32_t>(channels) / p.width;
    const auto share = static_cast<int64_t>(samples * static_cast<uint64_t>(p.width));
    p.extra = std::make_unique<bstream[]>(static_cast<size_t>(channels - 1));
    for (int i = 1; i < channels; i++) {
        bstream& h = p.extra[i - 1];
        if (!h.open_read(ft.path))
            fail("Can't open channel file '%s': %s", ft.path, error_text().c_str());
        if (h.seek(start, SEEK_SET) != 0)
            fail("Can't position channel %d: %s", i, error_text().c_str());
        if (h.seek(share * i, SEEK_CUR) != 0)
            fail("Can't seek channel %d: %s", i, error_text().c_str());
    }
}

// Sets the record and the reader's state from the checked fields.
void settle_svx(audiostream& ft, const svx_fields& f) {
    const int channels = f.channels;
    svxpriv& p = init_priv<svxpriv>(ft);
    p.count = f.body_size;
    p.nchan = static_cast<int16_t>(channels);
    p.width = f.wide ? 2 : 1;
    if (channels == 1 && f.body_size == MAX_FIELD)
        p.body.expect(chunk_samples::TO_END);
    else if (channels > 0)
        p.body.expect(p.count / static_cast<uint32_t>(channels) / p.width *
                      static_cast<uint32_t>(channels));
    ft.channels = static_cast<int16_t>(channels);
    ft.rate = f.rate;
    ft.style = STYLE_SIGNED;
    ft.size = f.wide ? SIZE_16BIT : SIZE_8BIT;

    if (channels > 1) open_channel_handles(ft, p, channels);
    if (host_little_endian()) ft.byteswap = 1;
}

void svx_begin_read(audiostream& ft) {
    const svx_fields f = walk_svx(ft);
    if (f.rate == 0) fail("8SVX: invalid rate");
    if (!f.body) fail("8SVX: BODY chunk not found");
    settle_svx(ft, f);
}

sample from_byte(unsigned char b) {
    return static_cast<sample>(static_cast<uint32_t>(b) << 24);
}

sample from_be16(const unsigned char* b) {
    return static_cast<sample>(static_cast<uint32_t>(be16_at(b)) << 16);
}

// Reads up to `frames` (at most FRAMES) whole frames into `out`, each
// channel's bytes with one read from its handle, and returns how many
// frames every channel could complete.  The frames BODY holds end the
// input, and so does a short channel; if that comes first, the user is
// told once.
int32_t read_frames(audiostream& ft, sample* out, int32_t frames) {
    svxpriv& p = priv<svxpriv>(ft);
    int ch = p.nchan;
    if (p.body.promised != chunk_samples::TO_END) {
        const uint64_t left = p.body.left / static_cast<uint64_t>(ch);
        if (left < static_cast<uint64_t>(frames)) frames = static_cast<int32_t>(left);
        if (frames == 0) {
            p.ended = true;
            return 0;
        }
    }
    unsigned char bytes[2 * FRAMES];
    const auto width = static_cast<size_t>(p.width);
    int32_t got = frames;
    for (int c = 0; c < ch; c++) {
        const size_t want = static_cast<size_t>(got) * width;
        size_t n = channel(ft, c).read(bytes, want);
        if (n < want) {
            got = static_cast<int32_t>(n / width);
            p.ended = true;
        }
        // Samples beyond `got` of earlier channels are overwritten or left
        // unused: only whole frames are delivered.
        if (width == 1)
            for (int32_t k = 0; k < got; k++) out[k * ch + c] = from_byte(bytes[k]);
        else
            for (int32_t k = 0; k < got; k++) out[k * ch + c] = from_be16(bytes + 2 * k);
    }
    count_unbounded_read(ft, p.body, frames * ch, got * ch);
    return got;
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
    while (n - done >= ch && !p.ended) {
        int32_t want = std::min((n - done) / ch, FRAMES);
        int32_t got = read_frames(ft, buf + done, want);
        done += got * ch;
    }
    if (done < n && !p.ended) {
        if (read_frames(ft, p.part, 1) == 0) return done;
        p.part_len = static_cast<int16_t>(ch);
        p.part_next = 0;
        while (done < n) buf[done++] = p.part[p.part_next++];
    }
    return done;
}

void svx_begin_write(audiostream& ft) {
    // The header is completed at the end, after a rewind.
    if (!ft.canseek) fail("Output .8svx file must be a file, not a pipe");
    // VHDR states the rate in 16 bits.
    if (ft.rate > 65535)
        fail("8SVX: can't write a rate of %d Hz; an 8SVX file states at most 65535 Hz",
             static_cast<int>(ft.rate));
    svxpriv& p = init_priv<svxpriv>(ft);
    int ch = ft.channels;
    if (ch > MAX_CHANNELS)
        fail("8SVX: can't write %d channels; an 8SVX file holds at most %d", ch, MAX_CHANNELS);
    // The CHAN chunk has no value for three channels: a reader would take
    // the file as mono.
    if (ch == 3) fail("8SVX: can't write 3 channels; an 8SVX file holds 1, 2 or 4");
    // A count below 1 is refused by the driver's parameter check next.
    p.nchan = static_cast<int16_t>(ch < 1 ? 1 : ch);
    if (p.nchan > 1) {
        p.extra = std::make_unique<bstream[]>(static_cast<size_t>(p.nchan - 1));
        for (int i = 1; i < p.nchan; i++)
            if (!p.extra[i - 1].open_temp())
                fail("Can't open channel output file: %s", error_text().c_str());
    }
    ft.style = STYLE_SIGNED;
    ft.size = SIZE_8BIT;
    p.count = 0;
    svx_header(ft, 0).bytes.write(ft);
    if (host_little_endian()) ft.byteswap = 1;
}

// Writes `frames` (at most FRAMES) whole frames: each channel's bytes are
// gathered and written to its handle at once.
void write_frames(audiostream& ft, const sample* in, int32_t frames) {
    svxpriv& p = priv<svxpriv>(ft);
    int ch = p.nchan;
    unsigned char bytes[FRAMES];
    for (int c = 0; c < ch; c++) {
        for (int32_t k = 0; k < frames; k++)
            bytes[k] = static_cast<unsigned char>((in[k * ch + c] >> 24) & 0xFF);
        bstream& out = channel(ft, c);
        if (out.write(bytes, static_cast<size_t>(frames)) != static_cast<size_t>(frames) ||
            out.error())
            fail_write();
    }
    p.count += static_cast<uint64_t>(frames) * static_cast<uint64_t>(ch);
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
        write_frames(ft, p.part, 1);
        p.part_len = 0;
    }
    while (n - i >= ch) {
        int32_t frames = std::min((n - i) / ch, FRAMES);
        write_frames(ft, buf + i, frames);
        i += frames * ch;
    }
    while (i < n) p.part[p.part_len++] = buf[i++];
}

void svx_end_write(audiostream& ft) {
    svxpriv& p = priv<svxpriv>(ft);
    if (p.part_len > 0) {
        // The input ended inside a frame: complete it with silence rather
        // than drop the samples it has.
        report("8SVX: completing the last frame with %d silent samples", p.nchan - p.part_len);
        while (p.part_len < p.nchan) p.part[p.part_len++] = 0;
        write_frames(ft, p.part, 1);
        p.part_len = 0;
    }
    for (int i = 1; i < p.nchan; i++) {
        bstream& t = p.extra[i - 1];
        // The seek would write out what is buffered and take a full disk for
        // a failed rewind: the buffer goes out first, under the write rule.
        if (!t.flush()) fail_write();
        if (t.seek(0, SEEK_SET) != 0) fail("Can't rewind channel output file %d", i);
        unsigned char block[16384];
        for (;;) {
            size_t got = t.read(block, sizeof block);
            if (got > 0 && (ft.stream->write(block, got) != got || ft.stream->error()))
                fail_write();
            if (got < sizeof block) break;
        }
        // An unnamed file: closing it gives its space back at once.
        if (!t.close()) fail_write();
    }
    const count_header h = svx_header(ft, p.count);
    rewrite_header(ft, h.bytes, "can't rewind output file to rewrite 8SVX header");
    if (h.saturated) warn_length("8SVX", p.count, "its counts are written at their largest values");
}

constexpr const char* names[] = {"8svx", "iff", "svx", nullptr};

} // namespace

// The 100-byte header for `n` sample bytes.  Lengths beyond the 32-bit
// fields are held at the largest value they hold.
count_header svx_header(const audiostream& ft, uint64_t n) {
    const int ch = ft.channels;
    const uint32_t code = ch == 2 ? 6 : ch == 4 ? 15 : 2;
    const auto body = static_cast<uint32_t>(std::min(n, MAX_FIELD));
    const auto form = static_cast<uint32_t>(std::min(n + FORM_OVERHEAD, MAX_FIELD));
    count_header out;
    out.saturated = n > MAX_FIELD - FORM_OVERHEAD;
    header_builder& h = out.bytes;
    h.tag("FORM").be32(form).tag("8SVX");
    h.tag("VHDR").be32(20);
    h.be32(body); // one-shot samples: all channels together
    h.be32(0);    // repeat samples
    h.be32(0);    // samples per cycle
    h.be16(static_cast<uint16_t>(ft.rate));
    h.u8(1);           // octaves
    h.u8(0);           // no compression
    h.be16(1).be16(0); // volume 1.0 in 16.16 fixed point
    h.tag("ANNO").be32(32).bytes("File created by Audiomorphizer  ", 32);
    h.tag("CHAN").be32(4).be32(code);
    h.tag("BODY").be32(body);
    return out;
}

namespace {

// IFF 8SVX, or its 16-bit form 16SV.
int svx_probe(std::span<const unsigned char> head) {
    bool form = magic_at(head, 8, "8SVX") || magic_at(head, 8, "16SV");
    return magic_at(head, 0, "FORM") && form ? PROBE_HEADER : 0;
}

} // namespace

const formatdef svx_format = {
    .aliases = names,
    .description = "Amiga IFF 8SVX, 8-bit signed, 1, 2 or 4 channels",
    .begin_read = svx_begin_read,
    .read = svx_read,
    .end_read = no_op,
    .begin_write = svx_begin_write,
    .write = svx_write,
    .end_write = svx_end_write,
    .probe = svx_probe,
};
