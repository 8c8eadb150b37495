// loudness.h - the channel weights both loudness measurements (levels and
// gain -l) give libebur128, so that the loudness levels reports is the one
// gain -l aims at.
#pragma once

#include <cstdint>

#include <ebur128.h>

// Sets the weight of each of `count` channels.  1 to 3 channels are L, R,
// C; 4 are L, R, Ls, Rs (quad); 5 are L, R, C, Ls, Rs; 6 are 5.1, L, R, C,
// LFE, Ls, Rs, the LFE left out as BS.1770 says.  The library's own map
// leaves every channel past the sixth out; here 7 and 8 are 5.1 with a
// second pair of surrounds (the seventh of 7 at the left surround's
// weight), and beyond 8 every channel counts with the weight of a front
// channel.
void set_loudness_channels(ebur128_state* st, int32_t count);
