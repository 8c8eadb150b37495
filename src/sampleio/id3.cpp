// id3.cpp - ID3v2 read and written, ID3v1 read.
#include "sampleio/id3.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/messages.h"

namespace {

using bytes_view = std::span<const unsigned char>;

// The frames of the common keys, by their 2.3/2.4 ids and their 2.2 ids.
struct frame_key {
    const char* id;
    // Null where version 2.2 has no such frame; later_id skips these entries.
    const char* id22;
    const char* key;
};
// "date" has two rows. TDRC comes first, so writing uses it, while reading maps both TDRC and TYER
// to "date"; since each id appears once, a lookup by id finds at most one row.
constexpr frame_key FRAME_KEYS[] = {
    {"TIT2", "TT2", "title"},       {"TPE1", "TP1", "artist"}, {"TALB", "TAL", "album"},
    {"TPE2", "TP2", "albumartist"}, {"TDRC", nullptr, "date"}, {"TYER", "TYE", "date"},
    {"TRCK", "TRK", "track"},       {"TPOS", "TPA", "disc"},   {"TCON", "TCO", "genre"},
    {"TCOM", "TCM", "composer"},    {"TSRC", "TRC", "isrc"},   {"TCOP", "TCR", "copyright"},
    {"TSSE", "TSS", "encoder"},
};

// The other 2.2 ids read, by their later names.
struct frame_alias {
    const char* id22;
    const char* id;
};
// 2.2 ids of frames that take_frame handles under their later names. TXX, COM and PIC reach the
// TXXX, COMM and APIC cases; the others are text frames stored under the later id as key, so TBP
// is read as "TBPM".
constexpr frame_alias FRAME_ALIASES[] = {
    {"TXX", "TXXX"}, {"COM", "COMM"}, {"PIC", "APIC"}, {"TEN", "TENC"}, {"TBP", "TBPM"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPB", "TPUB"}, {"TLA", "TLAN"}, {"TT1", "TIT1"},
    {"TT3", "TIT3"}, {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TXT", "TEXT"}, {"TKE", "TKEY"},
};

// Frames of 2.3 that only split the date up, and which 2.4 dropped.
constexpr const char* DROPPED[] = {"TDAT", "TIME", "TRDA", "TSIZ"};

// As ffmpeg and libmpg123 spell them (Winamp's list had a few misspellings).
constexpr std::array<std::string_view, 192> GENRES{"Blues",
                                                   "Classic Rock",
                                                   "Country",
                                                   "Dance",
                                                   "Disco",
                                                   "Funk",
                                                   "Grunge",
                                                   "Hip-Hop",
                                                   "Jazz",
                                                   "Metal",
                                                   "New Age",
                                                   "Oldies",
                                                   "Other",
                                                   "Pop",
                                                   "R&B",
                                                   "Rap",
                                                   "Reggae",
                                                   "Rock",
                                                   "Techno",
                                                   "Industrial",
                                                   "Alternative",
                                                   "Ska",
                                                   "Death Metal",
                                                   "Pranks",
                                                   "Soundtrack",
                                                   "Euro-Techno",
                                                   "Ambient",
                                                   "Trip-Hop",
                                                   "Vocal",
                                                   "Jazz+Funk",
                                                   "Fusion",
                                                   "Trance",
                                                   "Classical",
                                                   "Instrumental",
                                                   "Acid",
                                                   "House",
                                                   "Game",
                                                   "Sound Clip",
                                                   "Gospel",
                                                   "Noise",
                                                   "AlternRock",
                                                   "Bass",
                                                   "Soul",
                                                   "Punk",
                                                   "Space",
                                                   "Meditative",
                                                   "Instrumental Pop",
                                                   "Instrumental Rock",
                                                   "Ethnic",
                                                   "Gothic",
                                                   "Darkwave",
                                                   "Techno-Industrial",
                                                   "Electronic",
                                                   "Pop-Folk",
                                                   "Eurodance",
                                                   "Dream",
                                                   "Southern Rock",
                                                   "Comedy",
                                                   "Cult",
                                                   "Gangsta",
                                                   "Top 40",
                                                   "Christian Rap",
                                                   "Pop/Funk",
                                                   "Jungle",
                                                   "Native American",
                                                   "Cabaret",
                                                   "New Wave",
                                                   "Psychedelic",
                                                   "Rave",
                                                   "Showtunes",
                                                   "Trailer",
                                                   "Lo-Fi",
                                                   "Tribal",
                                                   "Acid Punk",
                                                   "Acid Jazz",
                                                   "Polka",
                                                   "Retro",
                                                   "Musical",
                                                   "Rock & Roll",
                                                   "Hard Rock",
                                                   "Folk",
                                                   "Folk-Rock",
                                                   "National Folk",
                                                   "Swing",
                                                   "Fast Fusion",
                                                   "Bebop",
                                                   "Latin",
                                                   "Revival",
                                                   "Celtic",
                                                   "Bluegrass",
                                                   "Avantgarde",
                                                   "Gothic Rock",
                                                   "Progressive Rock",
                                                   "Psychedelic Rock",
                                                   "Symphonic Rock",
                                                   "Slow Rock",
                                                   "Big Band",
                                                   "Chorus",
                                                   "Easy Listening",
                                                   "Acoustic",
                                                   "Humour",
                                                   "Speech",
                                                   "Chanson",
                                                   "Opera",
                                                   "Chamber Music",
                                                   "Sonata",
                                                   "Symphony",
                                                   "Booty Bass",
                                                   "Primus",
                                                   "Porn Groove",
                                                   "Satire",
                                                   "Slow Jam",
                                                   "Club",
                                                   "Tango",
                                                   "Samba",
                                                   "Folklore",
                                                   "Ballad",
                                                   "Power Ballad",
                                                   "Rhythmic Soul",
                                                   "Freestyle",
                                                   "Duet",
                                                   "Punk Rock",
                                                   "Drum Solo",
                                                   "A Cappella",
                                                   "Euro-House",
                                                   "Dance Hall",
                                                   "Goa",
                                                   "Drum & Bass",
                                                   "Club-House",
                                                   "Hardcore Techno",
                                                   "Terror",
                                                   "Indie",
                                                   "BritPop",
                                                   "Negerpunk",
                                                   "Polsk Punk",
                                                   "Beat",
                                                   "Christian Gangsta Rap",
                                                   "Heavy Metal",
                                                   "Black Metal",
                                                   "Crossover",
                                                   "Contemporary Christian",
                                                   "Christian Rock",
                                                   "Merengue",
                                                   "Salsa",
                                                   "Thrash Metal",
                                                   "Anime",
                                                   "Jpop",
                                                   "Synthpop",
                                                   "Abstract",
                                                   "Art Rock",
                                                   "Baroque",
                                                   "Bhangra",
                                                   "Big Beat",
                                                   "Breakbeat",
                                                   "Chillout",
                                                   "Downtempo",
                                                   "Dub",
                                                   "EBM",
                                                   "Eclectic",
                                                   "Electro",
                                                   "Electroclash",
                                                   "Emo",
                                                   "Experimental",
                                                   "Garage",
                                                   "Global",
                                                   "IDM",
                                                   "Illbient",
                                                   "Industro-Goth",
                                                   "Jam Band",
                                                   "Krautrock",
                                                   "Leftfield",
                                                   "Lounge",
                                                   "Math Rock",
                                                   "New Romantic",
                                                   "Nu-Breakz",
                                                   "Post-Punk",
                                                   "Post-Rock",
                                                   "Psytrance",
                                                   "Shoegaze",
                                                   "Space Rock",
                                                   "Trop Rock",
                                                   "World Music",
                                                   "Neoclassical",
                                                   "Audiobook",
                                                   "Audio Theatre",
                                                   "Neue Deutsche Welle",
                                                   "Podcast",
                                                   "Indie Rock",
                                                   "G-Funk",
                                                   "Dubstep",
                                                   "Garage Rock",
                                                   "Psybient"};

// Seven bits come from each byte: 00 00 02 01 gives (2 << 7) | 1 = 257. Top bits are not masked
// here, so callers that care test them first.
uint32_t syncsafe(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 21) | (static_cast<uint32_t>(p[1]) << 14) |
           (static_cast<uint32_t>(p[2]) << 7) | p[3];
}

uint32_t be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Unsynchronisation put a zero after every 0xFF that could be taken for a
// frame sync: each 0xFF 0x00 stands for 0xFF.
std::vector<unsigned char> resynchronise(bytes_view in) {
    std::vector<unsigned char> out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        out.push_back(in[i]);
        // One zero is dropped after each 0xFF, so FF 00 00 gives FF 00, and an 0xFF as the last
        // byte is kept.
        if (in[i] == 0xFF && i + 1 < in.size() && in[i + 1] == 0x00) i++;
    }
    return out;
}

// A string of the encoding, without its terminator, as UTF-8.
std::string decode(bytes_view s, unsigned encoding) {
    const std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
    switch (encoding) {
    // Encoding 0 is Latin-1; 1 and 2 are UTF-16, where a byte-order mark overrides the big-endian
    // default; 3 goes through to_utf8. The callers reject codes above 3 before decoding.
    case 0:
        return latin1_to_utf8(text);
    case 1:
        return utf16_to_utf8(s, true); // the mark decides; without one, big-endian
    case 2:
        return utf16_to_utf8(s, true);
    default:
        return to_utf8(text);
    }
}

// Where the string of `encoding` at the start of `s` ends: the offset of
// its terminator (one zero byte, or two at an even offset in UTF-16), or
// s.size() when there is none.
size_t string_end(bytes_view s, unsigned encoding) {
    // UTF-16 is scanned in aligned pairs, so the zero high byte of a character such as 00 41 is
    // not taken for a terminator; an odd last byte is never examined.
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 1 < s.size(); i += 2)
            if (s[i] == 0 && s[i + 1] == 0) return i;
        return s.size();
    }
    // Every other encoding ends at the first zero byte.
    const auto* z = static_cast<const unsigned char*>(std::memchr(s.data(), 0, s.size()));
    return z ? static_cast<size_t>(z - s.data()) : s.size();
}

size_t terminator_bytes(unsigned encoding) {
    return encoding == 1 || encoding == 2 ? 2 : 1;
}

// Splits off the first string of `s`: returns it decoded and moves `s`
// past its terminator.
std::string take_string(bytes_view& s, unsigned encoding) {
    const size_t end = string_end(s, encoding);
    std::string out = decode(s.first(end), encoding);
    // With no terminator, `end` equals the size, and the min leaves an empty rest instead of
    // running past the end. Example: "ab\0cd" in encoding 0 gives "ab" and leaves "cd".
    s = s.subspan(std::min(s.size(), end + terminator_bytes(encoding)));
    return out;
}

// The values of a text frame's body after its encoding byte: in 2.4 each
// string between terminators, else the first string only.  Empty strings
// are no values.
std::vector<std::string> text_values(bytes_view s, unsigned encoding, int version) {
    std::vector<std::string> out;
    // Before 2.4 the loop stops after one string. In 2.4 an empty string between terminators is
    // skipped and the scan goes on.
    while (!s.empty()) {
        std::string v = take_string(s, encoding);
        if (!v.empty()) out.push_back(std::move(v));
        if (version < 4) break;
    }
    return out;
}

// TCON may name ID3v1 genres by number: "(17)", "17", or "(17)Rock" with
// the name after the reference, which is then taken as it is.
std::string genre_text(const std::string& value) {
    // Examples: "(17)" and "17" become "Rock", as does "(17)Rock", since the text after the
    // reference is returned. "17a", "(RX)" and "(17" come back unchanged. Four digits at most keep
    // `n` far from overflow, and a number past the list, such as "(255)", also returns the text
    // unchanged.
    size_t i = 0;
    const bool paren = !value.empty() && value[0] == '(';
    if (paren) i = 1;
    unsigned n = 0;
    size_t digits = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9' && digits < 4) {
        n = n * 10 + static_cast<unsigned>(value[i] - '0');
        i++;
        digits++;
    }
    if (digits == 0) return value;
    if (paren) {
        if (i >= value.size() || value[i] != ')') return value;
        i++;
        if (i < value.size()) return value.substr(i);
    } else if (i != value.size()) {
        return value;
    }
    const std::string_view name = id3_genre_name(n);
    return name.empty() ? value : std::string(name);
}

// Used when writing: a key such as "TBPM" (a T and three capitals or digits) gets its own frame,
// while "TXXX" and lowercase keys do not.
bool text_frame_id(std::string_view id) {
    if (id.size() != 4 || id[0] != 'T' || id == "TXXX") return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The state of one tag read. Tags are appended to `tags` as frames are met, and `version` (2 to 4)
// selects the frame layout and the encodings allowed.
struct reader {
    reader(tag_set& t, const char* p, int v) : tags(t), path(p), version(v) {}
    tag_set& tags;
    const char* path;
    int version;
    // COMM: the one with an empty description if there is one, else the
    // first; it takes the place in the order where it was met.
    bool have_comment = false;
    bool comment_described = false;
    std::string comment;
    // The index in tags.items where the chosen comment is inserted once all frames are read; items
    // only grow, so it stays valid.
    size_t comment_at = 0;
};

void take_picture(reader& r, bytes_view s, bool pic22) {
    if (s.empty()) return;
    const unsigned encoding = s[0];
    s = s.subspan(1);
    // Encodings above 3 drop the picture.
    if (encoding > 3) return;
    picture p;
    // A 2.2 picture names a three-letter format, lowercased: "JPG" gives image/jpeg and "PNG"
    // gives image/png. Later versions give a Latin-1 MIME string ending in a zero byte.
    if (pic22) {
        if (s.size() < 3) return;
        std::string format(reinterpret_cast<const char*>(s.data()), 3);
        for (char& c : format)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        p.mime = format == "jpg" ? "image/jpeg" : "image/" + to_utf8(format);
        s = s.subspan(3);
    } else {
        p.mime = take_string(s, 0);
        if (p.mime == "-->") return; // a link, not a picture
    }
    if (s.empty()) return;
    // A picture-type byte, then a description in the frame's encoding; everything after that is
    // the image.
    p.type = s[0];
    s = s.subspan(1);
    p.description = take_string(s, encoding);
    // An oversized image is warned about and dropped. Once MAX_PICTURES are held, later pictures
    // are dropped without a warning.
    if (s.size() > MAX_PICTURE_BYTES) return warn_picture_too_large(r.path, s.size());
    if (r.tags.pictures.size() >= MAX_PICTURES) return;
    p.data.assign(s.begin(), s.end());
    r.tags.pictures.push_back(std::move(p));
}

void take_frame(reader& r, std::string_view id, bytes_view body) {
    // Pictures are tested before the encoding byte because take_picture reads that byte itself; a
    // 2.2 PIC already arrives here as APIC.
    if (id == "APIC") return take_picture(r, body, r.version == 2);
    if (body.empty()) return;
    const unsigned encoding = body[0];
    // Encodings 2 and 3 exist only in 2.4, so before 2.4 such frames are dropped whole.
    if (encoding > 3 || (encoding > 1 && r.version < 4)) return;
    bytes_view s = body.subspan(1);
    if (id == "COMM") {
        // After the encoding come three language bytes, then a short description, then the text.
        if (s.size() < 3) return;
        s = s.subspan(3); // the language
        const bool described = !take_string(s, encoding).empty();
        // The first comment is kept, and a later one replaces it only when the kept one has a
        // description and the new one does not. So an undescribed comment, once met, is final.
        if (r.have_comment && (described || !r.comment_described)) return;
        // Only the first string of the text is used, even in 2.4, and an empty text is treated as
        // never met.
        std::string text = decode(s.first(string_end(s, encoding)), encoding);
        if (text.empty()) return;
        r.comment = std::move(text);
        r.comment_described = described;
        r.comment_at = r.tags.items.size();
        r.have_comment = true;
        return;
    }
    if (id == "TXXX") {
        // The description becomes the key, and a TXXX with an empty description is dropped.
        const std::string key = take_string(s, encoding);
        if (key.empty()) return;
        for (const std::string& v : text_values(s, encoding, r.version)) r.tags.add(key, v);
        return;
    }
    // Any frame that is not a text frame is ignored here, for example PRIV.
    if (id[0] != 'T') return;
    for (const char* d : DROPPED)
        if (id == d) return;
    const char* key = nullptr;
    for (const frame_key& f : FRAME_KEYS)
        if (id == f.id) key = f.key;
    // A text frame without a common key keeps its id as key, so TBPM is stored as "TBPM".
    const std::string free_key(id);
    for (const std::string& v : text_values(s, encoding, r.version)) {
        // Genre numbers are turned into names value by value.
        if (key && std::strcmp(key, "genre") == 0)
            r.tags.add(key, genre_text(v));
        else
            r.tags.add(key ? std::string_view(key) : std::string_view(free_key), v);
    }
}

// The 2.3/2.4 id of a 2.2 frame, or an empty view for one not read.
std::string_view later_id(std::string_view id22) {
    // Common keys are searched first, skipping rows without a 2.2 id, so "TYE" gives "TYER". An id
    // found in neither list gives an empty view, and read_frames drops that frame.
    for (const frame_key& f : FRAME_KEYS)
        if (f.id22 && id22 == f.id22) return f.id;
    for (const frame_alias& a : FRAME_ALIASES)
        if (id22 == a.id22) return a.id;
    return {};
}

bool frame_id_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void read_frames(reader& r, bytes_view s) {
    // A 2.2 frame header is 6 bytes (3 for the id, 3 for the size); later ones are 10 (4 for the
    // id, 4 for the size, 2 for flags).
    const size_t id_len = r.version == 2 ? 3 : 4;
    const size_t head = r.version == 2 ? 6 : 10;
    while (s.size() >= head) {
        // The first byte that cannot be part of an id, such as zero padding, ends the frames.
        if (!std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(id_len), frame_id_char))
            return; // padding, or bytes that are no frame
        const std::string_view id(reinterpret_cast<const char*>(s.data()), id_len);
        uint64_t size;
        unsigned flags = 0;
        if (r.version == 2) {
            size = (static_cast<uint32_t>(s[3]) << 16) | (static_cast<uint32_t>(s[4]) << 8) | s[5];
        } else {
            // Some 2.4 writers put plain 32-bit sizes; a byte with its top
            // bit set can only be one.
            const bool plain = r.version == 3 || (s[4] | s[5] | s[6] | s[7]) & 0x80;
            size = plain ? be32(s.data() + 4) : syncsafe(s.data() + 4);
            flags = s[9];
        }
        s = s.subspan(head);
        // A frame claiming more than the rest ends the read; the frames already taken are kept.
        if (size > s.size()) return; // past the tag: nothing after it is trusted
        bytes_view body = s.first(static_cast<size_t>(size));
        s = s.subspan(static_cast<size_t>(size));

        // Holds resynchronised bytes; `body` then views it, so it must outlive take_frame in this
        // iteration.
        std::vector<unsigned char> plain;
        if (r.version == 3) {
            // In 2.3, 0x80 and 0x40 mark compression and encryption, so such frames are skipped;
            // 0x20 puts one group byte before the data.
            if (flags & 0xC0) continue; // compressed or encrypted
            if (flags & 0x20) {         // a group byte
                if (body.empty()) continue;
                body = body.subspan(1);
            }
        } else if (r.version == 4) {
            if (flags & 0x0C) continue; // compressed or encrypted
            // In 2.4, a group byte (0x40) and a four-byte length (0x01) come before the data and
            // are skipped, and 0x02 marks a frame that must be resynchronised.
            const size_t extra = ((flags & 0x40) ? 1 : 0) + ((flags & 0x01) ? 4 : 0);
            if (body.size() < extra) continue;
            body = body.subspan(extra);
            if (flags & 0x02) {
                plain = resynchronise(body);
                body = plain;
            }
        }
        // 2.2 ids are translated to their later names; ids with no translation are dropped.
        if (r.version == 2) {
            const std::string_view later = later_id(id);
            if (!later.empty()) take_frame(r, later, body);
        } else {
            take_frame(r, id, body);
        }
    }
}

// Seven bits per byte, high byte first: 300 gives 00 00 02 2C. Bits above 27 are dropped.
void put_syncsafe(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>((v >> 21) & 0x7F));
    out.push_back(static_cast<unsigned char>((v >> 14) & 0x7F));
    out.push_back(static_cast<unsigned char>((v >> 7) & 0x7F));
    out.push_back(static_cast<unsigned char>(v & 0x7F));
}

void put_text(std::vector<unsigned char>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// A 2.4 frame header: the id, the body size as a syncsafe number, and two zero flag bytes.
void put_frame(std::vector<unsigned char>& out, std::string_view id,
               const std::vector<unsigned char>& body) {
    put_text(out, id);
    put_syncsafe(out, static_cast<uint32_t>(body.size()));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
}

// The frame a key is written in: a common key's, a text frame's own id, or
// TXXX.
std::string_view frame_of(std::string_view key) {
    for (const frame_key& f : FRAME_KEYS)
        if (key == f.key) return f.id; // TDRC comes before TYER
    // Outside the common keys, "comment" goes to COMM, a key that is itself a text-frame id goes
    // to that frame, and anything else goes to TXXX with the key as its description.
    if (key == "comment") return "COMM";
    if (text_frame_id(key)) return key;
    return "TXXX";
}

} // namespace

std::string_view id3_genre_name(unsigned n) {
    // Numbers 0 to 191 name a genre; any other gives an empty view, which callers read as unknown.
    return n < GENRES.size() ? GENRES[n] : std::string_view();
}

std::string utf16_to_utf8(std::span<const unsigned char> bytes, bool big_endian) {
    size_t i = 0;
    // A byte-order mark overrides `big_endian` and is skipped.
    if (bytes.size() >= 2) {
        if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            big_endian = true;
            i = 2;
        } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            big_endian = false;
            i = 2;
        }
    }
    const auto unit = [&](size_t at) -> uint32_t {
        return big_endian ? (static_cast<uint32_t>(bytes[at]) << 8) | bytes[at + 1]
                          : (static_cast<uint32_t>(bytes[at + 1]) << 8) | bytes[at];
    };
    std::string out;
    out.reserve(bytes.size());
    for (; i + 1 < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        // Zero units are dropped, so embedded terminators leave no NULs in the result.
        if (u == 0) continue;
        // A high surrogate followed by a low one forms a single code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Any unpaired surrogate becomes U+FFFD.
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD); // an odd last byte
    return out;
}

uint64_t id3v2_tag_size(std::span<const unsigned char> head) {
    // Returns 0 when this is not a tag: too few bytes, no "ID3", or a size byte with its top bit
    // set. Example: size bytes 00 00 02 01 give 257 plus the header's bytes, and 10 more for a 2.4
    // footer (flag 0x10).
    if (head.size() < ID3V2_HEADER_BYTES || std::memcmp(head.data(), "ID3", 3) != 0 ||
        ((head[6] | head[7] | head[8] | head[9]) & 0x80))
        return 0;
    const bool footer = head[3] == 4 && (head[5] & 0x10);
    return ID3V2_HEADER_BYTES + syncsafe(head.data() + 6) + (footer ? 10 : 0);
}

void read_id3v2(std::span<const unsigned char> whole, tag_set& tags, const char* path) {
    if (id3v2_tag_size(whole) == 0) return;
    const int version = whole[3];
    const unsigned flags = whole[5];
    // Versions outside 2 to 4 are ignored.
    if (version < 2 || version > 4) return;
    if (version == 2 && (flags & 0x40)) return; // compressed as a whole: no scheme was ever defined
    bytes_view body = whole.subspan(ID3V2_HEADER_BYTES);
    // The body is cut to the stated size; when `whole` is shorter, only what it holds is read.
    body = body.first(std::min<size_t>(body.size(), syncsafe(whole.data() + 6)));
    // Before 2.4 unsynchronisation covers the whole tag, the extended
    // header included; in 2.4 each frame says so itself.
    std::vector<unsigned char> plain;
    if (version < 4 && (flags & 0x80)) {
        plain = resynchronise(body);
        body = plain;
    }
    // In 2.2, flag 0x40 has already returned, so only 2.3 and 2.4 reach this. In 2.3 the size
    // leaves out its own four bytes, which is why 4 is added.
    if (version >= 3 && (flags & 0x40)) {
        // The extended header: in 2.3 a 32-bit size of what follows it, in
        // 2.4 a 7-bit-byte size of the whole.
        if (body.size() < 4) return;
        const uint64_t skip =
            version == 3 ? 4 + uint64_t{be32(body.data())} : syncsafe(body.data());
        if (skip > body.size()) return;
        body = body.subspan(static_cast<size_t>(skip));
    }
    reader r(tags, path, version);
    read_frames(r, body);
    // The chosen comment goes back where it was met: frames TIT2, COMM, TPE1 give title, comment,
    // artist.
    if (r.have_comment) {
        tags.items.insert(tags.items.begin() + static_cast<std::ptrdiff_t>(r.comment_at),
                          tag{"comment", r.comment});
    }
}

bool read_id3v1(std::span<const unsigned char> t, tag_set& tags) {
    if (t.size() != ID3V1_BYTES || std::memcmp(t.data(), "TAG", 3) != 0) return false;
    // Fields padded with NULs or spaces.
    const auto field = [&](size_t at, size_t len) {
        const auto* p = reinterpret_cast<const char*>(t.data() + at);
        size_t n = 0;
        while (n < len && p[n] != '\0') n++;
        while (n > 0 && p[n - 1] == ' ') n--;
        return latin1_to_utf8(std::string_view(p, n));
    };
    // Empty fields add nothing, and neither does a genre number outside the list, since its name
    // is empty.
    const auto add = [&](std::string_view key, const std::string& value) {
        if (!value.empty()) tags.add(key, value);
    };
    add("title", field(3, 30));
    add("artist", field(33, 30));
    add("album", field(63, 30));
    add("date", field(93, 4));
    // ID3v1.1: a zero byte, then the track number, end the comment.
    const bool v11 = t[125] == 0 && t[126] != 0;
    add("comment", field(97, v11 ? 28 : 30));
    if (v11) add("track", std::to_string(t[126]));
    add("genre", std::string(id3_genre_name(t[127])));
    return true;
}

std::vector<unsigned char> id3v2_tag(const tag_set& tags) {
    std::vector<unsigned char> frames;
    // A key's values go in one frame, in the order of the key's first
    // value; 2.4 separates values with NULs (a comment has one text: its
    // values are joined by line ends).
    std::vector<bool> done(tags.items.size(), false);
    for (size_t i = 0; i < tags.items.size(); i++) {
        if (done[i]) continue;
        const std::string& key = tags.items[i].key;
        const std::string_view id = frame_of(key);
        // Encoding byte 3 is UTF-8.
        std::vector<unsigned char> body{3}; // UTF-8
        // The language, then the zero byte that ends an empty description.
        if (id == "COMM") put_text(body, std::string_view("eng\0", 4));
        // A TXXX frame carries its key as the description, ended by a zero byte.
        if (id == "TXXX") {
            put_text(body, key);
            body.push_back(0);
        }
        bool first = true;
        for (size_t j = i; j < tags.items.size(); j++) {
            // same_key decides which later items join this frame.
            if (!same_key(tags.items[j].key, key)) continue;
            done[j] = true;
            if (!first) {
                if (id == "COMM")
                    body.push_back('\n');
                else
                    body.push_back(0);
            }
            put_text(body, tags.items[j].value);
            first = false;
        }
        put_frame(frames, id, body);
    }
    // Each picture becomes an APIC frame: encoding, MIME string, zero byte, type byte (a type
    // above 255 is written as 0), description, zero byte, then the image.
    for (const picture& p : tags.pictures) {
        std::vector<unsigned char> body{3};
        put_text(body, p.mime);
        body.push_back(0);
        body.push_back(static_cast<unsigned char>(p.type <= 0xFF ? p.type : 0));
        put_text(body, p.description);
        body.push_back(0);
        body.insert(body.end(), p.data.begin(), p.data.end());
        put_frame(frames, "APIC", body);
    }
    // Without frames there is no tag at all, and the result is empty.
    if (frames.empty()) return frames;
    // The header: "ID3", version 4, revision 0, no flags, then the syncsafe size of the frames,
    // which does not count the header itself.
    std::vector<unsigned char> out{'I', 'D', '3', 4, 0, 0};
    put_syncsafe(out, static_cast<uint32_t>(frames.size()));
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}
