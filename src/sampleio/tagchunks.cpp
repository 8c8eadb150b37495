// tagchunks.cpp - tag chunks of WAV, AIFF and CAF: text, bodies, the
// chunks after the sound.
#include "sampleio/tagchunks.h"

#include <algorithm>
#include <cstring>

#include "sampleio/id3.h"

std::string chunk_text(std::span<const unsigned char> body) {
    size_t n = body.size();
    while (n > 0 && (body[n - 1] == 0 || body[n - 1] == ' ')) n--;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), n);
    return is_utf8(text) ? to_utf8(text) : latin1_to_utf8(text);
}

bool read_chunk_body(audiostream& ft, uint64_t size, std::vector<unsigned char>& out) {
    out.clear();
    // An oversized chunk is still consumed so the stream ends up past it; success means every byte
    // was skipped.
    if (size > MAX_TAG_CHUNK_BYTES) return skip_bytes(ft, size) == size;
    constexpr size_t STEP = 64 * 1024;
    while (out.size() < size) {
        // Grows the buffer in 64 KiB steps so a stated size larger than the file is never
        // allocated up front; 100000 bytes are read as 65536 then 34464.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(STEP, size - out.size()));
        const size_t at = out.size();
        out.resize(at + want);
        const size_t got = ft.stream->read(out.data() + at, want);
        // Shrinks back to what was actually read, so a short read leaves only real bytes in `out`.
        out.resize(at + got);
        if (got < want) return false;
    }
    return true;
}

void chunks_after(audiostream& ft, int64_t from, const chunk_layout& layout,
                  const std::function<bool(const char* id)>& want,
                  const std::function<void(const char* id, std::span<const unsigned char>)>& take) {
    // The walk reads at explicit offsets, so it needs a seekable stream and a non-negative start.
    if (!ft.canseek || !ft.stream->seekable() || from < 0) return;
    constexpr size_t STEP = 64 * 1024;
    const size_t head_bytes = layout.header_bytes();
    std::vector<unsigned char> body;
    for (uint64_t at = static_cast<uint64_t>(from); at <= INT64_MAX;) {
        unsigned char h[12];
        // A short header read, such as at the end of the file, ends the walk.
        if (ft.stream->read_at(h, head_bytes, static_cast<int64_t>(at)) != head_bytes) return;
        uint64_t size;
        if (layout.size_bytes == 8)
            size = be64_at(h + 4);
        else
            size = layout.order == byte_order::big ? be32_at(h + 4) : le32_at(h + 4);
        const char* id = reinterpret_cast<const char*>(h);
        const uint64_t body_at = at + head_bytes;
        // Stops before body_at + size could pass INT64_MAX and break the offset casts.
        if (size > INT64_MAX - body_at) return;
        if (want(id) && size <= MAX_TAG_CHUNK_BYTES) {
            body.clear();
            while (body.size() < size) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(STEP, size - body.size()));
                const size_t old = body.size();
                body.resize(old + n);
                const size_t got =
                    ft.stream->read_at(body.data() + old, n, static_cast<int64_t>(body_at + old));
                // A chunk cut short by the end of the file ends the walk without calling `take`.
                if (got < n) return;
            }
            take(id, body);
        }
        const uint64_t align = layout.align ? layout.align : 1;
        // Pads to `align`; with align 2 and size 5 the next header is at body_at + 6.
        at = body_at + size + (align - size % align) % align;
    }
}

void merge_tags(tag_set& tags, const tag_set& more) {
    // Only the items held before the merge are searched, so repeated keys within `more` are all
    // added.
    const size_t had = tags.items.size();
    for (const tag& t : more.items) {
        const bool known =
            std::any_of(tags.items.begin(), tags.items.begin() + static_cast<std::ptrdiff_t>(had),
                        [&](const tag& o) { return same_key(o.key, t.key); });
        if (!known) tags.items.push_back(t);
    }
    for (const picture& p : more.pictures)
        if (tags.pictures.size() < MAX_PICTURES) tags.pictures.push_back(p);
}
