// w64.cpp - Sony Wave64: the RIFF WAVE layout with 64-bit sizes.
//
// A Wave64 file is RIFF WAVE in a wider container: every chunk begins with
// a 16-byte GUID instead of a four-character code (the GUIDs of "riff",
// "wave", "fmt ", "fact" and "data" begin with those four characters) and
// a 64-bit little-endian size that counts the chunk's own 24 header bytes
// as well as its body; chunks start on multiples of 8, the pad after a
// body not counted.  The file begins with the "riff" GUID, the size of the
// whole file, and the "wave" GUID; then chunks.  The "fmt " chunk is WAV's
// (format tag, channels, rate, bytes per second, block alignment, bits, and
// the extension of WAVE_FORMAT_EXTENSIBLE or the ADPCM fields), so every
// coding WAV reads is read here; "fact" holds a 64-bit frame count (a
// 32-bit one is taken too), which trims the padding off ADPCM's last block;
// "data" holds the samples.  Other chunks are skipped.
//
// Reading: a data size of all ones (or one that cannot be, as ffmpeg writes
// 2^63 - 1 to a pipe) reads to the end of the file.  A file that ends before
// its data size gives the samples it holds, with one warning; one that ends
// inside a header it needs is refused as cut short.
//
// Writing: the codings WAV writes, in the classic 16-byte format chunk
// (format tag 1 for PCM of every size, 3 for float) as libsndfile writes
// Wave64, whose reader takes WAVE_FORMAT_EXTENSIBLE float for integers (and
// refuses it at 64 bits); float also gets a "fact" chunk with the frame
// count.  The data chunk is
// the last, so it gets no pad: libsndfile reads a pad at the end of the
// file as samples, and ffmpeg, which pads, counts the pad in the data size
// (its file of 957 bytes of 8-bit data says 960, and every reader gives
// 960).  The header goes out first and is rewritten at the
// end; to a pipe the file and data sizes are written as all ones
// ("unknown") from the start.
#include <cstring>

#include "formats/formats.h"
#include "formats/riff.h"
#include "sampleio/header.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"w64", nullptr};

using guid = unsigned char[16];
// The GUIDs, stored as GUIDs are: the first three groups little-endian.
constexpr guid GUID_RIFF = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr guid GUID_WAVE = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr guid GUID_FMT = {'f',  'm',  't',  ' ',  0xF3, 0xAC, 0xD3, 0x11,
                           0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr guid GUID_FACT = {'f',  'a',  'c',  't',  0xF3, 0xAC, 0xD3, 0x11,
                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr guid GUID_DATA = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

constexpr riff_names W64_NAMES{"Wave64", "w64"};
constexpr const char* CUT_HEADER = "Sorry, unexpected end of file in the Wave64 header";
constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;
constexpr uint64_t HEADER = 24; // a chunk's GUID and size

// Skips chunks until the one of GUID `want` and returns its header, the
// stream at its body.  The skips read what they pass, so a hostile size
// costs no more than the file holds.  A file that ends between chunks or
// in a skipped one lacks the chunk (`missing`); one that ends inside a
// chunk header is cut short.  A "fact" chunk on the way gives its count.
wide_chunk_header find_chunk(audiostream& ft, const guid& want, const char* missing,
                             uint64_t& fact_frames) {
    for (;;) {
        const wide_chunk_header ch = read_chunk_header(ft, W64_CHUNKS);
        if (ch.cut) fail("%s", CUT_HEADER);
        if (ch.ended) fail("%s", missing);
        if (ch.bad) fail("Sorry, a chunk of this Wave64 file states a size below its own header");
        if (ch.is(want, sizeof want)) return ch;
        uint64_t skip = ch.span();
        if (ch.is(GUID_FACT, sizeof GUID_FACT) && ch.size >= 4) {
            unsigned char f[8];
            const size_t n = ch.size >= 8 ? 8 : 4;
            if (ft.stream->read(f, n) != n) fail("%s", missing);
            fact_frames = n == 8 ? le64_at(f) : le32_at(f);
            skip -= n;
        }
        if (skip_bytes(ft, skip) < skip) fail("%s", missing);
    }
}

void w64_begin_read(audiostream& ft) {
    riff_byte_order(ft);
    // The "riff" GUID, the file's size (not trusted) and the "wave" GUID.
    unsigned char head[40];
    const size_t got = ft.stream->read(head, sizeof head);
    if (got < 16 || std::memcmp(head, GUID_RIFF, 16) != 0) fail("Sorry, not a Wave64 file");
    if (got < sizeof head) fail("%s", CUT_HEADER);
    if (std::memcmp(head + 24, GUID_WAVE, 16) != 0) fail("Sorry, not a Wave64 file");

    uint64_t fact_frames = RIFF_NO_COUNT;
    const wide_chunk_header fmt = find_chunk(ft, GUID_FMT, "Sorry, missing fmt spec", fact_frames);
    if (fmt.size < 16)
        fail("Sorry, this Wave64 file's format chunk holds %llu bytes of the 16 it needs",
             static_cast<unsigned long long>(fmt.size));
    // The format chunk is WAV's; a body past what a 32-bit length can say
    // is read as far as WAV would, and the rest skipped.
    const uint64_t kept = fmt.size > INT32_MAX ? INT32_MAX : fmt.size;
    bool odd = false;
    const riff_format format = read_format_chunk(
        ft, static_cast<int32_t>(kept),
        static_cast<uint32_t>(fmt.size > UINT32_MAX ? UINT32_MAX : fmt.size), W64_NAMES, odd);
    const uint64_t rest = fmt.size - kept + fmt.pad;
    if (skip_bytes(ft, rest) < rest) fail("Sorry, missing data portion");

    const wide_chunk_header data =
        find_chunk(ft, GUID_DATA, "Sorry, missing data portion", fact_frames);
    // All ones, or a size no file can reach: a writer that could not come
    // back (a pipe) left it.
    const bool unknown = data.size >= static_cast<uint64_t>(INT64_MAX) - HEADER;
    riff_begin_data(ft, format, unknown ? RIFF_NO_COUNT : data.size, fact_frames, W64_NAMES);
}

// The header for `samples` samples of the settled codes; with `unknown`
// the file and data sizes (and a float file's frame count) are all ones.
header_builder w64_header(const audiostream& ft, uint64_t samples, bool unknown) {
    const uint64_t data = samples * sample_bytes(ft.size);
    const bool is_float = riff_is_float(ft);
    header_builder fields;
    const uint32_t fmtlen = riff_format_fields(fields, ft, true);
    const uint64_t head = 40 + (HEADER + fmtlen) + (is_float ? HEADER + 8 : 0) + HEADER;
    const uint64_t frames = ft.channels > 0 ? samples / static_cast<uint64_t>(ft.channels) : 0;

    header_builder h;
    h.bytes(GUID_RIFF, 16);
    h.le64(unknown ? UNKNOWN_SIZE : head + data);
    h.bytes(GUID_WAVE, 16).bytes(GUID_FMT, 16);
    h.le64(HEADER + fmtlen);
    h.bytes(fields.data().data(), fields.size());
    if (is_float) {
        h.bytes(GUID_FACT, 16);
        h.le64(HEADER + 8);
        h.le64(unknown ? UNKNOWN_SIZE : frames);
    }
    h.bytes(GUID_DATA, 16);
    h.le64(unknown ? UNKNOWN_SIZE : HEADER + data);
    return h;
}

void w64_begin_write(audiostream& ft) {
    riff_byte_order(ft);
    riff_settle_codes(ft);
    riff_begin_writer(ft);
    w64_header(ft, 0, !ft.canseek).write(ft);
}

void w64_end_write(audiostream& ft) {
    const uint64_t samples = riff_end_frames(ft, W64_NAMES);
    rewrite_header(ft, w64_header(ft, samples, false),
                   "Sorry, can't rewind output file to rewrite .w64 header.");
}

// The "riff" GUID at the start and the "wave" GUID behind the file size.
int w64_probe(std::span<const unsigned char> head) {
    const std::string_view riff(reinterpret_cast<const char*>(GUID_RIFF), 16);
    const std::string_view wave(reinterpret_cast<const char*>(GUID_WAVE), 16);
    return magic_at(head, 0, riff) && magic_at(head, 24, wave) ? PROBE_LATE_MAGIC : 0;
}

} // namespace

const formatdef w64_format = {
    .aliases = names,
    .description = "Sony Wave64 (64-bit RIFF WAVE): the codings of WAV",
    .begin_read = w64_begin_read,
    .read = riff_read,
    .end_read = no_op,
    .begin_write = w64_begin_write,
    .write = riff_write,
    .end_write = w64_end_write,
    .probe = w64_probe,
};
