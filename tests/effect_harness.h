// effect_harness.h - running one effect through the library or through the
// built program, for the effect tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "support.h"

namespace fx {

using tst::fail_guard;

// The most samples a test drains from one effect: a tail that does not end
// fails the test at once instead of running until the test's time limit.
constexpr size_t MAX_DRAINED = size_t{1} << 23;

// The words separated by blanks, to name a case.
inline std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// A signed 16-bit signal description.
inline signalspec spec(int32_t rate, int16_t channels = 1, int16_t style = STYLE_SIGNED) {
    signalspec s;
    s.rate = rate;
    s.size = SIZE_16BIT;
    s.style = style;
    s.channels = channels;
    return s;
}

inline effectinst make_effect(const effectdef& def, const signalspec& in, const signalspec& out) {
    effectinst effp;
    effp.name = def.name;
    effp.handler = &def;
    effp.insig = in;
    effp.outsig = out;
    return effp;
}

inline effectinst make_effect(const effectdef& def, int32_t rate, int16_t style = STYLE_SIGNED) {
    return make_effect(def, spec(rate, 1, style), spec(rate, 1, style));
}

inline void call_options(const effectdef& def, effectinst& effp,
                         const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    def.options(effp, static_cast<int>(argv.size()), argv.data());
}

// The message of the first failure in options and start, or "" if none.
inline std::string setup_error(const effectdef& def, const std::vector<std::string>& args,
                               int32_t rate = 8000) {
    fail_guard guard;
    effectinst effp = make_effect(def, rate);
    try {
        call_options(def, effp, args);
        def.start(effp);
    } catch (const tst::fatal_error& e) {
        return e.message;
    }
    def.stop(effp);
    return "";
}

// The message of the failure in `f`, or "(no failure)".
inline std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const tst::fatal_error& e) {
        return e.message;
    }
    return "(no failure)";
}

// Runs options, start, flow and stop on `in` in lock step (no samples are
// carried between calls; for effects that turn each sample into one).  The flow calls are offered
// input in pieces of the sizes in `pieces` and output room of the sizes in
// `rooms` (both used cyclically); every call must consume and produce the
// same number of samples, at least one.
inline std::vector<sample> run(const effectdef& def, const std::vector<std::string>& args,
                               const std::vector<sample>& in, std::vector<int> pieces = {512},
                               std::vector<int> rooms = {512}, int32_t rate = 8000,
                               int16_t style = STYLE_SIGNED) {
    fail_guard guard;
    effectinst effp = make_effect(def, rate, style);
    call_options(def, effp, args);
    def.start(effp);
    std::vector<sample> out;
    sample obuf[BLOCKLEN];
    size_t pos = 0;
    for (size_t call = 0; pos < in.size(); call++) {
        int32_t offered =
            static_cast<int32_t>(std::min<size_t>(pieces[call % pieces.size()], in.size() - pos));
        int32_t isamp = offered, osamp = rooms[call % rooms.size()];
        def.flow(effp, in.data() + pos, obuf, isamp, osamp);
        EXPECT_EQ(isamp, std::min(offered, rooms[call % rooms.size()]));
        EXPECT_EQ(osamp, isamp);
        if (isamp <= 0 || osamp != isamp) break;
        out.insert(out.end(), obuf, obuf + osamp);
        pos += static_cast<size_t>(isamp);
    }
    int32_t osamp = BLOCKLEN;
    def.drain(effp, obuf, osamp);
    EXPECT_EQ(osamp, 0);
    def.stop(effp);
    return out;
}

// A file under tests/data/effects.
inline std::string data_path(const std::string& name) {
    return std::string(TEP_SOURCE_DIR) + "/tests/data/effects/" + name;
}

inline std::string golden_text(const std::string& name) {
    return tst::read_file(data_path(name));
}

// Samples as signed 32-bit little-endian bytes (a headerless -l file), and
// back.
inline std::string s32le(const std::vector<sample>& v) {
    tst::Bytes b;
    for (sample s : v) b.le32(static_cast<uint32_t>(s));
    return b;
}
inline std::vector<sample> from_s32le(const std::string& bytes) {
    std::vector<sample> v(bytes.size() / 4);
    for (size_t i = 0; i < v.size(); i++) {
        uint32_t u = 0;
        for (int b = 3; b >= 0; b--) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + b]);
        v[i] = static_cast<sample>(u);
    }
    return v;
}

// A golden file of signed 32-bit little-endian samples under tests/data/effects.
inline std::vector<sample> golden(const std::string& name) {
    return from_s32le(golden_text(name));
}

// Checks the lock-step run of `def` with `args` on the committed signal
// (tests/data/effects/signal.s32, 1000 samples) against the golden file
// `file`, with the input split into flow calls of different sizes and with
// output room smaller than the input offered.
inline void expect_golden(const effectdef& def, const std::vector<std::string>& args,
                          const std::string& file) {
    struct split {
        std::vector<int> pieces, rooms;
    };
    const split splits[] = {
        {{512}, {512}}, {{1}, {512}}, {{7, 300, 1, 511}, {512}}, {{512}, {3, 512, 100}}};
    std::vector<sample> x = golden("signal.s32");
    std::vector<sample> want = golden(file);
    ASSERT_EQ(x.size(), 1000u);
    ASSERT_EQ(want.size(), x.size());
    for (const split& s : splits) {
        std::vector<sample> y = run(def, args, x, s.pieces, s.rooms);
        ASSERT_EQ(y.size(), want.size());
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(y[i], want[i]) << file << " sample " << i << " split " << s.pieces[0];
    }
}

// 64-bit FNV-1a, the hash the golden lists give for whole output files.
inline uint64_t fnv1a64(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

// The upper 16 bits of each sample, as a 16-bit file keeps them.
inline std::vector<int16_t> to16(const std::vector<sample>& v) {
    std::vector<int16_t> out;
    for (sample s : v) out.push_back(static_cast<int16_t>(s >> 16));
    return out;
}

// Runs the built program on a headerless signed 16-bit file at `rate`,
// writing one (in.sw -> out.sw) unless `no_output`.
struct program_run {
    tst::run_result result;
    bool output_exists = false;
    std::vector<int16_t> output;
};

inline program_run run_program(const std::vector<int16_t>& input,
                               const std::vector<std::string>& effect_words, int32_t rate = 8000,
                               bool no_output = false) {
    tst::tempdir dir;
    tst::write_file(dir / "in.sw", tst::s16le(input));
    std::vector<std::string> args = {"-r", std::to_string(rate), "-t", "sw", dir / "in.sw"};
    if (no_output) {
        args.push_back("-e");
    } else {
        args.insert(args.end(), {"-t", "sw", dir / "out.sw"});
    }
    args.insert(args.end(), effect_words.begin(), effect_words.end());
    program_run r;
    r.result = tst::tep(args);
    r.output_exists = tst::file_exists(dir / "out.sw");
    if (r.output_exists) r.output = tst::from_s16le(tst::read_file(dir / "out.sw"));
    return r;
}

// The program on the committed signal lengthened to `length` samples with
// `fill` (several of the driver's blocks, and a constant tail): the output
// is the effect's output on the 16-bit samples, cut to 16 bits.  Returns
// the program's run.
inline program_run expect_program_matches_library(const effectdef& row,
                                                  const std::vector<std::string>& args,
                                                  size_t length, int16_t fill) {
    std::vector<int16_t> in16 = to16(golden("signal.s32"));
    in16.resize(length, fill);
    std::vector<sample> want = run(row, args, tst::widen16(in16));
    std::vector<std::string> words = {row.name};
    words.insert(words.end(), args.begin(), args.end());
    program_run r = run_program(in16, words);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.output, to16(want));
    return r;
}

// The program refuses the effect words: exit status 2, the message alone on
// standard error, nothing on standard output, and no output file.
inline void expect_program_refuses(const std::vector<std::string>& words,
                                   const std::string& message) {
    program_run r = run_program(std::vector<int16_t>(10, 1000), words);
    EXPECT_EQ(r.result.status, 2) << joined(words);
    EXPECT_EQ(r.result.err, message + "\n") << joined(words);
    EXPECT_EQ(r.result.out, "") << joined(words);
    EXPECT_FALSE(r.output_exists) << joined(words);
}

// One line of a golden list: runs the program with `args` (after "-v
// volume" unless the volume is "-"), which write `out`, and expects `count`
// 16-bit samples there whose FNV-1a hash is `hash` (hex).  `line` names
// the case in messages.
inline void expect_golden_run(const std::string& volume, const std::vector<std::string>& args,
                              const std::string& out, size_t count, const std::string& hash,
                              const std::string& line) {
    std::vector<std::string> all;
    if (volume != "-") all = {"-v", volume};
    all.insert(all.end(), args.begin(), args.end());
    tst::run_result r = tst::tep(all);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = tst::read_file(out);
    EXPECT_EQ(got.size() / 2, count) << line;
    EXPECT_EQ(fnv1a64(got), std::stoull(hash, nullptr, 16)) << line;
}

// A failed run: exit status 2, the message alone on standard error, and
// no output file `out.sw` left behind in `d`.
inline void expect_failure(const std::vector<std::string>& args, const std::string& message,
                           const tst::tempdir& d) {
    tst::run_result r = tst::tep(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));
}

// An effect record set up by options and start, with fail() turned into
// an exception meanwhile.  A started effect is stopped when it goes out of
// scope; after a failure in options or start the record's slot frees what
// the effect holds, as it does in the program.
struct effect {
    fail_guard guard;
    const effectdef& row;
    effectinst e;
    bool started = false;
    effect(const effectdef& r, const std::vector<std::string>& args,
           const signalspec& in = spec(8000), const signalspec& out = spec(8000))
        : row(r), e(make_effect(r, in, out)) {
        call_options(row, e, args);
        row.start(e);
        started = true;
    }
    ~effect() {
        if (started) row.stop(e);
    }
    effect(const effect&) = delete;
    effect& operator=(const effect&) = delete;

    // One flow call: returns the samples stored, `consumed` the input count.
    std::vector<sample> flow(const std::vector<sample>& in, int32_t& consumed,
                             int32_t room = BLOCKLEN) {
        std::vector<sample> obuf(BLOCKLEN);
        int32_t isamp = static_cast<int32_t>(in.size()), osamp = room;
        row.flow(e, in.data(), obuf.data(), isamp, osamp);
        consumed = isamp;
        obuf.resize(static_cast<size_t>(osamp));
        return obuf;
    }
    std::vector<sample> drain(int32_t room = BLOCKLEN) {
        std::vector<sample> obuf(BLOCKLEN);
        int32_t osamp = room;
        row.drain(e, obuf.data(), osamp);
        obuf.resize(static_cast<size_t>(osamp));
        return obuf;
    }

    // The program's block loop: new samples are read in requests whose
    // sizes cycle through `reads` (never more than the block has room
    // for), the block is offered to flow with output rooms cycling through
    // `rooms` until consumed (a call that consumes nothing but stores
    // output is offered the same input again), and samples left unconsumed
    // by a call that neither consumes nor stores move to the front
    // of the next block; then drain while it fills the room (at most
    // MAX_DRAINED samples).  `drains` receives the count of each drain call.
    std::vector<sample> run(const std::vector<sample>& input,
                            const std::vector<int>& reads = {BLOCKLEN},
                            const std::vector<int>& rooms = {BLOCKLEN},
                            std::vector<int>* drains = nullptr) {
        std::vector<sample> result;
        sample block[BLOCKLEN], obuf[BLOCKLEN];
        size_t pos = 0, r = 0, k = 0;
        int32_t carried = 0, idle = 0;
        for (;;) {
            int32_t want = std::min(reads[r++ % reads.size()], BLOCKLEN - carried);
            int32_t n = static_cast<int32_t>(std::min<size_t>(want, input.size() - pos));
            if (n <= 0) break;
            std::copy(input.begin() + pos, input.begin() + pos + n, block + carried);
            pos += n;
            int32_t available = carried + n, position = 0;
            carried = 0;
            while (available > 0) {
                const int32_t room = rooms[k++ % rooms.size()];
                int32_t isamp = available, osamp = room;
                row.flow(e, block + position, obuf, isamp, osamp);
                EXPECT_TRUE(isamp >= 0 && isamp <= available) << "consumed " << isamp;
                EXPECT_TRUE(osamp >= 0 && osamp <= room) << "stored " << osamp;
                if (isamp == 0 && osamp == 0) {
                    std::memmove(block, block + position, sizeof(sample) * available);
                    carried = available;
                    break;
                }
                // Output from a call that consumed nothing is kept and the
                // same input offered again; the effect must get on.
                idle = isamp == 0 ? idle + 1 : 0;
                if (idle > BLOCKLEN) {
                    ADD_FAILURE() << "no input consumed in " << idle << " calls";
                    return result;
                }
                result.insert(result.end(), obuf, obuf + osamp);
                available -= isamp;
                position += isamp;
            }
        }
        // The drain is offered whole frames, as the program does (510 of
        // 512 samples on three channels), and called while it fills them.
        const int32_t channels = e.outsig.channels > 0 ? e.outsig.channels : 1;
        const int32_t drain_room = channels > BLOCKLEN ? BLOCKLEN : BLOCKLEN - BLOCKLEN % channels;
        int32_t osamp;
        size_t drained = 0;
        do {
            osamp = drain_room;
            row.drain(e, obuf, osamp);
            EXPECT_TRUE(osamp >= 0 && osamp <= drain_room) << "drained " << osamp;
            if (osamp < 0 || osamp > drain_room) break;
            if (drains) drains->push_back(osamp);
            result.insert(result.end(), obuf, obuf + osamp);
            drained += static_cast<size_t>(osamp);
            if (drained > MAX_DRAINED) {
                ADD_FAILURE() << "the tail goes on past " << MAX_DRAINED << " samples";
                break;
            }
        } while (osamp == drain_room);
        return result;
    }
};

// A fresh effect run through the program's block loop (see effect::run).
inline std::vector<sample> run_blocks(const effectdef& row, const std::vector<std::string>& args,
                                      const std::vector<sample>& input,
                                      const std::vector<int>& reads = {BLOCKLEN},
                                      const std::vector<int>& rooms = {BLOCKLEN},
                                      const signalspec& in = spec(8000),
                                      const signalspec& out = spec(8000)) {
    effect fx(row, args, in, out);
    return fx.run(input, reads, rooms);
}

// ---------------------------------------------------------------- channels
// Every effect but avg, stat and pred treats each channel of an interleaved
// stream as a signal of its own: channel c of the output must be what the
// effect gives for channel c alone as a mono input.

// One channel's samples, as 16-bit values.
using channel16 = std::vector<int16_t>;

inline channel16 tone(size_t n, double hz, double amplitude, int32_t rate = 8000) {
    channel16 v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<int16_t>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

inline channel16 square(size_t n, size_t period, int16_t level) {
    channel16 v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (i % period) < period / 2 ? level : static_cast<int16_t>(-level);
    return v;
}

// A tone, a square wave, a slower tone and a faster square, by channel.
inline channel16 channel_signal(int c, size_t frames) {
    channel16 v;
    for (size_t i = 0; i < frames; i++) {
        if (c % 2 == 0)
            v.push_back(
                static_cast<int16_t>(12000 * std::sin(0.05 * (c + 1) * static_cast<double>(i))));
        else
            v.push_back((i / (37 + c)) % 2 ? -9000 : 9000);
    }
    return v;
}

// channel_signal(c, frames) for each of `channels` channels.
inline std::vector<channel16> channel_signals(int channels, size_t frames) {
    std::vector<channel16> v;
    for (int c = 0; c < channels; c++) v.push_back(channel_signal(c, frames));
    return v;
}

// Interleaves the channels; a channel may be one sample shorter than the
// first ones, which leaves a partial frame at the end.
template <class T> std::vector<T> interleave(const std::vector<std::vector<T>>& channels) {
    std::vector<T> out;
    for (size_t f = 0; f < channels[0].size(); f++)
        for (const std::vector<T>& ch : channels)
            if (f < ch.size()) out.push_back(ch[f]);
    return out;
}

// Channel c of `v`, interleaved with `channels` channels.
template <class T> std::vector<T> channel_of(const std::vector<T>& v, int c, int channels) {
    std::vector<T> out;
    for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels))
        out.push_back(v[i]);
    return out;
}

// The index of the first element where a and b differ (the shorter length
// if one is a prefix of the other).
template <class T> size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    return i;
}

inline const effectdef& row_named(const std::string& name) {
    if (const effectdef* row = find_effect(name.c_str())) return *row;
    throw std::invalid_argument("no effect " + name);
}

// The program on a headerless signed 16-bit file of `channels` channels at
// `rate` Hz: "tep <in_opts> -t sw -r rate -c channels in -t sw <out_opts>
// out <effect words>".  Returns the samples written, after checking that it
// succeeded without a word.
inline channel16 program_samples(const channel16& in, int channels,
                                 const std::vector<std::string>& effect_words, int32_t rate = 8000,
                                 const std::vector<std::string>& out_opts = {},
                                 const std::vector<std::string>& in_opts = {}) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(in));
    std::vector<std::string> args = in_opts;
    args.insert(args.end(), {"-t", "sw", "-r", std::to_string(rate), "-c", std::to_string(channels),
                             d / "in.sw", "-t", "sw"});
    args.insert(args.end(), out_opts.begin(), out_opts.end());
    args.push_back(d / "out.sw");
    args.insert(args.end(), effect_words.begin(), effect_words.end());
    tst::run_result r = tst::tep(args);
    EXPECT_EQ(r.status, 0) << joined(effect_words) << ": " << r.err;
    EXPECT_EQ(r.err, "") << joined(effect_words);
    return tst::from_s16le(tst::read_file(d / "out.sw"));
}

// The program on the channels together, and on each channel alone as a
// mono file.
struct apart_runs {
    channel16 together;
    std::vector<channel16> alone;
};
inline apart_runs run_together_and_apart(const std::vector<channel16>& channels,
                                         const std::vector<std::string>& effect_words,
                                         int32_t rate = 8000,
                                         const std::vector<std::string>& out_opts = {},
                                         const std::vector<std::string>& in_opts = {}) {
    apart_runs r;
    const int n = static_cast<int>(channels.size());
    r.together = program_samples(interleave(channels), n, effect_words, rate, out_opts, in_opts);
    for (const channel16& ch : channels)
        r.alone.push_back(program_samples(ch, 1, effect_words, rate, out_opts, in_opts));
    return r;
}

// The inputs for a filter: a tone left and a square wave right, and wider
// mixes with a silent channel (which must stay silent: nothing leaks into
// it).  2000 frames span several of the program's blocks, and 512 is not a
// multiple of 3, so the driver offers partial frames to flow.
struct layout {
    const char* name;
    std::vector<channel16> channels;
};

inline std::vector<layout> layouts() {
    const size_t n = 2000;
    return {
        {"tone | square", {tone(n, 440, 12000), square(n, 37, 9000)}},
        {"tone | silence", {tone(n, 1000, 20000), channel16(n, 0)}},
        {"three", {square(n, 16, 20000), tst::test_signal(n, 1, 5), tone(n, 300, 30000)}},
        {"four",
         {tone(n, 440, 12000), square(n, 37, 9000), tst::test_signal(n, 1, 7), channel16(n, 0)}},
        // A file that ends inside a frame: the odd sample is the left channel's.
        {"partial frame", {tone(n + 1, 700, 15000), square(n, 20, 25000)}},
    };
}

// For an effect that turns each sample into one (the filters, vibro):
// channel c of a multi-channel run is exactly the mono run of channel c,
// through the program (bytes of 16-bit files), through the library's block
// loop (full 32-bit samples, reads and rooms that cut frames anywhere), and
// with frames wider than the program's block (600 channels, 512 samples a
// block: flow is offered pieces of frames only).
inline void expect_channels_apart(const std::vector<std::string>& effect) {
    SCOPED_TRACE(joined(effect));
    const effectdef& row = row_named(effect[0]);
    const std::vector<std::string> args(effect.begin() + 1, effect.end());
    for (const layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        apart_runs r = run_together_and_apart(l.channels, effect);
        const channel16 want16 = interleave(r.alone);
        EXPECT_TRUE(r.together == want16)
            << "through the program: first difference at " << first_difference(r.together, want16);
        for (size_t c = 0; c < l.channels.size(); c++) {
            const channel16& ch = l.channels[c];
            if (std::all_of(ch.begin(), ch.end(), [](int16_t v) { return v == 0; })) {
                EXPECT_EQ(r.alone[c], l.channels[c]) << "channel " << c << " stays silent";
            }
        }

        // The 16-bit values with their lower half filled too.
        std::vector<std::vector<sample>> in;
        for (const channel16& ch : l.channels) {
            std::vector<sample> s = tst::widen16(ch);
            for (size_t i = 0; i < s.size(); i++)
                s[i] += ch[i] == 0 ? 0 : static_cast<sample>((i * 40503u) & 0xFFFF);
            in.push_back(s);
        }
        std::vector<std::vector<sample>> want;
        for (const std::vector<sample>& ch : in) want.push_back(run_blocks(row, args, ch));
        const signalspec sig = spec(8000, static_cast<int16_t>(l.channels.size()));
        const std::vector<std::vector<int>> reads = {{BLOCKLEN}, {1}, {3}, {511}, {7, 500, 2}};
        const std::vector<std::vector<int>> rooms = {{BLOCKLEN}, {5, 512}, {BLOCKLEN}, {2}, {100}};
        for (size_t k = 0; k < reads.size(); k++)
            EXPECT_TRUE(run_blocks(row, args, interleave(in), reads[k], rooms[k], sig, sig) ==
                        interleave(want))
                << "through the library, split " << k;
    }

    const int16_t wide = 600;
    std::vector<std::vector<sample>> in, want;
    for (int c = 0; c < wide; c++) {
        in.push_back(tst::widen16(tst::test_signal(5, 1, static_cast<uint32_t>(c + 1))));
        want.push_back(run_blocks(row, args, in.back()));
    }
    const signalspec sig = spec(8000, wide);
    EXPECT_TRUE(run_blocks(row, args, interleave(in), {BLOCKLEN}, {BLOCKLEN}, sig, sig) ==
                interleave(want))
        << "frames wider than a block";
}

// For an effect that consumes whole frames (echo, reverse, rate): on two
// and three channels, reads and rooms that split frames give the output of
// whole blocks of whole frames; the effect takes whole frames only and the
// block loop offers the rest again.  The 2001 frames let the last input
// frame fall on an output position of most rates, and the samples have
// nonzero lower halves.
inline void expect_frame_splits_do_not_matter(const effectdef& row,
                                              const std::vector<std::string>& args,
                                              int32_t in_rate = 8000, int32_t out_rate = 8000) {
    for (int channels : {2, 3}) {
        std::vector<sample> in = tst::widen16(interleave(channel_signals(channels, 2001)));
        for (size_t i = 0; i < in.size(); i++) in[i] |= static_cast<sample>(i * 7919 % 65536);
        const signalspec in_sig = spec(in_rate, static_cast<int16_t>(channels));
        const signalspec out_sig = spec(out_rate, static_cast<int16_t>(channels));
        std::vector<sample> whole = run_blocks(row, args, in, {510}, {510}, in_sig, out_sig);
        for (auto [reads, rooms] : {std::pair{std::vector<int>{1}, std::vector<int>{510}},
                                    {{511}, {510}},
                                    {{7, 100}, {300, 510}},
                                    {{512}, {channels, 510}}}) {
            std::vector<sample> part = run_blocks(row, args, in, reads, rooms, in_sig, out_sig);
            EXPECT_EQ(part.size() % channels, 0u);
            EXPECT_TRUE(part == whole)
                << row.name << " " << joined(args) << " " << in_rate << " -> " << out_rate << ", "
                << channels << " channels, reads " << reads[0] << ", rooms " << rooms[0]
                << ": first difference at " << first_difference(part, whole);
        }
    }
}

// The arguments of a filter that takes a frequency and an optional order
// (lowp, highp): each number is the whole word, the order is 1 or 2, and
// the limit is twice the rate, equality allowed; through the library and
// through the program.  `usage`, `center` and `order` are the filter's
// three messages.
inline void expect_frequency_and_order_arguments(const effectdef& row, const std::string& usage,
                                                 const std::string& center,
                                                 const std::string& order) {
    struct {
        std::vector<std::string> args;
        int32_t rate;
        std::string message; // "" = accepted
    } cases[] = {
        {{}, 8000, usage},
        {{"low"}, 8000, usage},
        {{"nan"}, 8000, usage},
        {{"-inf"}, 8000, usage},
        {{"1e39"}, 8000, usage}, // too large for a float
        {{"3k"}, 8000, usage},
        {{"1000 "}, 8000, usage},
        {{"1e"}, 8000, usage},
        {{"1000"}, 8000, ""},
        {{" 1000"}, 8000, ""},
        {{"0x3E8"}, 8000, ""},
        {{"1e3"}, 8000, ""},
        {{"16000"}, 8000, ""},
        {{"16000.01"}, 8000, center},
        {{"200"}, 100, ""},
        {{"201"}, 100, center},
        // Any frequency up to twice the rate, nothing and below nothing too.
        {{"0"}, 8000, ""},
        {{"-5"}, 8000, ""},
        {{"-3e38"}, 8000, ""},
        // The order.
        {{"1000", "1"}, 8000, ""},
        {{"1000", "2"}, 8000, ""},
        {{"1000", "2.0"}, 8000, ""},
        {{"1000", " 2"}, 8000, ""},
        {{"16000", "2"}, 8000, ""},
        {{"16000.01", "2"}, 8000, center},
        {{"1000", "0"}, 8000, order},
        {{"1000", "3"}, 8000, order},
        {{"1000", "-2"}, 8000, order},
        {{"1000", "1.5"}, 8000, order},
        {{"1000", "1000"}, 8000, order},
        {{"low", "2"}, 8000, usage},
        {{"1000", "2nd"}, 8000, usage},
        {{"1000", "ignored"}, 8000, usage},
        {{"1000", "nan"}, 8000, usage},
        {{"1000", "2", "2"}, 8000, usage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setup_error(row, c.args, c.rate), c.message) << joined(c.args);

    const std::string name = row.name;
    const std::string other = name == "lowp" ? "highp" : "lowp";
    for (const auto& [words, message] : {std::pair{std::vector<std::string>{name, "16001"}, center},
                                         {{name}, usage},
                                         {{name, "3k"}, usage},
                                         {{name, "1000", "4"}, order},
                                         // Words after the frequency are refused, not ignored.
                                         {{name, "3000", other, "100"}, usage},
                                         {{name, "3000", "2", other, "100"}, usage}})
        expect_program_refuses(words, message);
}

// ---------------------------------------------------------------- lowp, highp
// The response in dB at `hz` of a Butterworth section of `order` made by
// the bilinear transform with its frequency `f` pre-warped:
// |H|^2 = 1 / (1 + r^(2 order)), r = tan(pi hz / rate) / tan(pi f / rate)
// for the low-pass and its inverse for the high-pass.
inline double bilinear_gain_db(bool low, int order, double f, double hz, int32_t rate) {
    const double pi = std::numbers::pi;
    double r = std::tan(pi * hz / rate) / std::tan(pi * f / rate);
    if (!low) r = 1 / r;
    return -10 * std::log10(1 + std::pow(r, 2 * order));
}

// The amplitude of the sine of `hz` in v[from, from + count), fitted by
// least squares (any phase, any part of a period).
inline double sine_amplitude(const std::vector<sample>& v, size_t from, size_t count, double hz,
                             int32_t rate) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < from + count; i++) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), y = v[i];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

// A full-scale sine at each of f/4, f and 4f through the filter `row`
// (lowp when `low`) of frequency f, first and second order, at several
// rates: once the start has died away the gain is the analytic one within
// 0.05 dB, and no sample is held at full scale.  The first order is the
// default; "1" names it too.
inline void expect_bilinear_response(const effectdef& row, bool low) {
    struct {
        int32_t rate;
        int f;
    } cases[] = {{8000, 100},   {8000, 800},   {44100, 100}, {44100, 4410}, {48000, 80},
                 {48000, 1000}, {48000, 4800}, {96000, 50},  {96000, 9600}};
    for (int order : {1, 2}) {
        for (const auto& c : cases) {
            std::vector<std::string> args = {std::to_string(c.f)};
            if (order == 2) args.push_back("2");
            // The poles sit at f: after 3 / f seconds the start has died
            // away to e^-13; the window holds 4 periods of f / 4.
            const size_t skip = static_cast<size_t>(3.0 * c.rate / c.f);
            const size_t window = static_cast<size_t>(16.0 * c.rate / c.f);
            for (double hz : {c.f / 4.0, c.f * 1.0, c.f * 4.0}) {
                std::vector<sample> x(skip + window);
                for (size_t i = 0; i < x.size(); i++)
                    x[i] = static_cast<sample>(
                        std::lround(2147483647.0 * std::sin(2 * std::numbers::pi * hz *
                                                            static_cast<double>(i) / c.rate)));
                std::vector<sample> y = run(row, args, x, {512}, {512}, c.rate);
                ASSERT_EQ(y.size(), x.size());
                const double want = bilinear_gain_db(low, order, c.f, hz, c.rate);
                const double in = sine_amplitude(x, skip, window, hz, c.rate);
                const double out = sine_amplitude(y, skip, window, hz, c.rate);
                const std::string what = std::string(row.name) + " " + joined(args) + " at " +
                                         std::to_string(c.rate) + " Hz, a sine of " +
                                         std::to_string(hz) + " Hz";
                EXPECT_NEAR(20 * std::log10(out / in), want, 0.05) << what;
                sample peak = 0;
                for (size_t i = skip; i < y.size(); i++) peak = std::max(peak, std::abs(y[i]));
                EXPECT_LT(peak, 2147483647) << what;
            }
        }
    }
    std::vector<sample> x = tst::widen16(tst::test_signal(3000, 1, 3));
    EXPECT_EQ(run(row, {"1000", "1"}, x), run(row, {"1000"}, x));
    EXPECT_NE(run(row, {"1000", "2"}, x), run(row, {"1000"}, x));
}

// At or above half the rate (up to twice the rate) the whole band lies
// below the frequency, at or below 0 Hz above it: the filter passes the
// samples unchanged (lowp in the first case, highp in the second) or
// removes them, whatever the order, and says so with -V.
inline void expect_whole_band_passed_or_removed(const effectdef& row, bool low) {
    const std::string title = low ? "Lowpass" : "Highpass";
    const std::vector<sample> x = {0,           1,          -1,         2147483647, -2147483647 - 1,
                                   -2147483647, 1234567891, -98765,     65535,      -65536,
                                   0,           2147483647, 2147483647, 7,          -7};
    const std::vector<sample> silence(x.size(), 0);
    struct {
        std::vector<std::string> args;
        bool below;       // the band lies below the frequency
        std::string note; // with -V, at 8000 Hz
    } cases[] = {
        {{"4000"}, true, "4000 Hz is at or above half the rate (4000 Hz)"},
        {{"4000", "2"}, true, "4000 Hz is at or above half the rate (4000 Hz)"},
        {{"5000.5"}, true, "5000.5 Hz is at or above half the rate (4000 Hz)"},
        {{"16000", "2"}, true, "16000 Hz is at or above half the rate (4000 Hz)"},
        {{"0"}, false, "0 Hz is at or below 0 Hz"},
        {{"-0"}, false, "-0 Hz is at or below 0 Hz"},
        {{"-5", "2"}, false, "-5 Hz is at or below 0 Hz"},
        {{"-3e38"}, false, "-3e+38 Hz is at or below 0 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const bool passes = c.below == low;
        EXPECT_EQ(run(row, c.args, x, {512}, {512}, 8000), passes ? x : silence);
        const std::string note = title + ": " + c.note + ": the sound " +
                                 (passes ? "passes unchanged" : "is removed") + "\n";

        std::vector<int16_t> in = tst::test_signal(1000, 1, 5);
        for (bool verbose : {false, true}) {
            tst::tempdir d;
            tst::write_file(d / "in.sw", tst::s16le(in));
            std::vector<std::string> args = {"-r", "8000", "-t",         "sw",    d / "in.sw",
                                             "-t", "sw",   d / "out.sw", row.name};
            if (verbose) args.insert(args.begin(), "-V");
            args.insert(args.end(), c.args.begin(), c.args.end());
            tst::run_result r = tst::tep(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            if (verbose) {
                ASSERT_GE(r.err.size(), note.size());
                EXPECT_EQ(r.err.substr(r.err.size() - note.size()), note);
                EXPECT_EQ(r.err.find(title), r.err.size() - note.size()) << "one note";
            } else {
                EXPECT_EQ(r.err, "");
            }
            EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")),
                      passes ? in : std::vector<int16_t>(in.size(), 0));
        }
    }
    // Just inside the band nothing is noted.
    for (const char* f : {"3999.99", "0.01"}) {
        tst::tempdir d;
        tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(10, 1, 5)));
        tst::run_result r = tst::tep(
            {"-V", "-r", "8000", "-t", "sw", d / "in.sw", "-t", "sw", d / "out.sw", row.name, f});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find(title), std::string::npos) << f << "\n" << r.err;
    }
}

} // namespace fx
