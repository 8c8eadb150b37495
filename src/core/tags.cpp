// tags.cpp - the tag set, the common keys and text made UTF-8.
#include "core/tags.h"

#include <algorithm>
#include <array>

#include "core/messages.h"

namespace {

// Folds only A to Z, so bytes of UTF-8 text stay as they are and must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Maps one accepted spelling to the key stored in tags.
struct key_spelling {
    std::string_view spelling;
    std::string_view key;
};

// Every spelling is compared without regard to case.
constexpr std::array<key_spelling, 18> spellings{{
    {"title", "title"},
    {"artist", "artist"},
    {"album", "album"},
    {"albumartist", "albumartist"},
    {"album_artist", "albumartist"},
    {"album artist", "albumartist"},
    {"date", "date"},
    {"year", "date"},
    {"track", "track"},
    {"tracknumber", "track"},
    {"disc", "disc"},
    {"discnumber", "disc"},
    {"genre", "genre"},
    {"composer", "composer"},
    {"comment", "comment"},
    {"isrc", "isrc"},
    {"copyright", "copyright"},
    {"encoder", "encoder"},
}};

} // namespace

void warn_picture_too_large(const char* path, uint64_t bytes) {
    warn("%s: a picture of %llu bytes is left out (the largest carried is %zu bytes)", path,
         static_cast<unsigned long long>(bytes), MAX_PICTURE_BYTES);
}

// The range of cp picks the byte count. For example, 0xE9 is below 0x800: the bytes are
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Sizes are compared first, so std::equal never reads past the end of b.
bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The first spelling that matches wins. An empty view tells a caller to keep the name as it was
// given.
std::string_view common_key(std::string_view name) {
    for (const key_spelling& k : spellings)
        if (same_key(name, k.spelling)) return k.key;
    return {};
}

// Stored keys are already canonical, so a find for "year" matches only if "year" is itself stored;
// callers pass "date".
const std::string* tag_set::find(std::string_view key) const {
    for (const tag& t : items)
        if (same_key(t.key, key)) return &t.value;
    return nullptr;
}

// "Year" is stored as "date"; a free key keeps its spelling and case.
void tag_set::add(std::string_view key, std::string_view value) {
    const std::string_view common = common_key(key);
    items.push_back(tag{std::string(common.empty() ? key : common), std::string(value)});
}

// The key is made canonical as in add(), so erasing "year" removes every "date" value in any case.
void tag_set::erase(std::string_view key) {
    const std::string_view common = common_key(key);
    const std::string_view k = common.empty() ? key : common;
    std::erase_if(items, [k](const tag& t) { return same_key(t.key, k); });
}

// i must index a byte of text. lo and hi narrow only the first continuation byte and are reset
// after it. "\xE2\x82" gives -2 when the text ends; "\xC0\xAF" gives -1 at C0 and -1 again at AF.
int utf8_sequence(std::string_view text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int need;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0; // else overlong
        if (lead == 0xED) hi = 0x9F; // else a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90; // else overlong
        if (lead == 0xF4) hi = 0x8F; // else past U+10FFFF
    } else {
        return -1; // a continuation byte, C0, C1, F5 to FF
    }
    size_t j = i + 1;
    for (int k = 0; k < need; k++, j++) {
        // The negated length counts the lead byte and the continuation bytes accepted so far.
        if (j >= text.size()) return -static_cast<int>(j - i);
        const unsigned char c = static_cast<unsigned char>(text[j]);
        if (c < lo || c > hi) return -static_cast<int>(j - i);
        lo = 0x80;
        hi = 0xBF;
    }
    return static_cast<int>(j - i);
}

std::string to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            // A NUL byte is dropped here; is_utf8 accepts it.
            if (c) out += static_cast<char>(c);
            i++;
            continue;
        }
        const int n = utf8_sequence(bytes, i);
        if (n > 0)
            out.append(bytes.substr(i, static_cast<size_t>(n)));
        else
            out += "\xEF\xBF\xBD";
        // Each call moves i forward by at least one byte, so the loop ends. Each bad part is
        // skipped whole and gets exactly one U+FFFD.
        i += static_cast<size_t>(n > 0 ? n : -n);
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes)
        if (ch) append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

bool is_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            i++;
            continue;
        }
        const int n = utf8_sequence(text, i);
        if (n < 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}
