// raw.cpp - the raw sample reader and writer.
//
// 8-bit values travel as v << 24 and 16-bit values as v << 16; writing keeps
// the upper 8 or 16 bits and drops the rest without rounding.  Only 8- and
// 16-bit data are supported, u-law only in bytes, and A-law not at all.
// Whole blocks move through the stream at once and are converted in place.
#include <cstring>

#include "sampleio/sampleio.h"

namespace {

enum class conv { s8, u8, ulaw8, s16, u16 };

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

// 16-bit words to samples and back, in simple loops over host-order words
// that the compiler can vectorise; the byte swap is a template parameter so
// that no test is left inside the loop.
template <bool SWAP>
void words_to_samples(const uint16_t* w, sample* buf, int32_t n, uint16_t flip) {
    for (int32_t i = 0; i < n; i++) {
        uint16_t v = w[i];
        if constexpr (SWAP) v = static_cast<uint16_t>((v >> 8) | (v << 8));
        buf[i] = static_cast<sample>(static_cast<uint32_t>(v ^ flip) << 16);
    }
}

template <bool SWAP>
void samples_to_words(const sample* buf, uint16_t* w, int32_t n, uint16_t flip) {
    for (int32_t i = 0; i < n; i++) {
        uint16_t v = static_cast<uint16_t>((static_cast<uint32_t>(buf[i]) >> 16) ^ flip);
        if constexpr (SWAP) v = static_cast<uint16_t>((v >> 8) | (v << 8));
        w[i] = v;
    }
}

// Reads up to one block (len <= BLOCKLEN).
int32_t read_block(audiostream& ft, conv c, sample* buf, int32_t len) {
    if (c == conv::s16 || c == conv::u16) {
        // A trailing byte that does not complete a word is dropped.
        uint16_t words[BLOCKLEN];
        size_t got = ft.stream->read(words, 2 * static_cast<size_t>(len));
        int32_t n = static_cast<int32_t>(got / 2);
        uint16_t flip = c == conv::u16 ? 0x8000 : 0;
        if (ft.byteswap)
            words_to_samples<true>(words, buf, n, flip);
        else
            words_to_samples<false>(words, buf, n, flip);
        return n;
    }
    unsigned char bytes[BLOCKLEN];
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
    alignas(uint16_t) unsigned char bytes[2 * BLOCKLEN];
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
            uint16_t flip = c == conv::u16 ? 0x8000 : 0;
            uint16_t* words = reinterpret_cast<uint16_t*>(bytes);
            if (ft.byteswap)
                samples_to_words<true>(buf, words, n, flip);
            else
                samples_to_words<false>(buf, words, n, flip);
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
