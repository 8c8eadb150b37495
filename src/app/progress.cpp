// progress.cpp - the progress line: when it is shown, what it says, and
// how it makes way for the run's messages (see progress.h).
//
// The line is written to descriptor 2 with one write(2) per redraw: a
// carriage return, the text, and spaces over what is left of a longer line
// before it.  Erasing writes a carriage return, spaces over the whole line
// and a carriage return, so the next text starts on an empty line, on any
// terminal (no control sequences are used).
#include "app/progress.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/messages.h"
#include "core/stream.h"
#include "core/contract.h"

namespace {

constexpr int64_t SECOND = 1000000000;
constexpr int64_t FIRST_AFTER = SECOND;      // a run shorter than this shows nothing
constexpr int64_t REDRAW_EVERY = SECOND / 4; // on a terminal
constexpr int64_t PLAIN_EVERY = 5 * SECOND;  // elsewhere (--progress)
constexpr int MAX_WIDTH = 200;

// A carriage return and spaces enough for the widest line: erasing writes
// its first 1 + `shown` bytes.
char blank[1 + MAX_WIDTH];
// The columns the line takes on the screen now; 0: none drawn.  Read by
// a signal handler.
volatile std::sig_atomic_t shown = 0;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * SECOND + ts.tv_nsec;
}

// Writes all of it if it can; a line that cannot be shown is no reason to
// stop the run (a lost write only leaves the line as it was).
void put(const char* text, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(STDERR_FILENO, text, n);
        if (k <= 0) return;
        text += k;
        n -= static_cast<size_t>(k);
    }
}

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// H:MM:SS.s
int format_time(char* to, size_t room, double seconds) {
    long long tenths = std::llround(std::max(seconds, 0.0) * 10);
    return std::snprintf(to, room, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60,
                         tenths / 10 % 60, tenths % 10);
}

// Decimal units, as disks count them.
int format_bytes(char* to, size_t room, int64_t bytes) {
    double b = static_cast<double>(bytes);
    if (bytes < 1000) return std::snprintf(to, room, "%lld B", static_cast<long long>(bytes));
    if (b < 1e6) return std::snprintf(to, room, "%.1f kB", b / 1e3);
    if (b < 1e9) return std::snprintf(to, room, "%.1f MB", b / 1e6);
    return std::snprintf(to, room, "%.2f GB", b / 1e9);
}

// The text of the line; returns its length.
size_t describe(const progress_meter& m, int64_t now, char* text, size_t room) {
    const double done = static_cast<double>(m.samples) / m.rate;
    size_t len = 0;
    auto add = [&](int n) {
        if (n > 0) len = std::min(len + static_cast<size_t>(n), room - 1);
    };
    add(format_time(text, room, done));
    if (m.input_size >= 0) {
        // The share of the input's bytes after its header read so far.
        const int64_t whole = m.input_size - m.input_start;
        const int64_t read = std::clamp<int64_t>(m.input->tell() - m.input_start, 0, whole);
        double share = whole > 0 ? static_cast<double>(read) / static_cast<double>(whole) : 1.0;
        double total = read > 0 ? done / share : 0.0;
        add(std::snprintf(text + len, room - len, " / "));
        add(format_time(text + len, room - len, std::max(total, done)));
        add(std::snprintf(text + len, room - len, "  %d%%", static_cast<int>(share * 100)));
    }
    const double elapsed = static_cast<double>(now - m.started) / SECOND;
    if (elapsed > 0) add(std::snprintf(text + len, room - len, "  %.1fx", done / elapsed));
    if (m.output) {
        add(std::snprintf(text + len, room - len, "  "));
        add(format_bytes(text + len, room - len, m.output->tell()));
        add(std::snprintf(text + len, room - len, " written"));
    }
    return len;
}

void draw(const progress_meter& m, int64_t now) {
    char text[MAX_WIDTH + 2];
    char line[2 * MAX_WIDTH + 4];
    size_t len = describe(m, now, text, sizeof text);
    if (!m.terminal) {
        text[len++] = '\n';
        put(text, len);
        return;
    }
    len = std::min(len, static_cast<size_t>(m.width));
    const size_t before = static_cast<size_t>(shown);
    line[0] = '\r';
    std::memcpy(line + 1, text, len);
    size_t n = 1 + len;
    // Spaces over the rest of a longer line before.
    if (before > len) {
        std::memset(line + n, ' ', before - len);
        n += before - len;
    }
    shown = static_cast<std::sig_atomic_t>(std::max(before, len));
    put(line, n);
    if (before > len) shown = static_cast<std::sig_atomic_t>(len);
}

} // namespace

void progress_erase() {
    const int n = shown;
    if (n <= 0) return;
    put(blank, static_cast<size_t>(1 + n));
    put("\r", 1);
    shown = 0;
}

void progress_start(progress_meter& m, progress_choice choice, const audiostream& input,
                    const audiostream* output) {
    m = progress_meter{};
    if (choice == progress_choice::off) return;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal && choice != progress_choice::forced) return;
    // Sound written where standard error goes would take the line in.
    if (output && output->stream->fd() >= 0 && same_file(output->stream->fd(), STDERR_FILENO))
        return;
    if (input.rate <= 0 || input.channels <= 0) return;
    m.terminal = terminal;
    m.input = input.stream;
    m.output = output ? output->stream : nullptr;
    m.rate = static_cast<double>(input.rate) * input.channels;
    m.input_start = m.input->tell();
    struct stat st;
    if (m.input->fd() >= 0 && fstat(m.input->fd(), &st) == 0 && S_ISREG(st.st_mode))
        m.input_size = std::max<int64_t>(st.st_size, m.input_start);
    if (terminal) {
        winsize ws{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
            m.width = std::min(ws.ws_col - 1, MAX_WIDTH);
        else
            m.width = 79;
        blank[0] = '\r';
        std::memset(blank + 1, ' ', MAX_WIDTH);
        shown = 0;
        set_before_message(progress_erase);
    }
    m.started = now_ns();
    m.next = m.started + FIRST_AFTER;
    m.active = true;
}

void progress_poll(progress_meter& m) {
    m.blocks = 0;
    const int64_t now = now_ns();
    if (now < m.next) return;
    draw(m, now);
    m.next = now + (m.terminal ? REDRAW_EVERY : PLAIN_EVERY);
}

void progress_end(progress_meter& m) {
    if (!m.active) return;
    m.active = false;
    if (m.terminal) {
        progress_erase();
        set_before_message(nullptr);
    }
}
