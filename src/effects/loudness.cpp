// loudness.cpp - the channel weights of the loudness measurements.
#include "effects/loudness.h"

void set_loudness_channels(ebur128_state* st, int32_t count) {
    // Row n holds the roles of an n-channel layout, so maps[count][c] stays in range for counts 1
    // to 8; row 0 is never read, because a count of 0 or less runs the loop no times.
    static const int maps[9][8] = {
        {},
        {EBUR128_LEFT},
        {EBUR128_LEFT, EBUR128_RIGHT},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND,
         EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
         EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
         EBUR128_RIGHT_SURROUND, EBUR128_LEFT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
         EBUR128_RIGHT_SURROUND, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    };
    for (int32_t c = 0; c < count; c++) {
        // There is no row past 8, since maps[9] would be out of range, so each channel falls back
        // to the left channel's role: 10 channels get EBUR128_LEFT all ten times.
        int ch = count <= 8 ? maps[count][c] : EBUR128_LEFT;
        ebur128_set_channel(st, static_cast<unsigned>(c), ch);
    }
}
