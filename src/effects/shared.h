// shared.h - what several effects share: reading a number from the command
// line, the walk over interleaved channels for filters that keep each
// channel a signal of its own, and 2 pi.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/contract.h"

constexpr double TWO_PI = 2 * std::numbers::pi;

// How the text of a number becomes a 32-bit float.
enum class float_reading {
    // The float nearest to the text; refused when that is not finite (the
    // text lies beyond the float range).
    nearest,
    // The double nearest to the text, refused beyond the largest float,
    // then rounded to a float.  Differs from `nearest` only within a hair
    // of the largest float and for texts a hair from halfway between two
    // floats.
    through_double,
};

// Reads a word of the command line as a number: the whole word (blanks
// before it aside) must be a decimal or hexadecimal number as strtod
// reads it, and finite; "3k", "1e", "nan", "inf" and "" are refused.
// Returns false and leaves `value` alone when the word is refused.
bool read_number(const char* text, float& value, float_reading how = float_reading::nearest);
// The same rules, the double nearest to the text.
bool read_number(const char* text, double& value);

// The per-channel state of a filter on interleaved samples: channel c of
// the stream is the signal of channels[c], as if it were a mono stream of
// its own.  A flow call may be offered any number of samples, a partial
// frame included; it consumes all of them and carries the position in the
// frame to the next call.
template <class Channel> struct per_channel {
    std::vector<Channel> channels; // one state per channel
    int32_t next = 0;              // channel of the next sample offered (0 between frames)

    // Every channel from rest (value-initialised); a stream without a
    // channel count is one channel.
    void start(int32_t count) {
        channels.assign(static_cast<size_t>(std::max<int32_t>(1, count)), Channel{});
        next = 0;
    }

    // Filters the smaller of the two counts, each sample through
    // `step(Channel&, sample) -> sample` with its channel's state; both
    // counts become that number.  The samples of one channel are every
    // channels-th one, and each channel's state is worked on in a local
    // copy while its samples pass.
    template <class Step>
    void flow(const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp, Step step) {
        const int32_t n = std::max(0, std::min(isamp, osamp));
        const int32_t count = static_cast<int32_t>(channels.size());
        for (int32_t first = 0; first < std::min(count, n); first++) {
            Channel& slot = channels[static_cast<size_t>((next + first) % count)];
            Channel st = slot;
            for (ptrdiff_t i = first; i < n; i += count) obuf[i] = step(st, ibuf[i]);
            slot = st;
        }
        next = (next + n % count) % count;
        isamp = osamp = n;
    }
};
