// pass_filter.h - what lowp and highp share: their arguments, their state,
// the design of their coefficients and the filter itself.
//
// Both are Butterworth filters made with the bilinear transform, the
// frequency pre-warped so that the response is exactly -3 dB at the
// frequency given, with unity gain in the pass band: first order (6 dB per
// octave) by default, second order (12 dB per octave) when asked for.  With
// K = tan(pi f / rate), the sections are
//
//   first order   low:  b0 = b1 = K / (1 + K)              a1 = (K - 1) / (K + 1)
//                 high: b0 = 1 / (1 + K), b1 = -b0
//   second order  d = 1 + sqrt2 K + K^2
//                 low:  b0 = K^2 / d, b1 = 2 b0, b2 = b0   a1 = 2 (K^2 - 1) / d
//                 high: b0 = 1 / d, b1 = -2 b0, b2 = b0    a2 = (1 - sqrt2 K + K^2) / d
//
// run as y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2] in
// double precision on the full 32-bit samples (a first-order section has
// b2 = a2 = 0).  The output is rounded to the nearest integer (halves to
// even) and held within the 32-bit range; the state keeps the
// unrounded output.  Each channel is a signal of its own.
//
// The frequency may be anything up to twice the rate.  At or above half
// the rate the whole band lies below it: lowp passes the sound unchanged and
// highp removes it.  At 0 Hz or below the whole band lies above it: lowp
// removes the sound and highp passes it unchanged.  Either is noted with -V.
#pragma once

#include "core/contract.h"
#include "effects/shared.h"

enum class pass_band { low, high };

// The filter's memory for one channel: the two previous inputs and the two
// previous (unrounded) outputs.
struct pass_channel {
    double x1, x2, y1, y2;
};

struct passpriv {
    float cutoff_hz = 0;
    int order = 1; // 1 or 2
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    per_channel<pass_channel> state;
};

// The words of a filter: "frequency [order]", the order 1 or 2.  A missing
// or unparsable frequency, a second word that is not a number, or more
// words fail with `usage`; another number as the order fails with
// "<title>: order must be 1 or 2".
void pass_filter_options(effectinst& effp, int argc, const char* const* argv, const char* usage,
                         const char* title);

// Checks the frequency against twice the rate (failing with `too_high`),
// designs the section for `band` and clears every channel's memory.
// `title` ("Lowpass", "Highpass") begins the -V notes.
void pass_filter_start(effectinst& effp, pass_band band, const char* title, const char* too_high);

void pass_filter_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                      int32_t& osamp);
