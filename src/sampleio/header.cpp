// header.cpp - tags, skips, 24-bit words and the header builder.
#include "sampleio/header.h"

#include <cstring>

bool read_tag(audiostream& ft, char tag[4]) {
    return ft.stream->read(tag, 4) == 4;
}

bool expect_tag(audiostream& ft, std::string_view want) {
    char tag[4];
    return want.size() == 4 && read_tag(ft, tag) && std::memcmp(tag, want.data(), 4) == 0;
}

uint64_t skip_bytes(audiostream& ft, uint64_t len) {
    unsigned char scratch[4096];
    uint64_t done = 0;
    while (done < len) {
        uint64_t left = len - done;
        size_t want = left < sizeof scratch ? static_cast<size_t>(left) : sizeof scratch;
        size_t got = ft.stream->read(scratch, want);
        done += got;
        if (got != want) break;
    }
    return done;
}

namespace {
inline uint32_t byte_of(audiostream& ft) {
    return static_cast<uint32_t>(ft.stream->getc()) & 0xFF;
}
void put3(audiostream& ft, const unsigned char b[3]) {
    if (ft.stream->write(b, 3) != 3 || ft.stream->error()) fail_write();
}
} // namespace

uint32_t read_le24(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft);
    return b0 | (b1 << 8) | (b2 << 16);
}
uint32_t read_be24(audiostream& ft) {
    uint32_t b0 = byte_of(ft), b1 = byte_of(ft), b2 = byte_of(ft);
    return (b0 << 16) | (b1 << 8) | b2;
}
void write_le24(audiostream& ft, uint32_t v) {
    const unsigned char b[3] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16)};
    put3(ft, b);
}
void write_be24(audiostream& ft, uint32_t v) {
    const unsigned char b[3] = {static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    put3(ft, b);
}

header_builder& header_builder::tag(std::string_view four) {
    buf_.insert(buf_.end(), four.begin(), four.end());
    return *this;
}
header_builder& header_builder::u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}
header_builder& header_builder::le16(uint16_t v) {
    return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8));
}
header_builder& header_builder::be16(uint16_t v) {
    return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v));
}
header_builder& header_builder::le24(uint32_t v) {
    return le16(static_cast<uint16_t>(v)).u8(static_cast<uint8_t>(v >> 16));
}
header_builder& header_builder::be24(uint32_t v) {
    return u8(static_cast<uint8_t>(v >> 16)).be16(static_cast<uint16_t>(v));
}
header_builder& header_builder::le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)).le16(static_cast<uint16_t>(v >> 16));
}
header_builder& header_builder::be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)).be16(static_cast<uint16_t>(v));
}
header_builder& header_builder::bytes(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    buf_.insert(buf_.end(), p, p + len);
    return *this;
}
header_builder& header_builder::zeros(size_t len) {
    buf_.insert(buf_.end(), len, 0);
    return *this;
}
void header_builder::write(audiostream& ft) const {
    if (ft.stream->write(buf_.data(), buf_.size()) != buf_.size() || ft.stream->error())
        fail_write();
}
