// sampleio.h - word I/O in fixed and native byte order, u-law companding,
// and the raw sample reader and writer on which most formats rest.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "core/contract.h"

// Fixed-order words, one byte at a time through the stream's buffer.  The
// readers do not detect the end of the file (a missing byte counts as
// 0xFF); callers test ft.stream->eof() afterwards.  The writers fail with
// the disk-space message when the stream reports an error.
uint16_t read_le16(audiostream& ft);
uint16_t read_be16(audiostream& ft);
uint32_t read_le32(audiostream& ft);
uint32_t read_be32(audiostream& ft);
void write_le16(audiostream& ft, uint16_t v);
void write_be16(audiostream& ft, uint16_t v);
void write_le32(audiostream& ft, uint32_t v);
void write_be32(audiostream& ft, uint32_t v);

// Words in the host's order, or reversed when ft.byteswap is set.
uint16_t read_w16(audiostream& ft);
uint32_t read_w32(audiostream& ft);
void write_w16(audiostream& ft, uint16_t v);
void write_w32(audiostream& ft, uint32_t v);

constexpr uint16_t swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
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

// The raw sample transfers, driven by size, style and byteswap.
int32_t rawread(audiostream& ft, sample* buf, int32_t len);
void rawwrite(audiostream& ft, const sample* buf, int32_t len);
