// auto.cpp - recognising the input's format from its first 132 bytes.
//
// The probe reads 132 bytes, moves back to the start and looks for the
// magic words of the header formats; the first match hands the input over
// to that format, which then reads the header itself.  A header that is
// recognised but that no type reads (RF64, 16-bit IFF, IRCAM variants the
// sf type refuses) ends the run with its name: read as raw bytes it would
// only give noise.  Nothing recognised: the file is taken as headerless
// unsigned bytes at 11000 samples per second, and the user is told so.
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

uint32_t le32_at(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// IRCAM SoundFile magic numbers are 0x000NA364, N = 1 to 4 for the kind of
// machine, stored in either byte order.  The sf type reads N = 1 in the
// machine's own byte order, or in the other one when -x is given.
found ircam(const unsigned char* probe, bool byteswap) {
    uint32_t le = le32_at(probe);
    uint32_t be = swap32(le);
    uint32_t magic = (le & 0xFF00FFFF) == 0x0000A364   ? le
                     : (be & 0xFF00FFFF) == 0x0000A364 ? be
                                                       : 0;
    uint32_t kind = (magic >> 16) & 0xFF;
    if (kind < 1 || kind > 4) return {};
    uint32_t host;
    std::memcpy(&host, probe, 4);
    if (byteswap) host = swap32(host);
    if (host == 0x0001A364) return {"sf", nullptr};
    if (kind == 1) return {nullptr, "an IRCAM SoundFile in the other byte order (try -x)"};
    return {nullptr, "an IRCAM SoundFile of a kind the sf type doesn't read"};
}

// The detection table, in order.
found detect(const unsigned char* probe, bool byteswap) {
    // Sun/NeXT ".snd", its byte-reversed form, and DEC's "\0ds.".
    if (at(probe, 0, ".snd") || at(probe, 0, "dns.") || (probe[0] == 0 && at(probe, 1, "ds.")))
        return {"au"};
    if (at(probe, 0, "FORM")) {
        if (at(probe, 8, "AIFF")) return {"aiff"};
        if (at(probe, 8, "AIFC")) return {"aifc"};
        if (at(probe, 8, "8SVX")) return {"8svx"};
        if (at(probe, 8, "16SV")) return {nullptr, "IFF 16SV (16-bit 8SVX)"};
        // Another IFF form: none of the tests below applies to it.
        return {};
    }
    if (at(probe, 0, "RIFF") && at(probe, 8, "WAVE")) return {"wav"};
    // The 64-bit forms of WAV: the sizes live in a ds64 chunk.
    if (at(probe, 0, "RF64") && at(probe, 8, "WAVE")) return {nullptr, "RF64 (64-bit WAV)"};
    if (at(probe, 0, "BW64") && at(probe, 8, "WAVE")) return {nullptr, "BW64 (64-bit WAV)"};
    if (at(probe, 0, "Creative Voice File")) return {"voc"};
    if (at(probe, 65, "FSSD") && at(probe, 128, "HCOM")) return {"hcom"};
    // SampleVision's magic begins with Soundtool's "SOUND": test it first.
    if (at(probe, 0, "SOUND SAMPLE DATA")) return {"smp"};
    if (at(probe, 0, "SOUND")) return {"sndt"};
    if (found f = ircam(probe, byteswap); f.type || f.unreadable) return f;
    // Compressed sound and its containers.
    if (at(probe, 0, "fLaC")) return {"flac"}; // refused below where no type reads it
    // The short snd header: a zero word, then a plausible rate.
    if (probe[0] == 0 && probe[1] == 0) {
        int16_t rate = static_cast<int16_t>(probe[2] | (probe[3] << 8));
        if (rate >= 4000 && rate <= 25000) return {"sndr"};
    }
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
    if (!have_type("flac") || !at(probe, 0, "ID3") || probe[3] == 0xFF || probe[4] == 0xFF) return;
    int64_t end = 10;
    for (int i = 6; i < 10; i++) {
        if (probe[i] & 0x80) return;
        end += static_cast<int64_t>(probe[i]) << (7 * (9 - i));
    }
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
    found f = detect(probe, ft.byteswap != 0);
    // AIFF-C is read by its own row where the program has one.
    if (f.type && std::strcmp(f.type, "aifc") == 0 && !have_type("aifc")) f = {nullptr, "AIFF-C"};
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
    ft.type_name = type;
    ft.handler = find_format(type);
    if (!ft.handler) fail("File type '%s' of %s file is not known!", type, ft.path);
    ft.handler->begin_read(ft);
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
