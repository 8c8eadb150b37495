// id3.h - ID3 tags: version 2 (2.2, 2.3 and 2.4) read and 2.4 written, and
// the 128 bytes of version 1 read.  MP3 files carry them before and after
// their frames; WAV and AIFF files carry an ID3v2 tag in a chunk of their
// own ("id3 " or "ID3 ").
//
// An ID3v2 tag: "ID3", the major version and revision, flags, the size of
// what follows the 10-byte header in four 7-bit bytes, then frames (2.2: a
// 3-character id and a 24-bit size; 2.3: a 4-character id, a 32-bit size
// and two flag bytes; 2.4 the same with a 7-bit-byte size), then zero
// padding.  Text frames start with an encoding byte: 0 Latin-1, 1 UTF-16
// with a byte-order mark, 2 UTF-16BE (2.4), 3 UTF-8 (2.4).
//
// The frames and the keys of core/tags.h:
//   TIT2 title   TPE1 artist  TALB album     TPE2 albumartist
//   TDRC date (TYER in 2.3)   TRCK track     TPOS disc
//   TCON genre   TCOM composer  COMM comment TSRC isrc
//   TCOP copyright             TSSE encoder
// (2.2: TT2 TP1 TAL TP2 TYE TRK TPA TCO TCM COM TRC TCR TSS).  TXXX gives a
// free key (its description) and value; another text frame T??? travels
// under its own id as a free key, and a free key that is such an id is
// written back as that frame.  APIC (2.2: PIC) gives a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tags.h"

constexpr size_t ID3V2_HEADER_BYTES = 10;
constexpr size_t ID3V1_BYTES = 128;
// The largest ID3v2 tag held whole to be read (a chunk of a WAV or AIFF
// file): room for the pictures carried and their text.  A larger one is
// skipped with a warning.
constexpr uint64_t MAX_ID3V2_BYTES = 64u << 20;

// The whole size of the ID3v2 tag whose header starts `head` (header,
// frames, padding and a 2.4 footer), or 0 when `head` holds no ID3v2
// header (fewer than 10 bytes, no "ID3", a size byte with its top bit set).
uint64_t id3v2_tag_size(std::span<const unsigned char> head);

// Adds what the ID3v2 tag `tag` (from its header on) holds to `tags`.
// Everything is bounded by `tag`: a tag or frame stated longer than what is
// there gives the frames it holds whole.  A tag of an unknown version, or
// compressed as a whole (2.2), gives nothing; compressed and encrypted
// frames are skipped.  A picture above MAX_PICTURE_BYTES is left out with
// a warning naming `path`; pictures past MAX_PICTURES are left out.
void read_id3v2(std::span<const unsigned char> tag, tag_set& tags, const char* path);

// Adds what an ID3v1 tag (the last 128 bytes of an MP3 file, "TAG" first)
// holds: title, artist, album, year as date, comment, the track number of
// ID3v1.1 and the genre by name.  False when `tag` is no ID3v1 tag.
bool read_id3v1(std::span<const unsigned char> tag, tag_set& tags);

// An ID3v2.4 tag holding `tags` (text in UTF-8; a key's values in one
// frame, separated by NULs; pictures as APIC), without padding; empty when
// `tags` is.
std::vector<unsigned char> id3v2_tag(const tag_set& tags);

// The name of ID3v1 genre `n` (the 80 of ID3v1 and Winamp's additions, up
// to 191), or an empty view.
std::string_view id3_genre_name(unsigned n);

// UTF-16 text (without its terminator) as UTF-8; a leading byte-order mark
// decides the byte order and is dropped, else `big_endian` does.  An
// unpaired surrogate and an odd last byte become U+FFFD; NULs are dropped.
std::string utf16_to_utf8(std::span<const unsigned char> bytes, bool big_endian);
