// raw.cpp - the raw sample reader and writer.
//
// 8-bit values travel as v << 24 and 16-bit values as v << 16; writing keeps
// the upper 8 or 16 bits and drops the rest without rounding.  Only 8- and
// 16-bit data are supported, u-law only in bytes, and A-law not at all.
// Whole blocks move through the stream at once and are converted in place.
#include <cstring>

#include "sampleio.h"

namespace {

enum class conv { s8, u8, ulaw8, s16, u16 };

// ulaw_encode of every 16-bit value, so that writing u-law costs one look-up
// per sample.
struct ulaw_table {
    uint8_t code[65536];
    ulaw_table() {
        for (int v = -32768; v < 32768; v++) code[static_cast<uint16_t>(v)] = ulaw_encode(static_cast<int16_t>(v));
    }
};

const uint8_t* ulaw_codes() {
    static const ulaw_table table;
    return table.code;
}

conv select(const audiostream& ft, const char* who) {
    if (ft.size == SIZE_8BIT) {
        switch (ft.style) {
        case STYLE_SIGNED:
            return conv::s8;
        case STYLE_UNSIGNED:
            return conv::u8;
        case STYLE_ULAW:
            return conv::ulaw8;
        case STYLE_ALAW:
            fail("No A-Law support");
        default:
            break;
        }
    } else if (ft.size == SIZE_16BIT) {
        switch (ft.style) {
        case STYLE_SIGNED:
            return conv::s16;
        case STYLE_UNSIGNED:
            return conv::u16;
        case STYLE_ULAW:
            fail("No U-Law support for shorts");
        case STYLE_ALAW:
            fail("No A-Law support");
        default:
            break;
        }
    }
    fail("Drop through in %s!", who);
}

} // namespace

namespace {

// Reads up to one block (len <= BLOCKLEN).
int32_t read_block(audiostream& ft, conv c, sample* buf, int32_t len) {
    unsigned char bytes[2 * BLOCKLEN];
    if (c == conv::s16 || c == conv::u16) {
        // A trailing byte that does not complete a word is dropped.
        size_t got = ft.stream->read(bytes, 2 * static_cast<size_t>(len));
        int32_t n = static_cast<int32_t>(got / 2);
        bool swap = ft.byteswap != 0;
        uint16_t flip = c == conv::u16 ? 0x8000 : 0;
        for (int32_t i = 0; i < n; i++) {
            uint16_t w;
            std::memcpy(&w, bytes + 2 * i, 2);
            if (swap) w = swap16(w);
            w ^= flip;
            buf[i] = static_cast<sample>(static_cast<uint32_t>(w) << 16);
        }
        return n;
    }
    int32_t n = static_cast<int32_t>(ft.stream->read(bytes, static_cast<size_t>(len)));
    switch (c) {
    case conv::s8:
        for (int32_t i = 0; i < n; i++)
            buf[i] = static_cast<sample>(static_cast<uint32_t>(bytes[i]) << 24);
        break;
    case conv::u8:
        for (int32_t i = 0; i < n; i++)
            buf[i] = static_cast<sample>(static_cast<uint32_t>(bytes[i] ^ 0x80) << 24);
        break;
    default:
        for (int32_t i = 0; i < n; i++) buf[i] = static_cast<sample>(ulaw_values[bytes[i]] * 65536);
        break;
    }
    return n;
}

} // namespace

int32_t rawread(audiostream& ft, sample* buf, int32_t len) {
    conv c = select(ft, "rawread");
    int32_t done = 0;
    while (done < len) {
        int32_t want = len - done > BLOCKLEN ? BLOCKLEN : len - done;
        int32_t got = read_block(ft, c, buf + done, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

void rawwrite(audiostream& ft, const sample* buf, int32_t len) {
    conv c = select(ft, "rawwrite");
    unsigned char bytes[2 * BLOCKLEN];
    while (len > 0) {
        int32_t n = len > BLOCKLEN ? BLOCKLEN : len;
        size_t nbytes;
        switch (c) {
        case conv::s8:
            for (int32_t i = 0; i < n; i++) bytes[i] = static_cast<unsigned char>(buf[i] >> 24);
            nbytes = static_cast<size_t>(n);
            break;
        case conv::u8:
            for (int32_t i = 0; i < n; i++)
                bytes[i] = static_cast<unsigned char>((buf[i] >> 24) ^ 0x80);
            nbytes = static_cast<size_t>(n);
            break;
        case conv::ulaw8: {
            const uint8_t* codes = ulaw_codes();
            for (int32_t i = 0; i < n; i++) bytes[i] = codes[static_cast<uint32_t>(buf[i]) >> 16];
            nbytes = static_cast<size_t>(n);
            break;
        }
        default: {
            bool swap = ft.byteswap != 0;
            uint16_t flip = c == conv::u16 ? 0x8000 : 0;
            for (int32_t i = 0; i < n; i++) {
                uint16_t w = static_cast<uint16_t>(static_cast<uint32_t>(buf[i]) >> 16) ^ flip;
                if (swap) w = swap16(w);
                std::memcpy(bytes + 2 * i, &w, 2);
            }
            nbytes = 2 * static_cast<size_t>(n);
            break;
        }
        }
        // Every size is checked, bytes as well as words: a short write is
        // lost data.
        if (ft.stream->write(bytes, nbytes) != nbytes || ft.stream->error()) fail_write();
        buf += n;
        len -= n;
    }
}

void raw_defaults(audiostream& ft) {
    if (ft.rate == 0) ft.rate = 8000;
    if (ft.channels == -1) ft.channels = 1;
}
