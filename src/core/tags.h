// tags.h - what travels with the sound: text tags and embedded pictures.
//
// A reader that knows tags fills its record's `tags`; the run hands the
// input's set to the output (unless --no-tags), applies --tag, and a
// writer that knows tags writes what it is given.  Values are UTF-8: a
// reader turns the file's text into UTF-8 (Latin-1 and UTF-16 decoded,
// invalid bytes replaced by U+FFFD, see to_utf8 below), so a writer never
// has to check what it gets.
//
// Keys.  The common tags have one spelling here, whatever the format calls
// them; a reader maps its own names onto these and a writer maps them back:
//
//   title artist album albumartist date track disc genre composer comment
//   isrc copyright encoder
//
// `track` and `disc` are "N" or "N/TOTAL" (as ID3's TRCK and TPOS write
// them; a Vorbis comment's TRACKNUMBER and TRACKTOTAL are joined so on
// reading and split so on writing).  Any other key a file has (a Vorbis
// comment's free field, an ID3 TXXX description) travels as the file wrote
// it, and is written by the formats that can hold free keys.  Keys compare
// without regard to ASCII case; a key may repeat (two artists), and the
// order of the file is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct tag {
    std::string key; // a common key as above, or a free key as the file spells it
    std::string value;
};

// An embedded picture (FLAC's PICTURE block, ID3's APIC, an Ogg stream's
// METADATA_BLOCK_PICTURE): the fields of FLAC's block, which the others'
// are a subset of.
struct picture {
    uint32_t type = 3; // what it shows, by the ID3 APIC numbers (3: front cover)
    std::string mime;  // "image/jpeg", "image/png", ...
    std::string description;
    uint32_t width = 0, height = 0, depth = 0, colors = 0; // 0: not stated
    std::vector<unsigned char> data;
};

// The largest picture carried.  Cover art is tens or hundreds of KB; a
// reader that meets a larger one leaves it out with a warning rather than
// holding it (and a file cannot make the program hold more than this).
constexpr size_t MAX_PICTURE_BYTES = 8u << 20;
// The most pictures carried from one file.
constexpr size_t MAX_PICTURES = 16;
// The warning of a picture of `bytes` bytes left out for its size, naming
// the file at `path`.
void warn_picture_too_large(const char* path, uint64_t bytes);

struct tag_set {
    std::vector<tag> items;
    std::vector<picture> pictures;

    bool empty() const { return items.empty() && pictures.empty(); }
    // The first value of `key`, or nullptr.
    const std::string* find(std::string_view key) const;
    // Adds a value of `key` after the others (the key is canonicalised).
    void add(std::string_view key, std::string_view value);
    // Removes every value of `key`.
    void erase(std::string_view key);
};

// The common key `name` stands for (any ASCII case; a few other spellings
// are taken too: "album_artist", "album artist", "tracknumber",
// "discnumber", "year"), or an empty view when it is none of them.
std::string_view common_key(std::string_view name);

// Keys compare so.
bool same_key(std::string_view a, std::string_view b);

// The length of the well-formed UTF-8 sequence at text[i] (a byte below
// 0x80 aside), or, negated, the length of its maximal ill-formed part: the
// lead byte and the continuation bytes that could still have begun a valid
// sequence (so "\xE2\x82" is one bad part, "\xC0\xAF" two).  Overlong
// forms, surrogates and values past U+10FFFF are ill-formed.
int utf8_sequence(std::string_view text, size_t i);
// Text from a file as UTF-8.  Valid UTF-8 is kept as it is; each maximal
// ill-formed part becomes one U+FFFD (the rule of Python's "replace").
// NULs are dropped.
std::string to_utf8(std::string_view bytes);
// Appends the code point `cp` (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, uint32_t cp);
// Latin-1 text (ISO 8859-1) as UTF-8.  NULs are dropped.
std::string latin1_to_utf8(std::string_view bytes);
// Whether `text` is valid UTF-8.
bool is_utf8(std::string_view text);
