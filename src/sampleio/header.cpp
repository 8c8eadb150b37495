// header.cpp - tags, skips, chunk headers, bounded sample reads, the header
// builder and the header rewrite.
#include "sampleio/header.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

// Returns true only when all four bytes arrive; after a short read `tag` holds only what the file
// gave, so callers must test the result before using it.
bool read_tag(audiostream& ft, char tag[4]) {
    return ft.stream->read(tag, 4) == 4;
}

// The length test comes first, so a `want` of the wrong size fails without consuming anything;
// otherwise four bytes are consumed even when they do not match.
bool expect_tag(audiostream& ft, std::string_view want) {
    char tag[4];
    return want.size() == 4 && read_tag(ft, tag) && std::memcmp(tag, want.data(), 4) == 0;
}

// Reads in pieces of at most 4096 bytes, and the first short piece ends the loop with that piece
// counted. Example: len 10000 on a file with 5000 bytes left reads 4096, then 904 of 4096 asked,
// and returns 5000.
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

// The value as the header states it: a whole number in all its digits, any
// other in the fewest digits that give back the header's number.
template <class T> void rate_text(T value, char* text, size_t room) {
    // Infinity is named in words before the whole-number test, since it would fail that test's
    // magnitude bound and reach to_chars.
    if (std::isinf(value)) {
        std::snprintf(text, room, "%s", value < 0 ? "-infinity" : "infinity");
        return;
    }
    // A whole value below 1e18 in magnitude fits a long long and is printed in all its digits, so
    // -8000.0 shows as "-8000". A fractional or larger value goes to to_chars, which prints the
    // shortest round-trip form, so 1e20 shows as "1e+20".
    if (value == std::trunc(value) && std::fabs(value) < static_cast<T>(1e18)) {
        std::snprintf(text, room, "%lld", static_cast<long long>(value));
        return;
    }
    // One byte is held back so the terminator always fits; if to_chars fails, ptr is the end it
    // was given, which still lies inside `text`.
    const auto r = std::to_chars(text, text + room - 1, value);
    *r.ptr = '\0';
}

// NaN is tested apart because it compares false with both bounds below and would otherwise reach
// the cast.
template <class T> int32_t stated_rate_of(const audiostream& ft, T value) {
    if (std::isnan(value))
        fail("Sampling rate not a number for %s file is bogus (the lowest is %ld, the highest is "
             "%ld)\n",
             ft.path, static_cast<long>(MIN_RATE), static_cast<long>(MAX_RATE));
    // Only negative values and values above MAX_RATE are refused here. A value from 0 up to
    // MAX_RATE, including one below MIN_RATE, passes on to the parameter check.
    if (value < 0 || value > static_cast<T>(MAX_RATE)) {
        char text[64];
        rate_text(value, text, sizeof text);
        if (value < 0)
            fail("Sampling rate %s for %s file is bogus (the lowest is %ld)\n", text, ft.path,
                 static_cast<long>(MIN_RATE));
        fail("Sampling rate %s for %s file is bogus (the highest is %ld)\n", text, ft.path,
             static_cast<long>(MAX_RATE));
    }
    // The cast truncates toward zero: 44100.9 gives 44100, and 0.5 gives 0, which the parameter
    // check reads as not given.
    return static_cast<int32_t>(value);
}

} // namespace

// The three overloads share one template, so each type is printed by rate_text at its own
// precision.
int32_t stated_rate(const audiostream& ft, float value) {
    return stated_rate_of(ft, value);
}
int32_t stated_rate(const audiostream& ft, double value) {
    return stated_rate_of(ft, value);
}
int32_t stated_rate(const audiostream& ft, long double value) {
    return stated_rate_of(ft, value);
}

// Compares the four identifier bytes; a view of any other length never matches.
bool chunk_header::is(std::string_view four) const {
    return four.size() == 4 && std::memcmp(id, four.data(), 4) == 0;
}

wide_chunk_header read_chunk_header(audiostream& ft, const chunk_layout& layout, bool after_odd) {
    wide_chunk_header ch;
    // 24 bytes hold the largest header: a 16-byte identifier and an 8-byte size.
    unsigned char b[24];
    const size_t len = layout.header_bytes();
    size_t have = 0;
    // The missing-pad allowance applies only to alignment 2. If the file ends on that byte, the
    // result is `ended` without `cut`, since no header byte was read.
    if (after_odd && layout.align == 2) {
        int c = ft.stream->getc();
        if (c == EOF) {
            ch.ended = true;
            return ch;
        }
        // A nonzero byte is kept as the first header byte, so the read below asks only for the
        // rest.
        if (c != 0) b[have++] = static_cast<unsigned char>(c);
    }
    have += ft.stream->read(b + have, len - have);
    // A byte taken in place of the pad counts as received, so a file ending just after it is
    // reported as cut.
    if (have < len) {
        ch.ended = true;
        ch.cut = have > 0;
        return ch;
    }
    // Only id_bytes are copied; the rest of `id` stays zero, which is why a four-byte layout's
    // identifier matches any prefix test of four bytes.
    std::memcpy(ch.id, b, layout.id_bytes);
    const unsigned char* s = b + layout.id_bytes;
    uint64_t size = 0;
    if (layout.size_bytes == 8) {
        size = layout.order == byte_order::big ? be64_at(s) : le64_at(s);
    } else {
        size = layout.order == byte_order::big ? be32_at(s) : le32_at(s);
    }
    // Wave64 counts its own 24 header bytes: a stated 124 gives a body of 100. A stated size below
    // the header's length is flagged `bad` and gives a body of 0.
    if (layout.size_counts_header) {
        ch.bad = size < len;
        size = ch.bad ? 0 : size - len;
    }
    // `most` is the largest multiple of the alignment, so `size + pad` cannot overflow. With align
    // 8, UINT64_MAX % 8 is 7, and any larger size is held at UINT64_MAX - 7 with pad 0.
    const uint64_t most = UINT64_MAX - (UINT64_MAX % layout.align);
    if (size > most) size = most;
    ch.size = size;
    // The pad reaches the next multiple of the alignment: size 13 with align 8 gives (8 - 5) % 8 =
    // 3, and size 16 gives (8 - 0) % 8 = 0.
    ch.pad = (layout.align - size % layout.align) % layout.align;
    return ch;
}

// A length beyond the 16 identifier bytes never matches; a shorter length compares only that
// prefix.
bool wide_chunk_header::is(const unsigned char* want, size_t len) const {
    return len <= sizeof id && std::memcmp(id, want, len) == 0;
}

// The default layout is RIFF's, with the byte order overridden, so IFF headers come through the
// same path. The size came from 32 bits and stays below the alignment cap, so the narrowing cast
// loses nothing, and a pad of 0 or 1 becomes the flag.
chunk_header read_chunk_header(audiostream& ft, byte_order order, bool after_odd) {
    chunk_layout layout;
    layout.order = order;
    const wide_chunk_header w = read_chunk_header(ft, layout, after_odd);
    chunk_header ch;
    ch.ended = w.ended;
    ch.cut = w.cut;
    // At the end of the file the identifier and size keep their zero defaults.
    if (w.ended) return ch;
    std::memcpy(ch.id, w.id, 4);
    ch.size = static_cast<uint32_t>(w.size);
    ch.pad = w.pad != 0;
    return ch;
}

namespace {

// The one warning of a stated count that the file did not hold, in frames.
void warn_ended_early(audiostream& ft, chunk_samples& c) {
    // A channel count of 0 or less is taken as 1 so the division is defined. Example: 1000 samples
    // promised over 2 channels with 400 still left warns of 500 frames expected and 300 found.
    c.ended_early = true;
    const uint64_t channels = ft.channels > 0 ? static_cast<uint64_t>(ft.channels) : 1;
    warn_short_input(ft.path ? ft.path : "-", c.promised / channels,
                     (c.promised - c.left) / channels);
}

} // namespace

int32_t read_chunk_samples(audiostream& ft, chunk_samples& c, sample* buf, int32_t len) {
    // A nonpositive length, or a count already complete, returns 0 without reading, so it can
    // never raise the warning.
    if (len <= 0 || c.left == 0) return 0;
    // Clamps the request to what the count still allows: with 100 left and len 4096, only 100 are
    // read.
    const int32_t want = static_cast<uint64_t>(len) > c.left ? static_cast<int32_t>(c.left) : len;
    const int32_t got = rawread(ft, buf, want);
    // A negative result from rawread counts as nothing read.
    c.left -= static_cast<uint64_t>(got > 0 ? got : 0);
    // Only a short read against a stated count warns, and only the first time.
    if (got < want && c.promised != chunk_samples::TO_END && !c.ended_early)
        warn_ended_early(ft, c);
    return got;
}

void count_unbounded_read(audiostream& ft, chunk_samples& c, int32_t asked, int32_t got) {
    // The read may run past the stated count, so `left` stops at zero: with 10 left and 4096 read,
    // `left` becomes 0.
    const uint64_t n = got > 0 ? static_cast<uint64_t>(got) : 0;
    c.left -= n < c.left ? n : c.left;
    // The warning needs both a short read and samples still owed after this read is counted.
    if (got < asked && c.left > 0 && c.promised != chunk_samples::TO_END && !c.ended_early)
        warn_ended_early(ft, c);
}

// The view is appended whatever its length, so anything other than four characters shifts the rest
// of the header.
header_builder& header_builder::tag(std::string_view four) {
    buf_.insert(buf_.end(), four.begin(), four.end());
    return *this;
}
header_builder& header_builder::u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}
// Low byte first: 0x1234 gives 34 12. be16 gives 12 34.
header_builder& header_builder::le16(uint16_t v) {
    return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8));
}
header_builder& header_builder::be16(uint16_t v) {
    return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v));
}
// Only the low 24 bits are kept: 0x123456 gives 56 34 12, and anything above bit 23 is dropped.
header_builder& header_builder::le24(uint32_t v) {
    return le16(static_cast<uint16_t>(v)).u8(static_cast<uint8_t>(v >> 16));
}
header_builder& header_builder::be24(uint32_t v) {
    return u8(static_cast<uint8_t>(v >> 16)).be16(static_cast<uint16_t>(v));
}
// The wider writers are built from the narrower ones in each byte order, so le64 puts its eight
// bytes low to high.
header_builder& header_builder::le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)).le16(static_cast<uint16_t>(v >> 16));
}
header_builder& header_builder::be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)).be16(static_cast<uint16_t>(v));
}
header_builder& header_builder::le64(uint64_t v) {
    return le32(static_cast<uint32_t>(v)).le32(static_cast<uint32_t>(v >> 32));
}
header_builder& header_builder::be64(uint64_t v) {
    return be32(static_cast<uint32_t>(v >> 32)).be32(static_cast<uint32_t>(v));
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
// The write fails on a short count or on the stream's error flag, with the writers' disk-space
// message.
void header_builder::write(audiostream& ft) const {
    if (ft.stream->write(buf_.data(), buf_.size()) != buf_.size() || ft.stream->error())
        fail_write();
}

void header_builder::write(audiostream& ft, const char* failure) const {
    if (ft.stream->write(buf_.data(), buf_.size()) != buf_.size() || ft.stream->error())
        fail("%s", failure);
}

bool rewrite_header(audiostream& ft, const header_builder& h, const char* seek_failure,
                    int64_t offset) {
    // A stream that cannot seek is left untouched, and its provisional header stays.
    if (!ft.canseek) return false;
    // A seek writes out the buffer too, and would report a full disk as a
    // failed seek: the buffer goes out first, under the write-error rule.
    if (!ft.stream->flush() || ft.stream->error()) fail_write();
    // The offset is absolute (SEEK_SET), counted from the start of the output.
    if (ft.stream->seek(offset, SEEK_SET) != 0) fail("%s", seek_failure);
    // The header goes out under the same checked write as the first one, and the stream is left
    // just after it.
    h.write(ft);
    return true;
}
