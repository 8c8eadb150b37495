// auto.cpp - recognising the input's format from its first 132 bytes.
//
// The probe reads 132 bytes, moves back to the start and looks for the
// magic words of the header formats; the first match hands the input over
// to that format, which then reads the header itself.  Nothing recognised:
// the file is taken as headerless unsigned bytes at 11000 samples per
// second, and the user is told so.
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

// The detection table, in order; nullptr when nothing matches.
const char* detect(const unsigned char* probe) {
    // Sun/NeXT ".snd", its byte-reversed form, and DEC's "\0ds.".
    if (at(probe, 0, ".snd") || at(probe, 0, "dns.") || (probe[0] == 0 && at(probe, 1, "ds.")))
        return "au";
    if (at(probe, 0, "FORM")) {
        if (at(probe, 8, "AIFF")) return "aiff";
        if (at(probe, 8, "8SVX")) return "8svx";
        // Another IFF form: none of the tests below applies to it.
        return nullptr;
    }
    if (at(probe, 0, "RIFF") && at(probe, 8, "WAVE")) return "wav";
    if (at(probe, 0, "Creative Voice File")) return "voc";
    if (at(probe, 65, "FSSD") && at(probe, 128, "HCOM")) return "hcom";
    if (at(probe, 0, "SOUND")) return "sndt";
    // The short snd header: a zero word, then a plausible rate.
    if (probe[0] == 0 && probe[1] == 0) {
        int16_t rate = static_cast<int16_t>(probe[2] | (probe[3] << 8));
        if (rate >= 4000 && rate <= 25000) return "sndr";
    }
    return nullptr;
}

void auto_begin_read(audiostream& ft) {
    unsigned char probe[PROBE_LEN];
    if (ft.stream->read(probe, PROBE_LEN) < PROBE_LEN) fail("Type AUTO detects short file");
    // Back to the start, so the detected format reads its own header.  On
    // a pipe this lands in the bytes the stream kept; should it fail all
    // the same, the input cannot be probed.
    if (ft.stream->seek(-static_cast<int64_t>(PROBE_LEN), SEEK_CUR) != 0)
        fail("Type AUTO input must be a file, not a pipe");

    const char* type = detect(probe);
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
    resolve_type(ft);
    ft.handler->begin_read(ft);
}

void auto_begin_write(audiostream&) {
    fail("Type AUTO can only be used for input!");
}

} // namespace

const formatdef auto_format = {
    .aliases = names,
    .begin_read = auto_begin_read,
    .read = no_op,
    .end_read = no_op,
    .begin_write = auto_begin_write,
    .write = no_op,
    .end_write = no_op,
};
