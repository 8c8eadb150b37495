// ms_adpcm.cpp - the Microsoft ADPCM decoder.
#include "codecs/ms_adpcm.h"

#include <algorithm>
#include <climits>

// Pairs in units of 1/256, picked by each channel's predictor byte in the block header.
const ms_coefficient_pair ms_adpcm_standard_coefficients[7] = {
    {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

namespace {

// The factor (in units of 1/256) by which each code scales the delta.
constexpr int adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                768, 614, 512, 409, 307, 230, 230, 230};
constexpr int MIN_DELTA = 16;
// The largest adaptation factor is 768, so adaptation[code] * delta stays within int.
constexpr int MAX_DELTA = INT_MAX / 768;

int16_t le16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

struct channel {
    int sample1; // the previous sample
    int sample2; // the one before it
    int delta;
    ms_coefficient_pair coef;

    // For example, with sample1 100, sample2 50 and pair {512, -256}, the sum is 38400 and the
    // prediction 150; code 9 gives correction -7, so the value is 150 - 7 * 16 = 38, and the delta
    // becomes 230 * 16 >> 8 = 14, raised to 16.
    template <ms_rounding R> int16_t step(unsigned code) {
        // Coefficients from the file may be any 16-bit values: the sum
        // needs more than 32 bits.
        const int64_t sum = int64_t{sample1} * coef.first + int64_t{sample2} * coef.second;
        // For example, a sum of -300 gives -1 toward zero and -2 by the shift.
        const int64_t prediction = R == ms_rounding::toward_zero ? sum / 256 : sum >> 8;
        // The code read as a signed 4-bit number, -8 ... 7.
        const int correction = static_cast<int>(code & 7) - static_cast<int>(code & 8);
        const int64_t value = prediction + int64_t{correction} * delta;
        sample2 = sample1;
        sample1 = static_cast<int>(std::clamp<int64_t>(value, -32768, 32767));
        // The whole code, sign included, indexes the table.
        delta = std::clamp((adaptation[code] * delta) >> 8, MIN_DELTA, MAX_DELTA);
        return static_cast<int16_t>(sample1);
    }
};

// The codes of one channel: every channels-th nibble from `first` on, the
// high nibble of a byte before its low one.
template <ms_rounding R>
void decode_channel(const uint8_t* codes, size_t first, size_t frames, size_t channels, channel& ch,
                    int16_t* out) {
    // i is the nibble index: frame f of channel c is nibble f * channels + c.
    for (size_t f = 0, i = first; f < frames; f++, i += channels) {
        const unsigned byte = codes[i / 2];
        *out = ch.step<R>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
        out += channels;
    }
}

} // namespace

size_t ms_adpcm_frames_per_block(size_t block_align, int channels) {
    if (channels < 1) return 0;
    const size_t header = 7 * static_cast<size_t>(channels);
    if (block_align < header) return 0;
    // Every nibble after the headers is one code, split among the channels. For example, mono with
    // 256 bytes gives 2 + 249 * 2 = 500 frames.
    return 2 + 2 * (block_align - header) / static_cast<size_t>(channels);
}

int ms_adpcm_decode_block(std::span<const uint8_t> block, int channels,
                          std::span<const ms_coefficient_pair> coefficients, std::span<int16_t> out,
                          ms_rounding rounding) {
    if (channels < 1) return ADPCM_BAD_CHANNELS;
    const size_t frames = ms_adpcm_frames_per_block(block.size(), channels);
    if (frames == 0) return ADPCM_SHORT_BLOCK;
    const size_t n = static_cast<size_t>(channels);
    if (out.size() / n < frames) return ADPCM_SHORT_OUTPUT;
    // Every channel's index byte is checked before any output is written.
    for (size_t c = 0; c < n; c++)
        if (block[c] >= coefficients.size()) return ADPCM_BAD_PREDICTOR;

    const uint8_t* codes = block.data() + 7 * n;
    for (size_t c = 0; c < n; c++) {
        // The field at 3n + 2c becomes sample1, the newer sample, and the one at 5n + 2c becomes
        // sample2; the delta is at n + 2c.
        channel ch{le16(block.data() + 3 * n + 2 * c), le16(block.data() + 5 * n + 2 * c),
                   le16(block.data() + n + 2 * c), coefficients[block[c]]};
        // The older header sample is frame 0 and the newer one is frame 1; codes start at frame 2.
        out[c] = static_cast<int16_t>(ch.sample2);
        out[n + c] = static_cast<int16_t>(ch.sample1);
        int16_t* rest = out.data() + 2 * n + c;
        if (rounding == ms_rounding::toward_zero)
            decode_channel<ms_rounding::toward_zero>(codes, c, frames - 2, n, ch, rest);
        else
            decode_channel<ms_rounding::floor>(codes, c, frames - 2, n, ch, rest);
    }
    return static_cast<int>(frames);
}
