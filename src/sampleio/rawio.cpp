// rawio.cpp - the raw sample reader and writer.
//
// Integers are left-aligned in a sample: an 8-bit file value v travels as
// v << 24, a 16-bit one as v << 16, a 24-bit one as v << 8 and a 32-bit one
// as it is; writing keeps the upper bits and drops the rest without
// rounding.  Unsigned values are offset binary (the top bit flipped).
// u-law and A-law travel in bytes only, as their 16-bit values << 16.
//
// A floating-point value x travels as x * 2^31 rounded to nearest (ties to
// even) and held at the limits of a sample; NaN reads as 0.  The reader
// counts the values it held in the stream's record, for one warning at the
// end of the input.  Writing divides by 2^31: exact in 64-bit floats,
// rounded to nearest in 32-bit ones.
//
// Words are in the host's byte order, or reversed when ft.byteswap is set.
// Whole blocks are converted where they lie in the stream's buffer;
// the conversion is chosen once per call, and the byte swap is a template
// parameter, so that no test on size or order is left inside a loop.  The
// loops of the 8, 16 and 32-bit words and of the floats are in kernels.cpp
// (a plain build and an AVX2 one, picked once).
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sampleio/alaw.h"
#include "sampleio/kernels.h"
#include "sampleio/sampleio.h"

namespace {

enum class conv { s8, u8, ulaw8, alaw8, s16, u16, s24, u24, s32, u32, f32, f64 };

[[noreturn]] void no_companding(const char* law, int16_t size) {
    // kept: 16-bit keeps its historical wording, which scripts and older
    // logs match; the other sizes are named.
    if (size == SIZE_16BIT) {
        if (law[0] == 'U') fail("No U-Law support for shorts");
        fail("No A-Law support");
    }
    fail("No %s support for %s", law, size_names(size).label);
}

conv select(const audiostream& ft, const char* who) {
    const int16_t style = ft.style;
    const bool integer = style == STYLE_SIGNED || style == STYLE_UNSIGNED;
    const bool unsig = style == STYLE_UNSIGNED;
    switch (ft.size) {
    case SIZE_8BIT:
        switch (style) {
        case STYLE_SIGNED:
            return conv::s8;
        case STYLE_UNSIGNED:
            return conv::u8;
        case STYLE_ULAW:
            return conv::ulaw8;
        case STYLE_ALAW:
            return conv::alaw8;
        default:
            break;
        }
        break;
    case SIZE_16BIT:
        if (integer) return unsig ? conv::u16 : conv::s16;
        break;
    case SIZE_24BIT:
        if (integer) return unsig ? conv::u24 : conv::s24;
        break;
    case SIZE_32BIT:
        if (integer) return unsig ? conv::u32 : conv::s32;
        break;
    case SIZE_FLOAT32:
    case SIZE_FLOAT64:
        // A float has its own sign; signed or unsigned says nothing more.
        if (integer) return ft.size == SIZE_FLOAT32 ? conv::f32 : conv::f64;
        break;
    case SIZE_IEEE:
        fail("Sample size IEEE floats (-D) is not supported: use -f for 32-bit or -d for 64-bit "
             "floats");
    default:
        fail("Drop through in %s!", who);
    }
    if (style == STYLE_ULAW) no_companding("U-Law", ft.size);
    if (style == STYLE_ALAW) no_companding("A-Law", ft.size);
    fail("Drop through in %s!", who);
}

// Bytes per file value.
int width(conv c) {
    switch (c) {
    case conv::s16:
    case conv::u16:
        return 2;
    case conv::s24:
    case conv::u24:
        return 3;
    case conv::s32:
    case conv::u32:
    case conv::f32:
        return 4;
    case conv::f64:
        return 8;
    default:
        return 1;
    }
}

// 24-bit values, three bytes each; LE says the file's order is low byte
// first (the host's order, or its reverse under byteswap).  Each value moves
// as one 32-bit word: a load takes the value and the next one's first byte,
// which is masked off; a store writes one byte too many, which the next
// value's store overwrites.  The last value is read byte by byte, and the
// writer gives room for the bytes beyond the last value.
inline void store_le32(unsigned char* p, uint32_t v) {
    if constexpr (!host_little_endian()) v = swap32(v);
    std::memcpy(p, &v, 4);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four values at a time with SSSE3's byte shuffle, when the processor has
// it (nearly every x86-64 made since 2006); a plain build targets the
// first x86-64 processors, which lack it.  A load takes 16 bytes for the
// 12 of four values, so the loop stops while 4 bytes of the data remain
// beyond it; a store writes 4 bytes beyond its 12, which the next store
// overwrites and the writer's buffer has room for.
#define TEP_SHUFFLE24 1
bool have_ssse3() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return yes;
}

template <bool LE>
__attribute__((target("ssse3"))) int32_t triples_to_samples_x4(const unsigned char* p, sample* buf,
                                                               int32_t n, uint32_t flip) {
    const __m128i order = LE ? _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11)
                             : _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9);
    const __m128i f = _mm_set1_epi32(static_cast<int>(flip));
    int32_t i = 0;
    for (; i + 6 <= n; i += 4, p += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        v = _mm_xor_si128(_mm_shuffle_epi8(v, order), f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), v);
    }
    return i;
}

template <bool LE>
__attribute__((target("ssse3"))) int32_t samples_to_triples_x4(const sample* buf, unsigned char* p,
                                                               int32_t n, uint32_t flip) {
    const __m128i order =
        LE ? _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1)
           : _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1);
    const __m128i f = _mm_set1_epi32(static_cast<int>(flip));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
        v = _mm_shuffle_epi8(_mm_xor_si128(v, f), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    return i;
}
#endif

template <bool LE>
void triples_to_samples(const unsigned char* p, sample* buf, int32_t n, uint32_t flip) {
    if (n <= 0) return;
    int32_t i = 0;
#ifdef TEP_SHUFFLE24
    if (have_ssse3()) {
        i = triples_to_samples_x4<LE>(p, buf, n, flip);
        p += 3 * i;
    }
#endif
    for (; i < n - 1; i++, p += 3) {
        uint32_t v = LE ? le32_at(p) << 8 : be32_at(p) & 0xFFFFFF00u;
        buf[i] = static_cast<sample>(v ^ flip);
    }
    uint32_t v = LE ? (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24)
                    : (uint32_t{p[2]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[0]} << 24);
    buf[n - 1] = static_cast<sample>(v ^ flip);
}

// Writes 3 * n bytes and may change the 4 bytes after them.
template <bool LE>
void samples_to_triples(const sample* buf, unsigned char* p, int32_t n, uint32_t flip) {
    int32_t i = 0;
#ifdef TEP_SHUFFLE24
    if (have_ssse3()) {
        i = samples_to_triples_x4<LE>(buf, p, n, flip);
        p += 3 * i;
    }
#endif
    for (; i < n; i++, p += 3) {
        uint32_t v = static_cast<uint32_t>(buf[i]) ^ flip;
        store_le32(p, LE ? v >> 8 : swap32(v));
    }
}

// Whether the file's words have their low byte first.
bool file_little_endian(const audiostream& ft) {
    return host_little_endian() != (ft.byteswap != 0);
}

// Reads up to one block (len <= BLOCKLEN).  The values are converted
// where they lie in the stream's buffer when it holds them all, else from
// a copy; the bytes of an incomplete last value are dropped.
int32_t read_block(audiostream& ft, conv c, sample* buf, int32_t len) {
    const size_t w = static_cast<size_t>(width(c));
    const size_t want = w * static_cast<size_t>(len);
    alignas(8) unsigned char copy[8 * BLOCKLEN];
    const unsigned char* bytes = copy;
    int32_t n = len;
    if (auto in = ft.stream->buffered(); in.size() >= want) {
        bytes = in.data();
        ft.stream->consume(want);
    } else {
        n = static_cast<int32_t>(ft.stream->read(copy, want) / w);
    }
    const bool swap = ft.byteswap != 0;
    const kernel_level level = best_kernel_level();
    switch (c) {
    case conv::s16:
    case conv::u16:
        words_to_samples(level, swap, bytes, buf, n, c == conv::u16 ? 0x8000 : 0);
        break;
    case conv::s8:
    case conv::u8:
        bytes_to_samples(level, bytes, buf, n, c == conv::u8 ? 0x80 : 0);
        break;
    case conv::ulaw8:
        for (int32_t i = 0; i < n; i++) buf[i] = static_cast<sample>(ulaw_values[bytes[i]] * 65536);
        break;
    case conv::alaw8:
        for (int32_t i = 0; i < n; i++) buf[i] = static_cast<sample>(alaw_values[bytes[i]] * 65536);
        break;
    case conv::s24:
    case conv::u24: {
        uint32_t flip = c == conv::u24 ? 0x80000000u : 0;
        if (file_little_endian(ft))
            triples_to_samples<true>(bytes, buf, n, flip);
        else
            triples_to_samples<false>(bytes, buf, n, flip);
        break;
    }
    case conv::s32:
    case conv::u32:
        longs_to_samples(level, swap, bytes, buf, n, c == conv::u32 ? 0x80000000u : 0);
        break;
    case conv::f32:
        floats_to_samples(level, swap, bytes, buf, n, ft.held);
        break;
    case conv::f64:
        doubles_to_samples(level, swap, bytes, buf, n, ft.held);
        break;
    }
    return n;
}

// Converts one block (n <= BLOCKLEN) into bytes; returns their number.
// For 24-bit values the 4 bytes after them may change (see
// samples_to_triples).
size_t write_block(const audiostream& ft, conv c, const sample* buf, int32_t n,
                   unsigned char* bytes) {
    const bool swap = ft.byteswap != 0;
    const kernel_level level = best_kernel_level();
    switch (c) {
    case conv::s8:
    case conv::u8:
        samples_to_bytes(level, buf, bytes, n, c == conv::u8 ? 0x80 : 0);
        break;
    case conv::ulaw8: {
        const uint8_t* codes = ulaw_codes();
        for (int32_t i = 0; i < n; i++) bytes[i] = codes[static_cast<uint32_t>(buf[i]) >> 16];
        break;
    }
    case conv::alaw8: {
        const uint8_t* codes = alaw_codes();
        for (int32_t i = 0; i < n; i++) bytes[i] = codes[static_cast<uint32_t>(buf[i]) >> 16];
        break;
    }
    case conv::s16:
    case conv::u16:
        samples_to_words(level, swap, buf, bytes, n, c == conv::u16 ? 0x8000 : 0);
        break;
    case conv::s24:
    case conv::u24: {
        uint32_t flip = c == conv::u24 ? 0x80000000u : 0;
        if (file_little_endian(ft))
            samples_to_triples<true>(buf, bytes, n, flip);
        else
            samples_to_triples<false>(buf, bytes, n, flip);
        break;
    }
    case conv::s32:
    case conv::u32:
        samples_to_longs(level, swap, buf, bytes, n, c == conv::u32 ? 0x80000000u : 0);
        break;
    case conv::f32:
        samples_to_floats(level, swap, buf, bytes, n);
        break;
    case conv::f64:
        samples_to_doubles(level, swap, buf, bytes, n);
        break;
    }
    return static_cast<size_t>(width(c)) * static_cast<size_t>(n);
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
    const size_t w = static_cast<size_t>(width(c));
    // Only the 24-bit packing may change the 4 bytes beyond its values;
    // the other codings ask for the room they fill, so that a full buffer
    // goes out as 64 KiB, at offsets that stay page-aligned.
    const size_t slack = c == conv::s24 || c == conv::u24 ? 4 : 0;
    alignas(8) unsigned char bytes[8 * BLOCKLEN + 4];
    while (len > 0) {
        int32_t n = len > BLOCKLEN ? BLOCKLEN : len;
        // Converted straight into the stream's buffer, with room for any
        // bytes beyond the values that write_block may change; else through
        // write(), which says what went wrong.
        if (unsigned char* room = ft.stream->write_room(w * static_cast<size_t>(n) + slack)) {
            ft.stream->commit(write_block(ft, c, buf, n, room));
        } else {
            size_t nbytes = write_block(ft, c, buf, n, bytes);
            // Every size is checked, bytes as well as words: a short write
            // is lost data.
            if (ft.stream->write(bytes, nbytes) != nbytes || ft.stream->error()) fail_write();
        }
        buf += n;
        len -= n;
    }
}
