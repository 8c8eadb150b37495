// g72x.h - ITU-T G.721 (32 kbit/s) and G.723 (24 and 40 kbit/s) ADPCM
// decoders, in the fixed-point arithmetic of the Recommendations (since
// merged into G.726).
//
// The three decoders share one state record and all of their machinery:
// an adaptive quantizer scale factor with speed control, the inverse
// adaptive quantizer, and a predictor with two poles and six zeros whose
// history is kept in an 11-bit floating format, plus the tone and
// transition detector.  They differ only in the code width, three small
// tables, and the leak of the zero predictor (smaller for 5-bit codes).
#pragma once

#include <cstdint>

// Decoder state; the field names are the signal names of G.721.
struct adpcmstate {
    int32_t YL;    // slow (locked) quantizer scale factor
    int16_t YU;    // fast (unlocked) quantizer scale factor
    int16_t DMS;   // short-term average of F(I)
    int16_t DML;   // long-term average of F(I)
    int16_t AP;    // speed-control parameter
    int16_t A[2];  // pole coefficients A1, A2
    int16_t B[6];  // zero coefficients B1 ... B6
    int16_t PK[2]; // signs of the last two partial signal estimates (1 = negative)
    int16_t DQ[6]; // the last six quantized differences, floating format
    int16_t SR[2]; // the last two reconstructed signals, floating format
    uint8_t TD;    // tone detected
};

void adpcm_init(adpcmstate& state);

// One decoding step for BITS-bit codes (3, 4 or 5); only the low BITS bits
// of `code` count.  Returns the 16-bit linear sample: four times the
// reconstructed signal, held at the 16-bit limits where the Recommendations'
// arithmetic would wrap around (and equal to it everywhere else).  ROUNDING is the
// rounding term of the predictor's floating-point multiply: 48 as the
// Recommendations have it; 0 reproduces decoders that leave it out.
template <int BITS, int ROUNDING = 48> int16_t adpcm_decode(int code, adpcmstate& state);

// The decoders as the au reader calls them: code, output coding (3 asks for
// 16-bit linear samples; every coding gets them), state.
using adpcm_decoder = int (*)(int code, int out_coding, adpcmstate& state);
int decode_g721(int code, int out_coding, adpcmstate& state);
int decode_g723_24(int code, int out_coding, adpcmstate& state);
int decode_g723_40(int code, int out_coding, adpcmstate& state);
