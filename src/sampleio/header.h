// header.h - small helpers for reading and writing file headers, shared by
// every format: four-byte tags, skips that say how far they got, 24-bit
// words, and a builder that assembles a whole header in memory and writes
// it with one checked write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/contract.h"

// Reads four bytes into tag; false if the file ends first.
bool read_tag(audiostream& ft, char tag[4]);
// Reads four bytes and compares them with `want` (four characters); false
// on a mismatch or at the end of the file.
bool expect_tag(audiostream& ft, std::string_view want);

// Reads and drops up to `len` bytes (by reading, so it works on pipes and is
// bounded by the file) and returns how many it dropped: fewer than `len`
// means the file ended.  Each caller states its own policy for that.
uint64_t skip_bytes(audiostream& ft, uint64_t len);

// 24-bit words, as the 16- and 32-bit ones of sampleio.h (a missing byte
// reads as 0xFF; test ft.stream->eof() afterwards).
uint32_t read_le24(audiostream& ft);
uint32_t read_be24(audiostream& ft);
void write_le24(audiostream& ft, uint32_t v);
void write_be24(audiostream& ft, uint32_t v);

// Assembles a header in memory; write() puts it out at once and fails with
// the writers' disk-space message if the stream reports an error.
//   header_builder h;
//   h.tag("RIFF").le32(36 + data).tag("WAVE");
//   h.write(ft);
class header_builder {
  public:
    header_builder& tag(std::string_view four); // the characters as they are
    header_builder& u8(uint8_t v);
    header_builder& le16(uint16_t v);
    header_builder& be16(uint16_t v);
    header_builder& le24(uint32_t v);
    header_builder& be24(uint32_t v);
    header_builder& le32(uint32_t v);
    header_builder& be32(uint32_t v);
    header_builder& bytes(const void* data, size_t len);
    header_builder& zeros(size_t len);

    const std::vector<unsigned char>& data() const { return buf_; }
    size_t size() const { return buf_.size(); }
    void write(audiostream& ft) const;

  private:
    std::vector<unsigned char> buf_;
};
