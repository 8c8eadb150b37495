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

namespace {

// The encoder proper.  Writing goes through the table below instead.
constexpr uint8_t encode(int16_t x) {
    int sign = x < 0 ? 0x80 : 0;
    int m = x < 0 ? -static_cast<int>(x) : x; // -32768 becomes 32768 in int
    if (m > ULAW_CLIP) m = ULAW_CLIP;
    m += ULAW_BIAS;
    int e = segment_of[(m >> 7) & 0xFF];
    int mant = (m >> (e + 3)) & 0x0F;
    uint8_t code = static_cast<uint8_t>(~(sign | (e << 4) | mant));
    return code == 0 ? 0x02 : code; // the all-zero code is never produced
}

// The code of every 16-bit value, indexed by the value's bit pattern, so
// that writing u-law costs one look-up per sample.  Built by the compiler,
// so that a u-law run does not spend its start computing 64 KiB.  It walks
// the codes in order of magnitude instead of calling encode() per value,
// which would exceed what a compiler evaluates at compile time: segment e
// with mantissa k holds the biased magnitudes from (128 << e) + (k << (e + 3))
// on, for 1 << (e + 3) of them; magnitudes above the clip level share the
// code of the top step.  A negative value has the code of its magnitude with
// the sign bit clear, and never the all-zero code.
constexpr std::array<uint8_t, 65536> make_ulaw_codes() {
    std::array<uint8_t, 65536> t{};
    uint8_t* code = t.data();
    int m = 0; // magnitude
    for (int e = 0; e < 8; e++)
        for (int k = 0; k < 16; k++) {
            const int end =
                e == 7 && k == 15 ? 32769 : (128 << e) + ((k + 1) << (e + 3)) - ULAW_BIAS;
            const uint8_t pos = static_cast<uint8_t>(~((e << 4) | k));
            const uint8_t neg = (pos & 0x7F) == 0 ? 0x02 : pos & 0x7F;
            for (; m < end; m++) {
                if (m < 32768) code[m] = pos;
                if (m > 0) code[65536 - m] = neg;
            }
        }
    return t;
}
static_assert(encode(0) == 0xFF && encode(-1) == 0x7F && encode(32767) == 0x80 &&
              encode(-32768) == 0x02);

} // namespace

constinit const std::array<uint8_t, 65536> ulaw_code_of = make_ulaw_codes();

uint8_t ulaw_encode(int16_t x) {
    return ulaw_code_of[static_cast<uint16_t>(x)];
}
