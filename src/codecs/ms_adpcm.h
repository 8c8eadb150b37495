// ms_adpcm.h - Microsoft ADPCM decoder (WAV format tag 2).
//
// Each sample is predicted from the two before it with a pair of
// coefficients (in units of 1/256) chosen per block and channel from the
// sets the fmt chunk lists; a signed 4-bit code times an adaptive delta
// corrects the prediction, and the code scales the delta for the next one.
//
// A block of block_align bytes holds, field by field with one entry per
// channel in channel order: the predictor index (one byte), the initial
// delta, the second sample and the first sample (16-bit little-endian
// each).  The two samples are the block's first two frames, the older
// first.  Codes follow, two per byte, the high nibble first, channel after
// channel in frame order (for stereo: high nibble left, low nibble right).
//
// Samples come out interleaved, as 16-bit values.  Failures are returned as
// negative counts (codecs/adpcm.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/adpcm.h"

struct ms_coefficient_pair {
    int16_t first;  // for the previous sample
    int16_t second; // for the one before it
};

// The seven sets every file lists first, and the only ones many decoders
// know; for a fmt chunk that lists none.
extern const ms_coefficient_pair ms_adpcm_standard_coefficients[7];

// How the prediction, a sum in units of 1/256, is brought to a sample:
// `toward_zero` divides as Microsoft's description writes it (and ffmpeg
// computes it); `floor` shifts right by 8, as libsndfile computes it.  They
// differ by one when the sum is negative and not a multiple of 256.
enum class ms_rounding { toward_zero, floor };

// Frames in a block of `block_align` bytes: the two header frames plus one
// per whole frame of codes.  0 when the block cannot hold the headers or
// channels < 1.
size_t ms_adpcm_frames_per_block(size_t block_align, int channels);

// Decodes one block of block.size() bytes (a full block, or the shorter
// last block of a file) into out, ms_adpcm_frames_per_block(block.size(),
// channels) frames.  A predictor index past the end of `coefficients` fails
// the block.  The delta is held to at least 16, as the format has it, and to
// at most INT_MAX / 768 (as ffmpeg does), which no encoder reaches.
int ms_adpcm_decode_block(std::span<const uint8_t> block, int channels,
                          std::span<const ms_coefficient_pair> coefficients, std::span<int16_t> out,
                          ms_rounding rounding = ms_rounding::toward_zero);
