// auto.cpp - recognising the input's format from its first 132 bytes.
//
// The probe reads 132 bytes, moves back to the start and looks for the
// magic words of the header formats; the first match hands the input over
// to that format, which then reads the header itself.  A header that is
// recognised but that no type reads (the compressed and container formats
// of today: FLAC where no type reads it, Ogg, MP3 and its relatives, AAC,
// MP4/M4A, CAF, Wave64) ends the run with its name: read as raw bytes it
// would only give noise.  Nothing recognised: the file is taken as
// headerless unsigned bytes at 11000 samples per second, and the user is
// told so.
//
// The stream keeps the first bytes of an input it cannot reposition (a
// pipe), so moving back over the probe works on standard input as well.
#include <cstdio>
#include <cstring>

#include "formats/formats.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"auto", nullptr};

constexpr size_t PROBE_LEN = 132;

bool at(const unsigned char* probe, size_t pos, const char* magic) {
    return std::memcmp(probe + pos, magic, std::strlen(magic)) == 0;
}

// What the probe found: a type to read it with, or the name of a format
// that no type reads; both null when nothing matched.
struct found {
    const char* type = nullptr;
    const char* unreadable = nullptr;
};

// Ogg names the codec in the first packet, which begins behind the first
// page's header (27 bytes) and its segment table.
const char* ogg_kind(const unsigned char* probe) {
    size_t packet = 27 + static_cast<size_t>(probe[26]);
    if (packet + 8 > PROBE_LEN) return "Ogg";
    if (at(probe, packet, "\x01vorbis")) return "Ogg Vorbis";
    if (at(probe, packet, "OpusHead")) return "Ogg Opus";
    if (at(probe, packet, "\177FLAC")) return "Ogg FLAC";
    if (at(probe, packet, "Speex   ")) return "Ogg Speex";
    return "Ogg";
}

// An ID3v2 tag: "ID3", a version and revision below 0xFF, flags, and a size
// of four 7-bit bytes.
bool id3v2(const unsigned char* probe) {
    return at(probe, 0, "ID3") && probe[3] != 0xFF && probe[4] != 0xFF && probe[6] < 0x80 &&
           probe[7] < 0x80 && probe[8] < 0x80 && probe[9] < 0x80;
}

// The header of an MPEG audio frame (layers I to III) or of an ADTS AAC
// frame: 11 (12 for ADTS) sync bits and no field at a reserved value.
const char* mpeg_audio(const unsigned char* probe) {
    if (probe[0] != 0xFF || (probe[1] & 0xE0) != 0xE0) return nullptr;
    unsigned version = (probe[1] >> 3) & 3, layer = (probe[1] >> 1) & 3;
    if (layer == 0) {
        // ADTS: a 12-bit sync, then layer 00; frequency index below 13.
        bool adts = (probe[1] & 0xF0) == 0xF0 && ((probe[2] >> 2) & 0xF) < 13;
        return adts ? "AAC (ADTS)" : nullptr;
    }
    unsigned bitrate = probe[2] >> 4, frequency = (probe[2] >> 2) & 3, emphasis = probe[3] & 3;
    if (version == 1 || bitrate == 0 || bitrate == 15 || frequency == 3 || emphasis == 2)
        return nullptr;
    return layer == 1   ? "MPEG audio layer III (MP3)"
           : layer == 2 ? "MPEG audio layer II (MP2)"
                        : "MPEG audio layer I (MP1)";
}

// Wave64 begins with the GUID form of "riff" and, at 24, that of "wave".
constexpr unsigned char W64_RIFF[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char W64_WAVE[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// IRCAM SoundFile magic numbers: the bytes 64 A3 0N 00, N = 1 to 4 for the
// kind of machine, or the same bytes reversed in a byte-swapped file.  The
// sf type reads every one of them.
found ircam(const unsigned char* probe) {
    bool standard = probe[0] == 0x64 && probe[1] == 0xA3 && probe[3] == 0;
    bool reversed = probe[0] == 0 && probe[2] == 0xA3 && probe[3] == 0x64;
    unsigned kind = standard ? probe[2] : reversed ? probe[1] : 0;
    if (kind < 1 || kind > 4) return {};
    return {"sf", nullptr};
}

// The detection table, in order.
found detect(const unsigned char* probe) {
    // Sun/NeXT ".snd", its byte-reversed form, and DEC's "\0ds.".
    if (at(probe, 0, ".snd") || at(probe, 0, "dns.") || (probe[0] == 0 && at(probe, 1, "ds.")))
        return {"au"};
    if (at(probe, 0, "FORM")) {
        if (at(probe, 8, "AIFF")) return {"aiff"};
        if (at(probe, 8, "AIFC")) return {"aifc"};
        if (at(probe, 8, "8SVX")) return {"8svx"};
        if (at(probe, 8, "16SV")) return {"8svx"};
        // Another IFF form: none of the tests below applies to it.
        return {};
    }
    if (at(probe, 0, "RIFF") && at(probe, 8, "WAVE")) return {"wav"};
    // The 64-bit forms of WAV (the sizes live in a ds64 chunk).
    if ((at(probe, 0, "RF64") || at(probe, 0, "BW64")) && at(probe, 8, "WAVE")) return {"wav"};
    if (at(probe, 0, "Creative Voice File")) return {"voc"};
    if (at(probe, 65, "FSSD") && at(probe, 128, "HCOM")) return {"hcom"};
    // SampleVision's magic begins with Soundtool's "SOUND": test it first.
    if (at(probe, 0, "SOUND SAMPLE DATA")) return {"smp"};
    if (at(probe, 0, "SOUND")) return {"sndt"};
    if (found f = ircam(probe); f.type || f.unreadable) return f;
    // Compressed sound and its containers, before the short snd header: an
    // MP4 file's first box (size 00 00 00 20) would pass for one.
    if (at(probe, 0, "fLaC")) return {"flac"}; // refused below where no type reads it
    if (at(probe, 0, "OggS")) return {nullptr, ogg_kind(probe)};
    if (id3v2(probe)) return {nullptr, "MP3 (ID3v2 tag)"};
    if (at(probe, 4, "ftyp")) return {nullptr, "MP4/M4A (ISO media)"};
    if (at(probe, 0, "caff")) return {nullptr, "CAF (Core Audio Format)"};
    if (std::memcmp(probe, W64_RIFF, 16) == 0 && std::memcmp(probe + 24, W64_WAVE, 16) == 0)
        return {nullptr, "Wave64 (Sony 64-bit WAV)"};
    // The short snd header: a zero word, then a plausible rate.
    if (probe[0] == 0 && probe[1] == 0) {
        int16_t rate = static_cast<int16_t>(le16_at(probe + 2));
        if (rate >= 4000 && rate <= 25000) return {"sndr"};
    }
    // Bare MPEG audio frames: the weakest test, so the last one.
    if (const char* kind = mpeg_audio(probe)) return {nullptr, kind};
    return {};
}

// True if a row of the format table answers to this name.
bool have_type(const char* name) {
    return find_format(name) != nullptr;
}

// Some taggers put an ID3v2 tag before FLAC's magic: "ID3", version and
// revision, flags, the size of what follows the 10-byte header in four
// 7-bit digits, and a 10-byte footer when flag 0x10 is set.  When "fLaC"
// follows the tag, the stream is left there and the probe taken again from
// there, so the FLAC reader starts at its own header (on a pipe the tag is
// read and dropped).  Otherwise the stream goes back to the start where it
// can, and the probe stays as it was.
void look_behind_id3v2(audiostream& ft, unsigned char* probe) {
    if (!have_type("flac") || !id3v2(probe)) return;
    int64_t end = 10;
    for (int i = 6; i < 10; i++) end += static_cast<int64_t>(probe[i]) << (7 * (9 - i));
    if (probe[5] & 0x10) end += 10;
    unsigned char magic[4];
    if (ft.stream->seek(end, SEEK_SET) == 0 && ft.stream->peek(magic, 4) == 4 &&
        std::memcmp(magic, "fLaC", 4) == 0) {
        std::memset(probe, 0, PROBE_LEN);
        ft.stream->peek(probe, PROBE_LEN);
        return;
    }
    ft.stream->seek(0, SEEK_SET);
}

void auto_begin_read(audiostream& ft) {
    unsigned char probe[PROBE_LEN];
    if (ft.stream->read(probe, PROBE_LEN) < PROBE_LEN) fail("Type AUTO detects short file");
    // Back to the start, so the detected format reads its own header.  On
    // a pipe this lands in the bytes the stream kept; should it fail all
    // the same, the input cannot be probed.
    if (ft.stream->seek(-static_cast<int64_t>(PROBE_LEN), SEEK_CUR) != 0)
        fail("Type AUTO input must be a file, not a pipe");

    look_behind_id3v2(ft, probe);
    found f = detect(probe);
    // AIFF-C is read by its own row where the program has one.
    if (f.type && std::strcmp(f.type, "aifc") == 0 && !have_type("aifc")) f = {nullptr, "AIFF-C"};
    // So is FLAC.
    if (f.type && std::strcmp(f.type, "flac") == 0 && !have_type("flac")) f = {nullptr, "FLAC"};
    if (f.unreadable)
        fail("Type AUTO recognizes this header as %s, but no type reads it", f.unreadable);
    const char* type = f.type;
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
