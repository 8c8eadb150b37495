// wordio.cpp - byte-order word I/O and two integer helpers.
#include <span>

#include "sampleio/sampleio.h"

// A byte read at the end of the file counts as 0xFF (EOF & 0xFF).
static inline uint32_t byte_of(audiostream& ft) {
    return static_cast<uint32_t>(ft.stream->getc()) & 0xFF;
}

uint16_t read_le16(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft);
    return static_cast<uint16_t>(b0 | (b1 << 8));
}
uint16_t read_be16(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft);
    return static_cast<uint16_t>((b0 << 8) | b1);
}
uint32_t read_le32(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft), b3 = byte_of(ft);
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}
uint32_t read_be32(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft), b3 = byte_of(ft);
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

static void put_bytes(audiostream& ft, std::span<const unsigned char> bytes) {
    for (unsigned char b : bytes) ft.stream->putc(b);
    if (ft.stream->error()) fail_write();
}

void write_le16(audiostream& ft, uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    put_bytes(ft, b);
}
void write_be16(audiostream& ft, uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    put_bytes(ft, b);
}
void write_le32(audiostream& ft, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    put_bytes(ft, b);
}
void write_be32(audiostream& ft, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    put_bytes(ft, b);
}

// Native-order words move as one block.  At the end of the file the value
// is whatever was read (callers test eof()); it is zero-filled here so that
// it is at least defined.
uint16_t read_w16(audiostream& ft) {
    uint16_t v = 0;
    ft.stream->read(&v, 2);
    return ft.byteswap ? swap16(v) : v;
}
uint32_t read_w32(audiostream& ft) {
    uint32_t v = 0;
    ft.stream->read(&v, 4);
    return ft.byteswap ? swap32(v) : v;
}
void write_w16(audiostream& ft, uint16_t v) {
    if (ft.byteswap) v = swap16(v);
    if (ft.stream->write(&v, 2) != 2) fail_write();
}
void write_w32(audiostream& ft, uint32_t v) {
    if (ft.byteswap) v = swap32(v);
    if (ft.stream->write(&v, 4) != 4) fail_write();
}
