// trim.cpp - keeps a stretch of the sound: from a start position for a
// length, up to an end position, or to the end.
//
// Positions are frames (read as time or frames, turned into frames at the
// input's rate in start); the effect counts samples, a frame being
// `channels` of them, so a flow call may be offered part of a frame and
// every channel is cut at the same frame.  A sample index below is the
// index in the interleaved input.
//
// Three ways of working, chosen in start:
//  - both positions from the start (or no end): samples before the start
//    are dropped, those up to the end pass, and at the end the effect says
//    it wants no more input (effectinst::finished), so the input is read
//    no further;
//  - a start from the start and an end from the end: the samples after
//    the start pass through a delay as long as the part cut from the end
//    (one frame more, for a partial last frame); what is still in the
//    delay when the input ends is the part dropped;
//  - a start from the end: the last samples of the input are kept, as
//    many as the start counts back (one frame more), and the drain gives
//    the part of them that is kept.
// The delay and the kept tail are one structure, a first-in first-out
// queue of a fixed capacity (`sample_queue`): up to QUEUE_WINDOW bytes it
// lives in memory; a longer one lives in an unnamed temporary file used as
// a ring, seen through a window of QUEUE_WINDOW bytes that is written back
// when the queue moves past it.  Memory use does not depend on the length
// of the input or of the positions.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "effects/position.h"
#include "effects/scratch_file.h"

namespace {

constexpr int64_t QUEUE_WINDOW = 4 * 1024 * 1024; // bytes
constexpr int64_t WINDOW_SAMPLES = QUEUE_WINDOW / static_cast<int64_t>(sizeof(sample));

const char* const POSITION_FORMS = "seconds, [[hh:]mm:]ss[.frac] or frames with s";

int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
}
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// A first-in first-out queue of samples with room for `cap` of them.  In
// memory when that fits in the window, else in a temporary file of `cap`
// slots: the sample pushed n-th lies in slot n % cap, and the window holds
// the slots [win_start, win_start + win_len) of the file.
struct sample_queue {
    int64_t cap = 0;
    int64_t count = 0; // samples held
    int64_t head = 0;  // slot of the oldest sample
    std::vector<sample> window;
    int64_t win_start = 0;
    int64_t win_len = 0;
    bool dirty = false;     // the window holds samples not yet in the file
    bool in_file = false;   // the queue lives in the temporary file
    int64_t file_slots = 0; // slots the file holds (written at least once)
    scratch_file spill;
};

void queue_start(sample_queue& q, int64_t cap, const char* name) {
    q.cap = cap;
    q.in_file = cap > WINDOW_SAMPLES;
    q.win_len = std::min(cap, WINDOW_SAMPLES);
    q.window.assign(static_cast<size_t>(q.win_len), 0);
    if (!q.in_file) return;
    // Made now, so that a missing temporary directory shows at once.
    q.spill.open(name);
}

// Makes the window hold slot s (a file queue only): the window it leaves
// goes to the file first if it holds anything new.
void queue_window_at(sample_queue& q, int64_t slot) {
    if (slot >= q.win_start && slot < q.win_start + q.win_len) return;
    if (q.dirty) {
        size_t bytes = static_cast<size_t>(q.win_len) * sizeof(sample);
        q.spill.write_at(q.window.data(), bytes,
                         q.win_start * static_cast<int64_t>(sizeof(sample)));
        q.file_slots = std::max(q.file_slots, q.win_start + q.win_len);
        q.dirty = false;
    }
    q.win_start = slot - slot % WINDOW_SAMPLES;
    q.win_len = std::min(WINDOW_SAMPLES, q.cap - q.win_start);
    // Slots never written hold nothing that will be read.
    int64_t have = std::clamp<int64_t>(q.file_slots - q.win_start, 0, q.win_len);
    size_t bytes = static_cast<size_t>(have) * sizeof(sample);
    if (bytes > 0)
        q.spill.read_at(q.window.data(), bytes, q.win_start * static_cast<int64_t>(sizeof(sample)));
}

// The run of slots from `slot` on that the window holds, at most n.
sample* queue_run(sample_queue& q, int64_t slot, int64_t& n) {
    if (q.in_file) queue_window_at(q, slot);
    n = std::min(n, q.win_start + q.win_len - slot);
    return q.window.data() + (slot - q.win_start);
}

// Pushes n samples.  While the queue is full, each push first takes the
// oldest sample out, into `out` (when not null: the queue is a delay) or
// nowhere.  Returns how many came out.
int64_t queue_push(sample_queue& q, const sample* in, int64_t n, sample* out) {
    int64_t popped = 0;
    while (n > 0) {
        int64_t run = n;
        if (q.count < q.cap) {
            // Filling: the slots after the held samples (head is 0 until
            // the queue is first full).
            run = std::min(run, q.cap - q.count);
            sample* p = queue_run(q, q.count, run);
            std::memcpy(p, in, sizeof(sample) * static_cast<size_t>(run));
            q.count += run;
        } else {
            // Full: the oldest slot takes the newest sample.
            run = std::min(run, q.cap - q.head);
            sample* p = queue_run(q, q.head, run);
            if (out) std::memcpy(out + popped, p, sizeof(sample) * static_cast<size_t>(run));
            std::memcpy(p, in, sizeof(sample) * static_cast<size_t>(run));
            popped += run;
            q.head = (q.head + run) % q.cap;
        }
        q.dirty = true;
        in += run;
        n -= run;
    }
    return popped;
}

// Takes up to n of the oldest samples out, into `out` (or nowhere).
int64_t queue_pop(sample_queue& q, sample* out, int64_t n) {
    n = std::min(n, q.count);
    int64_t done = 0;
    while (done < n) {
        int64_t run = std::min(n - done, q.cap - q.head);
        const sample* p = queue_run(q, q.head, run);
        if (out) std::memcpy(out + done, p, sizeof(sample) * static_cast<size_t>(run));
        q.head = (q.head + run) % q.cap;
        q.count -= run;
        done += run;
    }
    return done;
}

enum class trim_way { pass, delay, tail };

struct trimpriv {
    // As read by options.
    position start_pos;
    position end_pos;
    bool has_end = false;
    bool end_is_length = false; // the second word was a length, not =END
    const char* start_word = nullptr;
    const char* end_word = nullptr;

    // Set by start: sample indices of the input (a count of frames times
    // the channels, saturated), and the way of working.
    trim_way way = trim_way::pass;
    int64_t channels = 1;
    int64_t skip = 0;            // pass, delay: the first sample kept
    int64_t stop_at = INT64_MAX; // pass: the first sample not kept; tail: the first not stored
    int64_t start_back = 0;      // tail: samples before the end where the kept part starts
    int64_t length = INT64_MAX;  // tail: samples kept from there (a length was given)
    int64_t end_back = -1;       // delay, tail: samples before the end where it ends (-1: none)
    sample_queue queue;          // delay, tail

    int64_t seen = 0;   // input samples taken
    int64_t stored = 0; // delay, tail: the sample index after the last one queued
    bool draining = false;
    int64_t drain_left = 0; // samples the drain still gives
};

[[noreturn]] void not_a_position(const char* word) {
    fail("trim: '%s' is not a position (%s)", word, POSITION_FORMS);
}

void trim_options(effectinst& effp, int argc, const char* const* argv) {
    trimpriv& t = init_priv<trimpriv>(effp);
    if (argc < 1 || argc > 2) fail("Usage: trim start [length|=end]");
    t.start_word = argv[0];
    if (!read_position(argv[0], t.start_pos, true)) not_a_position(argv[0]);
    if (argc == 2) {
        const char* word = argv[1];
        t.end_word = word;
        t.has_end = true;
        t.end_is_length = word[0] != '=';
        if (t.end_is_length && word[0] == '-')
            fail("trim: the length '%s' cannot count from the end (an end is written =%s)", word,
                 word);
        if (!read_position(t.end_is_length ? word : word + 1, t.end_pos, !t.end_is_length))
            not_a_position(word);
    }
}

// A position in the -V report: a frame, or a count of frames before the end.
std::string position_text(int64_t frames, bool from_end) {
    char text[40];
    std::snprintf(text, sizeof text, from_end ? "end-%" PRId64 : "%" PRId64, frames);
    return text;
}

void trim_start(effectinst& effp) {
    trimpriv& t = priv<trimpriv>(effp);
    const int32_t rate = effp.insig.rate;
    t.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    const int64_t start = position_frames(t.start_pos, rate);
    const int64_t end = t.has_end ? position_frames(t.end_pos, rate) : 0;
    const bool start_back = t.start_pos.from_end;
    const bool end_back = t.has_end && !t.end_is_length && t.end_pos.from_end;

    // The report, and the refusal of an end before its start where both
    // count from the same side.
    std::string from = position_text(start, start_back), to = "the end";
    int64_t kept = -1; // frames kept, where the positions alone tell
    if (t.end_is_length) {
        if (!start_back)
            to = position_text(saturating_add(start, end), false);
        else if (end < start)
            to = position_text(start - end, true);
        kept = start_back ? std::min(start, end) : end;
    } else if (t.has_end) {
        to = position_text(end, end_back);
        if (start_back == end_back) {
            if (start_back ? end > start : end < start)
                fail("trim: the end '%s' comes before the start '%s'", t.end_word, t.start_word);
            kept = start_back ? start - end : end - start;
        }
    } else if (start_back) {
        kept = start;
    }
    if (kept >= 0)
        report("trim: keeping frames %s to %s (%" PRId64 " frames)", from.c_str(), to.c_str(),
               kept);
    else
        report("trim: keeping frames %s to %s", from.c_str(), to.c_str());

    const int64_t ch = t.channels;
    if (start_back) {
        t.way = trim_way::tail;
        t.start_back = saturating_mul(start, ch);
        if (t.end_is_length) t.length = saturating_mul(end, ch);
        if (t.has_end && !t.end_is_length) {
            if (end_back)
                t.end_back = saturating_mul(end, ch);
            else
                t.stop_at = saturating_mul(end, ch);
        }
        // One frame more than counted back: the end counts from the last
        // whole frame, and a partial frame may follow it.
        queue_start(t.queue, saturating_add(t.start_back, ch), "trim");
    } else if (end_back && end > 0) {
        t.way = trim_way::delay;
        t.skip = saturating_mul(start, ch);
        t.end_back = saturating_mul(end, ch);
        queue_start(t.queue, saturating_add(t.end_back, ch), "trim");
    } else {
        t.way = trim_way::pass;
        t.skip = saturating_mul(start, ch);
        if (t.end_is_length)
            t.stop_at = saturating_add(t.skip, saturating_mul(end, ch));
        else if (t.has_end && !end_back)
            t.stop_at = saturating_mul(end, ch);
        // Nothing to keep: the input is not read at all.
        if (t.stop_at <= t.skip) t.skip = t.stop_at = 0;
    }
}

void trim_flow(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp, int32_t& osamp) {
    trimpriv& t = priv<trimpriv>(effp);
    const int64_t offered = std::max(isamp, 0), room = std::max(osamp, 0);
    int64_t used = 0, made = 0;
    if (t.seen < t.skip) {
        used = std::min(offered, t.skip - t.seen);
        t.seen += used;
    }
    switch (t.way) {
    case trim_way::pass:
        if (t.seen >= t.skip) {
            int64_t n = std::min({offered - used, room, t.stop_at - t.seen});
            std::memcpy(obuf, ibuf + used, sizeof(sample) * static_cast<size_t>(n));
            used += n;
            made = n;
            t.seen += n;
        }
        if (t.seen >= t.stop_at) {
            // The rest is not wanted: taken, and no more asked for.
            effp.finished = true;
            used = offered;
        }
        break;
    case trim_way::delay:
        if (t.seen >= t.skip) {
            // At most as many as can come out of a full queue.
            int64_t n = offered - used;
            const int64_t space = t.queue.cap - t.queue.count;
            if (space < n) n = std::min(n, space + room);
            made = queue_push(t.queue, ibuf + used, n, obuf);
            used += n;
            t.seen += n;
            t.stored = t.seen;
        }
        break;
    case trim_way::tail: {
        // Samples at or after an end given from the start are only counted.
        int64_t n = std::clamp<int64_t>(t.stop_at - t.seen, 0, offered);
        queue_push(t.queue, ibuf, n, nullptr);
        if (n > 0) t.stored = t.seen + n;
        t.seen += offered;
        used = offered;
        break;
    }
    }
    isamp = static_cast<int32_t>(used);
    osamp = static_cast<int32_t>(made);
}

void trim_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    trimpriv& t = priv<trimpriv>(effp);
    if (t.way == trim_way::pass) {
        osamp = 0;
        return;
    }
    if (!t.draining) {
        // The kept part [from, to) in sample indices, now that the end is
        // known; the queue holds [stored - count, stored).
        t.draining = true;
        const int64_t whole = t.seen - t.seen % t.channels; // the end of the last whole frame
        int64_t from = t.skip, to = t.seen;
        if (t.way == trim_way::tail) {
            from = std::max<int64_t>(0, whole - t.start_back);
            to = std::min(t.seen, from > INT64_MAX - t.length ? INT64_MAX : from + t.length);
        }
        if (t.end_back >= 0) to = std::min(to, std::max<int64_t>(0, whole - t.end_back));
        to = std::min(to, t.stored);
        const int64_t oldest = t.stored - t.queue.count;
        from = std::max(from, oldest);
        queue_pop(t.queue, nullptr, from - oldest);
        t.drain_left = std::max<int64_t>(0, to - from);
    }
    int64_t n = std::min<int64_t>(t.drain_left, std::max(osamp, 0));
    queue_pop(t.queue, obuf, n);
    t.drain_left -= n;
    osamp = static_cast<int32_t>(n);
}

} // namespace

const effectdef trim_effect = {
    .name = "trim",
    .usage = "start [length|=end]",
    .description = "keep a part of the sound (a leading - counts from the end)",
    .flags = 0,
    .options = trim_options,
    .start = trim_start,
    .flow = trim_flow,
    .drain = trim_drain,
    .stop = no_op,
};
