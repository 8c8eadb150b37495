// vorbis_comment.cpp - Vorbis comment fields to tags and back, and the
// FLAC picture block in binary and in base64.
#include "sampleio/vorbis_comment.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/messages.h"
#include "sampleio/sampleio.h"

namespace {

// The bytes beyond the picture's data a picture block may hold (the MIME
// type, the description and the fixed fields) before a block is judged by
// its size alone.
constexpr size_t PICTURE_SLACK = 64u << 10;

// The common keys and the names written for them.
struct vorbis_name {
    std::string_view key;
    std::string_view name;
};
constexpr std::array<vorbis_name, 11> written_names{{
    {"title", "TITLE"},
    {"artist", "ARTIST"},
    {"album", "ALBUM"},
    {"albumartist", "ALBUMARTIST"},
    {"date", "DATE"},
    {"genre", "GENRE"},
    {"composer", "COMPOSER"},
    {"comment", "COMMENT"},
    {"isrc", "ISRC"},
    {"copyright", "COPYRIGHT"},
    {"encoder", "ENCODER"},
}};

// A field name as the format allows: printable ASCII but '=' and '~'.
bool valid_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

// A text for a message: bytes that are not printable ASCII as '?'.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, 64));
    for (char& c : out)
        if (c < 0x20 || c > 0x7E) c = '?';
    return out;
}

void warn_damaged(const char* path) {
    warn("%s: a damaged picture is left out", path);
}

// What the first bytes of an image say it is, for the old COVERART field,
// which states no type of its own.
std::string sniffed_mime(std::string_view data) {
    if (data.starts_with("\x89PNG")) return "image/png";
    if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (data.starts_with("GIF8")) return "image/gif";
    return "image/";
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The number of bytes base64 text decodes to, if it is base64: its length
// without the padding is all that is looked at.
size_t base64_size(std::string_view text) {
    for (int pad = 0; pad < 2 && text.ends_with('='); pad++) text.remove_suffix(1);
    return text.size() / 4 * 3 + (text.size() % 4 ? text.size() % 4 - 1 : 0);
}

struct picture_reader {
    const char* path;
    tag_set& tags;
    bool told_too_many = false;

    bool room() { return picture_room(tags, path, told_too_many); }

    // METADATA_BLOCK_PICTURE: a FLAC picture block in base64.  A block too
    // large for a picture that may be carried is not decoded whole: only
    // its first bytes, for the length of the picture.
    void block(std::string_view text) {
        if (!room()) return;
        std::string bytes;
        picture pic;
        uint64_t data_bytes = 0;
        if (base64_size(text) > MAX_PICTURE_BYTES + PICTURE_SLACK) {
            if (base64_decode(text, bytes, PICTURE_SLACK)) {
                parse_picture_block(bytes, pic, data_bytes, false);
                if (data_bytes > MAX_PICTURE_BYTES) return warn_picture_too_large(path, data_bytes);
            }
            return warn_damaged(path);
        }
        if (!base64_decode(text, bytes, MAX_PICTURE_BYTES + PICTURE_SLACK) ||
            !parse_picture_block(bytes, pic, data_bytes, true))
            return warn_damaged(path);
        add_picture(tags, std::move(pic), path, told_too_many);
    }

    // COVERART: the image alone in base64.
    void cover(std::string_view text, std::string_view mime) {
        if (!room()) return;
        if (base64_size(text) > MAX_PICTURE_BYTES)
            return warn_picture_too_large(path, base64_size(text));
        std::string bytes;
        if (!base64_decode(text, bytes, MAX_PICTURE_BYTES) || bytes.empty())
            return warn_damaged(path);
        picture pic;
        pic.mime = mime.empty() ? sniffed_mime(bytes) : to_utf8(mime);
        pic.data.assign(bytes.begin(), bytes.end());
        add_picture(tags, std::move(pic), path, told_too_many);
    }
};

// The value of the first field of any of `names`, or none.
const std::string_view*
first_of(const std::vector<std::pair<std::string_view, std::string_view>>& f,
         std::initializer_list<std::string_view> names) {
    for (const auto& [name, value] : f)
        for (std::string_view n : names)
            if (same_key(name, n)) return &value;
    return nullptr;
}

} // namespace

bool picture_room(const tag_set& tags, const char* path, bool& told) {
    if (tags.pictures.size() < MAX_PICTURES) return true;
    if (!std::exchange(told, true))
        warn("%s: more than %zu pictures: the rest are left out", path, MAX_PICTURES);
    return false;
}

void add_picture(tag_set& tags, picture&& pic, const char* path, bool& told_too_many) {
    if (!picture_room(tags, path, told_too_many)) return;
    if (pic.data.size() > MAX_PICTURE_BYTES) return warn_picture_too_large(path, pic.data.size());
    // A MIME type is printable ASCII, as FLAC's own writer requires.
    if (!std::all_of(pic.mime.begin(), pic.mime.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7E; }))
        return warn_damaged(path);
    tags.pictures.push_back(std::move(pic));
}

void read_vorbis_fields(const std::vector<std::string_view>& entries, const char* path,
                        tag_set& tags) {
    // NAME=value; an entry without '=' or with a name the format does not
    // allow is no field, and an empty value says nothing.
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    fields.reserve(entries.size());
    for (std::string_view e : entries) {
        const size_t eq = e.find('=');
        if (eq == std::string_view::npos || !valid_name(e.substr(0, eq)) || eq + 1 == e.size())
            continue;
        fields.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    const bool has_date = first_of(fields, {"DATE"}) != nullptr;
    const bool has_comment = first_of(fields, {"COMMENT"}) != nullptr;
    // A number and its total are joined where the number is alone.
    struct counted {
        std::string_view key;
        const std::string_view* number;
        const std::string_view* total;
        bool joined() const { return number && total && number->find('/') == number->npos; }
    };
    const std::array<counted, 2> counts{{
        {"track", first_of(fields, {"TRACKNUMBER"}),
         first_of(fields, {"TRACKTOTAL", "TOTALTRACKS"})},
        {"disc", first_of(fields, {"DISCNUMBER"}), first_of(fields, {"DISCTOTAL", "TOTALDISCS"})},
    }};

    picture_reader pictures{path, tags};
    const std::string_view* cover_mime = first_of(fields, {"COVERARTMIME"});
    for (const auto& field : fields) {
        const std::string_view& name = field.first;
        const std::string_view& value = field.second;
        auto keep_free = [&] { tags.items.push_back(tag{std::string(name), to_utf8(value)}); };
        if (same_key(name, "METADATA_BLOCK_PICTURE")) {
            pictures.block(value);
            continue;
        }
        if (same_key(name, "COVERART")) {
            pictures.cover(value, cover_mime ? *cover_mime : std::string_view());
            continue;
        }
        if (same_key(name, "COVERARTMIME")) continue;
        const counted* count = nullptr;
        for (const counted& c : counts)
            if (c.joined() && (&value == c.number || &value == c.total)) count = &c;
        if (count) {
            if (&value == count->number)
                tags.add(count->key,
                         to_utf8(std::string(*count->number) + "/" + std::string(*count->total)));
            continue;
        }
        if (same_key(name, "YEAR") && has_date) {
            keep_free();
        } else if (same_key(name, "DESCRIPTION")) {
            if (has_comment)
                keep_free();
            else
                tags.add("comment", to_utf8(value));
        } else if (!common_key(name).empty()) {
            tags.add(name, to_utf8(value));
        } else {
            keep_free();
        }
    }
}

std::vector<std::pair<std::string, std::string>>
vorbis_fields(const tag_set& tags, bool with_pictures, const char* path) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const tag& t : tags.items) {
        if (same_key(t.key, "track") || same_key(t.key, "disc")) {
            const bool track = same_key(t.key, "track");
            const size_t slash = t.value.find('/');
            const std::string number = t.value.substr(0, slash);
            if (!number.empty()) out.emplace_back(track ? "TRACKNUMBER" : "DISCNUMBER", number);
            if (slash != std::string::npos && slash + 1 < t.value.size())
                out.emplace_back(track ? "TRACKTOTAL" : "DISCTOTAL", t.value.substr(slash + 1));
            continue;
        }
        const auto common =
            std::find_if(written_names.begin(), written_names.end(),
                         [&t](const vorbis_name& n) { return same_key(n.key, t.key); });
        if (common != written_names.end()) {
            out.emplace_back(common->name, t.value);
        } else if (valid_name(t.key)) {
            out.emplace_back(t.key, t.value);
        } else {
            warn("%s: the tag \"%s\" cannot be named in a Vorbis comment and is left out", path,
                 printable(t.key).c_str());
        }
    }
    if (with_pictures)
        for (const picture& p : tags.pictures)
            out.emplace_back("METADATA_BLOCK_PICTURE", base64_encode(picture_block(p)));
    return out;
}

std::string picture_block(const picture& pic) {
    std::string out;
    out.reserve(32 + pic.mime.size() + pic.description.size() + pic.data.size());
    auto be32 = [&out](uint64_t v) {
        // Lengths past 32 bits are not carried (a picture is at most 8 MiB).
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    be32(pic.type);
    be32(pic.mime.size());
    out += pic.mime;
    be32(pic.description.size());
    out += pic.description;
    be32(pic.width);
    be32(pic.height);
    be32(pic.depth);
    be32(pic.colors);
    be32(pic.data.size());
    out.append(pic.data.begin(), pic.data.end());
    return out;
}

bool parse_picture_block(std::string_view block, picture& pic, uint64_t& data_bytes,
                         bool keep_data) {
    size_t at = 0;
    auto word = [&](uint32_t& v) {
        if (block.size() - at < 4) return false;
        v = be32_at(reinterpret_cast<const unsigned char*>(block.data()) + at);
        at += 4;
        return true;
    };
    auto text = [&](std::string& s) {
        uint32_t n;
        if (!word(n) || n > block.size() - at) return false;
        s = to_utf8(block.substr(at, n));
        at += n;
        return true;
    };
    uint32_t n = 0;
    if (!word(pic.type) || !text(pic.mime) || !text(pic.description) || !word(pic.width) ||
        !word(pic.height) || !word(pic.depth) || !word(pic.colors) || !word(n))
        return false;
    data_bytes = n;
    if (n > block.size() - at) return false;
    if (keep_data) pic.data.assign(block.begin() + at, block.begin() + at + n);
    return true;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[(v >> shift) & 0x3F];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v =
            static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            (two ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0u);
        out += digits[(v >> 18) & 0x3F];
        out += digits[(v >> 12) & 0x3F];
        out += two ? digits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

bool base64_decode(std::string_view text, std::string& out, size_t max_bytes) {
    out.clear();
    // '=' only at the end, at most two of them, making a whole group.
    size_t end = text.size();
    while (end > 0 && text.size() - end < 2 && text[end - 1] == '=') end--;
    if (end < text.size() && text.size() % 4 != 0) return false;
    if (end % 4 == 1) return false;
    out.reserve(std::min(max_bytes, base64_size(text)));
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < end && out.size() < max_bytes; i++) {
        const int v = base64_value(text[i]);
        if (v < 0) return false;
        acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}
