// alaw.cpp - G.711 A-law on 16-bit linear values.
//
// A code is sign (bit 7, set for positive values), segment (bits 6-4) and
// step within the segment (bits 3-0), sent with its even bits inverted
// (XOR 0x55).  On the 12-bit magnitude m (the value's top 12 bits, a
// negative value's ones' complement), segment 0 holds m = 0 ... 15 in steps
// of 1, segment s >= 1 holds 16 << (s - 1) up to 32 << (s - 1) in steps of
// 1 << (s - 1), so segments 0 and 1 have the same step.  A code stands for
// the middle of its interval.
#include "sampleio/alaw.h"

namespace {

constexpr uint8_t POSITIVE = 0xD5; // sign bit set, even bits inverted
constexpr uint8_t NEGATIVE = 0x55;

constexpr std::array<int16_t, 256> make_alaw_values() {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        const int a = c ^ NEGATIVE;
        const int s = (a >> 4) & 7;
        const int k = a & 0x0F;
        // The middle of the interval, in 16-bit units: 16 * (k + 1/2) in
        // segment 0, 16 * (16 + k + 1/2) << (s - 1) above.
        const int v = s == 0 ? (k << 4) + 8 : ((k << 4) + 0x108) << (s - 1);
        t[c] = static_cast<int16_t>((a & 0x80) ? v : -v);
    }
    return t;
}

} // namespace

constinit const std::array<int16_t, 256> alaw_values = make_alaw_values();

namespace {

// The encoder proper.  Writing goes through the table below instead.
constexpr uint8_t encode(int16_t x) {
    const int m = (x < 0 ? ~x : x) >> 4; // 0 ... 2047
    int segment = 0;
    while (segment < 7 && m >= (16 << segment)) segment++;
    const int step = segment == 0 ? m : (m >> (segment - 1)) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | step) ^ (x < 0 ? NEGATIVE : POSITIVE));
}

// The code of every 16-bit value, indexed by the value's bit pattern, built
// by the compiler as the u-law table is.  It walks the codes in order of
// magnitude: code (segment s, step k) covers the 16-bit magnitudes from
// 16 * (s == 0 ? k : (16 + k) << (s - 1)) on, 16 << max(s - 1, 0) of them;
// the magnitude m stands for the value m and, negated, for the value ~m.
constexpr std::array<uint8_t, 65536> make_alaw_codes() {
    std::array<uint8_t, 65536> t{};
    int m = 0;
    for (int s = 0; s < 8; s++)
        for (int k = 0; k < 16; k++) {
            const int end = m + (16 << (s == 0 ? 0 : s - 1));
            const uint8_t code = static_cast<uint8_t>((s << 4) | k);
            for (; m < end; m++) {
                t[m] = code ^ POSITIVE;
                t[0xFFFF - m] = code ^ NEGATIVE;
            }
        }
    return t;
}
static_assert(encode(0) == 0xD5 && encode(15) == 0xD5 && encode(16) == 0xD4 && encode(-1) == 0x55 &&
              encode(-16) == 0x55 && encode(-17) == 0x54 && encode(32767) == 0xAA &&
              encode(-32768) == 0x2A && encode(16383) == 0xBA && encode(16384) == 0xA5);

} // namespace

constinit const std::array<uint8_t, 65536> alaw_code_of = make_alaw_codes();

uint8_t alaw_encode(int16_t x) {
    return alaw_code_of[static_cast<uint16_t>(x)];
}
