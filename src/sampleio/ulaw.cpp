// ulaw.cpp - G.711 u-law on 16-bit linear values (the 14-bit G.711
// magnitudes scaled by 4): bias 132, largest magnitude encoded 32635.
#include <array>

#include "sampleio/sampleio.h"

namespace {

constexpr int ULAW_BIAS = 132;
constexpr int ULAW_CLIP = 32635;

// Segment number of (biased magnitude >> 7): the position of its highest
// set bit, 0 for 0 and 1.
constexpr std::array<uint8_t, 256> make_segment_of() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        int e = 0;
        for (int v = i; v > 1; v >>= 1) e++;
        t[i] = static_cast<uint8_t>(e);
    }
    return t;
}
constexpr auto segment_of = make_segment_of();

constexpr int segment_base[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};

constexpr std::array<int16_t, 256> make_ulaw_values() {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        int u = ~c & 0xFF;
        int e = (u >> 4) & 7;
        int mant = u & 0x0F;
        int v = segment_base[e] + (mant << (e + 3));
        t[c] = static_cast<int16_t>((u & 0x80) ? -v : v);
    }
    return t;
}
} // namespace

constinit const std::array<int16_t, 256> ulaw_values = make_ulaw_values();

uint8_t ulaw_encode(int16_t x) {
    int sign = x < 0 ? 0x80 : 0;
    int m = x < 0 ? -static_cast<int>(x) : x; // -32768 becomes 32768 in int
    if (m > ULAW_CLIP) m = ULAW_CLIP;
    m += ULAW_BIAS;
    int e = segment_of[(m >> 7) & 0xFF];
    int mant = (m >> (e + 3)) & 0x0F;
    uint8_t code = static_cast<uint8_t>(~(sign | (e << 4) | mant));
    return code == 0 ? 0x02 : code; // the all-zero code is never produced
}
