// position.cpp - reading positions in time and turning them into frames.
#include "effects/position.h"

namespace {

constexpr int MAX_SECOND_DIGITS = 12; // some 31,000 years
constexpr int MAX_FRACTION_DIGITS = 9;

// Reads a run of digits (at most `most`) into `value`; returns how many.
int read_digits(const char*& p, uint64_t& value, int most) {
    int n = 0;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        if (++n > most) return -1;
        value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    return n;
}

} // namespace

bool read_position(const char* text, position& pos, bool may_count_from_end) {
    position out;
    const char* p = text;
    if (*p == '-') {
        if (!may_count_from_end) return false;
        out.from_end = true;
        p++;
    }
    uint64_t field = 0;
    int digits = read_digits(p, field, MAX_SECOND_DIGITS);
    if (digits <= 0) return false;
    if (*p == 's' && p[1] == '\0') {
        out.in_frames = true;
        out.whole = field;
        pos = out;
        return true;
    }
    // Up to three fields separated by ':', each after the first below 60.
    uint64_t seconds = field;
    for (int fields = 1; *p == ':'; fields++) {
        if (fields == 3) return false;
        p++;
        if (read_digits(p, field, 2) <= 0 || field >= 60) return false;
        seconds = seconds * 60 + field;
    }
    if (*p == '.') {
        p++;
        int n = read_digits(p, out.fraction, MAX_FRACTION_DIGITS);
        if (n <= 0) return false;
        for (int i = 0; i < n; i++) out.scale *= 10;
    }
    if (*p != '\0') return false;
    out.whole = seconds;
    pos = out;
    return true;
}

int64_t position_frames(const position& pos, int32_t rate) {
    if (pos.in_frames) return pos.whole > INT64_MAX ? INT64_MAX : static_cast<int64_t>(pos.whole);
    // (whole + fraction / scale) * rate, rounded: at most 10^12 * 10^9 *
    // 768000 before the division, well inside 128 bits.
    using wide = unsigned __int128;
    wide numerator = (static_cast<wide>(pos.whole) * pos.scale + pos.fraction) *
                     static_cast<wide>(rate > 0 ? rate : 0);
    wide frames = (numerator + pos.scale / 2) / pos.scale;
    return frames > static_cast<wide>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(frames);
}
