// vorbis_comment.h - the tags of FLAC, Ogg Vorbis and Ogg Opus files.
//
// All three hold a Vorbis comment: a vendor string and fields "NAME=value",
// the name printable ASCII (0x20 to 0x7D) without '=', compared without
// regard to case, the value UTF-8, a name free to repeat.  Pictures are a
// FLAC PICTURE block, in FLAC itself as a metadata block of its own, in the
// Ogg codecs as the base64 text of that block in a METADATA_BLOCK_PICTURE
// field.  The block (every number big-endian):
//
//   32 bits  the picture type (3: the front cover)
//   32 bits  n, then n bytes of the MIME type (ASCII)
//   32 bits  n, then n bytes of the description (UTF-8)
//   32 bits  width, height, colour depth, colours of an indexed image (0: not)
//   32 bits  n, then n bytes of the picture
//
// Reading maps the names onto the common keys of core/tags.h:
//   TITLE ARTIST ALBUM GENRE COMPOSER COMMENT ISRC COPYRIGHT ENCODER DATE
//   ALBUMARTIST, "ALBUM ARTIST", ALBUM_ARTIST        -> albumartist
//   YEAR                                             -> date, where no DATE
//   DESCRIPTION                                      -> comment, where no COMMENT
//   TRACKNUMBER with TRACKTOTAL or TOTALTRACKS       -> track "N/TOTAL"
//   DISCNUMBER with DISCTOTAL or TOTALDISCS          -> disc "N/TOTAL"
//   METADATA_BLOCK_PICTURE                           -> a picture
//   COVERART (with COVERARTMIME), an older form: the base64 image alone,
//   taken as the front cover                         -> a picture
// Any other field travels under its own name.  A total with no number
// beside it stays a field of its own.  Writing maps the common keys back to
// the first names above (track and disc split again into the number and
// its total); a free key that cannot be a field name is left out with a
// warning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tags.h"

// The fields of one comment block, each "NAME=value" as the file holds it
// (the reader's library has bounded them by the block), into `tags`; a
// picture too large or damaged is left out with a warning naming `path`.
void read_vorbis_fields(const std::vector<std::string_view>& fields, const char* path,
                        tag_set& tags);

// A picture taken into `tags` (a FLAC PICTURE block as its library parsed
// it): left out with a warning if it is larger than MAX_PICTURE_BYTES or
// the file holds more than MAX_PICTURES (said once: `told_too_many`
// remembers it, false for a file's first picture).  picture_room says
// whether one more may come, with the same warning.
void add_picture(tag_set& tags, picture&& pic, const char* path, bool& told_too_many);
bool picture_room(const tag_set& tags, const char* path, bool& told_too_many);

// The fields of `tags` as NAME and value, in their order; with
// `with_pictures`, each picture as a METADATA_BLOCK_PICTURE field after
// them (FLAC writes its pictures as blocks of their own instead).
std::vector<std::pair<std::string, std::string>>
vorbis_fields(const tag_set& tags, bool with_pictures, const char* path);

// The FLAC PICTURE block of a picture, and the picture of a block (false:
// its lengths do not fit the block).  `data_bytes` is set to the length the
// block states for the picture's data whenever the fields before it fit;
// the data itself is taken only if `keep_data`.
std::string picture_block(const picture& pic);
bool parse_picture_block(std::string_view block, picture& pic, uint64_t& data_bytes,
                         bool keep_data);

// Base64 (RFC 4648, with '=' padding) of bytes, and back: at most
// `max_bytes` bytes are decoded; false if the text is no base64.
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string& out, size_t max_bytes);
