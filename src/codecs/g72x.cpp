// g72x.cpp - the G.721 / G.723 ADPCM decoders (ITU-T G.721, G.723; the
// arithmetic is that of the later G.726, which merged them).
//
// All quantities are 16-bit two's complement values unless noted; sums of
// predictor terms and the reconstructed signal wrap modulo 2^16 (in the
// state), products and shifts are formed at full width first.  A code's top bit is its sign;
// the tables are indexed by the code for positive codes and by its mirror
// (2^b - 1 - code) for negative ones.
#include "codecs/g72x.h"

#include <bit>

namespace {

// The per-width tables: DQLN, log2 of the normalised quantizer output in
// units of 1/128; WI, the scale-factor multiplier W(I); FI, the
// rate-of-change value F(I) in units of 1/512.
struct g72x_tables {
    const int16_t* dqln;
    const int32_t* wi;
    const int16_t* fi;
};

constexpr int16_t dqln_4[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
constexpr int32_t wi_4[8] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904};
constexpr int16_t fi_4[8] = {0, 0, 0, 512, 512, 512, 1536, 3584};

constexpr int16_t dqln_3[4] = {-2048, 135, 273, 373};
constexpr int32_t wi_3[4] = {-128, 960, 4384, 18624};
constexpr int16_t fi_3[4] = {0, 512, 1024, 3584};

constexpr int16_t dqln_5[16] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                                358,   395, 429, 459, 488, 514, 539, 566};
constexpr int32_t wi_5[16] = {448,  448,  768,  1248, 1280,  1312,  1856,  3200,
                              4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272};
constexpr int16_t fi_5[16] = {0,   0,   0,    0,    0,    512,  512,  512,
                              512, 512, 1024, 1536, 2048, 2560, 3072, 3072};

template <int BITS> constexpr g72x_tables tables_for() {
    static_assert(BITS >= 3 && BITS <= 5);
    if constexpr (BITS == 3)
        return {dqln_3, wi_3, fi_3};
    else if constexpr (BITS == 4)
        return {dqln_4, wi_4, fi_4};
    else
        return {dqln_5, wi_5, fi_5};
}

// The number of the powers 1, 2, 4 ... 16384 that are not above m (m >= 0).
int bit_length(int m) {
    int n = std::bit_width(static_cast<unsigned>(m));
    return n > 15 ? 15 : n;
}

// A magnitude in the floating format: a 4-bit exponent and the six leading
// bits of the magnitude, 1024 below for a negative sign.  Zero is 32.
int16_t to_float(bool negative, int magnitude) {
    int v = 32;
    if (magnitude != 0) {
        int e = bit_length(magnitude);
        v = e * 64 + ((magnitude * 64) >> e);
    }
    return static_cast<int16_t>(negative ? v - 1024 : v);
}

// Product of a predictor coefficient (already divided by 4) and a value in
// the floating format, as the predictor's FMULT block computes it.
template <int ROUNDING> int float_product(int c, int f) {
    int mag = c > 0 ? c : (-c) & 8191;
    int e = bit_length(mag) - 6;
    int mant = mag == 0 ? 32 : e >= 0 ? mag >> e : mag << -e;
    int we = e + ((f >> 6) & 15) - 13;
    int wm = (mant * (f & 63) + ROUNDING) >> 4;
    int r = we >= 0 ? (wm << we) & 32767 : wm >> -we;
    return (c ^ f) < 0 ? -r : r;
}

int16_t limit(int v, int lo, int hi) {
    return static_cast<int16_t>(v < lo ? lo : v > hi ? hi : v);
}

// Updates the state after one code: scale factors, predictor coefficients,
// histories, tone and transition detection, speed control.
void adpcm_adapt(adpcmstate& st, int bits, int y, int wi, int fi, bool dq_negative, int mag,
                 int16_t sr, int16_t dqsez) {
    int pk0 = dqsez < 0 ? 1 : 0;

    // Transition detector: a large difference after a tone.
    int ylint = st.YL >> 15;
    int ylfrac = (st.YL >> 10) & 31;
    int thr2 = ylint > 9 ? 31744 : (32 + ylfrac) << ylint;
    int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    bool tr = st.TD && mag > dqthr;

    // Quantizer scale factors.
    st.YU = limit(y + ((wi - y) >> 5), 544, 5120);
    st.YL = st.YL + st.YU + ((-st.YL) >> 6);

    // Predictor coefficients.
    int a2p = 0;
    if (tr) {
        st.A[0] = st.A[1] = 0;
        for (int16_t& b : st.B) b = 0;
    } else {
        int pks1 = pk0 ^ st.PK[0];
        a2p = st.A[1] - (st.A[1] >> 7);
        if (dqsez != 0) {
            int fa1 = pks1 ? st.A[0] : -st.A[0];
            if (fa1 < -8191)
                a2p -= 256;
            else if (fa1 > 8191)
                a2p += 255;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ st.PK[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 128;
            } else {
                if (a2p <= -12416)
                    a2p = -12288;
                else if (a2p >= 12160)
                    a2p = 12288;
                else
                    a2p += 128;
            }
        }
        st.A[1] = static_cast<int16_t>(a2p);

        int a1 = st.A[0] - (st.A[0] >> 8);
        if (dqsez != 0) a1 += pks1 ? -192 : 192;
        int a1ul = 15360 - a2p;
        st.A[0] = limit(a1, -a1ul, a1ul);

        int leak = bits == 5 ? 9 : 8;
        for (int j = 0; j < 6; j++) {
            int b = st.B[j] - (st.B[j] >> leak);
            if (mag != 0) b += dq_negative == (st.DQ[j] < 0) ? 128 : -128;
            st.B[j] = static_cast<int16_t>(b);
        }
    }

    // Histories.
    for (int j = 5; j > 0; j--) st.DQ[j] = st.DQ[j - 1];
    st.DQ[0] = to_float(dq_negative, mag);
    st.SR[1] = st.SR[0];
    if (sr == 0)
        st.SR[0] = 32;
    else if (sr > 0)
        st.SR[0] = to_float(false, sr);
    else if (sr > -32768)
        st.SR[0] = to_float(true, -sr);
    else
        st.SR[0] = 32 - 1024;
    st.PK[1] = st.PK[0];
    st.PK[0] = static_cast<int16_t>(pk0);

    // Tone detector.
    st.TD = !tr && a2p < -11776 ? 1 : 0;

    // Speed control.
    st.DMS = static_cast<int16_t>(st.DMS + ((fi - st.DMS) >> 5));
    st.DML = static_cast<int16_t>(st.DML + ((fi * 4 - st.DML) >> 7));
    if (tr) {
        st.AP = 256;
    } else {
        int d = st.DMS * 4 - st.DML;
        if (d < 0) d = -d;
        if (y < 1536 || st.TD || d >= (st.DML >> 3))
            st.AP = static_cast<int16_t>(st.AP + ((512 - st.AP) >> 4));
        else
            st.AP = static_cast<int16_t>(st.AP + ((-st.AP) >> 4));
    }
}

} // namespace

void adpcm_init(adpcmstate& state) {
    state.YL = 34816;
    state.YU = 544;
    state.DMS = state.DML = state.AP = 0;
    state.A[0] = state.A[1] = 0;
    for (int16_t& b : state.B) b = 0;
    state.PK[0] = state.PK[1] = 0;
    for (int16_t& d : state.DQ) d = 32;
    state.SR[0] = state.SR[1] = 32;
    state.TD = 0;
}

template <int BITS, int ROUNDING> int16_t adpcm_decode(int code, adpcmstate& st) {
    constexpr g72x_tables t = tables_for<BITS>();
    constexpr int mask = (1 << BITS) - 1;
    int i = code & mask;
    bool negative = (i & (1 << (BITS - 1))) != 0;
    int k = negative ? mask - i : i;

    // Signal estimate: six zeros on the quantized differences, two poles on
    // the reconstructed signal.
    int sum = 0;
    for (int j = 0; j < 6; j++) sum += float_product<ROUNDING>(st.B[j] >> 2, st.DQ[j]);
    int16_t sezi = static_cast<int16_t>(sum);
    int sez = sezi >> 1;
    int16_t sei = static_cast<int16_t>(sezi + float_product<ROUNDING>(st.A[1] >> 2, st.SR[1]) +
                                       float_product<ROUNDING>(st.A[0] >> 2, st.SR[0]));
    int se = sei >> 1;

    // Step size: the fast and slow scale factors mixed by the speed control.
    int y;
    if (st.AP >= 256) {
        y = st.YU;
    } else {
        int y0 = st.YL >> 6;
        int dif = st.YU - y0;
        int al = st.AP >> 2;
        if (dif > 0)
            y = y0 + ((dif * al) >> 6);
        else if (dif < 0)
            y = y0 - ((-dif * al) >> 6);
        else
            y = y0;
    }

    // Inverse adaptive quantizer.
    int dql = t.dqln[k] + (y >> 2);
    int mag = 0;
    if (dql >= 0) {
        int dex = (dql >> 7) & 15;
        int dqt = 128 + (dql & 127);
        mag = (dqt * 128) >> (14 - dex);
    }

    const int reconstructed = negative ? se - mag : se + mag;
    int16_t sr = static_cast<int16_t>(reconstructed);
    int16_t dqsez = static_cast<int16_t>(sr - se + sez);
    adpcm_adapt(st, BITS, y, t.wi[k], t.fi[k], negative, mag, sr, dqsez);
    // The signal has 14 bits of range; the output is four times it.  Beyond
    // that range the Recommendations' 16-bit output would wrap around (an
    // encoder's overshoot on a loud input gets there): it is held at the
    // 16-bit limits instead.  The state above keeps the Recommendations'
    // arithmetic, which the encoder shares.
    return limit(reconstructed * 4, -32768, 32767);
}

template int16_t adpcm_decode<3, 48>(int, adpcmstate&);
template int16_t adpcm_decode<4, 48>(int, adpcmstate&);
template int16_t adpcm_decode<5, 48>(int, adpcmstate&);
template int16_t adpcm_decode<3, 0>(int, adpcmstate&);
template int16_t adpcm_decode<4, 0>(int, adpcmstate&);
template int16_t adpcm_decode<5, 0>(int, adpcmstate&);

int decode_g721(int code, int, adpcmstate& state) {
    return adpcm_decode<4>(code, state);
}
int decode_g723_24(int code, int, adpcmstate& state) {
    return adpcm_decode<3>(code, state);
}
int decode_g723_40(int code, int, adpcmstate& state) {
    return adpcm_decode<5>(code, state);
}
