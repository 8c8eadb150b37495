// riff.h - what the RIFF family shares: WAV (RIFF WAVE, RF64, BW64) and
// Wave64 describe their samples with the same "fmt " chunk and hold them
// in the same codings, in chunks of different layouts.  Here: the format
// chunk's reader (format tag, WAVE_FORMAT_EXTENSIBLE's sub-format, the
// sizes of PCM, float, A-law and u-law, the IMA and Microsoft ADPCM set-up
// with its coefficient sets and the rules of the fact count), the reader of
// the data chunk's samples and blocks, and the writer's side: the codes a
// header can state, the format chunk's fields and the whole-frame writes.
// Each family member walks its own chunks and builds its own header.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/ms_adpcm.h"
#include "core/contract.h"
#include "sampleio/header.h"

constexpr uint64_t RIFF_NO_COUNT = UINT64_MAX;

// How a family member names itself in messages: `kind` in "Sorry, this
// WAV file ..." and in "unexpected end of file in the WAV header", `ext` in
// the -V report of a premature end ("Premature EOF on .wav input file").
struct riff_names {
    const char* kind;
    const char* ext;
};

// The format chunk as read: the encoding (a sub-format resolved to its
// tag), the fields up to the bits per sample and what follows as far as it
// was kept, and the size and style codes of the raw codings.
struct riff_format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    bool extensible = false;
    std::vector<unsigned char> fields;
    int16_t size = SIZE_16BIT;
    int16_t style = STYLE_SIGNED;
    bool adpcm() const;
};

// Reads a format chunk whose header said `len` bytes (`raw_size`: the
// size as the header states it, named in a refusal), the stream at its
// body, and judges it: refuses what cannot be read with the encoding's
// name, and a file that ends inside a field it needs as cut short.  All of
// the body is read; `odd` says whether a pad byte may follow (len odd and
// above the basic 16 bytes).
riff_format read_format_chunk(audiostream& ft, int32_t len, uint32_t raw_size,
                              const riff_names& names, bool& odd);

// Sets up the record and the reader's state for the data chunk: its length
// in bytes (RIFF_NO_COUNT: to the end of the file) and the fact chunk's
// frame count (RIFF_NO_COUNT: none).
void riff_begin_data(audiostream& ft, const riff_format& fmt, uint64_t data_bytes,
                     uint64_t fact_frames, const riff_names& names);
// The read operation of the family's rows.
int32_t riff_read(audiostream& ft, sample* buf, int32_t len);

// Sample words are little-endian: on a big-endian host the native-order
// transfers must swap them.
void riff_byte_order(audiostream& ft);
// Fixes the codes a header can state: 8-bit PCM unsigned, wider PCM
// signed, float as float; any other size as 32-bit signed PCM.
void riff_settle_codes(audiostream& ft);
// The format chunk's body for the settled codes: 16 bytes of format tag 1
// for 8- and 16-bit PCM, 40 of WAVE_FORMAT_EXTENSIBLE for more bits and
// float; with `classic`, 16 bytes of format tag 1 (PCM) or 3 (float) for
// every size.  Returns its length.
uint32_t riff_format_fields(header_builder& h, const audiostream& ft, bool classic = false);
bool riff_is_float(const audiostream& ft);

// The writer's state and its write operation: whole frames only, a frame
// that a block leaves incomplete held back until the rest of it comes.
struct riff_writer {
    uint64_t samples = 0;
    std::vector<unsigned char> tag_chunks; // whole chunks the header carries
    std::vector<sample> part;
    size_t part_len = 0;
};
riff_writer& riff_begin_writer(audiostream& ft);
void riff_write(audiostream& ft, const sample* buf, int32_t len);
// At the end: warns of the samples of an incomplete last frame (dropped)
// and returns the samples written.
uint64_t riff_end_frames(audiostream& ft, const riff_names& names);
