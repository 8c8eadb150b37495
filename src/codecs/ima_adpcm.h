// ima_adpcm.h - IMA ADPCM decoders (the IMA's recommended practice for
// 4-bit ADPCM), in the two block layouts files use.
//
// Each 4-bit code moves a predictor by a difference taken from a table of
// 89 step sizes, and moves the index into that table by -1 ... +8.  A block
// starts every channel afresh (or, for Apple's packets, almost afresh) from
// a header, so blocks decode one at a time.
//
// WAV (format tag 0x11): a block of block_align bytes holds, per channel, a
// 4-byte header (16-bit little-endian predictor, which is also the block's
// first sample; step index; a reserved byte), then groups of 4 bytes per
// channel in channel order, each group 8 samples of its channel, the low
// nibble of each byte first.
//
// Apple (AIFF-C `ima4`): a block is one 34-byte packet per channel in
// channel order: a 16-bit big-endian header whose top 9 bits are the top 9
// bits of the predictor and whose low 7 bits are the step index, then 32
// bytes of 64 codes, the low nibble of each byte first.
//
// Samples come out interleaved, as 16-bit values.  Failures are returned as
// negative counts (codecs/adpcm.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/adpcm.h"

// How a code's difference is formed from the step size.  `shifts` is the
// recommended practice (step/8, plus step, step/2, step/4 for the three
// magnitude bits, each shifted on its own), which libsndfile and Windows
// decode with; `product` forms (2 * magnitude + 1) * step / 8 in one go, as
// ffmpeg's WAV encoder and decoder do, which differs by a rounding now and
// then.
enum class ima_rounding { shifts, product };

// Frames in a WAV block of `block_align` bytes: the header's sample plus 8
// per whole group of 4 bytes per channel (bytes after the last whole group
// are not used).  0 when the block cannot hold the headers or channels < 1.
size_t ima_wav_frames_per_block(size_t block_align, int channels);

// Decodes one WAV block of block.size() bytes (a full block, or the shorter
// last block of a file) into out, ima_wav_frames_per_block(block.size(),
// channels) frames.  A header's step index above 88 fails the block, as in
// ffmpeg (libsndfile would clamp it to 88 and decode noise); the reserved
// header byte is not looked at.
int ima_wav_decode_block(std::span<const uint8_t> block, int channels, std::span<int16_t> out,
                         ima_rounding rounding = ima_rounding::shifts);

constexpr size_t IMA4_PACKET_BYTES = 34;
constexpr int IMA4_PACKET_FRAMES = 64;

// What an Apple packet carries over from the previous one, per channel.
// Value-initialised before the first packet.
struct ima_channel_state {
    int32_t predictor;
    int32_t step_index;
};

// Whether a packet continues from the previous one.  The encoders (ffmpeg's,
// libsndfile's) carry their full predictor from packet to packet and store
// only its top 9 bits in the header, so `continuing` keeps the previous
// packet's predictor when the header's step index equals the previous final
// one and its predictor is within 127 of the previous final one, as ffmpeg
// decodes; otherwise the header is taken.  `from_header` always takes the
// header, as libsndfile and libaudiofile decode.
enum class ima4_start { continuing, from_header };

// Decodes one Apple block (IMA4_PACKET_BYTES * state.size() bytes, one
// packet per channel, state.size() channels) into out, IMA4_PACKET_FRAMES
// frames, and updates the state.  A header's step index above 88 fails the
// block (ffmpeg; libsndfile clamps it), before anything is stored or the
// state changes.
int ima4_decode_block(std::span<const uint8_t> block, std::span<ima_channel_state> state,
                      std::span<int16_t> out, ima4_start start = ima4_start::continuing);
