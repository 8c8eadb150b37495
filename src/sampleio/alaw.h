// alaw.h - A-law (ITU-T G.711) on 16-bit linear values: the 13-bit G.711
// values scaled by 8, so that decoded values run from -32256 to 32256.
#pragma once

#include <array>
#include <cstdint>

// The code of a value, the codes of all values (indexed by the value's
// 16-bit pattern) and the value of each code.
//
// A value is quantized by its top 12 bits as the ITU's reference encoder
// does: a negative value through its ones' complement, so that x and -1 - x
// get codes that differ only in the sign bit.  (ffmpeg's encoder instead
// picks the code whose value is nearest, which differs at the segment
// boundaries; libsndfile's mirrors x and -x, which differs at negative
// decision values.)
uint8_t alaw_encode(int16_t x);
extern const std::array<uint8_t, 65536> alaw_code_of;
inline const uint8_t* alaw_codes() {
    return alaw_code_of.data();
}
extern const std::array<int16_t, 256> alaw_values;
