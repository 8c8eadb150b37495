// progress.h - the progress line of a long run, on standard error.
//
// On a terminal, a run that lasts more than a second shows one line that
// overwrites itself a few times a second:
//
//   0:01:02.3 / 0:03:45.0  27%  41.3x  10.9 MB written
//
// the input's time read so far and, for an input that is a regular file,
// its whole time and the share read (both from the bytes of the file read
// so far against its size, counted from the end of its header: the total
// is an estimate where the coding's bit rate varies), the speed as a
// multiple of real time, and the bytes written to the output (none
// without an output file).  The line is erased before any message is
// printed, when the run ends, and on a signal that ends it, so that the
// screen keeps only what the run prints.  Elsewhere (a pipe, a file) the
// line is shown only when asked for (--progress): then as plain lines, the
// first after a second and one every five seconds.
//
// The chain calls progress_tick once for each block it reads (and each
// block an effect drains): when off, that is one test of a flag; when on,
// the clock is read every PROGRESS_POLL_BLOCKS blocks, and the line drawn
// with one write when its time has come.
#pragma once

#include <cstdint>

class bstream;
struct audiostream;

// What the command line asked for.
enum class progress_choice : uint8_t {
    automatic, // the line when standard error is a terminal
    forced,    // --progress: also elsewhere, as plain lines
    off,       // --no-progress
};

constexpr uint32_t PROGRESS_POLL_BLOCKS = 16;

// The progress of one run: what progress_start found out, and the
// counts of the blocks.
struct progress_meter {
    bool active = false;   // counting: a line is, or will be, shown
    bool terminal = false; // a line that overwrites itself; else plain lines
    uint32_t blocks = 0;   // ticks since the clock was last read
    uint64_t samples = 0;  // samples read from the input
    const bstream* input = nullptr;
    const bstream* output = nullptr; // nullptr: no output file
    int64_t input_start = 0;         // the input's position when the run began
    int64_t input_size = -1;         // its size; -1: not a regular file
    double rate = 0;                 // the input's samples a second, all channels
    int width = 80;                  // the terminal's columns
    int64_t started = 0;             // the monotonic clock when the run began, in ns
    int64_t next = 0;                // when the line is due next
};

// Decides whether the run shows its progress, and starts the clock: never
// when the choice is off, nor when the output is written where standard
// error goes; otherwise on a terminal, or elsewhere when forced.  Called
// once the input's header is read and the output begun.
void progress_start(progress_meter& m, progress_choice choice, const audiostream& input,
                    const audiostream* output);
// Looks at the clock and draws the line if it is due.
void progress_poll(progress_meter& m);
// The end of the reading and draining: the line is erased, and no more drawn.
void progress_end(progress_meter& m);
// Erases the line if one is drawn; safe in a signal handler.
void progress_erase();

// One block read (`samples` of the input; 0 for a block an effect drains).
inline void progress_tick(progress_meter& m, int32_t samples) {
    if (!m.active) return;
    m.samples += static_cast<uint64_t>(samples);
    if (++m.blocks >= PROGRESS_POLL_BLOCKS) progress_poll(m);
}
