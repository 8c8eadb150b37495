// wav.cpp - RIFF WAVE files: PCM, IEEE float, A-law, u-law and the two
// ADPCM kinds in use; RF64/BW64 for sounds past 4 GiB.
//
// A WAVE file is a RIFF container: "RIFF", a 32-bit length, "WAVE", then
// chunks of a 4-byte identifier, a 32-bit length and that many bytes, all
// numbers little-endian; a chunk of odd length is followed by a pad byte.
// The "fmt " chunk describes the samples (format tag, channels, rate, bytes
// per second, block alignment, bits per sample, then for some encodings an
// extension); the "data" chunk holds them, channels interleaved.  8-bit PCM
// is unsigned, 16-, 24- and 32-bit PCM signed two's complement; tag 3 is
// IEEE float (32 or 64 bits), tags 6 and 7 are 8-bit A-law and u-law.
// Tags 0x11 (IMA ADPCM) and 2 (Microsoft ADPCM) hold blocks of block
// alignment bytes that each decode on their own; their "fact" chunk gives
// the frame count, which cuts the padding off the last block.
// RF64 and BW64 files start "RF64"/"BW64" and carry a "ds64" chunk with the
// 64-bit RIFF and data lengths; their 32-bit fields say 0xFFFFFFFF.
//
// The format chunk's reader, the sample and block reader and the format
// fields of the writer are the RIFF family's (riff.cpp), shared with
// Wave64; this file walks WAV's own chunks and builds its header.
//
// Reading: any other chunk before "fmt " and between "fmt " and "data" is
// skipped (cue, bext, JUNK ...), but for the tags: LIST/INFO and an ID3v2
// tag in an "id3 " or "ID3 " chunk, before the data or, in a file that can
// seek, after it.  The INFO values come first; the ID3 tag adds the keys
// INFO lacks and the pictures.  Encodings may also come as
// WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE), whose format chunk carries the real
// encoding as a sub-format GUID (ffmpeg writes ADPCM so above 48 kHz, its
// ADPCM fields after the GUID); the registered other encodings are named in
// the refusal, the rest by their tag.  A data length of 0xFFFFFFFF (without a ds64 chunk), which
// streaming writers leave when they cannot come back, reads to the end of
// the file.  A file that ends before its data length gives the samples it
// holds, with one warning; one that ends inside a header field it needs is
// refused as cut short.
//
// Writing: 8- and 16-bit PCM get the classic 44-byte header (format tag 1);
// 24- and 32-bit PCM and float get WAVE_FORMAT_EXTENSIBLE, as Microsoft asks
// for more than 16 bits, with the usual speaker mask for 1 to 8 channels,
// and float a "fact" chunk.  The header goes out first with zero lengths
// and is rewritten in place at the end.  To a pipe, which cannot be
// rewound, the lengths are written as 0xFFFFFFFF ("unknown") from the
// start, as streaming writers do.  A sound too long for the 32-bit lengths
// also gets 0xFFFFFFFF.  The data holds whole frames only: samples that
// would leave the last frame incomplete (an input whose count is not a
// multiple of its channels) are dropped with a warning.  An output with
// tags gets a LIST/INFO chunk and, for what INFO has no id for, an "id3 "
// chunk, both between the format chunks and "data" (so that a reader of a
// pipe meets them first); one without tags is as it always was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/formats.h"
#include "formats/headers.h"
#include "formats/riff.h"
#include "sampleio/header.h"
#include "sampleio/id3.h"
#include "sampleio/sampleio.h"
#include "sampleio/tagchunks.h"

namespace {

constexpr const char* names[] = {"wav", nullptr};

constexpr uint32_t UNKNOWN_LENGTH = 0xFFFFFFFF;
constexpr uint64_t NO_COUNT = RIFF_NO_COUNT;
constexpr riff_names WAV_NAMES{"WAV", "wav"};

// The one message for a header that the end of the file cuts short.
constexpr const char* CUT_HEADER = "Sorry, unexpected end of file in the WAV header";

// What the chunks met on the way to "fmt " and "data" say besides: the
// 64-bit data length of an RF64 file's "ds64" and the frame count of
// "fact".
struct side_chunks {
    uint64_t ds64_data = NO_COUNT;
    uint64_t fact_frames = NO_COUNT;
    tag_set info; // of LIST/INFO
    tag_set id3;  // of an "id3 " or "ID3 " chunk
};

// The INFO ids of the common keys, as ffmpeg and libsndfile write and read
// them (ITRK and IPRT are both met for the track; ITRK is written, as
// libsndfile does).  Neither has an id for the album artist, the disc, the
// composer (IMUS and ICMS are used for it by a few programs only; ICMS is
// "commissioned by" in the RIFF documents) or the ISRC: those go in the
// "id3 " chunk.  Any other INFO id travels as a free key of its own name.
struct info_id {
    const char* id;
    const char* key;
};
constexpr info_id INFO_IDS[] = {
    {"INAM", "title"},     {"IART", "artist"},  {"IPRD", "album"}, {"ICRD", "date"},
    {"ITRK", "track"},     {"IPRT", "track"},   {"IGNR", "genre"}, {"ICMT", "comment"},
    {"ICOP", "copyright"}, {"ISFT", "encoder"},
};

// An INFO id: "I" and three capitals or digits.
bool info_name(std::string_view id) {
    if (id.size() != 4 || id[0] != 'I') return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// LIST/INFO: "INFO", then chunks of an id, a 32-bit length and the text
// (NUL-ended, padded to an even length).
void read_info(std::span<const unsigned char> body, tag_set& tags) {
    if (body.size() < 4 || std::memcmp(body.data(), "INFO", 4) != 0) return;
    size_t at = 4;
    while (body.size() - at >= 8) {
        const std::string_view id(reinterpret_cast<const char*>(body.data() + at), 4);
        const uint32_t len = le32_at(body.data() + at + 4);
        at += 8;
        if (len > body.size() - at) return;
        const std::string text = chunk_text(body.subspan(at, len));
        at += len;
        if (len % 2 && at < body.size()) at++;
        if (text.empty()) continue;
        const char* key = nullptr;
        for (const info_id& i : INFO_IDS)
            if (id == i.id) key = i.key;
        if (key)
            tags.add(key, text);
        else if (info_name(id))
            tags.add(id, text);
    }
}

// A tag chunk met anywhere: LIST/INFO or ID3.
void take_tag_chunk(const char* id, std::span<const unsigned char> body, side_chunks& side,
                    const char* path) {
    if (std::memcmp(id, "LIST", 4) == 0)
        read_info(body, side.info);
    else
        read_id3v2(body, side.id3, path);
}

bool is_tag_chunk(const char* id) {
    return std::memcmp(id, "LIST", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0 ||
           std::memcmp(id, "ID3 ", 4) == 0;
}

void put_chunk(std::vector<unsigned char>& out, const char* id,
               std::span<const unsigned char> body) {
    header_builder h;
    h.tag(std::string_view(id, 4)).le32(static_cast<uint32_t>(body.size()));
    out.insert(out.end(), h.data().begin(), h.data().end());
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
}

// The tag chunks of an output: LIST/INFO for the keys INFO has ids for,
// text in UTF-8 as ffmpeg writes it; an "id3 " chunk (ID3v2.4) for the
// rest and the pictures, only when there is such a rest.
std::vector<unsigned char> wav_tag_chunks(const tag_set& tags) {
    std::vector<unsigned char> out;
    std::vector<unsigned char> info{'I', 'N', 'F', 'O'};
    tag_set rest;
    rest.pictures = tags.pictures;
    for (const tag& t : tags.items) {
        const char* id = nullptr;
        for (const info_id& i : INFO_IDS)
            if (!id && t.key == i.key) id = i.id;
        if (!id && info_name(t.key)) id = t.key.c_str();
        if (!id) {
            rest.items.push_back(t);
            continue;
        }
        std::vector<unsigned char> text(t.value.begin(), t.value.end());
        text.push_back(0);
        put_chunk(info, id, text);
    }
    if (info.size() > 4) put_chunk(out, "LIST", info);
    if (!rest.empty()) put_chunk(out, "id3 ", id3v2_tag(rest));
    return out;
}

// Reads the first `want` bytes of a chunk of `size` bytes into `out` and
// skips the rest; false when the file ends first.  A shorter chunk leaves
// the fields it lacks unread (`got` says how many were read).
bool read_chunk_start(audiostream& ft, uint32_t size, unsigned char* out, size_t want,
                      size_t& got) {
    got = std::min<size_t>(want, size);
    if (ft.stream->read(out, got) != got) return false;
    const uint64_t rest = size - got;
    return skip_bytes(ft, rest) == rest;
}

// Skips chunks until one called `want` and returns its header, the stream
// at its body.  The skips read what they pass (so this works on pipes) and
// stop at the end of the file, so a hostile length costs no more than the
// file holds; a length with the top bit set skips nothing.  `after_odd`
// says whether the previous chunk had an odd length: its pad byte may be
// missing (see read_chunk_header).  A file that ends between chunks or in a
// skipped one lacks the chunk (`missing`); one that ends inside a chunk
// header is cut short.  "ds64" and "fact" on the way are read into `side`.
chunk_header find_chunk(audiostream& ft, const char* want, bool after_odd, const char* missing,
                        side_chunks& side) {
    std::vector<unsigned char> body;
    for (;;) {
        const chunk_header ch = read_chunk_header(ft, byte_order::little, after_odd);
        if (ch.cut) fail("%s", CUT_HEADER);
        if (ch.ended) fail("%s", missing);
        if (ch.is(want)) return ch;
        const auto len = static_cast<int32_t>(ch.size);
        after_odd = false;
        if (len <= 0) continue;
        if (ch.is("ds64") || ch.is("fact")) {
            // ds64: RIFF length, data length, sample count (64 bits each)
            // and a table; fact: the frame count (32 bits).
            unsigned char f[24];
            size_t got;
            if (!read_chunk_start(ft, ch.size, f, ch.is("ds64") ? 24 : 4, got)) fail("%s", missing);
            if (ch.is("ds64") && got >= 16) side.ds64_data = le64_at(f + 8);
            if (ch.is("fact") && got >= 4) side.fact_frames = le32_at(f);
        } else if (is_tag_chunk(ch.id)) {
            if (!read_chunk_body(ft, ch.size, body)) fail("%s", missing);
            take_tag_chunk(ch.id, body, side, ft.path);
        } else if (skip_bytes(ft, static_cast<uint64_t>(len)) < static_cast<uint64_t>(len)) {
            fail("%s", missing);
        }
        after_odd = ch.pad;
    }
}

// Parse, check, then set: the fields of the format chunk are read whole
// (a file that ends inside them is cut short), then judged.  Bytes that are
// only skipped (the rest of a longer format chunk, other chunks) end in the
// message of the chunk that is then missing.
void wav_begin_read(audiostream& ft) {
    riff_byte_order(ft);

    char magic[4];
    if (!read_tag(ft, magic)) fail("Sorry, not a RIFF file");
    const bool rf64 = std::memcmp(magic, "RF64", 4) == 0 || std::memcmp(magic, "BW64", 4) == 0;
    if (!rf64 && std::memcmp(magic, "RIFF", 4) != 0) fail("Sorry, not a RIFF file");
    // The RIFF length is not trusted, but it is part of the header.
    char riff[8];
    const size_t got = ft.stream->read(riff, sizeof riff);
    if (got < sizeof riff) fail("%s", CUT_HEADER);
    if (std::memcmp(riff + 4, "WAVE", 4) != 0) fail("Sorry, not a WAVE file");

    side_chunks side;
    const chunk_header fmt = find_chunk(ft, "fmt ", false, "Sorry, missing fmt spec", side);
    bool odd = false;
    const riff_format format =
        read_format_chunk(ft, static_cast<int32_t>(fmt.size), fmt.size, WAV_NAMES, odd);
    const chunk_header data = find_chunk(ft, "data", odd, "Sorry, missing data portion", side);
    // An RF64 file's 32-bit length says 0xFFFFFFFF and its ds64 the real one.
    uint64_t data_bytes = data.size;
    if (data.size == UNKNOWN_LENGTH) data_bytes = rf64 ? side.ds64_data : NO_COUNT;
    // Tag chunks after the sound, where a file that can seek has them.
    const int64_t data_at = ft.stream->tell();
    if (data_bytes != NO_COUNT && data_bytes <= INT64_MAX - 1 - static_cast<uint64_t>(data_at))
        chunks_after(ft, data_at + static_cast<int64_t>(data_bytes + (data_bytes & 1)), RIFF_CHUNKS,
                     is_tag_chunk, [&](const char* id, std::span<const unsigned char> body) {
                         take_tag_chunk(id, body, side, ft.path);
                     });
    ft.tags = std::move(side.info);
    merge_tags(ft.tags, side.id3);

    riff_begin_data(ft, format, data_bytes, side.fact_frames, WAV_NAMES);
}

void wav_begin_write(audiostream& ft) {
    riff_byte_order(ft);
    riff_settle_codes(ft);
    riff_writer& w = riff_begin_writer(ft);
    w.tag_chunks = wav_tag_chunks(ft.tags);
    wav_header(ft, 0, !ft.canseek, w.tag_chunks).bytes.write(ft);
}

void wav_end_write(audiostream& ft) {
    const uint64_t samples = riff_end_frames(ft, WAV_NAMES);
    // Odd data gets its pad byte (only 8- and 24-bit data can be odd).
    if (samples * sample_bytes(ft.size) % 2 != 0) header_builder().u8(0).write(ft);
    const count_header h = wav_header(ft, samples, false, priv<riff_writer>(ft).tag_chunks);
    if (rewrite_header(ft, h.bytes, "Sorry, can't rewind output file to rewrite .wav header.") &&
        h.saturated)
        warn_length(".wav", samples, "its lengths are written as unknown (0xFFFFFFFF)");
}

} // namespace

// The header for `samples` samples of the settled codes: 44 bytes for 8-
// and 16-bit PCM; WAVE_FORMAT_EXTENSIBLE (68 bytes) for more bits, and a
// fact chunk besides for float (80 bytes).  The RIFF length counts the pad
// byte after odd data, the data length does not.  Lengths are 32-bit
// fields: beyond them, and when `unknown` asks for it, they are 0xFFFFFFFF.
count_header wav_header(const audiostream& ft, uint64_t samples, bool unknown,
                        std::span<const unsigned char> tag_chunks) {
    const uint64_t size = sample_bytes(ft.size);
    const bool is_float = riff_is_float(ft);
    header_builder fields;
    const uint32_t fmtlen = riff_format_fields(fields, ft);
    const uint64_t head = 4 + (8 + fmtlen) + (is_float ? 12 : 0) + tag_chunks.size() +
                          8; // counted in the RIFF length
    count_header out;
    out.saturated = samples > (UNKNOWN_LENGTH - head - 1) / size;
    const bool none = out.saturated || unknown;
    const uint64_t data = samples * size;
    const uint32_t datalen = none ? UNKNOWN_LENGTH : static_cast<uint32_t>(data);
    const uint32_t riff = none ? UNKNOWN_LENGTH : static_cast<uint32_t>(head + data + (data & 1));

    header_builder& h = out.bytes;
    h.tag("RIFF").le32(riff).tag("WAVE");
    h.tag("fmt ").le32(fmtlen).bytes(fields.data().data(), fields.size());
    if (is_float) {
        const uint64_t frames = ft.channels > 0 ? samples / static_cast<uint64_t>(ft.channels) : 0;
        h.tag("fact").le32(4).le32(none || frames > UNKNOWN_LENGTH ? UNKNOWN_LENGTH
                                                                   : static_cast<uint32_t>(frames));
    }
    h.bytes(tag_chunks.data(), tag_chunks.size());
    h.tag("data").le32(datalen);
    return out;
}

namespace {

// RIFF WAVE, and its 64-bit forms RF64 and BW64 (the sizes in a ds64 chunk).
int wav_probe(std::span<const unsigned char> head) {
    bool riff = magic_at(head, 0, "RIFF") || magic_at(head, 0, "RF64") || magic_at(head, 0, "BW64");
    return riff && magic_at(head, 8, "WAVE") ? PROBE_HEADER : 0;
}

} // namespace

const formatdef wav_format = {
    .aliases = names,
    .description = "RIFF WAVE and RF64: PCM, float, A-law, u-law, ADPCM",
    .begin_read = wav_begin_read,
    .read = riff_read,
    .end_read = no_op,
    .begin_write = wav_begin_write,
    .write = riff_write,
    .end_write = wav_end_write,
    .probe = wav_probe,
};
