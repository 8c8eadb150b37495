// cdr.cpp - audio-CD track data (as CD-R mastering tools take it).
//
// No header: 16-bit signed little-endian stereo at 44100 Hz, left and right
// alternating.  A track is made of whole sectors of 2352 bytes (588 stereo
// frames), so the writer pads the end with zero values.
#include "sampleio/sampleio.h"
#include "formats/formats.h"

namespace {

constexpr int32_t CDR_RATE = 44100;
constexpr uint64_t SECTOR_VALUES = 2352 / 2;

struct cdrpriv {
    uint64_t written; // sample values passed to write, both channels counted
};

void cdr_fix(audiostream& ft) {
    if (!host_little_endian()) ft.byteswap = 1;
    ft.rate = CDR_RATE;
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
    ft.channels = 2;
}

void cdr_begin_read(audiostream& ft) {
    cdr_fix(ft);
    ft.comment = nullptr;
}

void cdr_begin_write(audiostream& ft) {
    cdr_fix(ft);
    init_priv<cdrpriv>(ft).written = 0;
}

void cdr_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len > 0) priv<cdrpriv>(ft).written += static_cast<uint64_t>(len);
    rawwrite(ft, buf, len);
}

// Pads by sample values, not frames, so an odd count is made whole too.
void cdr_end_write(audiostream& ft) {
    uint64_t r = priv<cdrpriv>(ft).written % SECTOR_VALUES;
    if (r == 0) return;
    static constexpr sample zeros[SECTOR_VALUES] = {};
    rawwrite(ft, zeros, static_cast<int32_t>(SECTOR_VALUES - r));
}

constexpr const char* names[] = {"cdr", nullptr};

} // namespace

const formatdef cdr_format = {
    .aliases = names,
    .description = "CD-R audio track, 16-bit signed stereo at 44100 Hz",
    .begin_read = cdr_begin_read,
    .read = rawread,
    .end_read = no_op,
    .begin_write = cdr_begin_write,
    .write = cdr_write,
    .end_write = cdr_end_write,
};
