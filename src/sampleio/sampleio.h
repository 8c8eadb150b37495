// sampleio.h - word readers in fixed and native byte order, u-law companding,
// and the raw sample reader and writer on which most formats rest.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "core/contract.h"

// The word readers live here: 16-, 24- and 32-bit words in a fixed byte
// order (header fields whose order the format fixes), 32-bit words in the
// host's order (formats whose order is found at run time), and fixed-order
// fields read from bytes already in memory.  Headers are written through
// header_builder (header.h), samples through rawwrite.
//
// The end of the file: the readers do not fail there.  Every byte the file
// does not have counts as 0xFF, in every reader, so a cut field has a
// defined value (all ones where the file stops); a caller that must notice
// the end tests ft.stream->eof() after the fields it read.

// Fixed-order words, one byte at a time through the stream's buffer.
uint16_t read_le16(audiostream& ft);
uint32_t read_le24(audiostream& ft);
uint32_t read_le32(audiostream& ft);
uint32_t read_be32(audiostream& ft);

// A word in the host's order, or reversed when ft.byteswap is set; it moves
// as one block.  Missing bytes count as 0xFF in the file's byte order, as
// above.
uint32_t read_w32(audiostream& ft);

// Fields of bytes already in memory (a header read whole): the word that
// starts at p.  The caller has checked that the bytes are there.
inline uint16_t be16_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint16_t le16_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t be32_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
inline uint32_t le32_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t be64_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (static_cast<uint64_t>(be32_at(b)) << 32) | be32_at(b + 4);
}
inline uint64_t le64_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return le32_at(b) | (static_cast<uint64_t>(le32_at(b + 4)) << 32);
}

constexpr uint16_t swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The bytes one sample of a size code takes in a file: the integer codes
// are their widths, the float codes are not (4 and 8 bytes).
constexpr uint64_t sample_bytes(int16_t size) {
    return size == SIZE_FLOAT32 ? 4 : size == SIZE_FLOAT64 ? 8 : static_cast<uint64_t>(size);
}

// True when the host stores the 16-bit value 1 with its low byte first.
constexpr bool host_little_endian() {
    return std::endian::native == std::endian::little;
}

// u-law (ITU-T G.711) on 16-bit linear values: the code of a value, the
// codes of all values (indexed by the value's 16-bit pattern) and the value
// of each code.
uint8_t ulaw_encode(int16_t x);
extern const std::array<uint8_t, 65536> ulaw_code_of;
inline const uint8_t* ulaw_codes() {
    return ulaw_code_of.data();
}
extern const std::array<int16_t, 256> ulaw_values;

// A floating-point value (full scale -1 to 1) as a sample: x * 2^31 rounded
// to nearest, ties to even, held at the limits; NaN is 0.  A value held (or
// NaN) is counted in `held`, for the driver's one warning.  The scaling is
// exact; adding and taking away 1.5 * 2^52 rounds a double of magnitude
// below 2^51 to an integer in the current (nearest) mode.
inline sample float_to_sample(double x, uint64_t& held) {
    double d = x * 2147483648.0;
    if (d >= -2147483648.5 && d < 2147483647.5) {
        constexpr double magic = 6755399441055744.0;
        return static_cast<sample>((d + magic) - magic);
    }
    held++;
    if (d > 0) return 2147483647;
    if (d < 0) return -2147483647 - 1;
    return 0;
}

// The raw sample transfers, driven by size, style and byteswap.
int32_t rawread(audiostream& ft, sample* buf, int32_t len);
void rawwrite(audiostream& ft, const sample* buf, int32_t len);
