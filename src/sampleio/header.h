// header.h - helpers for reading and writing file headers, shared by the
// formats: four-byte tags, skips that say how far they got, the chunk
// headers of RIFF, IFF and Wave64 containers (any layout), a bounded read
// of the samples a chunk holds, a builder that assembles a whole header
// in memory and writes it with one checked write, and the rewrite of a
// provisional header at the end.  The word readers and writers are in sampleio.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/contract.h"
#include "sampleio/sampleio.h"

// Reads four bytes into tag; false if the file ends first.
bool read_tag(audiostream& ft, char tag[4]);
// Reads four bytes and compares them with `want` (four characters); false
// on a mismatch or at the end of the file.
bool expect_tag(audiostream& ft, std::string_view want);

// Reads and drops up to `len` bytes (by reading, so it works on pipes and is
// bounded by the file) and returns how many it dropped: fewer than `len`
// means the file ended.  Each caller states its own policy for that.
uint64_t skip_bytes(audiostream& ft, uint64_t len);

// A sample rate as a header states it in a real number (AIFF's extended,
// IRCAM's float), as the record's whole number of hertz, truncated toward
// zero.  A value that cannot be a rate is refused here, where it can still
// be named as the header states it: not a number, negative, or above
// MAX_RATE ("Sampling rate -8000 for x.aiff file is bogus (the lowest is
// 100)").  Any other value is left to the parameter check (0: not given;
// below MIN_RATE: bogus).
int32_t stated_rate(const audiostream& ft, float value);
int32_t stated_rate(const audiostream& ft, double value);
int32_t stated_rate(const audiostream& ft, long double value);

// The byte order of a container's numbers.
enum class byte_order { little, big };

// The eight bytes that open a chunk of a RIFF (little-endian) or IFF
// (big-endian) container: a four-character identifier and the size of the
// body that follows.  A body of odd size is followed by a pad byte, which
// the size does not count.
struct chunk_header {
    char id[4] = {};
    uint32_t size = 0;
    bool pad = false;   // the size is odd: a pad byte follows the body
    bool ended = false; // the file ended before the eight bytes were complete
    bool cut = false;   // ... and after the first of them: the header is cut short
    bool is(std::string_view four) const;
    // The bytes of the body and its pad.
    uint64_t span() const { return static_cast<uint64_t>(size) + (pad ? 1 : 0); }
};

// Reads a chunk header.  A file that ends before it (no byte at all) gives
// `ended`; one that ends inside it gives `ended` and `cut`.  `after_odd`
// serves containers whose writers may leave out the pad byte after an odd
// body: the previous chunk's size was odd and its pad not yet read, so a
// zero byte here is taken as that pad, and any other byte as the first of
// the identifier (identifiers are printable characters).
chunk_header read_chunk_header(audiostream& ft, byte_order order, bool after_odd = false);

// The shape of a container's chunk headers: an identifier of 4 bytes (a
// four-character code) or 16 (a GUID, as Wave64 names its chunks), a size
// of 32 or 64 bits in either byte order, and bodies padded to a multiple
// of 2 (RIFF, IFF) or 8 (Wave64).  Wave64's size counts the chunk header
// itself besides the body.
struct chunk_layout {
    size_t id_bytes = 4;                   // 4 or 16
    size_t size_bytes = 4;                 // 4 or 8
    byte_order order = byte_order::little; // of the size
    uint64_t align = 2;                    // 2 or 8
    bool size_counts_header = false;       // the size includes id and size
    size_t header_bytes() const { return id_bytes + size_bytes; }
};
constexpr chunk_layout RIFF_CHUNKS{};
constexpr chunk_layout IFF_CHUNKS{.order = byte_order::big};
constexpr chunk_layout W64_CHUNKS{
    .id_bytes = 16, .size_bytes = 8, .align = 8, .size_counts_header = true};

// A chunk header of any layout: the identifier (the first id_bytes bytes of
// `id`), the size of the body, and the pad that follows it up to the
// alignment.
struct wide_chunk_header {
    unsigned char id[16] = {};
    uint64_t size = 0;  // the body's bytes (the header's own bytes taken off)
    uint64_t pad = 0;   // the bytes after the body up to the next chunk
    bool ended = false; // the file ended before the header was complete
    bool cut = false;   // ... and after its first byte: the header is cut short
    bool bad = false;   // a size that does not cover even the chunk header
    bool is(const unsigned char* want, size_t len) const;
    uint64_t span() const { return size + pad; }
};

// Reads a chunk header of `layout`.  `after_odd` as above (for a layout of
// alignment 2 only).  A size too large to be followed by its pad is held
// at the largest that is.
wide_chunk_header read_chunk_header(audiostream& ft, const chunk_layout& layout,
                                    bool after_odd = false);

// The samples of a chunk, read through the raw reader no further than the
// count its header states (read_chunk_samples), or the count of a header
// that does not bound the read (count_unbounded_read).  All counts are
// single samples, all channels together.
struct chunk_samples {
    // No count: the samples run to the end of the file.
    static constexpr uint64_t TO_END = UINT64_MAX;
    uint64_t promised = 0;    // the count the header states, or TO_END
    uint64_t left = 0;        // not yet read
    bool ended_early = false; // the file ended before `left` reached 0

    void expect(uint64_t samples) {
        promised = left = samples;
        ended_early = false;
    }
};

// Reads up to `len` samples, no more than `c.left`, with rawread (the
// stream's size, style and byteswap), and lowers `c.left` by what it read.
// Returns the samples stored, 0 at the end.  When the file ends before a
// stated count is complete it sets c.ended_early and warns once, without
// -V, with warn_short_input (in frames of ft.channels): the run goes on
// with what the file holds.
int32_t read_chunk_samples(audiostream& ft, chunk_samples& c, sample* buf, int32_t len);

// For samples that run to the end of the file whatever the header's count
// says (the count only tells how much the file should hold), read by the
// caller: counts the `got` samples that a read of `asked` gave, lowering
// c.left (not below 0).  A read that gives fewer than asked has met the end
// of the file; if c.left is not 0 then, it sets c.ended_early and warns
// once, as read_chunk_samples does.
void count_unbounded_read(audiostream& ft, chunk_samples& c, int32_t asked, int32_t got);

// The 16-bit values of a decoded block (ADPCM), handed out as samples
// (each value << 16) over as many reads as the callers' counts take.  The
// decoder fills `values` and says in `count` how many it gave.
struct decoded_block {
    std::vector<int16_t> values; // room for one block
    size_t count = 0;            // the values of the block decoded last
    size_t next = 0;             // the next of them to hand out
};

// Hands out up to `len` samples from `b`; when the block is used up,
// `decode_next()` decodes the next one into it and returns false at the end
// of the sound.  Returns the samples stored, 0 at the end.
template <class DecodeNext>
int32_t read_decoded(decoded_block& b, sample* buf, int32_t len, DecodeNext&& decode_next) {
    int32_t done = 0;
    while (done < len) {
        if (b.next == b.count) {
            if (!decode_next()) break;
            b.next = 0;
        }
        const size_t n = std::min(b.count - b.next, static_cast<size_t>(len - done));
        for (size_t i = 0; i < n; i++)
            buf[done + static_cast<int32_t>(i)] = static_cast<sample>(
                static_cast<uint32_t>(static_cast<uint16_t>(b.values[b.next + i])) << 16);
        b.next += n;
        done += static_cast<int32_t>(n);
    }
    return done;
}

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
    header_builder& le64(uint64_t v);
    header_builder& be64(uint64_t v);
    header_builder& bytes(const void* data, size_t len);
    header_builder& zeros(size_t len);

    const std::vector<unsigned char>& data() const { return buf_; }
    size_t size() const { return buf_.size(); }
    void write(audiostream& ft) const;
    // The same, for a format whose own message (`failure`) names a header
    // that could not be written.
    void write(audiostream& ft, const char* failure) const;

  private:
    std::vector<unsigned char> buf_;
};

// Puts a finished header over the provisional one a writer put at `offset`
// of its output, once the counts are known.  The one rule for every writer:
//  - an output that cannot be repositioned (canseek clear: a pipe) keeps its
//    provisional header; nothing is written and the result is false, so the
//    caller tests for a pipe nowhere else at the end;
//  - otherwise what is still buffered is written out first (a full disk
//    shows here as the usual disk-space message, fail_write), the stream is
//    moved to `offset` (a failure ends the run with the caller's own message
//    `seek_failure`), and `h` is written with one checked write; the result
//    is true.
// The stream is left just behind the rewritten bytes.
bool rewrite_header(audiostream& ft, const header_builder& h, const char* seek_failure,
                    int64_t offset = 0);
