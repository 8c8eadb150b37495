// dat.cpp - sound as a text listing.
//
//   ; Sample Rate 8000
//     0              0.5
//     0.000125       -0.25
// Lines end with CR LF.  A line whose first non-blank character is ';' is a
// comment (before the samples one may carry the rate); every other line
// holds the time in seconds, which the reader ignores, and the value as a
// fraction of full scale.  Lines are read in pieces of at most 81
// characters, each piece taken as a line of its own, so no line, however
// long, needs more than a fixed buffer.  A last line without a line end is
// read as well.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sampleio/header.h"
#include "sampleio/sampleio.h"
#include "formats/formats.h"

namespace {

constexpr int PIECE_MAX = 81;
constexpr double FULL_SCALE = 2147483648.0; // 2^31

struct datpriv {
    double nexttime; // time printed on the next sample line
    double timestep; // 1 / rate
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* skip_blanks(const char* p) {
    while (blank(*p)) p++;
    return p;
}

// Reads one piece of a line into `line` (at most PIECE_MAX characters, the
// line end included when it fits), ends it with a zero byte and returns its
// length: 0 only at the end of the file.
int dat_getline(audiostream& ft, char (&line)[PIECE_MAX + 1]) {
    int n = 0;
    while (n < PIECE_MAX) {
        int c = ft.stream->getc();
        if (c == EOF) break;
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n;
}

bool match(const char*& p, const char* word) {
    const char* q = p;
    for (; *word; word++, q++)
        if (*q != *word) return false;
    p = q;
    return true;
}

// Scans " ; Sample Rate %ld" (a blank in the pattern matches any run of
// blanks, also none).  A rate no file can have (negative, or above the
// highest) is refused as the line states it.
bool scan_rate(const audiostream& ft, const char* p, int32_t& rate) {
    p = skip_blanks(p);
    if (!match(p, ";")) return false;
    p = skip_blanks(p);
    if (!match(p, "Sample")) return false;
    p = skip_blanks(p);
    if (!match(p, "Rate")) return false;
    p = skip_blanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') p++;
    double v = 0;
    std::from_chars(digits, p, v);
    rate = stated_rate(ft, negative ? -v : v);
    return true;
}

// Rounds half away from zero.  Values beyond full scale - +1.0 itself, whose
// 2^31 is one past the largest sample, and infinities - are held at the
// nearest sample rather than wrapped to the other sign; NaN gives 0.
sample dat_round(double x) {
    if (std::isnan(x)) return 0;
    double t = std::trunc(x >= 0 ? x + 0.5 : x - 0.5);
    if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (t <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<sample>(t);
}

void dat_begin_read(audiostream& ft) {
    char line[PIECE_MAX + 1];
    while (ft.rate == 0) {
        if (dat_getline(ft, line) == 0) fail("Cannot determine sample rate.");
        const char* p = skip_blanks(line);
        if (*p == '\0') continue; // an empty line, like a comment
        if (*p != ';') fail("Cannot determine sample rate.");
        scan_rate(ft, p, ft.rate);
    }
    ft.size = SIZE_FLOAT64;
    ft.style = STYLE_SIGNED;
}

int32_t dat_read(audiostream& ft, sample* buf, int32_t len) {
    char line[PIECE_MAX + 1];
    int32_t done = 0;
    while (done < len) {
        if (dat_getline(ft, line) == 0) break;
        const char* p = skip_blanks(line);
        if (*p == '\0' || *p == ';') continue;
        // "%*s %lg": skip the time, then one number.
        while (*p && !blank(*p)) p++;
        p = skip_blanks(p);
        char* end;
        double value = std::strtod(p, &end);
        if (end == p) fail("Unable to read sample.");
        buf[done++] = dat_round(value * FULL_SCALE);
    }
    return done;
}

void dat_begin_write(audiostream& ft) {
    datpriv& p = init_priv<datpriv>(ft);
    ft.channels = 1;
    p.nexttime = 0.0;
    p.timestep = 1.0 / ft.rate;
    if (ft.stream->printf("; Sample Rate %ld\r\n", static_cast<long>(ft.rate)) < 0 ||
        ft.stream->error())
        fail_write();
}

// The clock is a running sum and carries its rounding from line to line.
void dat_write(audiostream& ft, const sample* buf, int32_t len) {
    datpriv& p = priv<datpriv>(ft);
    for (int32_t i = 0; i < len; i++) {
        ft.stream->printf(" %15.8g  %15.8g \r\n", p.nexttime, buf[i] / FULL_SCALE);
        p.nexttime += p.timestep;
    }
    if (ft.stream->error()) fail_write();
}

constexpr const char* names[] = {"dat", nullptr};

} // namespace

const formatdef dat_format = {
    .aliases = names,
    .description = "text listing of time and value, mono",
    .begin_read = dat_begin_read,
    .read = dat_read,
    .end_read = no_op,
    .begin_write = dat_begin_write,
    .write = dat_write,
    .end_write = no_op,
};
