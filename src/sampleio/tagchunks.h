// tagchunks.h - what the chunk containers (WAV, AIFF, CAF) share in
// reading their tag chunks: the text of a string chunk, a chunk body read
// whole within a limit, and the chunks after the sound of a file that can
// seek (writers put tags there too: libsndfile when they come late, ffmpeg
// the ID3 chunk of AIFF).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/contract.h"
#include "sampleio/header.h"

// The largest tag chunk held whole to be read; a larger one is skipped.
constexpr uint64_t MAX_TAG_CHUNK_BYTES = 64u << 20;

// The text of a string chunk (RIFF INFO, AIFF NAME ...) as UTF-8.  The
// documents say ASCII or Latin-1, but ffmpeg and others write UTF-8
// unmarked: text that is valid UTF-8 is taken as UTF-8, any other as
// Latin-1.  Trailing NULs and spaces are dropped, and NULs inside.
std::string chunk_text(std::span<const unsigned char> body);

// Reads the next `size` bytes of the input into `out`, which grows with
// what the file gives (never more than the file holds).  A chunk above
// MAX_TAG_CHUNK_BYTES is skipped and leaves `out` empty.  Returns false
// when the file ends first.
bool read_chunk_body(audiostream& ft, uint64_t size, std::vector<unsigned char>& out);

// Calls `take` with the identifier and body of each chunk from offset
// `from` to the end of a file that can seek, in `layout` (alignment 1
// allowed, as CAF has none), whose identifier `want` accepts.  The stream
// keeps its place; nothing is done on a stream that cannot seek.  A
// chunk cut by the end of the file is left out.
void chunks_after(audiostream& ft, int64_t from, const chunk_layout& layout,
                  const std::function<bool(const char* id)>& want,
                  const std::function<void(const char* id, std::span<const unsigned char>)>& take);

// Adds the items of `more` whose keys `tags` has not, and its pictures.
void merge_tags(tag_set& tags, const tag_set& more);
