// auto.cpp - recognising the input's format from its first 132 bytes.
//
// The probe reads PROBE_LEN (132) bytes, moves back to the start and asks
// the probe of every row of the format table whether those bytes are its
// format's; the surest answer (a tie: the row found first) hands the input
// over to that row, which then reads the header itself.  A format is
// recognised by the probe in its own row.
//
// Beside the rows, auto knows a few headers that no type reads (compressed
// formats and their containers: Ogg streams of other codecs, AAC and
// MP4/M4A): such a file ends the run with the format's name, for read as
// raw bytes it would only give noise.  A name leaves the table below when a
// row reads its format.  An IFF file of a form that no row reads is taken as
// raw bytes, whatever its later bytes look like.  Nothing recognised: the
// file is taken as headerless unsigned bytes at 11000 samples per second,
// and the user is told so.
//
// The stream keeps the first bytes of an input it cannot reposition (a
// pipe), so moving back over the probe works on standard input as well.
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"auto", nullptr};

using head_t = std::span<const unsigned char>;

// What auto itself makes of the first bytes, on the rows' scale: the name
// of a format that no row reads, or (no name) raw bytes.
struct verdict {
    int score = 0;
    const char* name = nullptr;
};

// "FORM" with a form type that no row claims.
verdict other_form(head_t head) {
    return {magic_at(head, 0, "FORM") ? PROBE_OTHER_FORM : 0};
}

// Ogg names the codec in the first packet, which begins behind the first
// page's header (27 bytes) and its segment table; the codec is looked for
// only where the head holds the packet's first 8 bytes.  Vorbis and Opus
// have rows of their own (ogg, opus), which win at this score.
verdict ogg(head_t head) {
    if (!magic_at(head, 0, "OggS")) return {};
    const char* kind = "Ogg";
    size_t packet = head.size() > 26 ? 27 + static_cast<size_t>(head[26]) : head.size();
    if (packet + 8 <= head.size()) {
        if (magic_at(head, packet, "\177FLAC"))
            kind = "Ogg FLAC";
        else if (magic_at(head, packet, "Speex   "))
            kind = "Ogg Speex";
    }
    return {PROBE_MAGIC, kind};
}

// An ID3v2 tag: "ID3", a version and revision below 0xFF, flags, and a size
// of four 7-bit bytes.
bool id3v2(head_t head) {
    return magic_at(head, 0, "ID3") && head.size() >= 10 && head[3] != 0xFF && head[4] != 0xFF &&
           head[6] < 0x80 && head[7] < 0x80 && head[8] < 0x80 && head[9] < 0x80;
}

verdict mp4(head_t head) {
    return magic_at(head, 4, "ftyp") ? verdict{PROBE_BOX, "MP4/M4A (ISO media)"} : verdict{};
}

// The header of an ADTS AAC frame: a 12-bit sync, layer 00, and a
// frequency index below 13.  (MPEG audio frames, layers I to III, are the
// mp3 row's.)
verdict adts(head_t head) {
    if (head.size() < 4 || head[0] != 0xFF || (head[1] & 0xF6) != 0xF0) return {};
    return ((head[2] >> 2) & 0xF) < 13 ? verdict{PROBE_SYNC, "AAC (ADTS)"} : verdict{};
}

constexpr verdict (*const own_probes[])(head_t) = {other_form, ogg, mp4, adts};

// The outcome of the probes: the row to read the input with, else a name
// (or, with neither, raw bytes) when auto's own verdict scored.
struct choice {
    const formatdef* row = nullptr;
    verdict own;
};

choice choose(head_t head) {
    const formatdef* best = nullptr;
    int best_score = 0;
    for (const formatdef* row : format_rows()) {
        int score = row->probe ? row->probe(head) : 0;
        if (score > best_score) best = row, best_score = score;
    }
    verdict own;
    for (auto probe : own_probes)
        if (verdict v = probe(head); v.score > own.score) own = v;
    // A row that reads the format beats a name at the same score.
    if (best && best_score >= own.score) return {best, {}};
    return {nullptr, own};
}

// An ID3v2 tag stands before MP3 frames, and some taggers put one before
// FLAC's magic too: "ID3", version and revision, flags, the size of what
// follows the 10-byte header in four 7-bit digits, and a 10-byte footer
// when flag 0x10 is set.  When "fLaC" follows the tag, the stream is left
// there and the probe taken again from there, so the FLAC reader starts at
// its own header (on a pipe the tag is read and dropped).  Otherwise the
// stream goes back to the start and the probe stays as it was (the mp3 row
// reads the tag itself).  A pipe that has gone past the bytes it keeps
// cannot go back: then the probe is taken again behind the tag too, and
// the row found there reads from there, the tag dropped.  False if the
// stream can be left neither at the start nor behind the tag.
bool look_behind_id3v2(audiostream& ft, unsigned char* probe) {
    if (!id3v2({probe, PROBE_LEN})) return true;
    int64_t end = 10;
    for (int i = 6; i < 10; i++) end += static_cast<int64_t>(probe[i]) << (7 * (9 - i));
    if (probe[5] & 0x10) end += 10;
    if (ft.stream->seek(end, SEEK_SET) != 0) return ft.stream->seek(0, SEEK_SET) == 0;
    unsigned char behind[PROBE_LEN] = {};
    ft.stream->peek(behind, PROBE_LEN);
    if (std::memcmp(behind, "fLaC", 4) != 0 && ft.stream->seek(0, SEEK_SET) == 0) return true;
    std::memcpy(probe, behind, PROBE_LEN);
    return true;
}

void auto_begin_read(audiostream& ft) {
    unsigned char probe[PROBE_LEN];
    if (ft.stream->read(probe, PROBE_LEN) < PROBE_LEN) fail("Type AUTO detects short file");
    // Back to the start, so the detected format reads its own header.  On
    // a pipe this lands in the bytes the stream kept; should it fail all
    // the same, the input cannot be probed.
    if (ft.stream->seek(-static_cast<int64_t>(PROBE_LEN), SEEK_CUR) != 0)
        fail("Type AUTO input must be a file, not a pipe");

    bool at_start = look_behind_id3v2(ft, probe);
    choice c = choose({probe, PROBE_LEN});
    if (!c.row && c.own.name)
        fail("Type AUTO recognizes this header as %s, but no type reads it", c.own.name);
    // Whatever reads the input must find it at its start.
    if (!at_start) fail("Type AUTO input must be a file, not a pipe");
    const char* type = c.row ? c.row->aliases[0] : nullptr;
    if (!type) {
        // These two lines are meant for standard output, except when the
        // sound data go there.
        std::FILE* to = hint_stream();
        std::fputs("Type AUTO doesn't recognize this header\n", to);
        std::fputs("Trying: -t raw -r 11000 -b -u\n\n", to);
        std::fflush(to);
        type = "raw";
        ft.rate = 11000;
        ft.size = SIZE_8BIT;
        ft.style = STYLE_UNSIGNED;
    }
    report("Type AUTO changed to %s", type);
    read_as(ft, type);
}

void auto_begin_write(audiostream&) {
    fail("Type AUTO can only be used for input!");
}

} // namespace

const formatdef auto_format = {
    .aliases = names,
    .description = "recognise the type from the header (input only)",
    .begin_read = auto_begin_read,
    .read = no_op,
    .end_read = no_op,
    .begin_write = auto_begin_write,
    .write = no_op,
    .end_write = no_op,
};
