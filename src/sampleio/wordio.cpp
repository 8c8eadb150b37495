// wordio.cpp - byte-order word readers: 16-, 24- and 32-bit words in a
// fixed order, 32-bit words in the host's order.
#include <cstring>

#include "sampleio/sampleio.h"

namespace {

// A byte the file does not have counts as 0xFF (EOF & 0xFF): the one rule
// for every reader here.
inline uint32_t byte_of(audiostream& ft) {
    return static_cast<uint32_t>(ft.stream->getc()) & 0xFF;
}

// The bytes of a native-order word as they stand in the file; those the
// file does not have are 0xFF.
void word_bytes(audiostream& ft, void* dst, size_t n) {
    unsigned char b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ft.stream->read(b, n);
    std::memcpy(dst, b, n);
}

} // namespace

uint16_t read_le16(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft);
    return static_cast<uint16_t>(b0 | (b1 << 8));
}
uint32_t read_le24(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft);
    return b0 | (b1 << 8) | (b2 << 16);
}
uint32_t read_le32(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft), b3 = byte_of(ft);
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}
uint32_t read_be32(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft), b3 = byte_of(ft);
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

uint32_t read_w32(audiostream& ft) {
    uint32_t v;
    word_bytes(ft, &v, 4);
    return ft.byteswap ? swap32(v) : v;
}
