// headers.h - the headers of the writers whose fields state counts in 32
// bits, as functions of the count.  Each writer builds its header with its
// own function, at the start (provisional counts) and at the end (the real
// ones); a count beyond a field is held at the field's largest value or
// given as "unknown", and `saturated` says so.  Declared here so that the
// tests can drive the exact boundaries without writing 4 GiB.
#pragma once

#include <cstdint>
#include <span>

#include "core/contract.h"
#include "sampleio/header.h"

struct count_header {
    header_builder bytes;
    bool saturated = false; // a count did not fit its field
};

// WAV: the header (44 bytes for 8/16-bit PCM, 68 for wider PCM, 80 for
// float) for `samples` samples (all channels) of the stream's
// settled size, rate and channels.  `tag_chunks` (whole chunks, padded)
// go between the format chunks and "data", counted in the RIFF length.
count_header wav_header(const audiostream& ft, uint64_t samples, bool unknown = false,
                        std::span<const unsigned char> tag_chunks = {});
// AIFF (54 bytes) or AIFF-C (86 bytes for NONE) for `frames` frames:
// signed 8 to 32 bits, and for AIFF-C also fl32/fl64 (floats) and 8-bit
// ulaw/alaw.  Fails with "unsupported output style/size for AIFF header"
// otherwise.  AIFF_PIPE_FRAMES gives the header of a stream of unknown
// length (no frames in COMM, the FORM and SSND sizes at 0xFFFFFFFF).
// `tag_chunks` (whole chunks, padded) go between COMM and SSND, counted in
// the FORM size.
constexpr uint64_t AIFF_PIPE_FRAMES = UINT64_MAX;
count_header aiff_header(const audiostream& ft, uint64_t frames, bool aifc,
                         std::span<const unsigned char> tag_chunks = {});
// 8SVX: the 100 bytes for `bytes` sample bytes, all channels together.
count_header svx_header(const audiostream& ft, uint64_t bytes);
// SampleVision: the 4-byte sample count at offset 112.
count_header smp_count(uint64_t samples);
