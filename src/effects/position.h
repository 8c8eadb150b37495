// position.h - a position in time on an effect's command line, read once
// and turned into frames exactly once the effect's rate is known.
//
// The forms: seconds ("2.5"), minutes and hours before them
// ("1:02.5", "1:00:00"), or a count of frames ("1200s"); a leading '-'
// counts from the end where the effect allows it.  The text is kept as
// whole and fractional digits, so "0.1" at 44100 Hz is frame 4410 with no
// floating-point drift.
#pragma once

#include <cstdint>

struct position {
    bool from_end = false;  // written with a leading '-'
    bool in_frames = false; // "1200s": `whole` counts frames
    uint64_t whole = 0;     // whole seconds (hours and minutes included), or frames
    uint64_t fraction = 0;  // the digits after the point, as a whole number
    uint64_t scale = 1;     // 10 to the number of those digits
};

// Reads the whole of `text` as a position; false when it is not one (or
// starts with '-' where `may_count_from_end` is false).  Minutes and
// seconds below hours or minutes must be below 60; at most 12 digits of
// seconds and 9 after the point.
bool read_position(const char* text, position& pos, bool may_count_from_end);

// The position as a count of frames at `rate` (rounded to the nearest
// frame, halves up; a count of frames as written).  The sign is not
// applied: a position from the end is the count of frames before the end.
int64_t position_frames(const position& pos, int32_t rate);
