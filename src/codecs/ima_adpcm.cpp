// ima_adpcm.cpp - the IMA ADPCM decoders: the step tables and one decoding
// step, under the WAV and the Apple block layouts.
#include "codecs/ima_adpcm.h"

#include <algorithm>

namespace {

constexpr int16_t step_sizes[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int MAX_STEP_INDEX = 88;

// The change of the step index for each magnitude (the sign bit does not
// count).
constexpr int8_t index_change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One channel while it decodes: predictor and step index, both always in
// range (the predictor in 16 bits, the index in 0 ... 88).
struct channel {
    int predictor;
    int index;

    // Decodes one 4-bit code: bit 3 is the sign and bits 0 to 2 the magnitude. For example, at
    // index 0 (size 7) code 5 gives diff 0 + 7 + 1 = 8 by shifts but (11 * 7) >> 3 = 9 by product,
    // and the index moves to 4.
    template <ima_rounding R> int16_t step(unsigned code) {
        const int size = step_sizes[index];
        int diff;
        // Each term is truncated on its own, which is why this path can round lower than the
        // product below.
        if constexpr (R == ima_rounding::shifts) {
            diff = size >> 3;
            if (code & 4) diff += size;
            if (code & 2) diff += size >> 1;
            if (code & 1) diff += size >> 2;
        } else {
            diff = ((2 * static_cast<int>(code & 7) + 1) * size) >> 3;
        }
        // The clamp keeps the predictor in 16 bits, so the cast on return never wraps and the next
        // code starts from a valid value.
        predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        // Holding the index in 0 ... 88 keeps the next step_sizes lookup inside the table.
        index = std::clamp(index + index_change[code & 7], 0, MAX_STEP_INDEX);
        return static_cast<int16_t>(predictor);
    }
};

// The samples of one channel of a WAV block: its groups of 4 bytes, 8
// codes each, every channel's group in turn.
template <ima_rounding R>
void wav_channel(const uint8_t* groups, size_t group_count, int channels, channel& ch,
                 int16_t* out) {
    // Both the groups and the output are interleaved by channel, so each advances by the channel
    // count.
    const size_t stride = static_cast<size_t>(channels);
    for (size_t g = 0; g < group_count; g++) {
        // Group g of this channel lies g rounds of 4 * channels bytes after the channel's first
        // group.
        const uint8_t* bytes = groups + g * 4 * stride;
        for (int k = 0; k < 4; k++) {
            *out = ch.step<R>(bytes[k] & 0x0F);
            out += stride;
            *out = ch.step<R>(bytes[k] >> 4);
            out += stride;
        }
    }
}

} // namespace

// For example, mono with block_align 256: header 4, 252 / 4 = 63 groups, 1 + 8 * 63 = 505 frames;
// stereo with 512: header 8, 504 / 8 = 63, again 505.
size_t ima_wav_frames_per_block(size_t block_align, int channels) {
    if (channels < 1) return 0;
    const size_t header = 4 * static_cast<size_t>(channels);
    if (block_align < header) return 0;
    // Dividing by the header size counts whole rounds of one 4-byte group per channel.
    return 1 + 8 * ((block_align - header) / header);
}

int ima_wav_decode_block(std::span<const uint8_t> block, int channels, std::span<int16_t> out,
                         ima_rounding rounding) {
    if (channels < 1) return ADPCM_BAD_CHANNELS;
    const size_t frames = ima_wav_frames_per_block(block.size(), channels);
    if (frames == 0) return ADPCM_SHORT_BLOCK;
    // Dividing instead of multiplying frames by channels cannot overflow.
    if (out.size() / static_cast<size_t>(channels) < frames) return ADPCM_SHORT_OUTPUT;
    // Byte 2 of each header is its step index; all of them are checked before anything is written,
    // so a failing block leaves out untouched.
    for (int c = 0; c < channels; c++)
        if (block[4 * static_cast<size_t>(c) + 2] > MAX_STEP_INDEX) return ADPCM_BAD_STEP_INDEX;

    // The first frame comes from the header, and every group holds 8 more.
    const size_t group_count = (frames - 1) / 8;
    const uint8_t* groups = block.data() + 4 * static_cast<size_t>(channels);
    for (int c = 0; c < channels; c++) {
        const uint8_t* header = block.data() + 4 * static_cast<size_t>(c);
        channel ch{static_cast<int16_t>(header[0] | header[1] << 8), header[2]};
        int16_t* first = out.data() + c;
        *first = static_cast<int16_t>(ch.predictor);
        if (rounding == ima_rounding::shifts)
            wav_channel<ima_rounding::shifts>(groups + 4 * c, group_count, channels, ch,
                                              first + channels);
        else
            wav_channel<ima_rounding::product>(groups + 4 * c, group_count, channels, ch,
                                               first + channels);
    }
    return static_cast<int>(frames);
}

int ima4_decode_block(std::span<const uint8_t> block, std::span<ima_channel_state> state,
                      std::span<int16_t> out, ima4_start start) {
    const size_t channels = state.size();
    if (channels < 1) return ADPCM_BAD_CHANNELS;
    // Only the first `channels` packets are read; any bytes after them are ignored.
    if (block.size() / IMA4_PACKET_BYTES < channels) return ADPCM_SHORT_BLOCK;
    if (out.size() / channels < IMA4_PACKET_FRAMES) return ADPCM_SHORT_OUTPUT;
    for (size_t c = 0; c < channels; c++)
        if ((block[c * IMA4_PACKET_BYTES + 1] & 0x7F) > MAX_STEP_INDEX) return ADPCM_BAD_STEP_INDEX;

    for (size_t c = 0; c < channels; c++) {
        const uint8_t* packet = block.data() + c * IMA4_PACKET_BYTES;
        // The first byte gives bits 8 to 15 and bit 7 of the second byte gives bit 7; the low 7
        // bits are zero. For example, 0x12 0xC5 gives 4736 with index 69.
        const int predictor = static_cast<int16_t>(packet[0] << 8 | (packet[1] & 0x80));
        const int index = packet[1] & 0x7F;
        ima_channel_state& s = state[c];
        // A state that did not come from this decoder is not trusted.
        const bool in_range = s.predictor >= -32768 && s.predictor <= 32767 && s.step_index >= 0 &&
                              s.step_index <= MAX_STEP_INDEX;
        channel ch{predictor, index};
        // The 127 window covers the 7 low bits the header drops. For example, a previous 4800
        // against a header 4736 with equal index keeps 4800.
        if (start == ima4_start::continuing && in_range && s.step_index == index &&
            s.predictor - predictor <= 0x7F && predictor - s.predictor <= 0x7F)
            ch.predictor = s.predictor;
        int16_t* o = out.data() + c;
        // Bytes 2 ... 33 hold 64 codes, one per frame of IMA4_PACKET_FRAMES.
        for (size_t k = 2; k < IMA4_PACKET_BYTES; k++) {
            *o = ch.step<ima_rounding::shifts>(packet[k] & 0x0F);
            o += channels;
            *o = ch.step<ima_rounding::shifts>(packet[k] >> 4);
            o += channels;
        }
        // The final predictor and index are stored so that the next packet compares its header
        // with them.
        s = {ch.predictor, ch.index};
    }
    return IMA4_PACKET_FRAMES;
}
