// kernels.cpp - block conversions between file words and samples, built
// twice: plain, and for AVX2.
//
// The integer loops are written once, as inline templates, and compiled
// into each build, where the compiler vectorises them for that processor;
// integer arithmetic gives the same result whatever the instructions.  The
// float readers are written out with AVX2 intrinsics, doing what
// float_to_sample does to each value, without a branch: the same limits,
// the same rounding, and the values held counted from the comparison's
// mask.
#include "sampleio/kernels.h"

#include <cstring>

#include "sampleio/sampleio.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TEP_AVX2 1
#define AVX2 __attribute__((target("avx2")))
#endif

#define INLINE inline __attribute__((always_inline))

namespace {

constexpr uint64_t swap64(uint64_t v) {
    return (static_cast<uint64_t>(swap32(static_cast<uint32_t>(v))) << 32) |
           swap32(static_cast<uint32_t>(v >> 32));
}

// The loops, once.

INLINE void bytes_in(const unsigned char* p, sample* buf, int32_t n, uint8_t flip) {
    for (int32_t i = 0; i < n; i++)
        buf[i] = static_cast<sample>(static_cast<uint32_t>(p[i] ^ flip) << 24);
}

INLINE void bytes_out(const sample* buf, unsigned char* p, int32_t n, uint8_t flip) {
    for (int32_t i = 0; i < n; i++)
        p[i] = static_cast<unsigned char>((static_cast<uint32_t>(buf[i]) >> 24) ^ flip);
}

template <bool SWAP>
INLINE void words_in(const unsigned char* p, sample* buf, int32_t n, uint16_t flip) {
    for (int32_t i = 0; i < n; i++) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        if constexpr (SWAP) v = swap16(v);
        buf[i] = static_cast<sample>(static_cast<uint32_t>(v ^ flip) << 16);
    }
}

template <bool SWAP>
INLINE void words_out(const sample* buf, unsigned char* p, int32_t n, uint16_t flip) {
    for (int32_t i = 0; i < n; i++) {
        uint16_t v = static_cast<uint16_t>((static_cast<uint32_t>(buf[i]) >> 16) ^ flip);
        if constexpr (SWAP) v = swap16(v);
        std::memcpy(p + 2 * i, &v, 2);
    }
}

template <bool SWAP>
INLINE void longs_in(const unsigned char* p, sample* buf, int32_t n, uint32_t flip) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        if constexpr (SWAP) v = swap32(v);
        buf[i] = static_cast<sample>(v ^ flip);
    }
}

template <bool SWAP>
INLINE void longs_out(const sample* buf, unsigned char* p, int32_t n, uint32_t flip) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t v = static_cast<uint32_t>(buf[i]) ^ flip;
        if constexpr (SWAP) v = swap32(v);
        std::memcpy(p + 4 * i, &v, 4);
    }
}

template <bool SWAP>
INLINE void floats_in(const unsigned char* p, sample* buf, int32_t n, uint64_t& held) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        if constexpr (SWAP) v = swap32(v);
        float f;
        std::memcpy(&f, &v, 4);
        buf[i] = float_to_sample(f, held);
    }
}

template <bool SWAP>
INLINE void doubles_in(const unsigned char* p, sample* buf, int32_t n, uint64_t& held) {
    for (int32_t i = 0; i < n; i++) {
        uint64_t v;
        std::memcpy(&v, p + 8 * i, 8);
        if constexpr (SWAP) v = swap64(v);
        double f;
        std::memcpy(&f, &v, 8);
        buf[i] = float_to_sample(f, held);
    }
}

template <bool SWAP> INLINE void floats_out(const sample* buf, unsigned char* p, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        // The conversion rounds to nearest; the scaling is exact.
        float f = static_cast<float>(buf[i]) * (1.0f / 2147483648.0f);
        uint32_t v;
        std::memcpy(&v, &f, 4);
        if constexpr (SWAP) v = swap32(v);
        std::memcpy(p + 4 * i, &v, 4);
    }
}

template <bool SWAP> INLINE void doubles_out(const sample* buf, unsigned char* p, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        double f = static_cast<double>(buf[i]) * (1.0 / 2147483648.0);
        uint64_t v;
        std::memcpy(&v, &f, 8);
        if constexpr (SWAP) v = swap64(v);
        std::memcpy(p + 8 * i, &v, 8);
    }
}

// The plain build: the loops as the target compiles them.

template <bool SWAP> void words_in_plain(const unsigned char* p, sample* b, int32_t n, uint16_t f) {
    words_in<SWAP>(p, b, n, f);
}
template <bool SWAP>
void words_out_plain(const sample* b, unsigned char* p, int32_t n, uint16_t f) {
    words_out<SWAP>(b, p, n, f);
}
template <bool SWAP> void longs_in_plain(const unsigned char* p, sample* b, int32_t n, uint32_t f) {
    longs_in<SWAP>(p, b, n, f);
}
template <bool SWAP>
void longs_out_plain(const sample* b, unsigned char* p, int32_t n, uint32_t f) {
    longs_out<SWAP>(b, p, n, f);
}

template <bool SWAP>
void floats_in_plain(const unsigned char* p, sample* b, int32_t n, uint64_t& held) {
    floats_in<SWAP>(p, b, n, held);
}
template <bool SWAP>
void doubles_in_plain(const unsigned char* p, sample* b, int32_t n, uint64_t& held) {
    doubles_in<SWAP>(p, b, n, held);
}
template <bool SWAP> void floats_out_plain(const sample* b, unsigned char* p, int32_t n) {
    floats_out<SWAP>(b, p, n);
}
template <bool SWAP> void doubles_out_plain(const sample* b, unsigned char* p, int32_t n) {
    doubles_out<SWAP>(b, p, n);
}

#ifdef TEP_AVX2
// The AVX2 build.

bool have_avx2() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return yes;
}

AVX2 void bytes_in_avx2(const unsigned char* p, sample* b, int32_t n, uint8_t f) {
    bytes_in(p, b, n, f);
}
AVX2 void bytes_out_avx2(const sample* b, unsigned char* p, int32_t n, uint8_t f) {
    bytes_out(b, p, n, f);
}
template <bool SWAP>
AVX2 void words_in_avx2(const unsigned char* p, sample* b, int32_t n, uint16_t f) {
    words_in<SWAP>(p, b, n, f);
}
template <bool SWAP>
AVX2 void words_out_avx2(const sample* b, unsigned char* p, int32_t n, uint16_t f) {
    words_out<SWAP>(b, p, n, f);
}
template <bool SWAP>
AVX2 void longs_in_avx2(const unsigned char* p, sample* b, int32_t n, uint32_t f) {
    longs_in<SWAP>(p, b, n, f);
}
template <bool SWAP>
AVX2 void longs_out_avx2(const sample* b, unsigned char* p, int32_t n, uint32_t f) {
    longs_out<SWAP>(b, p, n, f);
}
template <bool SWAP> AVX2 void floats_out_avx2(const sample* b, unsigned char* p, int32_t n) {
    floats_out<SWAP>(b, p, n);
}
template <bool SWAP> AVX2 void doubles_out_avx2(const sample* b, unsigned char* p, int32_t n) {
    doubles_out<SWAP>(b, p, n);
}

// Four doubles scaled to sample units (x * 2^31, exact) as four samples:
// float_to_sample on each lane, without a branch.
AVX2 INLINE __m128i scaled_to_samples(__m256d d, uint64_t& held) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256d in = _mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(-2147483648.5), _CMP_GE_OQ),
                                     _mm256_cmp_pd(d, _mm256_set1_pd(2147483647.5), _CMP_LT_OQ));
    const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(d, magic), magic);
    // Beyond the limits: the nearer limit; NaN (neither above nor below 0): 0.
    __m256d v =
        _mm256_blendv_pd(zero, _mm256_set1_pd(2147483647.0), _mm256_cmp_pd(d, zero, _CMP_GT_OQ));
    v = _mm256_blendv_pd(v, _mm256_set1_pd(-2147483648.0), _mm256_cmp_pd(d, zero, _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, rounded, in);
    held += static_cast<uint64_t>(__builtin_popcount(~_mm256_movemask_pd(in) & 0xF));
    // Every lane now holds an integer within the range of a sample.
    return _mm256_cvttpd_epi32(v);
}

// 32-bit floats eight at a time, in floats: x * 2^31 is exact in a float
// as in a double (a float too large for it becomes an infinity of the same
// sign, beyond the limits either way); near 2^31 floats are 128 apart, so
// the limits -2^31 - 1/2 and 2^31 - 1/2 of float_to_sample admit exactly
// the floats from -2^31 up to, not including, 2^31; and the conversion
// rounds as adding and taking away 1.5 * 2^52 does (both in the current
// mode, to nearest).
template <bool SWAP>
AVX2 void floats_in_avx2(const unsigned char* p, sample* buf, int32_t n, uint64_t& held) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256 scale = _mm256_set1_ps(2147483648.0f);
    const __m256 low = _mm256_set1_ps(-2147483648.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i top = _mm256_set1_epi32(2147483647);
    const __m256i bottom = _mm256_set1_epi32(-2147483647 - 1);
    uint64_t count = 0; // kept in a register, not stored on every step
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
        if constexpr (SWAP) w = _mm256_shuffle_epi8(w, order);
        const __m256 d = _mm256_mul_ps(_mm256_castsi256_ps(w), scale);
        const __m256 in =
            _mm256_and_ps(_mm256_cmp_ps(d, low, _CMP_GE_OQ), _mm256_cmp_ps(d, scale, _CMP_LT_OQ));
        // Beyond the limits: the nearer limit; NaN (neither above nor below
        // 0): 0.
        __m256i v = _mm256_and_si256(top, _mm256_castps_si256(_mm256_cmp_ps(d, zero, _CMP_GT_OQ)));
        v = _mm256_blendv_epi8(v, bottom, _mm256_castps_si256(_mm256_cmp_ps(d, zero, _CMP_LT_OQ)));
        v = _mm256_blendv_epi8(v, _mm256_cvtps_epi32(d), _mm256_castps_si256(in));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i), v);
        count += static_cast<uint64_t>(__builtin_popcount(~_mm256_movemask_ps(in) & 0xFF));
    }
    held += count;
    floats_in<SWAP>(p + 4 * i, buf + i, n - i, held);
}

template <bool SWAP>
AVX2 void doubles_in_avx2(const unsigned char* p, sample* buf, int32_t n, uint64_t& held) {
    const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256d scale = _mm256_set1_pd(2147483648.0);
    uint64_t count = 0; // kept in a register, not stored on every step
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * i));
        if constexpr (SWAP) w = _mm256_shuffle_epi8(w, order);
        const __m256d d = _mm256_mul_pd(_mm256_castsi256_pd(w), scale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), scaled_to_samples(d, count));
    }
    held += count;
    doubles_in<SWAP>(p + 8 * i, buf + i, n - i, held);
}
#endif

[[maybe_unused]] bool use_avx2(kernel_level level) {
#ifdef TEP_AVX2
    return level == kernel_level::avx2;
#else
    (void)level;
    return false;
#endif
}

} // namespace

bool kernel_level_available(kernel_level level) {
#ifdef TEP_AVX2
    if (level == kernel_level::avx2) return have_avx2();
#endif
    return level == kernel_level::plain;
}

kernel_level best_kernel_level() {
    static const kernel_level best =
        kernel_level_available(kernel_level::avx2) ? kernel_level::avx2 : kernel_level::plain;
    return best;
}

// Each entry picks its build and its byte order once per block.
#ifdef TEP_AVX2
#define PICK(level, swap, name, ...)                                                               \
    do {                                                                                           \
        if (use_avx2(level))                                                                       \
            return swap ? name##_avx2<true>(__VA_ARGS__) : name##_avx2<false>(__VA_ARGS__);        \
        return swap ? name##_plain<true>(__VA_ARGS__) : name##_plain<false>(__VA_ARGS__);          \
    } while (0)
#else
#define PICK(level, swap, name, ...)                                                               \
    do {                                                                                           \
        (void)level;                                                                               \
        return swap ? name##_plain<true>(__VA_ARGS__) : name##_plain<false>(__VA_ARGS__);          \
    } while (0)
#endif

void bytes_to_samples(kernel_level level, const unsigned char* p, sample* buf, int32_t n,
                      uint8_t flip) {
#ifdef TEP_AVX2
    if (use_avx2(level)) return bytes_in_avx2(p, buf, n, flip);
#endif
    (void)level;
    bytes_in(p, buf, n, flip);
}

void samples_to_bytes(kernel_level level, const sample* buf, unsigned char* p, int32_t n,
                      uint8_t flip) {
#ifdef TEP_AVX2
    if (use_avx2(level)) return bytes_out_avx2(buf, p, n, flip);
#endif
    (void)level;
    bytes_out(buf, p, n, flip);
}

void words_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf, int32_t n,
                      uint16_t flip) {
    PICK(level, swap, words_in, p, buf, n, flip);
}

void samples_to_words(kernel_level level, bool swap, const sample* buf, unsigned char* p, int32_t n,
                      uint16_t flip) {
    PICK(level, swap, words_out, buf, p, n, flip);
}

void longs_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf, int32_t n,
                      uint32_t flip) {
    PICK(level, swap, longs_in, p, buf, n, flip);
}

void samples_to_longs(kernel_level level, bool swap, const sample* buf, unsigned char* p, int32_t n,
                      uint32_t flip) {
    PICK(level, swap, longs_out, buf, p, n, flip);
}

void floats_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf,
                       int32_t n, uint64_t& held) {
    PICK(level, swap, floats_in, p, buf, n, held);
}

void doubles_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf,
                        int32_t n, uint64_t& held) {
    PICK(level, swap, doubles_in, p, buf, n, held);
}

void samples_to_floats(kernel_level level, bool swap, const sample* buf, unsigned char* p,
                       int32_t n) {
    PICK(level, swap, floats_out, buf, p, n);
}

void samples_to_doubles(kernel_level level, bool swap, const sample* buf, unsigned char* p,
                        int32_t n) {
    PICK(level, swap, doubles_out, buf, p, n);
}
